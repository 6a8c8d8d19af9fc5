// Runs a program with some of its system calls changed, for end-to-end
// tests that need a kernel without openat2 or a program stopped at a
// known call:
//
//   syscall_filter [--no-openat2] [--hold=CALL:N:COMMAND]
//                  [--hold-open=NAME:COMMAND] -- PROGRAM ARG...
//
// --no-openat2 makes every openat2 of PROGRAM (and of what it starts) fail
// with ENOSYS, as on a kernel that has none.  --hold stops PROGRAM at its
// Nth call of CALL (unlinkat, fchownat, symlinkat, linkat, mkdirat,
// renameat2, openat) before the call runs, runs the shell command COMMAND,
// and only then lets the call go on.  --hold-open does the same at the
// first open (open, openat or openat2) by PROGRAM itself, not by what it
// starts, of a name whose last component is NAME, before the system has
// looked the name up.  The exit status is PROGRAM's (128 plus the signal
// when one ended it); 125 when the filter cannot be set, or when PROGRAM
// ended without making a call held.

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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

// The calls that open a name, and which of their arguments is the name.
struct open_call {
  long nr;
  int name_arg;
};
const open_call kOpens[] = {{SYS_open, 0}, {SYS_openat, 1}, {SYS_openat2, 1}};

// What to hold: the Nth call CALL_NR, or the first open of a name whose
// last component is OPEN_NAME; COMMAND runs while it is held.
struct hold {
  long call_nr = -1;
  long n = 0;
  std::string open_name;
  std::string command;
  bool done = false;
};

[[noreturn]] void fail(const char *what) {
  fprintf(stderr, "syscall_filter: %s: %s\n", what, strerror(errno));
  exit(kSetupFailed);
}

// Installs the filter: ENOSYS for openat2 when NO_OPENAT2, and the calls
// NOTIFIED to the listener, whose descriptor is returned (-1 when none).
int install(bool no_openat2, const std::vector<long> &notified) {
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
  for (long nr : notified) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  }
  prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog fprog = {static_cast<unsigned short>(prog.size()), prog.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) fail("no new privileges");
  unsigned flags = notified.empty() ? 0 : SECCOMP_FILTER_FLAG_NEW_LISTENER;
  long fd = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog);
  if (fd < 0) fail("seccomp");
  return notified.empty() ? -1 : int(fd);
}

// One byte and room for one descriptor, as a message on a local socket.
struct fd_message {
  char byte = 0;
  struct iovec iov = {&byte, 1};
  char control[CMSG_SPACE(sizeof(int))] = {};
  struct msghdr msg = {};
  fd_message() {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  fd_message(const fd_message &) = delete;
};

void send_fd(int sock, int fd) {
  fd_message m;
  struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(c), &fd, sizeof fd);
  if (sendmsg(sock, &m.msg, 0) != 1) fail("send the listener");
}

