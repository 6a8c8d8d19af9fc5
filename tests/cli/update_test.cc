// zor -r, -u and -A end to end: new members land after the last one with
// the old bytes untouched (also in short last records) and the bytes
// creation makes, in one archive or over the volumes of a set; only newer
// files are added by -u (nothing written when none is), other archives are
// concatenated up to their end markers, and the refusals.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::Magic;
using zortest::member;
using zortest::Result;
using zortest::Scratch;
using zortest::with;

// The start of the archiver's messages.
constexpr auto P = zortest::zor_prefix;

const std::string kTryHelp = zortest::try_help(zortest::zor_path());

// The option parser wraps its help pointer at a width that depends on how
// long the program's path is; compare it as one line.
std::string unwrap_help_pointer(std::string text) {
  size_t start = text.find("Try `");
  size_t end = start == std::string::npos ? start : text.find("information.\n", start);
  if (end == std::string::npos) return text;
  for (size_t i = start; i < end; i++)
    if (text[i] == '\n') text[i] = ' ';
  return text;
}
const std::string kNotRecoverable = "Error is not recoverable: exiting now\n";

constexpr time_t kTime = 1700000000;

std::string listing(const Scratch &s, const std::string &archive,
                    const std::vector<std::string> &extra = {}) {
  std::vector<std::string> args = {"-tf", archive};
  args.insert(args.end(), extra.begin(), extra.end());
  Result r = s.zor(args);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The magic and version bytes of the header at block INDEX.
std::string magic_at(const std::string &archive, size_t index) {
  return archive.substr(index * 512 + zortest::OFF_MAGIC, 8);
}

TEST(Append, AddsAfterTheLastMemberAndKeepsTheOldBytes) {
  Scratch s;
  s.write("a", "first");
  s.write("b", std::string(700, 'b'));
  s.set_times("a", kTime, kTime);
  s.set_times("b", kTime, kTime);
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  std::string before = s.read("x.zor");

  Result r = s.zor({"-rf", "x.zor", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string after = s.read("x.zor");
  // The member a (header and one data block) stays as it was, b's header
  // takes the place of the end marker, and the archive is whole records.
  EXPECT_EQ(after.substr(0, 1024), before.substr(0, 1024));
  EXPECT_EQ(after.substr(1024, 100).substr(0, 1), "b");
  EXPECT_EQ(after.size(), 10240u);
  EXPECT_EQ(after.substr(1024 + 512, 700), std::string(700, 'b'));

  r = s.zor({"-tvf", "x.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "-rw-r--r-- root/root         5 2023-11-14 22:13 a\n"
            "-rw-r--r-- root/root       700 2023-11-14 22:13 b\n");

  // Appending the same name again adds a second copy.
  r = s.zor({"-rf", "x.zor", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(s, "x.zor"), "a\nb\na\n");
}

TEST(Append, GivesTheArchiveCreationMakes) {
  Scratch s;
  const std::string f2 = std::string(120, 'd') + "/f2";
  // Too long for any header field: in pax it needs an extended header,
  // appended after a member that needed none (and so reads as ustar).
  const std::string f3 = std::string(110, 'e');
  s.write("f1", std::string(3000, '1'));
  s.write(f2, std::string(6000, '2'));
  s.write(f3, "3");
  for (const std::string &name : {std::string("f1"), f2, f3}) s.set_times(name, kTime, kTime);
  for (const char *format : {"v7", "ustar", "oldzub", "zub", "posix"}) {
    SCOPED_TRACE(format);
    const std::string first = "f1";
    std::vector<std::string> options = {std::string("--format=") + format};
    if (std::string(format) == "posix")
      options.push_back("--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime");
    // v7 has no room for the long name.
    std::string second = std::string(format) == "v7" ? "f1" : std::string(format) == "posix" ? f3 : f2;
    std::vector<std::string> args = {"-cf", "both.zor"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(first);
    args.push_back(second);
    ASSERT_EQ(s.zor(args).status, 0);
    args = {"-cf", "x.zor"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(first);
    ASSERT_EQ(s.zor(args).status, 0);
    // The same options: in pax they name and fill the extended headers.
    args = {"-rf", "x.zor"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(second);
    Result r = s.zor(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read("x.zor") == s.read("both.zor"));

    // Nothing newer: the archive is not written at all.
    std::string before = s.read("x.zor");
    r = s.zor({"-uf", "x.zor", first, second});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read("x.zor") == before);
  }

  // Not even an archive of another blocking factor, whose last record is
  // short, or one without an end marker.
  for (const std::string &old : {zortest::pad_to_record(member({.name = "f1", .mtime = kTime}, "1") +
                                                            zortest::zero_blocks(),
                                                        3),
                                 member({.name = "f1", .mtime = kTime}, "1")}) {
    zortest::write_bytes(s / "x.zor", old);
    Result r = s.zor({"-uf", "x.zor", "f1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read("x.zor") == old);
  }
}

// The -f names P1 to P6.
std::vector<std::string> volumes(const std::string &p) {
  std::vector<std::string> args;
  for (int i = 1; i <= 6; i++) {
    args.push_back("-f");
    args.push_back(p + std::to_string(i));
  }
  return args;
}

// Appending to a multi-volume set starts in its last volume, before its
// end blocks, and goes on over new volumes behind the labels and the
// continuation headers creation writes.
TEST(Append, AcrossVolumesGivesTheSetCreationMakes) {
  Scratch s;
  s.write("a", std::string(1500, 'a'));
  s.write("new2", std::string(5000, '2'));
  s.write("big", std::string(5000, 'b'));
  for (const char *name : {"a", "new2", "big"}) s.set_times(name, kTime, kTime);
  const std::vector<std::string> options = {"-M", "-L", "4", "-b", "2"};
  for (const char *format : {"zub", "oldzub"}) {
    SCOPED_TRACE(format);
    std::string f = std::string("--format=") + format;
    // The set made in one run (b), and the set appended to (x).
    std::string b = std::string(format) + "-b", x = std::string(format) + "-x";
    ASSERT_EQ(s.zor(with(with({"-c", f}, options), with(volumes(b), {"a", "new2"}))).status, 0);
    ASSERT_EQ(s.zor(with(with({"-c", f}, options), with(volumes(x), {"a"}))).status, 0);
    ASSERT_FALSE(s.exists(x + "2"));
    Result r = s.zor(with(with({"-r"}, options), with(volumes(x), {"new2"})));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // new2 is cut twice: after 1536 bytes on the first volume, 3584 on the
    // second.
    ASSERT_TRUE(s.exists(b + "3"));
    for (int i = 1; i <= 6; i++) {
      std::string n = std::to_string(i);
      ASSERT_EQ(s.exists(x + n), s.exists(b + n)) << n;
      if (s.exists(b + n)) {
        EXPECT_TRUE(s.read(x + n) == s.read(b + n)) << n;
      }
    }
    // Nothing newer: no volume is written.
    r = s.zor(with(with({"-u"}, options), with(volumes(x), {"a", "new2"})));
    EXPECT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 3; i++)
      EXPECT_TRUE(s.read(x + std::to_string(i)) == s.read(b + std::to_string(i))) << i;
  }

  // Labelled: the new volumes carry the numbers that follow.
  ASSERT_EQ(s.zor(with(with({"-c", "-V", "Backup"}, options), with(volumes("l"), {"a"}))).status,
            0);
  Result r = s.zor(with(with({"-r", "-V", "Backup"}, options), with(volumes("l"), {"new2"})));
  EXPECT_EQ(r.status, 0) << r.err;
  for (int i = 1; i <= 3; i++) {
    std::string v = s.read("l" + std::to_string(i));
    EXPECT_EQ(v[zortest::OFF_TYPEFLAG], 'V');
    EXPECT_EQ(std::string(v.c_str()), "Backup Volume " + std::to_string(i));
  }
  r = s.zor(with({"-t", "-M", "-b", "2"}, volumes("l")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Backup Volume 1\na\nnew2\n");

  // A length too small for the headers that start a volume in the set's
  // format, which is known only once the set is read, is refused before
  // anything is written.
  ASSERT_EQ(s.zor(with({"-c", "-M", "-L", "3", "-b", "2", "--format=posix"},
                       with(volumes("p"), {"a"})))
                .status,
            0);
  std::vector<std::string> before;
  for (int i = 1; s.exists("p" + std::to_string(i)); i++)
    before.push_back(s.read("p" + std::to_string(i)));
  r = s.zor(with({"-r", "-M", "-L", "1", "-b", "2"}, with(volumes("p"), {"new2"})));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "Volume length cannot hold the headers that start a volume and a block "
                         "of data\n" + P() + kNotRecoverable);
  for (size_t i = 0; i < before.size(); i++)
    EXPECT_TRUE(s.read("p" + std::to_string(i + 1)) == before[i]) << i + 1;
  EXPECT_FALSE(s.exists("p" + std::to_string(before.size() + 1)));

  // A last volume made longer than the length now given keeps its length:
  // its records past a cut would be read as the data of the member cut.
  ASSERT_EQ(s.zor(with({"-c", "-L", "8", "-b", "2"}, with(volumes("y"), {"big"}))).status, 0);
  ASSERT_EQ(s.read("y1").size(), 7168u);
  r = s.zor(with(with({"-r"}, options), with(volumes("y"), {"new2"})));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("y1").size(), 7168u);
  EXPECT_EQ(s.read("y2")[zortest::OFF_TYPEFLAG], 'M');
  s.mkdir("out");
  r = s.zor(with({"-x", "-M", "-b", "2", "-C", "out"}, volumes("y")));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("out/big"), std::string(5000, 'b'));
  EXPECT_EQ(s.read("out/new2"), std::string(5000, '2'));
}

TEST(Append, MissingOrEmptyArchiveStartsAtOffsetZero) {
  Scratch s;
  s.write("a", "x");
  s.set_times("a", kTime, kTime);
  ASSERT_EQ(s.zor({"-cf", "made.zor", "a"}).status, 0);

  for (const char *name : {"new.zor", "empty.zor"}) {
    SCOPED_TRACE(name);
    if (std::string(name) == "empty.zor") s.write(name, "");
    Result r = s.zor({"-rf", name, "a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(s.read(name), s.read("made.zor"));
  }
}

// Archives written with a smaller blocking factor end in a record shorter
// than ours; appending must extend it, never write over its members.
TEST(Append, ShortLastRecordKeepsEveryOldMember) {
  const std::string m1 = member({.name = "m1", .mtime = kTime}, std::string(5000, '1'));
  const std::string m2 = member({.name = "m2", .mtime = kTime}, std::string(5000, '2'));
  struct Case {
    const char *what;
    std::string archive;  // the old bytes
    size_t kept;          // how many of them must survive unchanged
  };
  const Case cases[] = {
      // 24 blocks: one full record of ours, then 4 with the end marker.
      {"end marker in a short record", zortest::pad_to_record(m1 + m2 + zortest::zero_blocks(), 4),
       m1.size() + m2.size()},
      // Ends right after the last member (22 blocks), no end marker at all.
      {"no end marker", m1 + m2, m1.size() + m2.size()},
      // Within the first record.
      {"single short record", zortest::pad_to_record(m1 + zortest::zero_blocks(), 2), m1.size()},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.write("new", "fresh");
    zortest::write_bytes(s / "x.zor", c.archive);
    Result r = s.zor({"-rf", "x.zor", "new"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string after = s.read("x.zor");
    ASSERT_GE(after.size(), c.kept + 1024);
    EXPECT_EQ(after.substr(0, c.kept), c.archive.substr(0, c.kept));
    EXPECT_EQ(after.substr(c.kept, 3), std::string("new"));
    EXPECT_EQ(after.substr(c.kept + 512, 5), "fresh");
  }

  // The lists read back whole.
  Scratch s;
  zortest::write_bytes(s / "x.zor", cases[0].archive);
  s.write("new", "fresh");
  ASSERT_EQ(s.zor({"-rf", "x.zor", "new"}).status, 0);
  EXPECT_EQ(listing(s, "x.zor"), "m1\nm2\nnew\n");
  s.mkdir("out");
  ASSERT_EQ(s.zor({"-xf", "x.zor", "-C", "out"}).status, 0);
  EXPECT_EQ(s.read("out/m2"), std::string(5000, '2'));
  EXPECT_EQ(s.read("out/new"), "fresh");
}

// The new members are numbered where they land, past the first record
// written as well: -R shows the blocks reading finds them at, and -W
// finds each member where it went (here under another name).
TEST(Append, NewMembersAreNumberedWhereTheyLand) {
  Scratch s;
  s.write("a", "a");
  s.write("r1", std::string(20000, '1'));
  s.write("r2", std::string(20000, '2'));
  s.write("r3", "3");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  Result r = s.zor({"-rvRf", "x.zor", "r1", "r2", "r3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "block 2: r1\nblock 43: r2\nblock 84: r3\n");
  EXPECT_EQ(listing(s, "x.zor", {"-R"}),
            "block 0: a\n" + r.out + "block 86: ** Block of NULs **\n");

  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  r = s.zor({"-rWf", "x.zor", "--transform=s/^/T/", "r1", "r2", "r3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Append, NewMembersTakeTheFormatOfTheLastOne) {
  Scratch s;
  s.write("a", "a");
  s.write("b", "b");
  // ustar magic "ustar\0" "00"; zub "ustar  \0".
  for (const char *format : {"ustar", "zub", "posix"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(s.zor({"-cf", "x.zor", "--format", format, "a"}).status, 0);
    // In pax each member is an 'x' header, its records, the header, the data.
    bool pax = std::string(format) == "posix";
    std::string first_magic = magic_at(s.read("x.zor"), pax ? 2 : 0);
    // No --format now: the archive decides.
    Result r = s.zor({"-rf", "x.zor", "b"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string after = s.read("x.zor");
    size_t b_header = pax ? 6 : 2;
    EXPECT_EQ(after.substr(b_header * 512, 1), "b");
    EXPECT_EQ(magic_at(after, b_header), first_magic);
    if (pax) {
      EXPECT_EQ(after[(b_header - 2) * 512 + zortest::OFF_TYPEFLAG], 'x');
    }
    EXPECT_EQ(listing(s, "x.zor"), "a\nb\n");
  }
}

TEST(Append, ExcludedAndRemovedFiles) {
  Scratch s;
  s.write("a", "a");
  s.write("b", "b");
  s.write("c", "c");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  Result r = s.zor({"-rf", "x.zor", "--exclude=b", "--remove-files", "b", "c"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(s, "x.zor"), "a\nc\n");
  // The last file appended is removed as well; the excluded one stays.
  EXPECT_FALSE(s.exists("c"));
  EXPECT_TRUE(s.exists("b"));

  r = s.zor({"-rf", "x.zor", "nothere"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "nothere: Cannot stat: No such file or directory\n" + P() +
                       "Exiting with failure status due to previous errors\n");
  EXPECT_EQ(listing(s, "x.zor"), "a\nc\n");
}

TEST(Append, InteractiveChoiceAndGlobalSettings) {
  Scratch s;
  s.write("a", "a");
  s.write("b", "b");
  s.write("c", "c");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "--format=posix", "a"}).status, 0);
  // One question a name, for appending and concatenating alike.
  Result r = zortest::run_on_terminal(zortest::zor_path(), {"-rwf", "x.zor", "b", "c"},
                                      "n\ny\n", s.path());
  // (The typed answers are echoed wherever the terminal puts them.)
  EXPECT_NE(r.out.find("add `b'?"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("add `c'?"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("add `c'?"), r.out.rfind("add `c'?")) << r.out;
  EXPECT_EQ(listing(s, "x.zor"), "a\nc\n");
  ASSERT_EQ(s.zor({"-cf", "y.zor", "b"}).status, 0);
  r = zortest::run_on_terminal(zortest::zor_path(), {"-Awf", "x.zor", "y.zor"}, "y\n",
                               s.path());
  EXPECT_NE(r.out.find("add `y.zor'?"), std::string::npos) << r.out;
  EXPECT_EQ(listing(s, "x.zor"), "a\nc\nb\n");

  // The global header of --pax-option goes in front of the first new
  // member, after the old ones.
  ASSERT_EQ(s.zor({"-cf", "x.zor", "--format=posix", "a"}).status, 0);
  std::string before = s.read("x.zor");
  r = s.zor({"-rf", "x.zor", "--format=posix", "--pax-option=comment=hi", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after = s.read("x.zor");
  EXPECT_EQ(after.substr(0, 4 * 512), before.substr(0, 4 * 512));
  EXPECT_EQ(after[4 * 512 + zortest::OFF_TYPEFLAG], 'g');
  EXPECT_EQ(after.substr(5 * 512, 14), zortest::pax_record("comment", "hi"));
  EXPECT_EQ(listing(s, "x.zor"), "a\nb\n");
}

TEST(Append, BadHeadersAreReportedAndSkipped) {
  Scratch s;
  s.write("new", "n");
  std::string garbage(512, 'g');
  zortest::write_bytes(s / "bad.zor", zortest::pad_to_record(garbage + zortest::zero_blocks()));
  Result r = s.zor({"-rf", "bad.zor", "new"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "This does not look like a zor archive\n" + P() +
                       "Skipping to next header\n" + P() +
                       "Exiting with failure status due to previous errors\n");
  // The bad block is kept; the new member follows it.
  std::string after = s.read("bad.zor");
  EXPECT_EQ(after.substr(0, 512), garbage);
  EXPECT_EQ(after.substr(512, 3), "new");

  // After a good member only the second message.
  zortest::write_bytes(s / "mid.zor", zortest::pad_to_record(member({.name = "m"}, "m") + garbage +
                                                             zortest::zero_blocks()));
  r = s.zor({"-rf", "mid.zor", "new"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "Skipping to next header\n" + P() +
                       "Exiting with failure status due to previous errors\n");
}

TEST(Append, StarArchivesAreRefusedUntouched) {
  Scratch s;
  s.write("new", "n");
  std::string archive = zortest::pad_to_record(
      member({.name = "old", .magic = Magic::star}, "o") + zortest::zero_blocks());
  zortest::write_bytes(s / "star.zor", archive);
  Result r = s.zor({"-rf", "star.zor", "new"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "Cannot write archives in the star format\n" + P() + kNotRecoverable);
  EXPECT_EQ(s.read("star.zor"), archive);
}

TEST(Update, StoresOnlyFilesNewerThanTheirArchivedCopy) {
  struct Case {
    const char *format;
    time_t seconds;  // the file's modification time after archiving
    long nsec;
    bool added;
  };
  // The member is dated kTime + 0.5 s (nanoseconds kept only in pax).
  const Case cases[] = {
      {"posix", kTime, 500000000, false}, {"posix", kTime, 500000001, true},
      {"posix", kTime, 499999999, false}, {"posix", kTime + 1, 500000000, true},
      {"zub", kTime, 500000000, false},   {"zub", kTime, 999999999, false},
      {"zub", kTime + 1, 0, true},        {"zub", kTime - 1, 0, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.seconds - kTime) + "s " +
                 std::to_string(c.nsec) + "ns");
    Scratch s;
    s.write("f", "old");
    s.write("g", "g");
    s.set_times("f", kTime, kTime, 500000000);
    ASSERT_EQ(s.zor({"-cf", "x.zor", "--format", c.format, "f"}).status, 0);
    s.set_times("f", c.seconds, c.seconds, c.nsec);
    // g is not in the archive: always added.
    Result r = s.zor({"-uf", "x.zor", "f", "g"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(listing(s, "x.zor"), c.added ? "f\nf\ng\n" : "f\ng\n");
  }
}

TEST(Update, DirectoryEntriesAreComparedOneByOne) {
  Scratch s;
  s.mkdir("d");
  s.write("d/old", "old");
  s.write("d/changed", "v1");
  s.set_times("d/old", kTime, kTime);
  s.set_times("d/changed", kTime, kTime);
  s.set_times("d", kTime, kTime);
  ASSERT_EQ(s.zor({"-cf", "x.zor", "d"}).status, 0);

  s.write("d/changed", "v2");
  s.set_times("d/changed", kTime + 10, kTime + 10);
  s.write("d/added", "new");
  Result r = s.zor({"-uvf", "x.zor", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Entries come in the directory's order; compare as a set.
  std::string out = r.out;
  EXPECT_NE(out.find("d/changed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("d/added\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("d/old"), std::string::npos) << out;
  EXPECT_EQ(out.size(), std::string("d/changed\nd/added\n").size()) << out;

  std::string list = listing(s, "x.zor");
  // The directory member is not added again.
  EXPECT_EQ(list.substr(0, 3), "d/\n");
  EXPECT_EQ(list.find("d/\n", 1), std::string::npos) << list;

  // Nothing newer now: the archive stays as it is.
  std::string before = s.read("x.zor");
  r = s.zor({"-uf", "x.zor", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("x.zor"), before);
}

// The entries of a directory named after -C are found in that directory.
TEST(Update, DirectoryEntriesUnderChangedDirectory) {
  Scratch s;
  s.write("src/d/f", "1");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "-C", "src", "d"}).status, 0);
  s.write("src/d/g", "2");
  Result r = s.zor({"-uvf", "x.zor", "-C", "src", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "d/g\n");
  EXPECT_EQ(listing(s, "x.zor"), "d/\nd/f\nd/g\n");
}

TEST(Concatenate, AddsTheMembersOfOtherArchivesUpToTheirEndMarkers) {
  Scratch s;
  s.write("a", "a");
  s.write("b", std::string(2000, 'b'));
  s.write("c", "c");
  for (const char *name : {"a", "b", "c"}) s.set_times(name, kTime, kTime);
  for (const char *format : {"zub", "posix"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> options = {std::string("--format=") + format};
    if (std::string(format) == "posix")
      options.push_back("--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,delete=ctime");
    auto make = [&](const std::string &archive, std::vector<std::string> files) {
      std::vector<std::string> args = {"-cf", archive};
      args.insert(args.end(), options.begin(), options.end());
      args.insert(args.end(), files.begin(), files.end());
      ASSERT_EQ(s.zor(args).status, 0);
    };
    make("one.zor", {"a"});
    make("two.zor", {"b"});
    make("three.zor", {"c"});
    make("all.zor", {"a", "b", "c"});

    // Two in one run: the end markers stay behind, and the result is the
    // archive made of all three members at once.
    Result r = s.zor({"-Af", "one.zor", "two.zor", "three.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(s.read("one.zor") == s.read("all.zor"));
    EXPECT_EQ(listing(s, "one.zor"), "a\nb\nc\n");
  }

  // A source written with another blocking factor, and one without an end
  // marker at all.
  std::string m = member({.name = "m", .mtime = kTime}, std::string(700, 'm'));
  zortest::write_bytes(s / "short.zor", m + zortest::zero_blocks());
  zortest::write_bytes(s / "bare.zor", member({.name = "n", .mtime = kTime}, "n"));
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  Result r = s.zor({"-Af", "x.zor", "short.zor", "bare.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(s, "x.zor"), "a\nm\nn\n");
  EXPECT_TRUE(s.read("x.zor").substr(1024, m.size()) == m);

  // A pax size record too large for any offset is no size: its member is
  // copied as its header's size says, and so is the one after it.
  std::string huge_record =
      zortest::pax_member('x', zortest::pax_record("size", "99999999999999999999")) +
      member({.name = "p", .mtime = kTime}, "ppp") + m;
  zortest::write_bytes(s / "record.zor", huge_record + zortest::zero_blocks());
  r = s.zor({"-Af", "x.zor", "record.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(s.read("x.zor").substr(2 * 1024 + m.size(), huge_record.size()) == huge_record);
}

TEST(Concatenate, FilesThatAreNotArchivesAreRefused) {
  Scratch s;
  s.write("a", "a");
  s.write("b", "b");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  ASSERT_EQ(s.zor({"-cf", "b.zor", "b"}).status, 0);
  ASSERT_EQ(s.run("/bin/sh", {"-c", "gzip -c b.zor > g.zor"}).status, 0);
  s.write("garbage", std::string(3000, 'g'));
  s.write("empty", "");
  std::string before = s.read("x.zor");
  struct Case {
    const char *name;
    std::string err;
  };
  const Case cases[] = {
      {"missing", "missing: Cannot open: No such file or directory\n"},
      {"g.zor", "g.zor: This does not look like a zor archive\n"},
      {"garbage", "garbage: This does not look like a zor archive\n"},
      {"empty", "empty: This does not look like a zor archive\n"},
      {"x.zor", "x.zor: Cannot concatenate the archive to itself\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Result r = s.zor({"-Af", "x.zor", c.name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P() + c.err + P() + "Exiting with failure status due to previous errors\n");
    EXPECT_TRUE(s.read("x.zor") == before);
  }

  // The others in the same run are still added.
  Result r = s.zor({"-Af", "x.zor", "garbage", "b.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(listing(s, "x.zor"), "a\nb\n");
}

// A long name or extended header larger than any reader takes is not
// copied (nor held to be measured): the archive ends in front of it, with
// the members before it, as no reader could find the members after it.
TEST(Concatenate, APseudoMemberNoReaderTakesEndsTheSource) {
  Scratch s;
  s.write("a", "a");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  std::string records = zortest::pax_record("comment", std::string((16 << 20) + 10, 'c'));
  struct Case {
    const char *name;
    std::string big;
    std::string err;
  };
  const Case cases[] = {
      {"extended header", zortest::pax_member('x', records),
       "Extended header of 16777244 bytes exceeds the limit of 16777216 bytes"},
      {"long name", zortest::long_name_member('L', std::string((16 << 20) + 10, 'n')),
       "Long name of 16777227 bytes exceeds the limit of 16777216 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    s.write("big.zor", zortest::pad_to_record(zortest::member({.name = "b", .mtime = kTime}, "b") +
                                              c.big +
                                              zortest::member({.name = "c", .mtime = kTime}, "c") +
                                              zortest::zero_blocks()));
    Result r = s.zor({"-Af", "x.zor", "big.zor"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P() + "big.zor: " + c.err + "\n" + P() +
                         "Exiting with failure status due to previous errors\n");
    EXPECT_EQ(listing(s, "x.zor"), "a\nb\n");
    ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  }
}

// The header of a member of 17 MiB, more than the 16 MiB a source without
// a size is read ahead by, and the first 100 KiB of its data: the records
// it fills go out to the archive before the end of the source is met.
std::string big_member_cut_short() {
  return zortest::header_block({.name = "c", .size = 17 << 20, .mtime = kTime}) +
         std::string(100 << 10, 'c');
}

// A source that ends inside a member: the members in front of it are
// copied whole and the archive ends before the cut one, so that no later
// read takes the end blocks for the rest of its data.  The same from a
// pipe; a source that ends after the last data byte, short of a block,
// holds its member whole.
TEST(Concatenate, ASourceCutShortEndsBeforeTheCutMember) {
  const std::string keep = member({.name = "keep", .mtime = kTime}, "kept");
  const std::string c = member({.name = "c", .mtime = kTime}, std::string(2000, 'c'));
  const std::string pax = zortest::pax_member('x', zortest::pax_record("path", std::string(600, 'p')));
  const std::string long_name = zortest::long_name_member('L', std::string(700, 'l'));
  // Larger than what a pipe is read ahead by: copied as it comes, and
  // found cut only then.
  const std::string big = big_member_cut_short();
  struct Case {
    const char *what;
    std::string rest;  // what the source holds after keep
    bool from_pipe;
    bool whole;
  };
  const Case cases[] = {
      {"cut in a member's data", c.substr(0, 1024), false, false},
      {"cut in a member's data, from a pipe", c.substr(0, 1024), true, false},
      {"one data byte short", c.substr(0, 512 + 1999), false, false},
      {"one data byte short, from a pipe", c.substr(0, 512 + 1999), true, false},
      {"cut in an extended header's records", pax.substr(0, 800), false, false},
      {"ending after an extended header", pax, false, false},
      {"cut in the data of a member with an extended header", pax + c.substr(0, 1024), false, false},
      {"cut in a long name", long_name.substr(0, 900), true, false},
      {"cut in a member past the look-ahead, from a pipe", big, true, false},
      {"cut in a long-named member past the look-ahead, from a pipe", long_name + big, true,
       false},
      {"ending after the last data byte", c.substr(0, 512 + 2000), false, true},
      {"ending after the last data byte, from a pipe", c.substr(0, 512 + 2000), true, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Scratch s;
    s.write("a", "a");
    ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
    zortest::write_bytes(s / "cut.zor", keep + k.rest);
    zortest::RunOptions o;
    if (k.from_pipe) o.input = keep + k.rest;
    Result r = s.zor({"-Af", "x.zor", k.from_pipe ? "/dev/stdin" : "cut.zor"}, o);
    std::string a = s.read("x.zor");
    if (k.whole) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(listing(s, "x.zor"), "a\nkeep\nc\n");
      EXPECT_TRUE(a.substr(1024, keep.size() + c.size()) == keep + c);
      continue;
    }
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P() + (k.from_pipe ? "/dev/stdin" : "cut.zor") +
                         ": Unexpected EOF in archive\n" + P() +
                         "Exiting with failure status due to previous errors\n");
    EXPECT_EQ(listing(s, "x.zor"), "a\nkeep\n");
    EXPECT_TRUE(a.substr(1024, keep.size()) == keep);
    EXPECT_EQ(a.find_first_not_of('\0', 1024 + keep.size()), std::string::npos);
    EXPECT_EQ(a.size() % 10240, 0u);
    s.mkdir("out");
    r = s.zor({"-xf", "../x.zor"}, {.cwd = s / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.read("out/keep"), "kept");
    EXPECT_FALSE(s.exists("out/c"));
  }
}

// Partial blocks.  An archive whose members are followed by less than a
// block and no end marker was cut there: -r, -u and -A write the new
// members where the partial block began, as --delete drops it, so that
// every member reads back.  A source of -A that ends inside a header block
// ends in front of it, as one cut in member data does: the archive
// appended to reads to its end, its members byte for byte.
TEST(Append, PartialBlocksAtTheEndOfTheArchiveOrOfASource) {
  const std::string a = member({.name = "a", .mtime = kTime}, "first");
  const std::string b = member({.name = "b", .mtime = kTime}, std::string(700, 'b'));
  const std::string keep = member({.name = "keep", .mtime = kTime}, "kept");
  const std::string d = member({.name = "d", .mtime = kTime}, "dd");
  const std::string exiting = "Exiting with failure status due to previous errors\n";
  struct Case {
    std::string what;
    std::string archive;    // the archive added to
    std::string operation;  // -r and -u add the file c, -A the source
    std::string source;     // of -A
    bool from_pipe;
    std::string message;    // the error after the source's name, if any
    std::string listed;     // the archive's listing afterwards
  };
  std::vector<Case> cases;
  for (const auto &[tail, tail_name] :
       {std::pair{std::string("\n"), "a newline"}, {std::string(100, '\0'), "100 zero bytes"}})
    for (const char *operation : {"-r", "-u", "-A"})
      cases.push_back({std::string(operation) + " after " + tail_name, a + b + tail, operation,
                       d + zortest::zero_blocks(), false, "",
                       std::string("a\nb\n") + (operation[1] == 'A' ? "d\n" : "c\n")});
  // The typeflag is byte 156 and the checksum ends before it.
  for (size_t held : {1, 100, 155, 156, 300, 511})
    for (bool from_pipe : {false, true})
      cases.push_back({"source cut after " + std::to_string(held) + " bytes of a header" +
                           (from_pipe ? ", from a pipe" : ""),
                       a + b + zortest::zero_blocks(), "-A", keep + d.substr(0, held), from_pipe,
                       "Unexpected EOF in archive", "a\nb\nkeep\n"});
  cases.push_back({"source ending in 100 zero bytes", a + b + zortest::zero_blocks(), "-A",
                   keep + std::string(100, '\0'), false, "Unexpected EOF in archive",
                   "a\nb\nkeep\n"});
  // Less than a block holds no header: nothing is copied.
  cases.push_back({"source of less than a block", a + b + zortest::zero_blocks(), "-A",
                   d.substr(0, 300), false, "This does not look like a zor archive", "a\nb\n"});
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.write("c", "new");
    zortest::write_bytes(s / "x.zor", c.archive);
    zortest::write_bytes(s / "cut.zor", c.source);
    std::vector<std::string> args = {c.operation, "-f", "x.zor"};
    zortest::RunOptions o;
    if (c.operation == "-A") {
      args.push_back(c.from_pipe ? "/dev/stdin" : "cut.zor");
      if (c.from_pipe) o.input = c.source;
    } else {
      args.push_back("c");
    }
    Result r = s.zor(args, o);
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, P() + (c.from_pipe ? "/dev/stdin" : "cut.zor") + ": " + c.message +
                           "\n" + P() + exiting);
    }
    std::string after = s.read("x.zor");
    EXPECT_EQ(listing(s, "x.zor"), c.listed);
    EXPECT_TRUE(after.substr(0, a.size() + b.size()) == a + b);
    EXPECT_EQ(after.size() % 512, 0u);
    if (c.listed == "a\nb\n") {
      EXPECT_TRUE(after == c.archive);
    }
  }
}

// A member found cut while it is copied is taken back out: the archive
// goes on where it began, byte for byte as if the source had ended just in
// front of it, whether records holding it were written already or not,
// after an old archive that ends in a short record, and when nothing stays
// in front of it from its source.
TEST(Concatenate, AMemberFoundCutWhileCopiedIsTakenBackOut) {
  const std::string keep = member({.name = "keep", .mtime = kTime}, "kept");
  struct Case {
    const char *what;
    std::vector<std::string> create;  // options making the old archive
    std::vector<std::string> cat;     // options of the concatenation
    std::string front;                // what the source holds before the cut member
  };
  const Case cases[] = {
      {"records holding it written", {}, {}, keep},
      {"its record not written yet", {"-b", "4096"}, {"-b", "4096"}, keep},
      {"after an old archive ending in a short record", {"-b", "1"}, {}, keep},
      {"nothing in front of it", {}, {}, ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Scratch s;
    s.write("a", "a");
    s.write("b", "b");
    s.set_times("a", kTime, kTime);
    s.set_times("b", kTime, kTime);
    ASSERT_EQ(s.zor({"-cf", "b.zor", "b"}).status, 0);
    zortest::write_bytes(s / "front.zor", k.front + zortest::zero_blocks());
    for (const char *archive : {"x.zor", "expected.zor"}) {
      std::vector<std::string> args = {"-cf", archive};
      args.insert(args.end(), k.create.begin(), k.create.end());
      args.push_back("a");
      ASSERT_EQ(s.zor(args).status, 0);
    }
    std::vector<std::string> args = {"-Af", "expected.zor"};
    args.insert(args.end(), k.cat.begin(), k.cat.end());
    args.insert(args.end(), {"front.zor", "b.zor"});
    ASSERT_EQ(s.zor(args).status, 0);

    args = {"-Af", "x.zor"};
    args.insert(args.end(), k.cat.begin(), k.cat.end());
    args.insert(args.end(), {"/dev/stdin", "b.zor"});
    zortest::RunOptions o;
    o.input = k.front + big_member_cut_short();
    Result r = s.zor(args, o);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P() + "/dev/stdin: Unexpected EOF in archive\n" + P() +
                         "Exiting with failure status due to previous errors\n");
    EXPECT_TRUE(s.read("x.zor") == s.read("expected.zor"));
  }
}

// Where the archive cannot be moved back, the cut member stays, and the
// run says so.  A remote archive is moved back but cannot be truncated:
// the old tail stays after the end blocks, as deletion leaves it.
TEST(Concatenate, AMemberCutWhereTheArchiveCannotBeMovedBackOrTruncated) {
  Scratch s;
  zortest::RunOptions o;
  o.input = big_member_cut_short();
  Result r = s.zor({"-Af", "/dev/zero", "/dev/stdin"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "/dev/stdin: Unexpected EOF in archive\n" + P() +
                       "/dev/zero: Cannot move back over the member cut short; it stays in the "
                       "archive, followed by zeros\n" +
                       P() + "Exiting with failure status due to previous errors\n");

  s.write("a", "a");
  s.set_times("a", kTime, kTime);
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  std::string name = "localhost:" + (s / "x.zor");
  r = s.zor({"--rsh-command=" + zortest::tests_dir() + "/cli/fake-rsh",
             "--wev-command=" + zortest::wev_path(), "-Af", name, "/dev/stdin"},
            o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "localhost\\:" + (s / "x.zor") +
                       ": Warning: Cannot truncate: Operation not supported\n" + P() +
                       "/dev/stdin: Unexpected EOF in archive\n" + P() +
                       "Exiting with failure status due to previous errors\n");
  std::string after = s.read("x.zor");
  EXPECT_EQ(after.find_first_not_of('\0', 1024), 10240u);
  EXPECT_EQ(listing(s, "x.zor"), "a\n");
}

TEST(Refusals, CompressionStandardStreamsAndConcatenatingVolumes) {
  Scratch s;
  s.write("a", "a");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "a"}).status, 0);
  ASSERT_EQ(s.run("/bin/sh", {"-c", "gzip -c x.zor > g.zor"}).status, 0);
  std::string compressed = s.read("g.zor");

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-rzf", "x.zor", "a"}, P() + "Cannot update compressed archives\n" + kTryHelp},
      {{"-uzf", "x.zor", "a"}, P() + "Cannot update compressed archives\n" + kTryHelp},
      {{"-Azf", "x.zor", "g.zor"}, P() + "Cannot concatenate compressed archives\n" + kTryHelp},
      {{"-rf", "-", "a"}, P() + "Options `-Aru' are incompatible with `-f -'\n" + kTryHelp},
      {{"-uf", "-", "a"}, P() + "Options `-Aru' are incompatible with `-f -'\n" + kTryHelp},
      {{"-Af", "-", "x.zor"}, P() + "Options `-Aru' are incompatible with `-f -'\n" + kTryHelp},
      // The members of another archive are copied as they stand: a volume
      // end inside one would have no continuation header.
      {{"-AMf", "x.zor", "g.zor"},
       P() + "Cannot concatenate to multi-volume archives\n" + kTryHelp},
      // Recognised by its contents whatever its name.
      {{"-rf", "g.zor", "a"}, P() + "Cannot update compressed archives\n" + P() + kNotRecoverable},
      {{"-Af", "g.zor", "x.zor"},
       P() + "Cannot update compressed archives\n" + P() + kNotRecoverable},
  };
  std::string plain = s.read("x.zor");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Result r = s.zor(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(unwrap_help_pointer(r.err), c.err);
  }
  EXPECT_EQ(s.read("x.zor"), plain);
  EXPECT_EQ(s.read("g.zor"), compressed);
}

}  // namespace
