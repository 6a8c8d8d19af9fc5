// Start-up, refusal of a command line without an operation, and the end
// sequence of the archiver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Scratch;
using zortest::ShortZor;
using zortest::try_help;

TEST(Startup, NoOperationIsAUsageError) {
  // Started by a short name, so that the pointer to --help fits one line.
  ShortZor z;
  std::string const zor = "./zor";
  auto r = z.run({});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, zor + ": You must specify one of the `-Acdtrux' or `--test-label'  options\n" +
                       try_help(zor));
}

// The pointer stays on one line however long the name the program was
// started under.
TEST(Startup, PointerToHelpIsOneLineForALongName) {
  Scratch s;
  std::string const zor = s / "a-directory-with-a-rather-long-name/zor";
  s.mkdir("a-directory-with-a-rather-long-name");
  s.symlink(zortest::zor_path(), "a-directory-with-a-rather-long-name/zor");
  auto r = s.run(zor, {"-x", "-t"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, zor + ": You may not specify more than one `-Acdtrux' or `--test-label' option\n" +
                       try_help(zor));
  r = s.run(zor, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, zor + ": You must specify one of the `-Acdtrux' or `--test-label'  options\n" +
                       try_help(zor));
}

TEST(Startup, UnknownOptionIsTheParsersUsageError) {
  ShortZor z;
  auto r = z.run({"--no-such-option"});
  EXPECT_EQ(r.status, 64);
  // The parser words this error and its pointer itself.
  EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" --help' or `"), std::string::npos) << r.err;
}

// The lines of a text, without their newlines.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Both programs: the name line, one copyright line, three licence lines, a
// blank line and the authors (two for the archiver, one for the server).
TEST(Startup, Version) {
  Scratch s;
  for (bool server : {false, true}) {
    auto r = server ? s.wev({"--version"}) : s.zor({"--version"});
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.back(), '\n');
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], server ? "wev (ZUB zor) 1.23" : "zor (ZUB zor) 1.23");
    EXPECT_EQ(lines[1].rfind("Copyright ", 0), 0u);
    for (int i = 2; i <= 4; i++) EXPECT_FALSE(lines[i].empty()) << i;
    EXPECT_EQ(lines[5], "");
    const std::string &authors = lines[6];
    EXPECT_EQ(authors.rfind("Written by ", 0), 0u);
    EXPECT_EQ(authors.back(), '.');
    EXPECT_EQ(authors.find(" and ") != std::string::npos, !server) << authors;
    EXPECT_EQ(authors.find(','), std::string::npos) << authors;
  }
}

