/*
 * Pins down the exact text, name quoting and exit status of the diagnostic routines. Non-fatal
 * calls run under diagnose, which presets errno and captures stderr, after which the test reads
 * the global exit_status. Fatal calls end the process, so they run in a death-test child whose
 * stderr and exit code are matched instead. The fixture resets the program name, quoting style,
 * status and fatal hook before each test, since they are process-wide state.
 */
#include "lib/paxerror.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <functional>
#include <string>

#include "src/exit.h"
#include "zub/progname.h"
#include "zub/quotearg.h"
#include "zub/xmalloc.h"

namespace {

class PaxerrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_program_name("zor");
    // As the archiver sets it at start: a colon in a name gets a backslash.
    set_quoting_style(nullptr, escape_quoting_style);
    // A 2 left by an earlier test would otherwise fail the checks that a warning leaves 0.
    exit_status = ZOREXIT_SUCCESS;
    // The hook tests set this in the parent process, so without the reset their hook would run in
    // later fatal tests too and add lines to the matched text.
    fatal_exit_hook = nullptr;
  }
};

// Runs F with errno preset to ERRNUM and returns what it printed.
std::string diagnose(int errnum, std::function<void()> const &f) {
  testing::internal::CaptureStderr();
  // Set after the capture starts, because starting it makes system calls that may change errno,
  // and directly before F, which may report it.
  errno = errnum;
  f();
  return testing::internal::GetCapturedStderr();
}

// A special bit takes over the execute position of its triple: lower case when execute is also
// set, upper case when not. So 02644 has set-group-ID without group execute and its middle triple
// reads r-S, while 04755 starts with rws.
TEST_F(PaxerrorTest, DecodeMode) {
  struct {
    mode_t mode;
    char const *text;
  } const cases[] = {
      {04755, "rwsr-xr-x"}, {01777, "rwxrwxrwt"}, {02644, "rw-r-Sr--"},
      {0, "---------"},     {07000, "--S--S--T"}, {07777, "rwsrwsrwt"},
      {0640, "rw-r-----"},  {0111, "--x--x--x"},
  };
  for (auto const &c : cases) {
    // Nine mode characters and the terminating NUL fill bytes 0 to 9; byte 10 is a guard whose
    // fill value must survive.
    char buf[11];
    memset(buf, 'X', sizeof buf);
    pax_decode_mode(c.mode, buf);
    EXPECT_STREQ(buf, c.text) << std::oct << c.mode;
    EXPECT_EQ(buf[10], 'X') << "writes exactly ten bytes";
  }
}

// The wording of each family member, whether the name is quoted (the colon
// gets a backslash) and what it does to the exit status.
TEST_F(PaxerrorTest, SystemCallHelpers) {
  char const *name = "d:f";
  // The text for ENOENT, which the loop below presets for each row.
  std::string const enoent = ": No such file or directory\n";
  struct {
    std::function<void()> call;
    std::string text;
    // Expected exit_status after the call: 2 for an error, 0 for a warning.
    int status;
  } const cases[] = {
      {[&] { open_error(name); }, "zor: d\\:f: Cannot open" + enoent, 2},
      {[&] { open_warn(name); }, "zor: d\\:f: Warning: Cannot open" + enoent, 0},
      {[&] { stat_error(name); }, "zor: d\\:f: Cannot stat" + enoent, 2},
      {[&] { stat_warn(name); }, "zor: d\\:f: Warning: Cannot stat" + enoent, 0},
      {[&] { close_warn(name); }, "zor: d\\:f: Warning: Cannot close" + enoent, 0},
      {[&] { mkdir_error(name); }, "zor: d\\:f: Cannot mkdir" + enoent, 2},
      {[&] { readlink_warn(name); }, "zor: d\\:f: Warning: Cannot readlink" + enoent, 0},
      {[&] { savedir_warn(name); }, "zor: d\\:f: Warning: Cannot savedir" + enoent, 0},
      {[&] { truncate_error(name); }, "zor: d\\:f: Cannot truncate" + enoent, 2},
      {[&] { utime_error(name); }, "zor: d\\:f: Cannot utime" + enoent, 2},
      {[&] { call_arg_warn("frob", name); }, "zor: d\\:f: Warning: Cannot frob" + enoent, 0},
      {[&] { read_error_details(name, 1234, 1); },
       "zor: d\\:f: Read error at byte 1234, while reading 1 byte" + enoent, 2},
      {[&] { read_error_details(name, 0x7fffffffffffffff, 512); },
       "zor: d\\:f: Read error at byte 9223372036854775807, while reading 512 bytes" + enoent, 2},
      {[&] { read_warn_details(name, 5, 10240); },
       "zor: d\\:f: Warning: Read error at byte 5, while reading 10240 bytes" + enoent, 0},
      {[&] { seek_error_details(name, 4096); }, "zor: d\\:f: Cannot seek to 4096" + enoent, 2},
      {[&] { seek_warn_details(name, 4096); },
       "zor: d\\:f: Warning: Cannot seek to 4096" + enoent, 0},
      {[&] { chmod_error_details(name, 04755); },
       "zor: d\\:f: Cannot change mode to rwsr-xr-x" + enoent, 2},
      {[&] { chown_error_details(name, 4294967294u, 7); },
       "zor: d\\:f: Cannot change ownership to uid 4294967294, gid 7" + enoent, 2},
      {[&] { link_error("t", name); }, "zor: d\\:f: Cannot hard link to `t'" + enoent, 2},
      {[&] { symlink_error("t", name); }, "zor: d\\:f: Cannot create symlink to `t'" + enoent, 2},
      // A short write names the file as it is and has no error text.
      {[&] { write_error_details(name, 3, 10240); }, "zor: d:f: Wrote only 3 of 10240 bytes\n", 2},
      {[&] { write_error_details(name, 3, 1); }, "zor: d:f: Wrote only 3 of 1 byte\n", 2},
      {[&] { write_error_details(name, 0, 10240); }, "zor: d\\:f: Cannot write" + enoent, 2},
  };
  for (auto const &c : cases) {
    // Reset for each row, since an error row leaves 2 behind and a following warning row expects
    // 0.
    exit_status = ZOREXIT_SUCCESS;
    // The short-write rows run with ENOENT set as well, which shows that errno is left out once
    // some bytes were written; with 0 bytes written its text appears.
    EXPECT_EQ(diagnose(ENOENT, c.call), c.text);
    EXPECT_EQ(exit_status, c.status) << c.text;
  }
}

