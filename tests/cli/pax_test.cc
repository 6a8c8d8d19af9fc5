// Pax archives end to end: members whose names, owners, sizes and times
// come from 'x' and 'g' records, listed and extracted; archives written in
// the POSIX format with the records their members need, the --pax-option
// settings and the names of the extended-header members.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::member;
using zortest::pax_member;
using zortest::pax_record;
using zortest::zero_blocks;

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kTime = 1700000000;

// Runs through a short name, with ENV added and leak reports off.
struct Zor : zortest::ShortZor {
  // ENV comes in by value so that its contents can be moved into the options without touching the
  // caller's map. Without it a run gets just the sanitizer setting.
  zortest::Result run(const std::vector<std::string> &args,
                      std::map<std::string, std::string> env = {}) const {
    zortest::RunOptions options;
    options.env = std::move(env);
    // Written after the caller's map is moved in, so it replaces an ASAN_OPTIONS that the caller
    // passed.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    // The qualified name is needed: a plain run would find just the function above, which takes a
    // map and not RunOptions.
    return ShortZor::run(args, options);
  }
};

// Listings show u/g as the owner of such a member, so another owner in an expected listing must
// come from a record or an option.
Header file(const std::string &name, char typeflag = '0') {
  return zortest::user_header(name, typeflag, 0644, kTime);
}

// One member of a written archive: its header fields and its data.
struct Member {
  std::string name;
  char typeflag;
  // Kept as text with leading zeros, so a test can check the exact digits: 86400 reads
  // 00000250600.
  std::string uid, size, mtime;  // the octal fields as written
  std::string data;
};

// The text ends at the first NUL. A field filled to its last byte has none; find then returns npos
// and substr keeps the full width, which is how a cut name comes back with all its 100 characters.
std::string field(const std::string &block, size_t offset, size_t width) {
  std::string f = block.substr(offset, width);
  return f.substr(0, f.find('\0'));
}

// Walks ARCHIVE header by header up to the first zero block.
std::vector<Member> members_of(const std::string &archive) {
  std::vector<Member> out;
  // AT stands at a header on each pass. A tail shorter than one block ends the walk, so the substr
  // calls below never start past the end of the archive.
  for (size_t at = 0; at + 512 <= archive.size();) {
    std::string block = archive.substr(at, 512);
    if (block == std::string(512, '\0')) break;
    Member m;
    m.name = field(block, zortest::OFF_NAME, 100);
    m.typeflag = block[zortest::OFF_TYPEFLAG];
    m.uid = field(block, zortest::OFF_UID, 8);
    m.size = field(block, zortest::OFF_SIZE, 12);
    m.mtime = field(block, zortest::OFF_MTIME, 12);
    // stoull throws on a field without octal digits, so a damaged header ends the test with an
    // exception rather than a wrong walk.
    size_t size = std::stoull(m.size, nullptr, 8);
    // Directories and links have no data blocks after the header, whatever their size field says.
    // Only the local size is cleared; m.size keeps the digits as written.
    if (m.typeflag == '5' || m.typeflag == '1' || m.typeflag == '2') size = 0;
    m.data = archive.substr(at + 512, size);
    // Steps over the header and the data rounded up to whole blocks: 3 bytes give (3 + 511) / 512
    // = 1 block, so AT grows by 1024; with size 0 it grows by 512.
    at += 512 + (size + 511) / 512 * 512;
    out.push_back(m);
  }
  return out;
}