// A failed write of standard output is found when it is closed, and fails
// the run even though everything else went well.
TEST(Startup, WriteErrorOnStandardOutput) {
  ShortZor z;
  auto r = z.s.run("/bin/sh", {"-c", "./zor --version >/dev/full"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: write error: No space left on device\n");
}

// Memory that runs out inside the C++ library (here the string of a name
// that transformations make 400 MB long) ends the run as any memory
// exhaustion does: "memory exhausted" through the fatal path, whose hook
// still gives the directory extracted before it its time, and status 2.
TEST(Startup, MemoryExhaustedInTheLibraryIsTheFatalEnd) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space, so it cannot run
  // under ulimit -v, and its own operator new ends the program on any
  // failure instead of calling the new handler: only a build without it
  // can show this end.
  GTEST_SKIP() << "needs a build without AddressSanitizer";
#endif
  ShortZor z;
  zortest::Header dir = zortest::user_header("d", '5', 0755, 1700000000);
  z.archive(zortest::pad_to_record(zortest::member(dir) +
                                   zortest::member(zortest::user_header("big", '0', 0644, 0)) +
                                   zortest::zero_blocks()));
  std::string grow = "--transform=s/^big$/" + std::string(20000, 'b') + "/;s/b/" +
                     std::string(20000, 'y') + "/g";
  auto r = z.s.run("/bin/sh", {"-c", "ulimit -v 262144 && exec ./zor -xf a.zor \"$0\"", grow});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "./zor: memory exhausted\n./zor: Error is not recoverable: exiting now\n");
  struct stat st;
  ASSERT_EQ(lstat((z.s / "d").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1700000000);
}

// An archive with one member "a.txt", three bytes long.
std::string one_member_archive() {
  return zortest::pad_to_record(zortest::member({.name = "a.txt"}, "abc") + zortest::zero_blocks());
}

TEST(Startup, FailedRunEndsWithTheClosingLine) {
  ShortZor z;
  z.archive(one_member_archive());
  auto r = z.run({"-tf", "a.zor", "missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "./zor: missing: Not found in archive\n"
            "./zor: Exiting with failure status due to previous errors\n");

  r = z.run({"-tf", "a.zor", "a.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt\n");
  EXPECT_EQ(r.err, "");
}

// Standard output that cannot be written fails the run with the cause of
// the failed write, whichever output it was: a listing flushed line by line
// long before the end, or help text still buffered at the close.
TEST(Startup, OutputThatCannotBeWrittenSaysWhy) {
  ShortZor z;
  z.archive(one_member_archive());
  struct Output {
    const char *how;    // shell text that runs "$@" with standard output so
    const char *cause;  // and the error that writing it gives
  };
  // The reader of the pipe closes its end before zor starts (the FIFO says
  // when), so the write must fail rather than fill the pipe.
  const Output outputs[] = {
      {"\"$@\" >/dev/full 2>err; echo $? >status", "No space left on device"},
      {"rm -f go; mkfifo go; { read x <go; \"$@\" 2>err; echo $? >status; } |"
       " { exec <&-; echo >go; }",
       "Broken pipe"},
      {"\"$@\" >&- 2>err; echo $? >status", "Bad file descriptor"},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"-tvf", "a.zor"}, {"-tf", "a.zor"}, {"-xvmf", "a.zor"}, {"-cvf", "b.zor", "a.zor"}, {"--help"}};
  for (const Output &o : outputs) {
    for (const auto &command : commands) {
      z.s.run("/bin/sh", zortest::with({"-c", o.how, "sh", "./zor"}, command));
      std::string row = std::string(o.how) + " " + command[0];
      EXPECT_EQ(z.s.read("status"), "2\n") << row;
      EXPECT_EQ(z.s.read("err"), std::string("./zor: write error: ") + o.cause + "\n") << row;
    }
  }
}

// The listing in an index file is output like any other: losing it fails
// the run, and it is reported before the closing line.
TEST(Startup, IndexFileThatCannotBeWrittenFails) {
  Scratch s;
  s.symlink(zortest::zor_path(), "zor");
  zortest::write_bytes(s / "a.zor", one_member_archive());
  auto r = s.run("./zor", {"--index-file=/dev/full", "-tvf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("./zor: /dev/full: Cannot write: No space left on device\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n./zor: Exiting with failure status due to previous errors\n"),
            std::string::npos)
      << r.err;

  r = s.run("./zor", {"--index-file=index", "-tf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(s.read("index"), "a.txt\n");
}

// With standard input closed, "-f -" meets the substitute descriptor and
// fails at once instead of reading some other file.
TEST(Startup, ClosedStandardInputIsNotReadFrom) {
  ShortZor z;
  auto r = z.run({"-tf", "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("./zor: -: Cannot read: Bad file descriptor\n", 0), 0u) << r.err;
}

TEST(Startup, TotalsSignalNamesAreChecked) {
  ShortZor z;
  z.archive(one_member_archive());
  auto r = z.run({"--totals=SIGTERM", "-tf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: Unknown signal name: SIGTERM\n./zor: Error is not recoverable: exiting now\n");
  // A signal name only asks for totals when the signal comes: none at the end.
  r = z.run({"--totals=USR1", "-tf", "a.zor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a.txt\n");
  EXPECT_EQ(r.err, "");
}

}  // namespace
