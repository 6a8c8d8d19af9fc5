// stop_at_open NAME COMMAND PROGRAM [ARG...]: runs PROGRAM with its
// arguments, stopped the first time it opens a name whose last component
// is NAME, before the system has looked the name up, while COMMAND runs
// (through /bin/sh -c); then lets it go on untraced and exits as it does
// (128 + the signal that ended it).  A test reaches so, without waiting
// for time to pass, what a program does when a name changes between its
// looking at a file and opening it.  125 when PROGRAM never opened NAME.

#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The NUL-ended string at ADDR in the memory of PID (at most a megabyte).
std::string tracee_string(pid_t pid, unsigned long long addr) {
  std::string out;
  char buf[4096];
  while (out.size() < (1u << 20)) {
    iovec local = {buf, sizeof buf};
    // A read never crosses into the next page, which may not be mapped.
    size_t in_page = 4096 - (addr + out.size()) % 4096;
    iovec remote = {reinterpret_cast<void *>(addr + out.size()), in_page};
    local.iov_len = in_page;
    ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
    if (n <= 0) break;
    size_t len = strnlen(buf, size_t(n));
    out.append(buf, len);
    if (len < size_t(n)) break;
  }
  return out;
}

std::string last_component(std::string name) {
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

int exit_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 126;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s NAME COMMAND PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const char *command = argv[2];
  pid_t pid = fork();
  if (pid < 0) return 126;
  if (pid == 0) {
    // Ended with this helper, when a test gives up on it: a program left
    // waiting on a FIFO would otherwise wait for ever.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    raise(SIGSTOP);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  int status;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return 126;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  int deliver = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, nullptr, deliver) != 0) return 126;
    deliver = 0;
    if (waitpid(pid, &status, 0) != pid) return 126;
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      fprintf(stderr, "stop_at_open: %s never opened\n", name.c_str());
      return 125;
    }
    int sig = WSTOPSIG(status);
    if (sig == SIGTRAP && (status >> 16) != 0) continue;  // the exec
    if (sig != (SIGTRAP | 0x80)) {
      deliver = sig;  // a signal of its own
      continue;
    }
    __ptrace_syscall_info info;
    if (ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY)
      continue;
    unsigned long long nr = info.entry.nr, path;
    if (nr == SYS_open)
      path = info.entry.args[0];
    else if (nr == SYS_openat || nr == SYS_openat2)
      path = info.entry.args[1];
    else
      continue;
    if (last_component(tracee_string(pid, path)) != name) continue;
    int made = system(command);
    if (made != 0) fprintf(stderr, "stop_at_open: %s: status %d\n", command, made);
    break;
  }
  ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
  while (waitpid(pid, &status, 0) < 0) {
  }
  return exit_code(status);
}
