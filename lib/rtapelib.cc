// The remote-tape client: remote shell start-up, requests to the server and parsing of its replies.
#include "lib/rtapelib.h"

#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <sys/mtio.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/paxerror.h"
#include "src/zor.h"
#include "zub/dirname.h"
#include "zub/full-write.h"
#include "zub/imaxtostr.h"
#include "zub/safe-read.h"
#include "zub/umaxtostr.h"

const char *wev_dev_name__;

namespace {

// The remote shell run when --rsh-command is not given.
const char default_remote_shell[] = "/usr/bin/rsh";

// Status lines are short: a letter and a number.
enum { COMMAND_BUFFER_SIZE = 64 };

// Per slot: the read side of the pipe from the server and the write side
// of the pipe to it; -1 when the slot is free.
int from_server[WEV_MAXUNIT] = {-1, -1, -1, -1};
int to_server[WEV_MAXUNIT] = {-1, -1, -1, -1};

bool slot_valid(int slot) { return 0 <= slot && slot < WEV_MAXUNIT; }

// SIGPIPE ignored while a request goes out: a server that went away shows
// as a short write, not as the death of the archiver.
class SigpipeIgnored {
 public:
  SigpipeIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous_);
  }
  ~SigpipeIgnored() { sigaction(SIGPIPE, &previous_, nullptr); }
  SigpipeIgnored(const SigpipeIgnored &) = delete;
  SigpipeIgnored &operator=(const SigpipeIgnored &) = delete;

 private:
  struct sigaction previous_;
};

// Closes both pipes of SLOT, frees it and sets errno to ERRNO_VALUE.
void _wev_shutdown(int slot, int errno_value) {
  if (slot_valid(slot)) {
    if (from_server[slot] >= 0) close(from_server[slot]);
    if (to_server[slot] >= 0) close(to_server[slot]);
    from_server[slot] = to_server[slot] = -1;
  }
  errno = errno_value;
}

// Sends TEXT (LENGTH bytes) to the server of SLOT; a short write shuts the
// slot down.  0 on success, -1 with errno.
int do_command(int slot, const char *text, size_t length) {
  if (!slot_valid(slot) || to_server[slot] < 0) {
    errno = EBADF;
    return -1;
  }
  size_t written;
  {
    SigpipeIgnored guard;
    written = full_write(to_server[slot], text, length);
  }
  if (written != length) {
    _wev_shutdown(slot, EIO);
    return -1;
  }
  return 0;
}

int do_command(int slot, const std::string &text) {
  return do_command(slot, text.data(), text.size());
}

// Reads one byte from the server of SLOT; false at the end or on error.
bool read_byte(int slot, char *c) {
  return safe_read(from_server[slot], c, 1) == 1;
}

// Reads a status line of SLOT into BUFFER (COMMAND_BUFFER_SIZE bytes).
// Returns the text after the letter A, or null with errno: the server's
// number after E (the connection stays up) or F (it is shut down), EIO
// when the line is missing, too long or of no known kind.
char *get_status_string(int slot, char *buffer) {
  if (!slot_valid(slot) || from_server[slot] < 0) {
    errno = EBADF;
    return nullptr;
  }
  size_t length = 0;
  for (;;) {
    if (length == COMMAND_BUFFER_SIZE || !read_byte(slot, &buffer[length])) {
      _wev_shutdown(slot, EIO);
      return nullptr;
    }
    if (buffer[length] == '\n') break;
    length++;
  }
  buffer[length] = '\0';

  char *status = buffer;
  while (*status == ' ') status++;
  if (*status == 'E' || *status == 'F') {
    // The message line follows; the caller reports with its own words.
    char c;
    while (read_byte(slot, &c) && c != '\n') continue;
    int code = atoi(status + 1);
    // A failure must never read as success.
    if (code <= 0) code = EIO;
    if (*status == 'F') _wev_shutdown(slot, code);
    errno = code;
    return nullptr;
  }
  if (*status == 'A') return status + 1;
  _wev_shutdown(slot, EIO);
  return nullptr;
}

