// Start-up, refusal of a command line without an operation, and the end
// sequence of the archiver.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Scratch;

std::string const try_help(std::string const &zor) {
  return "Try `" + zor + " --help' or `" + zor + " --usage' for more information.\n";
}

TEST(Startup, NoOperationIsAUsageError) {
  Scratch s;
  // Started by a short name, so that the pointer to --help fits one line.
  s.symlink(zortest::zor_path(), "zor");
  std::string const zor = "./zor";
  auto r = s.run(zor, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, zor + ": You must specify one of the `-Acdtrux' or `--test-label'  options\n" +
                       try_help(zor));
}

TEST(Startup, UnknownOptionIsTheParsersUsageError) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  auto r = s.run("./zor", {"--no-such-option"});
  EXPECT_EQ(r.status, 64);
  // The parser words this error and its pointer itself.
  EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" --help' or `"), std::string::npos) << r.err;
}

TEST(Startup, Version) {
  Scratch s;
  auto r = s.zor({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "zor (ZUB zor) 1.23");
  EXPECT_EQ(r.err, "");
}

// A failed write of standard output is found when it is closed, and fails
// the run even though everything else went well.
TEST(Startup, WriteErrorOnStandardOutput) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  auto r = s.run("/bin/sh", {"-c", "./zor --version >/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: write error: No space left on device\n");
}

// An archive with one member "a.txt", three bytes long.
std::string one_member_archive() {
  return zortest::pad_to_record(zortest::member({.name = "a.txt"}, "abc") + zortest::zero_blocks());
}

TEST(Startup, FailedRunEndsWithTheClosingLine) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  zortest::write_bytes(s / "a.zor", one_member_archive());
  auto r = s.run("./zor", {"-tf", "a.zor", "missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "./zor: missing: Not found in archive\n"
            "./zor: Exiting with failure status due to previous errors\n");

  r = s.run("./zor", {"-tf", "a.zor", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt\n");
  EXPECT_EQ(r.err, "");
}

TEST(Startup, ListingOnAFullDeviceFails) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  zortest::write_bytes(s / "a.zor", one_member_archive());
  // A full device, and a closed standard output (refilled read-only).
  for (char const *redirect : {">/dev/full", ">&-"}) {
    auto r = s.run("/bin/sh", {"-c", std::string("./zor -tvf a.zor ") + redirect});
    EXPECT_EQ(r.status, 2) << redirect;
    EXPECT_EQ(r.err.rfind("./zor: write error", 0), 0u) << redirect << ": " << r.err;
  }
}

// With standard input closed, "-f -" meets the substitute descriptor and
// fails at once instead of reading some other file.
TEST(Startup, ClosedStandardInputIsNotReadFrom) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  auto r = s.run("./zor", {"-tf", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("./zor: -: Cannot read: Bad file descriptor\n", 0), 0u) << r.err;
}

TEST(Startup, TotalsSignalNamesAreChecked) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  zortest::write_bytes(s / "a.zor", one_member_archive());
  auto r = s.run("./zor", {"--totals=SIGTERM", "-tf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: Unknown signal name: SIGTERM\n./zor: Error is not recoverable: exiting now\n");
  // A signal name only asks for totals when the signal comes: none at the end.
  r = s.run("./zor", {"--totals=USR1", "-tf", "a.zor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt\n");
  EXPECT_EQ(r.err, "");
}

// Until their routines exist, operations end with a fatal error naming
// them; they never report success.
TEST(Startup, OperationsNotBuiltAreRefused) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  std::string const zor = "./zor";
  for (char const *op : {"-d", "-r", "-u", "-A", "--delete"}) {
    auto r = s.run(zor, {op, "-f", "archive", "member"});
    EXPECT_EQ(r.status, 2) << op;
    EXPECT_NE(r.err.find("operation is not available\n" + zor +
                         ": Error is not recoverable: exiting now\n"),
              std::string::npos)
        << op << ": " << r.err;
  }
}


}  // namespace
