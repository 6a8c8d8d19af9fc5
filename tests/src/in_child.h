// Runs a piece of a test in a forked child, for code that keeps process-wide
// state (expression lists, the working directory) or ends the process.
#pragma once

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "src/exit.h"

namespace zortest {

struct ChildResult {
  int status = -1;   // exit status; 128 + signal when killed
  std::string out;   // what it wrote to standard output
  std::string err;   // what it wrote to standard error
};

// Runs BODY in a child whose standard output and error are captured; a
// BODY that returns ends the child with status 0.
inline ChildResult in_child(const std::function<void()> &body) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0)
    return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    body();
    fflush(nullptr);
    _exit(0);
  }
  close(out[1]);
  close(err[1]);
  ChildResult result;
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string *sinks[2] = {&result.out, &result.err};
  int open_fds = 2;
  while (open_fds > 0 && poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
        continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, n);
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open_fds--;
      }
    }
  }
  int wstatus;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// Runs BODY, code of the archiver, in a child that starts with exit_status 0
// and, when BODY returns, ends through exit(exit_status) so its exit handlers
// run.  Only standard error is captured (OUT stays empty); it goes to a file,
// not a pipe, so commands BODY starts may outlive it without holding the
// parent up.
inline ChildResult in_archiver_child(const std::function<void()> &body) {
  char path[] = "/tmp/zortest_err.XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0)
    return {};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, STDERR_FILENO);
    exit_status = 0;
    body();
    fflush(nullptr);
    exit(exit_status);
  }
  int wstatus;
  waitpid(pid, &wstatus, 0);
  std::ifstream in(path);
  std::stringstream err;
  err << in.rdbuf();
  close(fd);
  unlink(path);
  ChildResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  result.err = err.str();
  return result;
}

}  // namespace zortest