// Parses TEXT as an optionally signed decimal: spaces and tabs, a sign,
// digits, and nothing after them.  False when malformed or beyond 64 bits.
bool parse_signed(const char *text, intmax_t *value) {
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return false;
  uintmax_t magnitude = 0;
  const uintmax_t limit = negative ? static_cast<uintmax_t>(INTMAX_MAX) + 1 : INTMAX_MAX;
  for (; *p >= '0' && *p <= '9'; p++) {
    unsigned digit = *p - '0';
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  if (*p) return false;
  *value = negative ? (magnitude == 0 ? 0 : -static_cast<intmax_t>(magnitude - 1) - 1)
                    : static_cast<intmax_t>(magnitude);
  return true;
}

// The number of a success reply of SLOT: -1 with errno on an error reply,
// a negative number (EIO, the slot stays up) or a malformed one (EIO, the
// slot is shut down, so that nothing is read out of step).
long get_status(int slot) {
  char buffer[COMMAND_BUFFER_SIZE];
  const char *status = get_status_string(slot, buffer);
  if (!status) return -1;
  intmax_t value;
  if (!parse_signed(status, &value) || value > LONG_MAX || value < LONG_MIN) {
    _wev_shutdown(slot, EIO);
    return -1;
  }
  if (value < 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<long>(value);
}

// The offset of a success reply of SLOT, or -1 with errno.
off_t get_status_off(int slot) {
  char buffer[COMMAND_BUFFER_SIZE];
  const char *status = get_status_string(slot, buffer);
  if (!status) return -1;
  intmax_t value;
  if (!parse_signed(status, &value)) {
    _wev_shutdown(slot, EIO);
    return -1;
  }
  return value;
}

// The flags line of an open request: the number, then the portable names.
std::string encode_oflag(int flags) {
  std::string line = std::to_string(flags) + " ";
  switch (flags & O_ACCMODE) {
    case O_RDONLY: line += "O_RDONLY"; break;
    case O_WRONLY: line += "O_WRONLY"; break;
    default: line += "O_RDWR"; break;
  }
  static const struct {
    int flag;
    const char *name;
  } names[] = {{O_APPEND, "|O_APPEND"},     {O_CREAT, "|O_CREAT"},   {O_DSYNC, "|O_DSYNC"},
               {O_EXCL, "|O_EXCL"},         {O_LARGEFILE, "|O_LARGEFILE"},
               {O_NOCTTY, "|O_NOCTTY"},     {O_NONBLOCK, "|O_NONBLOCK"},
               {O_RSYNC, "|O_RSYNC"},       {O_SYNC, "|O_SYNC"},     {O_TRUNC, "|O_TRUNC"}};
  for (const auto &n : names)
    // O_RSYNC and O_DSYNC are bits of O_SYNC here: name each only when all
    // of its bits are set.
    if (n.flag && (flags & n.flag) == n.flag) line += n.name;
  return line;
}

// The remote shell's end of the connection: its standard input and output
// become the pipes, it runs as the real user and group, and it starts the
// server on HOST.  Never returns.
[[noreturn]] void exec_remote_shell(const char *shell, const char *host, const char *user,
                                    int request_pipe, int reply_pipe) {
  // Moved above the standard descriptors first, so neither dup2 can close
  // the other pipe; the copies on 0 and 1 are not close-on-exec.
  int in = fcntl(request_pipe, F_DUPFD, 3);
  int out = fcntl(reply_pipe, F_DUPFD, 3);
  if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0) {
    paxerror(errno, "Cannot execute remote shell");
    _exit(128);
  }
  close(in);
  close(out);

  // The remote shell must not run with privileges the user lacks.
  if (setgid(getgid()) != 0 || setuid(getuid()) != 0) {
    paxerror(errno, "Cannot change to the real user and group");
    _exit(128);
  }

  const char *shell_name = last_component(shell);
  if (user)
    execl(shell, shell_name, host, "-l", user, wev_command, static_cast<char *>(nullptr));
  else
    execl(shell, shell_name, host, wev_command, static_cast<char *>(nullptr));
  paxerror(errno, "Cannot execute remote shell");
  _exit(128);
}

}  // namespace

bool wev_remote_name_p(const char *name) {
  wev_dev_name__ = nullptr;
  if (force_local_option) return false;
  for (const char *p = name; *p; p++) {
    if (*p == '/') return false;
    if (*p == ':') {
      wev_dev_name__ = p;
      return p != name;
    }
  }
  return false;
}

