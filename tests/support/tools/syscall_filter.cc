// Runs a program with some of its system calls changed, for end-to-end
// tests that need a kernel without openat2 or a program stopped at a
// known call:
//
//   syscall_filter [--no-openat2] [--hold=CALL:N:COMMAND] -- PROGRAM ARG...
//
// --no-openat2 makes every openat2 of PROGRAM (and of what it starts) fail
// with ENOSYS, as on a kernel that has none.  --hold stops PROGRAM at its
// Nth call of CALL (unlinkat, fchownat, symlinkat, linkat, mkdirat,
// renameat2, openat) before the call runs, runs the shell command COMMAND,
// and only then lets the call go on.  The exit status is PROGRAM's (128
// plus the signal when one ended it); 125 when the filter cannot be set.

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr int kSetupFailed = 125;

struct named_call {
  const char *name;
  long nr;
};
const named_call kCalls[] = {
    {"unlinkat", SYS_unlinkat},   {"fchownat", SYS_fchownat},   {"symlinkat", SYS_symlinkat},
    {"linkat", SYS_linkat},       {"mkdirat", SYS_mkdirat},     {"renameat2", SYS_renameat2},
    {"openat", SYS_openat},
};

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "syscall_filter: %s: %s\n", what, strerror(errno));
  exit(kSetupFailed);
}

// Installs the filter; the listener of the held call when HOLD_NR >= 0.
int install(bool no_openat2, long hold_nr) {
  std::vector<sock_filter> prog = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  if (no_openat2) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS));
  }
  if (hold_nr >= 0) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(hold_nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog fprog = {static_cast<unsigned short>(prog.size()), prog.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges");
  unsigned flags = hold_nr >= 0 ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
  long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog);
  if (fd < 0) fail("seccomp");
  return int(fd);
}

void send_fd(int sock, int fd) {
  char byte = 0;
  struct iovec iov = {&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  if (sendmsg(sock, &msg, 0) != 1) fail("send the listener");
}

int receive_fd(int sock) {
  char byte;
  struct iovec iov = {&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg = {};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  if (recvmsg(sock, &msg, 0) != 1) return -1;
  struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
  if (!c || c->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kSetupFailed;
}

// Answers every held call of the child PID on LISTENER, running COMMAND at
// the Nth; PROGRAM's exit status once it ends.
int supervise(pid_t pid, int listener, long n, const std::string &command) {
  long seen = 0;
  for (;;) {
    int status;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return exit_status(status);
    struct pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
    struct seccomp_notif req;
    memset(&req, 0, sizeof req);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) continue;
    if (++seen == n && system(command.c_str()) != 0)
      fprintf(stderr, "syscall_filter: the command failed: %s\n", command.c_str());
    struct seccomp_notif_resp resp;
    memset(&resp, 0, sizeof resp);
    resp.id = req.id;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  }
}

}  // namespace

int main(int argc, char **argv) {
  bool no_openat2 = false;
  long hold_nr = -1, hold_n = 0;
  std::string command;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    std::string arg = argv[i];
    if (arg == "--no-openat2") {
      no_openat2 = true;
    } else if (arg.rfind("--hold=", 0) == 0) {
      std::string spec = arg.substr(7);
      size_t c1 = spec.find(':'), c2 = spec.find(':', c1 == std::string::npos ? c1 : c1 + 1);
      if (c1 == std::string::npos || c2 == std::string::npos) {
        fprintf(stderr, "syscall_filter: --hold=CALL:N:COMMAND\n");
        return kSetupFailed;
      }
      std::string call = spec.substr(0, c1);
      for (const named_call &k : kCalls)
        if (call == k.name) hold_nr = k.nr;
      hold_n = strtol(spec.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 10);
      command = spec.substr(c2 + 1);
      if (hold_nr < 0 || hold_n < 1) {
        fprintf(stderr, "syscall_filter: no such call or count: %s\n", spec.c_str());
        return kSetupFailed;
      }
    } else {
      fprintf(stderr, "syscall_filter: unknown option %s\n", argv[i]);
      return kSetupFailed;
    }
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "syscall_filter: no program\n");
    return kSetupFailed;
  }
  char **program = argv + i + 1;

  if (hold_nr < 0) {
    install(no_openat2, -1);
    execvp(program[0], program);
    fail(program[0]);
  }

  int sock[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) fail("socketpair");
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    close(sock[0]);
    int listener = install(no_openat2, hold_nr);
    send_fd(sock[1], listener);
    close(listener);
    close(sock[1]);
    execvp(program[0], program);
    fail(program[0]);
  }
  close(sock[1]);
  int listener = receive_fd(sock[0]);
  close(sock[0]);
  if (listener < 0) {
    int status;
    waitpid(pid, &status, 0);
    fprintf(stderr, "syscall_filter: no listener\n");
    return kSetupFailed;
  }
  return supervise(pid, listener, hold_n, command);
}
