// zor --delete end to end: the archive left is the one creation makes
// without the member (every format, long names, pax and global headers),
// as a filter too; other writers' blockings, bad and cut-short input,
// refusals, remote archives and archives that cannot be positioned.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::member;
using zortest::Result;
using zortest::Scratch;
using zortest::zero_blocks;

constexpr auto P = zortest::zor_prefix;
constexpr time_t kTime = 1700000000;
const std::string kFailed = "Exiting with failure status due to previous errors\n";

const std::string kLong = std::string(120, 'd') + "/long";

// Files of different block counts, all dated kTime.
void make_files(const Scratch &s) {
  s.write("f1", std::string(3000, '1'));
  s.write("f2", std::string(6000, '2'));
  s.write("f3", std::string(9000, '3'));
  s.write(kLong, std::string(700, 'l'));
  // 19 blocks with its header: the output then has one free block.
  s.write("nineteen", std::string(18 * 512, 'n'));
  for (const char *name : {"f1", "f2", "f3", "nineteen"}) s.set_times(name, kTime, kTime);
  s.set_times(kLong, kTime, kTime);
  s.set_times(std::string(120, 'd'), kTime, kTime);
}

std::string listing(const Scratch &s, const std::string &archive) {
  Result r = s.zor({"-tf", archive});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

// The options that make creation repeatable in FORMAT.
std::vector<std::string> format_options(const std::string &format, bool global = false) {
  std::vector<std::string> options = {"--format=" + format};
  if (format == "posix")
    options.push_back(std::string("--pax-option=exthdr.name=%d/PaxHeaders/%f,delete=atime,") +
                      "delete=ctime" + (global ? ",globexthdr.name=/tmp/GlobalHead,globexthdr.mtime=1700000000,comment=hi" : ""));
  return options;
}

Result create(const Scratch &s, const std::string &archive, const std::vector<std::string> &options,
              const std::vector<std::string> &files) {
  std::vector<std::string> args = {"-cf", archive};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), files.begin(), files.end());
  return s.zor(args);
}

TEST(Delete, LeavesTheArchiveCreationMakesWithoutTheMember) {
  struct Case {
    const char *format;
    bool global;  // a global header in front (pax)
  };
  const Case cases[] = {{"v7", false},  {"oldzub", false}, {"ustar", false},
                        {"zub", false}, {"posix", false},  {"posix", true}};
  Scratch s;
  make_files(s);
  for (const Case &c : cases) {
    std::vector<std::string> options = format_options(c.format, c.global);
    std::vector<std::string> files = {"f1", "f2", "f3", "nineteen"};
    // v7 has no room for long names.
    if (std::string(c.format) != "v7") files.insert(files.begin() + 1, kLong);
    ASSERT_EQ(create(s, "all.zor", options, files).status, 0) << c.format;
    std::string all = s.read("all.zor");

    for (size_t i = 0; i < files.size(); i++) {
      SCOPED_TRACE(std::string(c.format) + (c.global ? " with a global header" : "") +
                   ", deleting " + files[i].substr(0, 20));
      std::vector<std::string> rest = files;
      rest.erase(rest.begin() + i);
      ASSERT_EQ(create(s, "expected.zor", options, rest).status, 0);
      std::string expected = s.read("expected.zor");

      zortest::write_bytes(s / "x.zor", all);
      Result r = s.zor({"--delete", "-f", "x.zor", files[i]});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(s.read("x.zor") == expected);

      // From standard input to standard output: the same bytes.
      r = s.zor({"--delete", "-f", "-", files[i]}, {.input = all});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(r.out == expected);
    }
  }
}

