// Run control: the usage hint, operation letters, the index file and the standard streams' close, signalled totals.
#include "src/run.h"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "zub/close-stream.h"
#include "zub/closeout.h"
#include "zub/full-write.h"
#include "zub/progname.h"

struct obstack argv_stk;

namespace {

// Set by the totals signal handler, cleared by take_totals_request.
volatile sig_atomic_t totals_requested;

extern "C" void sigstat(int) { totals_requested = 1; }

struct signal_name {
  char const *name;
  int signo;
};

// Searched in this order; names are compared exactly.
signal_name const sigtab[] = {
    {"SIGUSR1", SIGUSR1}, {"USR1", SIGUSR1}, {"SIGUSR2", SIGUSR2}, {"USR2", SIGUSR2},
    {"SIGHUP", SIGHUP},   {"HUP", SIGHUP},   {"SIGINT", SIGINT},   {"INT", SIGINT},
    {"SIGQUIT", SIGQUIT}, {"QUIT", SIGQUIT},
};

// True once the standard streams were closed: they must not be closed twice.
bool streams_closed;
// The process that asked for the check at exit; children that inherit the
// handler leave the streams to their parent.
pid_t checking_process;

void close_streams_at_exit(void) {
  if (streams_closed || getpid() != checking_process) return;
  streams_closed = true;
  close_stdout();
}

// The index file's descriptor, and the error of its first failed write:
// the listing is flushed line by line, so by the time the stream is
// closed the error number of that write would be long gone.
int index_fd = -1;
int index_write_errno;

ssize_t write_index(void *, const char *buf, size_t size) {
  size_t done = full_write(index_fd, buf, size);
  if (done == size) return ssize_t(done);
  if (!index_write_errno) index_write_errno = errno;
  return done ? ssize_t(done) : -1;
}

int close_index(void *) {
  int status = close(index_fd);
  index_fd = -1;
  return status;
}

}  // namespace

FILE *open_index_file(const char *name) {
  index_fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (index_fd < 0) return nullptr;
  FILE *fp = fopencookie(nullptr, "w", {nullptr, write_index, nullptr, close_index});
  if (!fp) {
    int e = errno;
    close(index_fd);
    index_fd = -1;
    errno = e;
  }
  return fp;
}

void close_index_file(void) {
  if (!index_file_name || stdlis == stdout || stdlis == stderr) return;
  if (close_stream(stdlis) != 0) {
    if (index_write_errno) errno = index_write_errno;
    write_error(index_file_name);
  }
  stdlis = stderr;
}

void close_standard_streams(FILE *listing) {
  if (streams_closed) return;
  streams_closed = true;
  if (listing == stdout) {
    close_stdout();
    return;
  }
  if (close_stream(stderr) != 0) set_exit_status(ZOREXIT_FAILURE);
}

void check_standard_streams_at_exit(void) {
  checking_process = getpid();
  atexit(close_streams_at_exit);
}

void usage(int status) {
  // The parser's own pointer text, on one line whatever the length of the
  // program name: the parser's help formatter would wrap it at 79 columns.
  close_stdout_flush(stdout);
  fprintf(stderr, "Try `%s --help' or `%s --usage' for more information.\n", program_name,
          program_name);
  close_standard_streams(stdout);
  exit(status);
}

char const *subcommand_string(enum subcommand sub) {
  switch (sub) {
    case UNKNOWN_SUBCOMMAND: return "unknown?";
    case APPEND_SUBCOMMAND: return "-r";
    case CAT_SUBCOMMAND: return "-A";
    case CREATE_SUBCOMMAND: return "-c";
    case DELETE_SUBCOMMAND: return "-D";
    case DIFF_SUBCOMMAND: return "-d";
    case EXTRACT_SUBCOMMAND: return "-x";
    case LIST_SUBCOMMAND: return "-t";
    case UPDATE_SUBCOMMAND: return "-u";
    case TEST_LABEL_SUBCOMMAND: return "--test-label";
  }
  abort();
}

void stat_on_signal(int signo) {
  struct sigaction action = {};
  action.sa_handler = sigstat;
  sigemptyset(&action.sa_mask);
  // Restarting keeps a totals signal from breaking the run's own reads and
  // writes; the handler stays installed for later deliveries.
  action.sa_flags = SA_RESTART;
  sigaction(signo, &action, nullptr);
}

void set_stat_signal(char const *name) {
  for (signal_name const &s : sigtab)
    if (strcmp(s.name, name) == 0) {
      stat_on_signal(s.signo);
      return;
    }
  paxfatal(0, "Unknown signal name: %s", name);
}

bool take_totals_request(void) {
  if (!totals_requested) return false;
  totals_requested = 0;
  return true;
}