TEST(PaxRead, RecordsGiveNamesOwnersSizesAndTimes) {
  const std::string long_dir(120, 'd');
  const std::string long_target(150, 't');
  Header f = file("short-name");
  // The field says 0 while the record says 5. A reader that went by the field would take the block
  // holding "hello" for the next header.
  f.size = 0;
  Header l = file("link", '2');
  // Both the name "link" and this target must give way to the path and linkpath records that
  // precede the member.
  l.linkname = "cut";
  Zor z;
  z.archive(pax_member('x', pax_record("path", long_dir + "/file") +
                                pax_record("uname", "a-user-name-longer-than-the-field") +
                                pax_record("gname", "grp") + pax_record("uid", "3000000") +
                                pax_record("size", "5") + pax_record("mtime", "1234567890.75")) +
            zortest::header_block(f) + zortest::data_blocks("hello") +
            pax_member('x', pax_record("linkpath", long_target) + pax_record("path", "sym")) +
            member(l) + zero_blocks());
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // 1234567890.75 lists as 2009-02-13 23:31, its seconds and fraction left out. The long owner
  // widens the column, and the line after it is padded to the same width.
  EXPECT_EQ(r.out,
            "-rw-r--r-- a-user-name-longer-than-the-field/grp 5 2009-02-13 23:31 " + long_dir +
                "/file\n" +
                "lrw-r--r-- u/g                                   0 2023-11-14 22:13 sym -> " +
                long_target + "\n");
  // Selection sees the names from the records.
  r = z.run({"-tf", "a.zor", "sym"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sym\n");
}

TEST(PaxRead, ExtractionKeepsNanoseconds) {
  Zor z;
  // The path record moves the member from "x" to dir/f, so extraction has to create dir as well.
  // The negative atime lies before the epoch and must be accepted without failing the run; its
  // value on disk is not compared.
  z.archive(pax_member('x', pax_record("mtime", "1234567890.123456789") +
                                pax_record("atime", "-1.5") + pax_record("path", "dir/f")) +
            member(file("x"), "data") + zero_blocks());
  auto r = z.run({"-xf", "a.zor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(z.s.read("dir/f"), "data");
  struct stat st;
  ASSERT_EQ(stat((z.s / "dir/f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  // Exact to the last digit, so the scratch directory must be on a file system that stores
  // nanoseconds.
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
}

TEST(PaxRead, GlobalHeadersApplyToTheMembersAfterThem) {
  Zor z;
  // "before" precedes the first 'g' header and keeps u/g. Of the two uname records in that header
  // the later one counts, giving "global". The 'x' record overrides it for b alone. The second 'g'
  // header replaces just gname, so c still has the earlier uname and lists as global/other.
  z.archive(member(file("before")) +
            pax_member('g', pax_record("uname", "first") + pax_record("gname", "team") +
                                pax_record("uname", "global")) +
            member(file("a")) + pax_member('x', pax_record("uname", "own")) + member(file("b")) +
            pax_member('g', pax_record("gname", "other")) + member(file("c")) + zero_blocks());
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "-rw-r--r-- u/g               0 2023-11-14 22:13 before\n"
            "-rw-r--r-- global/team       0 2023-11-14 22:13 a\n"
            "-rw-r--r-- own/team          0 2023-11-14 22:13 b\n"
            "-rw-r--r-- global/other      0 2023-11-14 22:13 c\n");
}

TEST(PaxRead, BadRecordsAndUnknownKeywords) {
  Zor z;
  // The first header ends in a record that claims 99 bytes but has 15: the uname before it still
  // applies, and the path in it does not. In the second, size=-1 is refused, yet the gname after
  // it is used. The third has a keyword that is merely ignored.
  z.archive(
      pax_member('x', pax_record("uname", "applied") + "99 path=beyond\n") + member(file("kept")) +
      pax_member('x', pax_record("size", "-1") + pax_record("gname", "later")) + member(file("b")) +
      pax_member('x', pax_record("vendor.thing", "1")) + member(file("c")) + zero_blocks());
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "-rw-r--r-- applied/g         0 2023-11-14 22:13 kept\n"
            "-rw-r--r-- u/later           0 2023-11-14 22:13 b\n"
            "-rw-r--r-- u/g               0 2023-11-14 22:13 c\n");
  EXPECT_EQ(r.err,
            "./zor: Extended header length 99 is out of range\n"
            "./zor: Malformed extended header: invalid size=-1\n"
            "./zor: Ignoring unknown extended header keyword `vendor.thing'\n"
            "./zor: Exiting with failure status due to previous errors\n");
  // Only the notice about the keyword is switched off, so the check looks for that word and not
  // for empty standard error.
  r = z.run({"-tf", "a.zor", "--warning=no-unknown-keyword"});
  EXPECT_EQ(r.err.find("Ignoring"), std::string::npos) << r.err;
}

TEST(PaxRead, OptionSettingsWhileReading) {
  Zor z;
  z.archive(pax_member('x', pax_record("uname", "archived") + pax_record("gname", "grp")) +
            member(file("a")) + zero_blocks());
  // The := setting beats the archived uname record. Deleting gname drops that record, and the
  // group falls back to g from the header field.
  auto r = z.run({"-tvf", "a.zor", "--pax-option=uname:=forced,delete=gname"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-rw-r--r-- forced/g          0 2023-11-14 22:13 a\n");
}

TEST(PaxWrite, MembersGetTheRecordsTheirFieldsCannotHold) {
  Zor z;
  const std::string long_name = "dir/" + std::string(110, 'n');
  const std::string long_target(120, 't');
  z.s.write(long_name, "abc");
  z.s.symlink(long_target, "dir/sym");
  z.s.write("dir/owned", "");
  // Giving a file to another user needs privilege, so the test stops here when it runs without it.
  // The value is chosen to be too large: seven octal digits reach 2097151.
  ASSERT_EQ(chown((z.s / "dir/owned").c_str(), 3000000, 0), 0);
  z.s.set_times(long_name, kTime, kTime, 250000000);
  auto r = z.run({"--format=posix", "-cf", "a.zor", "dir/sym", long_name, "dir/owned"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = members_of(z.s.read("a.zor"));
  // Three files, each preceded by its own 'x' header: even indexes are extended headers, odd ones
  // the members they describe.
  ASSERT_EQ(m.size(), 6u);
  const std::string pid_pattern = "dir/PaxHeaders.";

  // The symbolic link: its target only in a record.
  EXPECT_EQ(m[0].typeflag, 'x');
  EXPECT_EQ(m[0].name.substr(0, pid_pattern.size()), pid_pattern);
  EXPECT_EQ(m[0].name.substr(m[0].name.size() - 4), "/sym");
  // Looks for the whole record, length prefix and newline included, so a wrong length would fail
  // here too.
  EXPECT_NE(m[0].data.find(pax_record("linkpath", long_target)), std::string::npos) << m[0].data;
  EXPECT_EQ(std::stoul(m[0].size, nullptr, 8), m[0].data.size());
  EXPECT_EQ(m[1].typeflag, '2');

  // The long name, with its fraction of a second.
  EXPECT_EQ(m[2].typeflag, 'x');
  EXPECT_EQ(m[2].name.substr(0, pid_pattern.size()), pid_pattern);
  EXPECT_NE(m[2].data.find(pax_record("path", long_name)), std::string::npos);
  EXPECT_NE(m[2].data.find(pax_record("mtime", "1700000000.25")), std::string::npos);
  EXPECT_NE(m[2].data.find(" atime="), std::string::npos);
  EXPECT_NE(m[2].data.find(" ctime="), std::string::npos);
  EXPECT_EQ(m[3].data, "abc");
  // The name has 4 + 110 = 114 characters. The field holds the first 100 with no NUL, and the path
  // record carries the rest.
  EXPECT_EQ(m[3].name, long_name.substr(0, 100));

  // The owner beyond the octal field: a record, and 0 in the field.
  EXPECT_NE(m[4].data.find(pax_record("uid", "3000000")), std::string::npos);
  EXPECT_EQ(m[5].uid, "0000000");

  // Read back, every value is whole again.
  r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" dir/sym -> " + long_target + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 3 2023-11-14 22:13 " + long_name + "\n"), std::string::npos) << r.out;
  z.s.mkdir("out");
  // Extracts beside the originals, so the values checked below come from the archive and not from
  // the files written at the start.
  r = z.run({"-xf", "a.zor", "-C", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(stat((z.s / "out/dir/owned").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 3000000u);
  ASSERT_EQ(stat((z.s / ("out/" + long_name)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_nsec, 250000000);
}

// Times before 1970 or past 2242, and the writer's own id beyond the octal
// field: the values live in records only, every field that cannot hold one
// (the member's and its extended header's) holds 0, nothing is reported,
// and the times come back exact.
TEST(PaxWrite, ValuesNoFieldCanHoldLiveInRecordsOnly) {
  struct {
    const char *name;
    int64_t atime, mtime;
  } const files[] = {{"old", -200000, -100000}, {"late", 10413792001, 10413792000}};
  for (const char *create : {"-cf", "-cWf"}) {
    SCOPED_TRACE(create);
    Zor z;
    for (auto const &f : files) {
      z.s.write(f.name, "data");
      z.s.set_times(f.name, f.atime, f.mtime);
    }
    auto r = z.run({"--format=posix", create, "a.zor", "old", "late"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto m = members_of(z.s.read("a.zor"));
    ASSERT_EQ(m.size(), 4u);
    for (size_t i = 0; i < 2; i++) {
      SCOPED_TRACE(files[i].name);
      EXPECT_NE(m[2 * i].data.find(pax_record("mtime", std::to_string(files[i].mtime))),
                std::string::npos)
          << m[2 * i].data;
      EXPECT_NE(m[2 * i].data.find(pax_record("atime", std::to_string(files[i].atime))),
                std::string::npos)
          << m[2 * i].data;
      EXPECT_EQ(m[2 * i].mtime, "00000000000");
      EXPECT_EQ(m[2 * i + 1].mtime, "00000000000");
    }
    z.s.mkdir("out");
    r = z.run({"-xf", "a.zor", "-C", "out", "--warning=no-timestamp"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto const &f : files) {
      struct stat st;
      ASSERT_EQ(stat((z.s / ("out/" + std::string(f.name))).c_str(), &st), 0);
      EXPECT_EQ(st.st_mtim.tv_sec, f.mtime) << f.name;
    }
  }

  Zor z;
  z.s.write("f", "data");
  ASSERT_EQ(chown((z.s / "f").c_str(), 3000000, 0), 0);
  ASSERT_EQ(chmod(z.s.path().c_str(), 0777), 0);
  zortest::RunOptions as_big_id;
  as_big_id.as_user = 3000000;
  as_big_id.env["ASAN_OPTIONS"] = "detect_leaks=0";
  auto r = z.s.run("./zor", {"--format=posix", "-cf", "a.zor", "f"}, as_big_id);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto m = members_of(z.s.read("a.zor"));
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].uid, "0000000");
  EXPECT_NE(m[0].data.find(pax_record("uid", "3000000")), std::string::npos) << m[0].data;
  EXPECT_EQ(m[1].uid, "0000000");
}

TEST(PaxWrite, DeleteKeepsWhatTheMemberNeeds) {
  Zor z;
  const std::string long_name(130, 'n');
  z.s.write(long_name, "");
  z.s.write("short", "");
  // The pattern ?time covers atime, ctime and mtime, since ? stands for one character. Deleting
  // path must not lose the long name: 130 characters do not fit the 100-byte field.
  auto r = z.run({"--format=posix", "--pax-option=delete=path,delete=?time", "-cf", "a.zor",
                  long_name, "short"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = members_of(z.s.read("a.zor"));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].typeflag, 'x');
  // Equality, not a search: the path record survives its own delete pattern, and no time record is
  // left beside it.
  EXPECT_EQ(m[0].data, pax_record("path", long_name));
  // The short name needs no record at all, so no extended header either.
  EXPECT_EQ(m[2].name, "short");
  EXPECT_EQ(m[2].typeflag, '0');
}

TEST(PaxWrite, OptionRecordsAndHeaderNames) {
  Zor z;
  z.s.write("d/f", "x");
  // Settings with = go into one global header, those with := into the extended headers. In the
  // name template %d is the directory and %f the base name, so d/f gives d/X.f.
  auto r = z.run({"--format=posix", "-cf", "a.zor",
                  "--pax-option=comment=made by zor,exthdr.name=%d/X.%f,exthdr.mtime=0",
                  "--pax-option=globexthdr.mtime=86400,note:=per member", "d/f"},
                 {{"TMPDIR", "/var/spool"}});
  ASSERT_EQ(r.status, 0) << r.err;
  auto m = members_of(z.s.read("a.zor"));
  ASSERT_EQ(m.size(), 3u);
  // The global header first: its name from TMPDIR, numbered 1.
  EXPECT_EQ(m[0].typeflag, 'g');
  EXPECT_EQ(m[0].name.substr(0, 22), "/var/spool/GlobalHead.");
  EXPECT_EQ(m[0].name.substr(m[0].name.size() - 2), ".1");
  // The per-member settings end every extended header, this one too.
  EXPECT_EQ(m[0].data, pax_record("comment", "made by zor") + pax_record("note", "per member"));
  // 86400 in octal is 250600, padded to eleven digits.
  EXPECT_EQ(m[0].mtime, "00000250600");
  // Each member's header: the template, the time given, the setting last.
  EXPECT_EQ(m[1].typeflag, 'x');
  EXPECT_EQ(m[1].name, "d/X.f");
  EXPECT_EQ(m[1].mtime, "00000000000");
  const std::string last = pax_record("note", "per member");
  // Guards the subtraction below: with shorter data the unsigned difference would wrap and substr
  // would throw.
  ASSERT_GE(m[1].data.size(), last.size());
  EXPECT_EQ(m[1].data.substr(m[1].data.size() - last.size()), last);
  EXPECT_EQ(m[2].name, "d/f");

  // Without TMPDIR the global header goes to /tmp.
  r = z.run({"--format=posix", "-cf", "b.zor", "--pax-option=comment=x", "d/f"});
  ASSERT_EQ(r.status, 0) << r.err;
  m = members_of(z.s.read("b.zor"));
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m[0].name.substr(0, 16), "/tmp/GlobalHead.");
  // The name is 16 characters of prefix, the process id and ".1", so the id takes up the length
  // minus 18. The last check expects the same id in the member's header, as one process writes
  // both.
  EXPECT_EQ(m[0].name, "/tmp/GlobalHead." + m[0].name.substr(16, m[0].name.size() - 18) + ".1");
  // And the default 'x' name: the directory, PaxHeaders and the process id,
  // the base name.
  EXPECT_EQ(m[1].name, "d/PaxHeaders." + m[0].name.substr(16, m[0].name.size() - 18) + "/f");
}

TEST(PaxWrite, RefusedOptions) {
  Zor z;
  // The file exists, so status 2 comes from the option and not from a missing member.
  z.s.write("f", "");
  struct {
    const char *option, *message;
  } const cases[] = {
      {"--pax-option=delete=ZUB.sparse.*", "./zor: Pattern `ZUB.sparse.*' cannot be used\n"},
      {"--pax-option=ZUB.dumpdir=x", "./zor: Keyword ZUB.dumpdir cannot be overridden\n"},
      {"--pax-option=nokeyword", "./zor: Keyword nokeyword is unknown or not yet implemented\n"},
  };
  for (auto const &c : cases) {
    auto r = z.run({"--format=posix", "-cf", "a.zor", c.option, "f"});
    EXPECT_EQ(r.status, 2) << c.option;
    // Compares the start alone, because a hint naming --help follows the message.
    EXPECT_EQ(r.err.substr(0, strlen(c.message)), c.message) << r.err;
    EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
  }
}

}  // namespace