TEST(Delete, EveryMemberSeveralNamesAndOccurrences) {
  Scratch s;
  make_files(s);
  ASSERT_EQ(s.zor({"-cf", "x.zor", "f1", "f2", "f3"}).status, 0);
  Result r = s.zor({"--delete", "-f", "x.zor", "f3", "f1", "f2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Only the end-of-archive record is left.
  EXPECT_TRUE(s.read("x.zor") == std::string(10240, '\0'));
  EXPECT_EQ(listing(s, "x.zor"), "");

  // Three members of one name: each run deletes only its Nth.
  s.write("dup", "one");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "dup", "f1"}).status, 0);
  s.write("dup", "two");
  ASSERT_EQ(s.zor({"-rf", "x.zor", "dup"}).status, 0);
  s.write("dup", "three");
  ASSERT_EQ(s.zor({"-rf", "x.zor", "dup"}).status, 0);
  r = s.zor({"--delete", "--occurrence=2", "-f", "x.zor", "dup"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(s, "x.zor"), "dup\nf1\ndup\n");
  r = s.zor({"-xOf", "x.zor", "dup"});
  EXPECT_EQ(r.out, "onethree");
  // Without --occurrence every one goes.
  r = s.zor({"--delete", "-f", "x.zor", "dup"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(listing(s, "x.zor"), "f1\n");
}

TEST(Delete, HardLinksDirectoriesAndOldSparseMembers) {
  // A hard link and a directory carry no data blocks, whatever their
  // size field says; an old sparse member owns extension blocks after its
  // header that its size does not count; a pax size record too large for
  // any offset is no size, and its member's data is what its header says.
  Header sparse{.name = "sparse", .size = 1024, .typeflag = 'S', .magic = zortest::Magic::oldzub};
  sparse.raw.push_back({zortest::OFF_OLD_ISEXTENDED, std::string(1, '\1')});
  // The last extension block: its own isextended flag is clear.
  std::string extension(512, '\0');
  std::string sparse_member = zortest::header_block(sparse) + extension +
                              zortest::data_blocks(std::string(1024, 's'));
  std::string link = zortest::header_block({.name = "link", .size = 1024, .typeflag = '1',
                                            .linkname = "a"});
  std::string dir = zortest::header_block({.name = "dir/", .size = 1024, .typeflag = '5'});
  std::string a = member({.name = "a"}, "aaa");
  std::string b = member({.name = "b"}, "bbb");
  std::string huge_record =
      zortest::pax_member('x', zortest::pax_record("size", "99999999999999999999")) +
      member({.name = "p"}, "ppp");
  std::string archive = a + link + dir + sparse_member + huge_record + b;

  struct Case {
    const char *name;
    std::string kept;
  };
  const Case cases[] = {
      {"a", link + dir + sparse_member + huge_record + b},
      {"link", a + dir + sparse_member + huge_record + b},
      {"dir", a + link + sparse_member + huge_record + b},
      {"sparse", a + link + dir + huge_record + b},
      {"p", a + link + dir + sparse_member + b},
      {"b", a + link + dir + sparse_member + huge_record},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    zortest::write_bytes(s / "x.zor", zortest::pad_to_record(archive + zero_blocks()));
    Result r = s.zor({"--delete", "-f", "x.zor", c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read("x.zor") == zortest::pad_to_record(c.kept + zero_blocks()));
  }
}

// Archives written with other blocking factors end in a record shorter
// than ours: every member stays, and the archive reads back whole.
TEST(Delete, OtherBlockingFactorsKeepEveryMember) {
  Scratch s;
  make_files(s);
  for (const char *blocking : {"1", "3", "7"}) {
    SCOPED_TRACE(std::string("-b ") + blocking);
    ASSERT_EQ(s.zor({"-b", blocking, "-cf", "x.zor", "f1", "f2", "f3"}).status, 0);
    ASSERT_NE(s.read("x.zor").size() % 10240, 0u);
    for (const char *victim : {"f1", "f2", "f3"}) {
      SCOPED_TRACE(victim);
      ASSERT_EQ(s.zor({"-b", blocking, "-cf", "x.zor", "f1", "f2", "f3"}).status, 0);
      Result r = s.zor({"--delete", "-f", "x.zor", victim});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      s.mkdir("out");
      r = s.zor({"-xf", "x.zor", "-C", "out"});
      EXPECT_EQ(r.status, 0) << r.err;
      for (const char *name : {"f1", "f2", "f3"}) {
        EXPECT_EQ(s.exists(std::string("out/") + name), std::string(name) != victim) << name;
        if (std::string(name) != victim) {
          EXPECT_TRUE(s.read(std::string("out/") + name) == s.read(name));
        }
      }
      ASSERT_EQ(s.run("/bin/rm", {"-rf", s / "out"}).status, 0);
      // Appending with the default blocking after it keeps them too.
      s.write("new", "fresh");
      r = s.zor({"-rf", "x.zor", "new"});
      EXPECT_EQ(r.status, 0) << r.err;
      r = s.zor({"-tf", "x.zor"});
      EXPECT_EQ(r.status, 0) << r.err;
      std::string expected;
      for (const char *name : {"f1", "f2", "f3"})
        if (std::string(name) != victim) expected += std::string(name) + "\n";
      EXPECT_EQ(r.out, expected + "new\n");
    }
  }
}

TEST(Delete, NamesNotFoundLeaveTheArchiveAlone) {
  Scratch s;
  make_files(s);
  ASSERT_EQ(s.zor({"-cf", "x.zor", "f1", "f2"}).status, 0);
  std::string before = s.read("x.zor");
  Result r = s.zor({"--delete", "-f", "x.zor", "nothere"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "nothere: Not found in archive\n" + P() + kFailed);
  EXPECT_TRUE(s.read("x.zor") == before);

  // As a filter the output is the input up to its end marker: what follows
  // it is not copied.
  std::string tail(10240, 'j');
  r = s.zor({"--delete", "-f", "-", "nothere"}, {.input = before + tail});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "nothere: Not found in archive\n" + P() + kFailed);
  EXPECT_TRUE(r.out == before);

  // An empty archive: nothing to delete, nothing written.
  s.write("empty.zor", "");
  r = s.zor({"--delete", "-f", "empty.zor", "f1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(s.read("empty.zor"), "");
}

TEST(Delete, BadHeadersAreDroppedAndReported) {
  std::string garbage(512, 'g');
  std::string a = member({.name = "a"}, "aaa");
  std::string b = member({.name = "b"}, "bbb");
  std::string c = member({.name = "c"}, "ccc");
  struct Case {
    const char *what;
    std::string archive;
    std::string name;
    std::string kept;
    std::string err;
  };
  const Case cases[] = {
      // Met while rewriting: the bad block does not go to the output.
      {"after the first deleted member", a + b + garbage + c, "a", b + c,
       "Deleting non-header from archive\n"},
      // Met while reading up to the first deleted member: left in place.
      {"in front of everything", garbage + a + b, "b", garbage + a,
       "This does not look like a zor archive\n" + P() + "Skipping to next header\n"},
      {"between members, two in a row", a + garbage + garbage + b + c, "c",
       a + garbage + garbage + b, "Skipping to next header\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    Scratch s;
    zortest::write_bytes(s / "x.zor", zortest::pad_to_record(k.archive + zero_blocks()));
    Result r = s.zor({"--delete", "-f", "x.zor", k.name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P() + k.err + P() + kFailed);
    EXPECT_TRUE(s.read("x.zor") == zortest::pad_to_record(k.kept + zero_blocks()));
  }
}

TEST(Delete, InputEndingInsideAMember) {
  Scratch s;
  make_files(s);
  ASSERT_EQ(s.zor({"-cf", "full.zor", "f1", "f2", "f3"}).status, 0);
  // f1: blocks 0-6, f2: 7-19, f3: 20-38; cut inside f3's data.
  std::string cut = s.read("full.zor").substr(0, 30 * 512);
  for (const char *name : {"f1", "f3"}) {
    SCOPED_TRACE(name);
    zortest::write_bytes(s / "x.zor", cut);
    Result r = s.zor({"--delete", "-f", "x.zor", name});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, P() + "Unexpected EOF in archive\n" + P() + kFailed);
    // The members before the cut are whole and the archive ends cleanly
    // after them: f3, cut short, is left out, so that no later read takes
    // the end-of-archive blocks for the rest of its data.
    std::string after = s.read("x.zor");
    EXPECT_EQ(after.size() % 10240, 0u);
    EXPECT_EQ(listing(s, "x.zor"), name[1] == '1' ? "f2\n" : "f1\nf2\n");
    std::string out = std::string("out-") + name;
    s.mkdir(out);
    r = s.zor({"-xf", "x.zor", "-C", out, "f2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(s.read(out + "/f2") == s.read("f2"));
  }

  // The same as a filter, and when the cut member's first records have
  // been written already.
  Result f = s.zor({"--delete", "-f", "-", "f1"}, {.input = cut});
  EXPECT_EQ(f.status, 2);
  zortest::write_bytes(s / "x.zor", f.out);
  EXPECT_EQ(listing(s, "x.zor"), "f2\n");
  s.write("big", std::string(700 * 1024, 'b'));
  ASSERT_EQ(s.zor({"-cf", "big.zor", "f1", "f2", "big"}).status, 0);
  zortest::write_bytes(s / "x.zor", s.read("big.zor").substr(0, 600 * 1024));
  EXPECT_EQ(s.zor({"--delete", "-f", "x.zor", "f1"}).status, 2);
  EXPECT_EQ(listing(s, "x.zor"), "f2\n");
  EXPECT_EQ(s.read("x.zor").size(), 10240u);

  // Cut inside an extended header: the error is fatal, and still the
  // archive ends after what was copied.
  ASSERT_EQ(s.zor({"-cf", "pax.zor", "--format=posix", "f1", "f2", "f3"}).status, 0);
  Result l = s.zor({"-tvf", "pax.zor", "--block-number"});
  ASSERT_NE(l.out.find("block 26: "), std::string::npos) << l.out;  // f3, its 'x' at 24
  zortest::write_bytes(s / "x.zor", s.read("pax.zor").substr(0, 25 * 512));
  Result r = s.zor({"--delete", "-f", "x.zor", "f1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "Unexpected EOF in archive\n" + P() +
                       "Error is not recoverable: exiting now\n");
  EXPECT_EQ(listing(s, "x.zor"), "f2\n");
  EXPECT_EQ(s.read("x.zor").size(), 10240u);
}

TEST(Delete, CompressedArchivesAreRefusedUntouched) {
  Scratch s;
  make_files(s);
  ASSERT_EQ(s.zor({"-cf", "x.zor", "f1", "f2"}).status, 0);
  ASSERT_EQ(s.run("/bin/sh", {"-c", "gzip -c x.zor > g.zor"}).status, 0);
  std::string compressed = s.read("g.zor");

  Result r = s.zor({"--delete", "-f", "g.zor", "f1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "Cannot update compressed archives\n" + P() +
                       "Error is not recoverable: exiting now\n");
  EXPECT_TRUE(s.read("g.zor") == compressed);

  r = s.zor({"--delete", "-f", "-", "f1"}, {.input = compressed});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, P() + "Cannot update compressed archives\n" + P() +
                       "Error is not recoverable: exiting now\n");

  r = s.zor({"--delete", "-z", "-f", "x.zor", "f1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), P() + "Cannot update compressed archives\n");
}

TEST(Delete, TotalsCountTheBytesDeleted) {
  Scratch s;
  make_files(s);
  // 34 blocks: two records in; f2 (13 blocks) goes, one record out.
  ASSERT_EQ(s.zor({"-cf", "x.zor", "f1", "f2", "f3"}).status, 0);
  Result r = s.zor({"--totals", "--delete", "-f", "x.zor", "f2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Total bytes read: 20480 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Total bytes written: 20480 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Total bytes deleted: 0\n"), std::string::npos) << r.err;

  // Nothing found: nothing deleted, nothing written.
  r = s.zor({"--totals", "--delete", "-f", "x.zor", "nothere"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Total bytes written: 0 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Total bytes deleted: 0\n"), std::string::npos) << r.err;
}

// A FIFO can be neither spaced nor sought: the run stops at the first
// write, before anything lands at a wrong place.
TEST(Delete, ArchiveThatCannotBePositionedIsFatal) {
  Scratch s;
  s.write("big", std::string(400 * 1024, 'b'));
  s.write("small", "s");
  ASSERT_EQ(s.zor({"-cf", "x.zor", "small", "big"}).status, 0);
  s.mkfifo("fifo");
  s.symlink(zortest::zor_path(), "zor");
  Result r = s.run("/bin/sh", {"-c", "cat x.zor > fifo & ./zor --delete -f fifo small; "
                                     "echo status $?; kill $! 2>/dev/null; wait"});
  EXPECT_NE(r.out.find("status 2"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "./zor: fifo: Cannot seek: Illegal seek\n"
                   "./zor: Error is not recoverable: exiting now\n");
}

// Nothing to delete in a FIFO: the input is read to its end and the run
// ends, also when it is shorter than a record or has no end marker.
TEST(Delete, FifoWithNothingToDeleteEnds) {
  Scratch s;
  s.write("small", "s");
  ASSERT_EQ(s.zor({"-cf", "whole.zor", "-b", "1", "small"}).status, 0);
  s.write("cut.zor", s.read("whole.zor").substr(0, 1024));
  s.mkfifo("fifo");
  s.symlink(zortest::zor_path(), "zor");
  for (const char *archive : {"whole.zor", "cut.zor"}) {
    SCOPED_TRACE(archive);
    Result r = s.run("/bin/sh", {"-c", std::string("cat ") + archive + " > fifo & "
                                       "timeout 60 ./zor --delete -f fifo nothere; echo status $?"});
    EXPECT_EQ(r.out, "status 2\n");
    EXPECT_EQ(r.err, "./zor: nothere: Not found in archive\n./zor: " + kFailed);
  }
}

class RemoteDelete : public ::testing::Test {
 protected:
  Scratch s;
  std::vector<std::string> remote(std::vector<std::string> words) {
    words.insert(words.begin(), {"--rsh-command=" + zortest::tests_dir() + "/cli/fake-rsh",
                                 "--wev-command=" + zortest::wev_path()});
    return words;
  }
};

TEST_F(RemoteDelete, RewritesThroughTheServerAndWarnsItCannotTruncate) {
  make_files(s);
  ASSERT_EQ(s.zor({"-cf", "local.zor", "f1", "f2", "f3"}).status, 0);
  std::string before = s.read("local.zor");
  zortest::write_bytes(s / "remote.zor", before);
  ASSERT_EQ(s.zor({"--delete", "-f", "local.zor", "f1"}).status, 0);
  std::string local = s.read("local.zor");
  ASSERT_LT(local.size(), before.size());

  std::string name = "localhost:" + (s / "remote.zor");
  Result r = s.zor(remote({"--delete", "-f", name, "f1"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, zortest::zor_path() + ": localhost\\:" + (s / "remote.zor") +
                       ": Warning: Cannot truncate: Operation not supported\n");
  // The same bytes as the local deletion, then the old tail.
  std::string after = s.read("remote.zor");
  EXPECT_TRUE(after.substr(0, local.size()) == local);
  EXPECT_TRUE(after.substr(local.size()) == before.substr(local.size()));
  EXPECT_EQ(listing(s, "remote.zor"), "f2\nf3\n");
}

}  // namespace