int wev_open__(const char *name, int flags, int bias, const char *remote_shell) {
  int slot = 0;
  while (slot < WEV_MAXUNIT && (from_server[slot] >= 0 || to_server[slot] >= 0)) slot++;
  if (slot == WEV_MAXUNIT) {
    errno = EMFILE;
    return -1;
  }

  // [user@]host:file.  An '@' in the file part belongs to the file name.
  std::string copy = name;
  if (copy.find('\n') != std::string::npos) {
    // The protocol is line-based: a newline would end the request early.
    errno = ENOENT;
    return -1;
  }
  size_t colon = copy.find(':');
  if (colon == std::string::npos) {
    errno = ENOENT;
    return -1;
  }
  std::string file = copy.substr(colon + 1);
  std::string host = copy.substr(0, colon);
  std::string user;
  size_t at = host.find('@');
  if (at != std::string::npos) {
    user = host.substr(0, at);
    host.erase(0, at + 1);
  }
  // The host is an argument of the remote shell: one that starts with '-'
  // would be taken as an option of it.
  if (!host.empty() && host[0] == '-') {
    errno = EINVAL;
    return -1;
  }

  struct addrinfo hints = {};
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo *addresses = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &addresses) != 0) {
    paxerror(0, "Cannot connect to %s: resolve failed", host.c_str());
    exit(128);
  }
  freeaddrinfo(addresses);

  const char *shell = remote_shell ? remote_shell : default_remote_shell;

  // Close-on-exec, so that a remote shell started later for another slot,
  // or any other child, does not hold this connection open.
  int request_pipe[2], reply_pipe[2];
  if (pipe2(request_pipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(reply_pipe, O_CLOEXEC) != 0) {
    int saved = errno;
    close(request_pipe[0]);
    close(request_pipe[1]);
    errno = saved;
    return -1;
  }
  // Output still buffered here would be written a second time by a child
  // that reports a failure before it runs the remote shell.
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) {
    int saved = errno;
    for (int fd : {request_pipe[0], request_pipe[1], reply_pipe[0], reply_pipe[1]}) close(fd);
    errno = saved;
    return -1;
  }
  if (child == 0)
    exec_remote_shell(shell, host.c_str(), user.empty() ? nullptr : user.c_str(),
                      request_pipe[0], reply_pipe[1]);

  close(request_pipe[0]);
  close(reply_pipe[1]);
  to_server[slot] = request_pipe[1];
  from_server[slot] = reply_pipe[0];

  std::string request = "O" + file + "\n" + encode_oflag(flags) + "\n";
  if (do_command(slot, request) != 0 || get_status(slot) < 0) {
    _wev_shutdown(slot, errno);
    return -1;
  }
  return bias + slot;
}

int wev_adopt__(int reply_fd, int request_fd) {
  for (int slot = 0; slot < WEV_MAXUNIT; slot++) {
    if (from_server[slot] < 0 && to_server[slot] < 0) {
      from_server[slot] = reply_fd;
      to_server[slot] = request_fd;
      return slot;
    }
  }
  errno = EMFILE;
  return -1;
}

int wev_close__(int slot) {
  if (do_command(slot, "C\n") != 0) return -1;
  long status = get_status(slot);
  _wev_shutdown(slot, errno);
  return static_cast<int>(status);
}

size_t wev_read__(int slot, void *buffer, size_t size) {
  char count[INT_BUFSIZE_BOUND_64];
  if (do_command(slot, std::string("R") + umaxtostr(size, count) + "\n") != 0)
    return SAFE_READ_ERROR;
  long status = get_status(slot);
  if (status < 0) return SAFE_READ_ERROR;
  if (static_cast<unsigned long>(status) > size) {
    // More than asked for: the data that follows cannot be placed.
    _wev_shutdown(slot, EIO);
    return SAFE_READ_ERROR;
  }
  char *p = static_cast<char *>(buffer);
  for (size_t got = 0; got < static_cast<size_t>(status);) {
    size_t n = safe_read(from_server[slot], p + got, status - got);
    if (n == SAFE_READ_ERROR || n == 0) {
      _wev_shutdown(slot, EIO);
      return SAFE_READ_ERROR;
    }
    got += n;
  }
  return status;
}

size_t wev_write__(int slot, const void *buffer, size_t size) {
  char count[INT_BUFSIZE_BOUND_64];
  if (do_command(slot, std::string("W") + umaxtostr(size, count) + "\n") != 0) return 0;
  size_t written;
  {
    SigpipeIgnored guard;
    written = full_write(to_server[slot], buffer, size);
  }
  if (written != size) {
    // Nothing of this request was confirmed.
    _wev_shutdown(slot, EIO);
    return 0;
  }
  long status = get_status(slot);
  if (status < 0) return 0;
  if (static_cast<unsigned long>(status) == size) return size;
  _wev_shutdown(slot, EIO);
  // Only what the server confirmed counts, and never more than was sent.
  return static_cast<unsigned long>(status) < size ? status : 0;
}

off_t wev_lseek__(int slot, off_t offset, int whence) {
  int code;
  switch (whence) {
    case SEEK_SET: code = 0; break;
    case SEEK_CUR: code = 1; break;
    case SEEK_END: code = 2; break;
    default:
      errno = EINVAL;
      return -1;
  }
  char text[INT_BUFSIZE_BOUND_64];
  if (do_command(slot, std::string("L") + imaxtostr(offset, text) + "\n" +
                           std::to_string(code) + "\n") != 0)
    return -1;
  return get_status_off(slot);
}

int wev_ioctl__(int slot, unsigned long request, void *arg) {
  if (request != MTIOCTOP) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const struct mtop *operation = static_cast<const struct mtop *>(arg);
  char count[INT_BUFSIZE_BOUND_64];
  if (do_command(slot, "I" + std::to_string(operation->mt_op) + "\n" +
                           imaxtostr(operation->mt_count, count) + "\n") != 0)
    return -1;
  return static_cast<int>(get_status(slot));
}
