#include "zub/closeout.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "zub/exitfail.h"

namespace {

struct Outcome {
  int status;       // exit status of the child
  std::string err;  // what it wrote to standard error
};

// Runs f in a child whose standard output is new_stdout (-1: closed) and
// whose standard error is captured, then calls close_stdout and exits 0.
template <typename F>
Outcome run_child(int new_stdout, F f) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    close(p[0]);
    dup2(p[1], 2);
    close(p[1]);
    if (new_stdout < 0)
      close(1);
    else
      dup2(new_stdout, 1);
    exit_failure = 2;
    f();
    close_stdout();
    _exit(0);
  }
  close(p[1]);
  std::string err;
  char buf[512];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0)
    err.append(buf, n);
  close(p[0]);
  int status;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

bool ends_with(const std::string &s, const std::string &tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(CloseStdout, WriteErrorEndsWithFailureStatus) {
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  Outcome o = run_child(full, [] { fputs("listing\n", stdout); });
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
  Outcome o = run_child(null, [] { fputs("listing\n", stdout); });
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
    close(p[0]);
    Outcome o = run_child(p[1], [ignore] {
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