int receive_fd(int sock) {
  fd_message m;
  if (recvmsg(sock, &m.msg, 0) != 1) return -1;
  struct cmsghdr *c = CMSG_FIRSTHDR(&m.msg);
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

// The NUL-ended string at ADDR in the memory of PID (at most a megabyte).
std::string string_of(pid_t pid, unsigned long long addr) {
  std::string out;
  char buf[4096];
  while (out.size() < (1u << 20)) {
    // A read never crosses into the next page, which may not be mapped.
    size_t in_page = 4096 - (addr + out.size()) % 4096;
    iovec local = {buf, in_page};
    iovec remote = {reinterpret_cast<void *>(addr + out.size()), in_page};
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

// Whether the call REQ, notified on LISTENER, is the one H waits for; PID
// is PROGRAM's process, SEEN counts the calls CALL_NR made so far.
bool is_held(const hold &h, const seccomp_notif &req, int listener, pid_t pid, long *seen) {
  if (h.call_nr >= 0) return req.data.nr == h.call_nr && ++*seen == h.n;
  if (pid_t(req.pid) != pid) return false;
  for (const open_call &o : kOpens) {
    if (req.data.nr != o.nr) continue;
    std::string name = string_of(pid, req.data.args[o.name_arg]);
    // The memory read was the caller's only while its call still waits.
    __u64 id = req.id;
    return ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &id) == 0 &&
           last_component(name) == h.open_name;
  }
  return false;
}

// Answers every held call of the child PID on LISTENER, running the
// command of HOLD at the call it waits for; PROGRAM's exit status once it
// ends.
int supervise(pid_t pid, int listener, hold &h) {
  long seen = 0;
  for (;;) {
    int status;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (h.done) return exit_status(status);
      fprintf(stderr, "syscall_filter: the call to hold never came\n");
      return kSetupFailed;
    }
    struct pollfd p = {listener, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0 || !(p.revents & POLLIN)) continue;
    struct seccomp_notif req;
    memset(&req, 0, sizeof req);
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) continue;
    if (!h.done && is_held(h, req, listener, pid, &seen)) {
      h.done = true;
      if (system(h.command.c_str()) != 0)
        fprintf(stderr, "syscall_filter: the command failed: %s\n", h.command.c_str());
    }
    struct seccomp_notif_resp resp;
    memset(&resp, 0, sizeof resp);
    resp.id = req.id;
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resp);
  }
}

// Reads "--hold=CALL:N:COMMAND" or "--hold-open=NAME:COMMAND" into H;
// false when ARG is neither.
bool parse_hold(const std::string &arg, hold *h) {
  if (arg.rfind("--hold-open=", 0) == 0) {
    std::string spec = arg.substr(12);
    size_t colon = spec.find(':');
    if (colon == 0 || colon == std::string::npos) {
      fprintf(stderr, "syscall_filter: --hold-open=NAME:COMMAND\n");
      exit(kSetupFailed);
    }
    h->open_name = spec.substr(0, colon);
    h->command = spec.substr(colon + 1);
    return true;
  }
  if (arg.rfind("--hold=", 0) != 0) return false;
  std::string spec = arg.substr(7);
  size_t c1 = spec.find(':'), c2 = spec.find(':', c1 == std::string::npos ? c1 : c1 + 1);
  if (c1 == std::string::npos || c2 == std::string::npos) {
    fprintf(stderr, "syscall_filter: --hold=CALL:N:COMMAND\n");
    exit(kSetupFailed);
  }
  std::string call = spec.substr(0, c1);
  for (const named_call &k : kCalls)
    if (call == k.name) h->call_nr = k.nr;
  h->n = strtol(spec.substr(c1 + 1, c2 - c1 - 1).c_str(), nullptr, 10);
  h->command = spec.substr(c2 + 1);
  if (h->call_nr < 0 || h->n < 1) {
    fprintf(stderr, "syscall_filter: no such call or count: %s\n", spec.c_str());
    exit(kSetupFailed);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  bool no_openat2 = false, holding = false;
  hold h;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    std::string arg = argv[i];
    if (arg == "--no-openat2") {
      no_openat2 = true;
    } else if (parse_hold(arg, &h)) {
      if (holding) {
        fprintf(stderr, "syscall_filter: one hold at a time\n");
        return kSetupFailed;
      }
      holding = true;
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

  if (!holding) {
    install(no_openat2, {});
    execvp(program[0], program);
    fail(program[0]);
  }
  // Under --no-openat2 the filter fails openat2 before any notice: the
  // open that the program makes instead is the one held.
  std::vector<long> notified;
  if (h.call_nr >= 0) {
    notified.push_back(h.call_nr);
  } else {
    for (const open_call &o : kOpens) notified.push_back(o.nr);
  }

  int sock[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock) != 0) fail("socketpair");
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) {
    // Ended with this tool when a test gives up on it: left alone, its
    // calls would fail for want of an answer, or it would wait for ever on
    // a FIFO.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(kSetupFailed);
    close(sock[0]);
    int listener = install(no_openat2, notified);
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
  return supervise(pid, listener, h);
}
