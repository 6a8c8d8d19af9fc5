// The remote tape server as a client sees it: requests on standard input,
// replies on standard output, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>

#include "tests/support/cli.h"

namespace {

using zortest::Scratch;

// Builds run options that differ from the defaults only in the text fed to the server, so a whole
// session is scripted up front and the replies are compared afterwards.
zortest::RunOptions with_input(const std::string &input) {
  zortest::RunOptions options;
  options.input = input;
  return options;
}

TEST(WevTranscript, OpenWriteSeekReadClose) {
  Scratch s;
  // umask() can only be read by setting it, so the old value is fetched with a dummy 0 and put
  // back at once; the server then runs under the usual mask.
  mode_t mask = umask(0);
  umask(mask);
  // The client's form of the flags line: its number, then the names.
  auto r = s.wev({}, with_input("Oarchive\n577 O_WRONLY|O_CREAT|O_TRUNC\n"
                                "W10\n0123456789"
                                "C\n"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "A0\nA10\nA0\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("archive"), "0123456789");
  struct stat st;
  // An assertion that ends the test here, because st holds nothing usable when stat fails.
  ASSERT_EQ(stat((s / "archive").c_str(), &st), 0);
  // The new file gets mode 0666 less the umask: with a mask of 022 that is 0644.
  EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);

  // A number alone is the server's own flags value: 2 is read-write here.
  r = s.wev({}, with_input("Oarchive\n2\n"
                           "L4\n0\n"  "R3\n"
                           "L-2\n1\n" "R2\n"
                           "L-1\nSEEK_END\n" "R5\n"
                           "R10240\n"
                           "L0\nSET\n" "W2\nab"
                           "L1\nCUR\n" "W1\nX"
                           "C\n"));
  EXPECT_EQ(r.status, 0);
  // Traced on "0123456789": seek to 4 and read 3 gives "456", leaving the offset at 7; -2 from
  // there is 5, giving "56"; -1 from the end is 9, where a read of 5 yields the single byte left
  // and the next read answers A0. Writing "ab" at 0 leaves offset 2, and 1 further on X replaces
  // the "3".
  EXPECT_EQ(r.out, "A0\n"
                   "A4\nA3\n456"
                   "A5\nA2\n56"
                   "A9\nA1\n9"
                   "A0\n"
                   "A0\nA2\n"
                   "A3\nA1\n"
                   "A0\n");
  EXPECT_EQ(s.read("archive"), "ab2X456789");
}

TEST(WevTranscript, RefusedRequestsAndTheirTexts) {
  Scratch s;
  s.write("data", "abc");
  auto r = s.wev({}, with_input("Omissing/file\nO_RDONLY\n"
                                "Odata\nWRONLY|FOO\n"
                                "Odata\nO_RDONLY\n"
                                "L0\n7\n"
                                "L12x\n0\n"
                                "R1x\n"
                                "W1\nz"
                                "S extra\n"
                                "S\n"
                                "I1\n1\n"));
  EXPECT_EQ(r.status, 0);
  // The replies show that a refused request is still consumed whole: the direction line after L12x
  // and the byte z after W1 are not taken for commands. The write fails because data was opened
  // read-only.
  EXPECT_EQ(r.out, "E2\nNo such file or directory\n"
                   "E22\ninvalid open mode\n"
                   "A0\n"
                   "E22\nSeek direction out of range\n"
                   "E22\nInvalid seek offset\n"
                   "E22\nInvalid byte count\n"
                   "E9\nBad file descriptor\n"
                   "E22\nUnexpected arguments\n"
                   "E25\nInappropriate ioctl for device\n"
                   "E25\nInappropriate ioctl for device\n"
                   // The end of the input closes the device that is still open.
                   "A0\n");
  EXPECT_EQ(s.read("data"), "abc");
}

TEST(WevTranscript, EndingsOfTheServer) {
  // Input that stops between requests ends with status 0, as does a W cut short in its data, which
  // also closes the device. An O or L lacking its second line gets no reply and status 1. After C
  // the server is done, so the R1 behind it goes unanswered.
  struct Case {
    const char *input;
    const char *out;
    int status;
  } cases[] = {
      {"Odata\nO_RDWR|O_CREAT\nXyz\nC\n", "A0\nE22\nGarbage command\n", 1},
      {"Odata\nO_RDWR|O_CREAT\nW512\n" "0123456789", "A0\nE5\nPremature eof\nA0\n", 0},
      {"Odata\n", "", 1},
      {"Odata\nO_RDWR|O_CREAT\nL0\n", "A0\n", 1},
      {"Odata\nO_RDWR|O_CREAT\nC\nR1\n", "A0\nA0\n", 0},
      {"", "", 0},
  };
  for (const auto &c : cases) {
    Scratch s;
    auto r = s.wev({}, with_input(c.input));
    EXPECT_EQ(r.out, c.out) << c.input;
    EXPECT_EQ(r.status, c.status) << c.input;
    EXPECT_EQ(r.err, "") << c.input;
  }
}

TEST(WevCommandLine, DebugFileLogsAtTheLevelAsked) {
  // R1x is refused without ending the session, so one input produces both an error and ordinary
  // traffic to log.
  const std::string input = "Odata\nO_RDWR|O_CREAT\nR1x\nC\n";
  const std::string replies = "A0\nE22\nInvalid byte count\nA0\n";
  struct Case {
    std::vector<std::string> args;
    const char *file;
    std::string log;
  } cases[] = {
      // The operand sets level 1 whatever was asked.
      {{"-d", "20", "log"}, "log", "error: Invalid byte count\n"},
      {{"--debug-file", "log"}, "log", "error: Invalid byte count\n"},
      {{"--debug-file=log", "--debug=0x0a"}, "log",
       "C: Odata\nC: O_RDWR|O_CREAT\nS: A0\nC: R1x\nS: E22\nS: Invalid byte count\n"
       "error: Invalid byte count\nC: C\nS: A0\n"},
  };
  for (const auto &c : cases) {
    Scratch s;
    s.write("log", "old text that is truncated away\n");
    auto r = s.wev(c.args, with_input(input));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, replies);
    // Comparing the whole file also proves that the earlier text is gone.
    EXPECT_EQ(s.read(c.file), c.log) << c.args[0];
  }

  // A level without a file logs on standard error.
  Scratch s;
  auto r = s.wev({"-d", "1"}, with_input(input));
  EXPECT_EQ(r.out, replies);
  // The log stays off standard output, which carries only the replies.
  EXPECT_EQ(r.err, "error: Invalid byte count\n");
}

TEST(WevCommandLine, OperandsAndVersion) {
  Scratch s;
  const std::string wev = zortest::wev_path();
  auto r = s.wev({"one", "two"}, with_input("C\n"));
  EXPECT_EQ(r.status, 1);
  // The C in the input goes unanswered: a bad command line ends the run before any request is
  // served.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, wev + ": too many arguments\n");

  for (std::vector<std::string> args : {std::vector<std::string>{"missing/log"},
                                        std::vector<std::string>{"--debug-file", "missing/log"}}) {
    r = s.wev(args, with_input("C\n"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, wev + ": cannot open missing/log: No such file or directory\n");
  }

  r = s.wev({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "wev (ZUB zor) 1.23");

  r = s.wev({"--bogus"});
  // An unknown option has its own status, unlike the 1 of the failures above.
  EXPECT_EQ(r.status, 64);
  EXPECT_EQ(r.out, "");
}

}  // namespace
