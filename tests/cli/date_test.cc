// Dates on the command line end to end: --mtime stamps the members it
// creates, --newer and --newer-mtime select members by their time, and a text
// that is no date is warned about and replaced.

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

// The start of the archiver's messages.
constexpr auto P = zortest::zor_prefix;

// The mtime field of the first header of an archive.
std::string mtime_field(const std::string &archive) {
  return archive.substr(zortest::OFF_MTIME, 12);
}

TEST(Dates, MtimeStampsMembersWithTheParsedTime) {
  struct Case {
    const char *date;
    int64_t seconds;
    const char *listed;  // the time column of -tv --utc
  };
  const Case cases[] = {
      {"2010-03-10 14:30:15 +0100", 1268227815, "2010-03-10 13:30"},
      {"2010-03-10T14:30Z", 1268231400, "2010-03-10 14:30"},
      {"TZ=\"Europe/Paris\" 2010-07-01 09:00", 1277967600, "2010-07-01 07:00"},
      {"@2147483648", 2147483648, "2038-01-19 03:14"},
      {"Mar 10 1999 +2 days", 921196800, "1999-03-12 00:00"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.date);
    Scratch dir;
    dir.write("f", "data");
    dir.set_times("f", 5, 5);
    Result create = dir.zor({"-cf", "a.zor", std::string("--mtime=") + c.date, "f"});
    ASSERT_EQ(create.status, 0) << create.err;
    EXPECT_EQ(create.err, "");
    EXPECT_EQ(mtime_field(dir.read("a.zor")), zortest::octal_field(c.seconds, 12));
    Result list = dir.zor({"-tvf", "a.zor", "--utc"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, std::string("-rw-r--r-- root/root         4 ") + c.listed + " f\n");
  }
}

TEST(Dates, NewerSelectsMembersFromTheDate) {
  // Members stamped 2001-09-09 01:46:40 and 2010-03-10 14:06:40 UTC.
  Scratch dir;
  Header old_member{.name = "old", .mtime = 1000000000};
  Header new_member{.name = "new", .mtime = 1268230000};
  zortest::write_bytes(dir / "a.zor", member(old_member) + member(new_member) + zero_blocks());

  struct Case {
    std::vector<std::string> option;
    const char *listed;
  };
  const Case cases[] = {
      {{"-N", "2005-01-01"}, "new\n"},
      {{"--newer-mtime=2005-01-01"}, "new\n"},
      {{"--after-date", "2001-09-09 01:46"}, "old\nnew\n"},
      // The limit itself is not earlier than the member, one second after is.
      {{"--newer-mtime=2010-03-10 15:06:40 +0100"}, "new\n"},
      {{"--newer-mtime=2010-03-10 15:06:41 +0100"}, ""},
      {{"--newer-mtime=@1268230000.5"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.option.back());
    std::vector<std::string> args = {"-tf", "a.zor"};
    args.insert(args.end(), c.option.begin(), c.option.end());
    Result r = dir.zor(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.listed);
  }
}

TEST(Dates, NewerSkipsOlderFilesWhenCreating) {
  Scratch dir;
  dir.write("old", "o");
  dir.write("new", "n");
  dir.set_times("old", 1000000000, 1000000000);
  dir.set_times("new", 1268230000, 1268230000);
  Result r = dir.zor({"-cvf", "a.zor", "--newer-mtime=2005-01-01", "old", "new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "new\n");
  EXPECT_NE(r.err.find(P() + "old: file is unchanged; not dumped\n"), std::string::npos) << r.err;
  EXPECT_EQ(dir.zor({"-tf", "a.zor"}).out, "new\n");
}

TEST(Dates, TextThatIsNoDateIsReplaced) {
  // The value the option had is kept (the epoch for --mtime, so the member
  // is stamped with it), after a warning that leaves the status alone.
  Scratch dir;
  dir.write("f", "data");
  dir.set_times("f", 1268230000, 1268230000);
  Result r = dir.zor({"-cf", "a.zor", "--mtime=next blursday", "f"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, P() + "Substituting 1970-01-01 00:00 for unknown date format `next blursday'\n");
  EXPECT_EQ(mtime_field(dir.read("a.zor")), zortest::octal_field(0, 12));

  // A threshold that is no date lets every member through.
  Result list = dir.zor({"-tf", "a.zor", "--newer=2010-02-30"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, "f\n");
  EXPECT_NE(list.err.find("for unknown date format `2010-02-30'\n"), std::string::npos) << list.err;
}

}  // namespace