// The error number comes from the argument: errno is 0 in both calls, yet EACCES is spelled out,
// and an argument of 0 adds no error text. The warning must come first, as the status is not reset
// between the two.
TEST_F(PaxerrorTest, SeveritiesOfTheFormattedRoutines) {
  EXPECT_EQ(diagnose(0, [] { paxwarn(0, "plain %d", 7); }), "zor: plain 7\n");
  EXPECT_EQ(exit_status, 0);
  EXPECT_EQ(diagnose(0, [] { paxerror(EACCES, "%s", "x"); }), "zor: x: Permission denied\n");
  EXPECT_EQ(exit_status, 2);
}

// The comma expression sets errno inside the child, right before the call that reports it. The
// patterns are anchored at both ends, so an extra or missing line fails the match.
TEST_F(PaxerrorTest, FatalFormsRunTheFatalPath) {
  EXPECT_EXIT((errno = ENOENT, open_fatal("a")), testing::ExitedWithCode(2),
              "^zor: a: Cannot open: No such file or directory\n"
              "zor: Error is not recoverable: exiting now\n$");
  EXPECT_EXIT((errno = EIO, read_fatal_details("a", 10, 1)), testing::ExitedWithCode(2),
              "^zor: a: Read error at byte 10, while reading 1 byte: Input/output error\n"
              "zor: Error is not recoverable: exiting now\n$");
  EXPECT_EXIT(paxfatal(0, "bad %s", "thing"), testing::ExitedWithCode(2),
              "^zor: bad thing\nzor: Error is not recoverable: exiting now\n$");
}

// Calls paxfatal from within the hook, so the fatal path is entered a second time while the first
// pass is still running.
void hook_that_fails(void) {
  paxwarn(0, "hook ran");
  paxfatal(0, "failure inside the hook");
}

// The nested failure prints its own message, but "hook ran" and the closing line each appear once:
// the second entry must not start the hook again, or the two would recurse without end.
TEST_F(PaxerrorTest, HookRunsOnceEvenWhenItFails) {
  fatal_exit_hook = hook_that_fails;
  EXPECT_EXIT((errno = EIO, write_fatal("out")), testing::ExitedWithCode(2),
              "^zor: out: Cannot write: Input/output error\n"
              "zor: hook ran\n"
              "zor: failure inside the hook\n"
              "zor: Error is not recoverable: exiting now\n$");
}

// The hook's line between the message and the closing line shows that xalloc_die takes the same
// route as the other fatal errors.
TEST_F(PaxerrorTest, MemoryExhaustionGoesThroughTheFatalPath) {
  fatal_exit_hook = [] { paxwarn(0, "hook ran"); };
  EXPECT_EXIT(xalloc_die(), testing::ExitedWithCode(2),
              "^zor: memory exhausted\nzor: hook ran\nzor: Error is not recoverable: exiting now\n$");
}

// Also exits with 2, but ends with the hint in place of the "not recoverable" line.
TEST_F(PaxerrorTest, UsageErrorPointsAtHelp) {
  EXPECT_EXIT(paxusage("%s: Invalid archive format", "x"), testing::ExitedWithCode(2),
              "^zor: x: Invalid archive format\n"
              "Try `zor --help' or `zor --usage' for more information.\n$");
}

}  // namespace
