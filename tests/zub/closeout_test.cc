/*
 * Checks how close_stdout ends a process by running it in a child and judging the exit status and
 * the captured error text. run_child points descriptor 1 at a full device, the null device, a pipe
 * without a reader, or closes it; the lambda then writes, and close_stdout must notice any loss.
 * The parent keeps its own standard output.
 */
#include "zub/closeout.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <functional>
#include <string>

#include "tests/src/in_child.h"
#include "zub/exitfail.h"

namespace {

// Runs f in a child whose standard output is new_stdout (-1: closed) and
// whose standard error is captured, then calls close_stdout and exits 0.
zortest::ChildResult run_child(int new_stdout, const std::function<void()> &f) {
  return zortest::in_child([&] {
    if (new_stdout < 0)
      close(1);
    else
      dup2(new_stdout, 1);
    // Set before f runs, so a status of 2 shows that close_stdout ended the child; a return from
    // it gives 0.
    exit_failure = 2;
    f();
    close_stdout();
  });
}

// The length test comes first, since the unsigned subtraction would wrap for a tail longer than s.
bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(CloseStdout, WriteErrorEndsWithFailureStatus) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  zortest::ChildResult o = run_child(full, [] { fputs("listing\n", stdout); });
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(ends_with(o.err, ": write error: No space left on device\n")) << o.err;

  o = run_child(full, [] {
    close_stdout_set_file_name("out.txt");
    fputs("listing\n", stdout);
  });
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(ends_with(o.err, ": out.txt: write error: No space left on device\n")) << o.err;
  close(full);
}

TEST(CloseStdout, FineOutputAndClosedOutputReturn) {
  int null = open("/dev/null", O_WRONLY);
  zortest::ChildResult o = run_child(null, [] { fputs("listing\n", stdout); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  close(null);

  // Standard output closed and nothing written: not an error.
  o = run_child(-1, [] {});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
}

TEST(CloseStdout, BrokenPipe) {
  for (bool ignore : {false, true}) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Closed before the child starts, so no process holds a reading end and the flush fails with
    // EPIPE. SIGPIPE is ignored there, or the signal would kill the child first.
    close(p[0]);
    zortest::ChildResult o = run_child(p[1], [ignore] {
      signal(SIGPIPE, SIG_IGN);
      close_stdout_set_ignore_EPIPE(ignore);
      fputs("listing\n", stdout);
    });
    close(p[1]);
    EXPECT_EQ(o.status, ignore ? 0 : 2) << o.err;
    if (!ignore) {
      EXPECT_TRUE(ends_with(o.err, ": write error: Broken pipe\n")) << o.err;
    }
  }
}
