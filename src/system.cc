// Child processes of the archiver and the small system helpers of the
// archive medium.
#include "src/system.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "lib/rtapelib.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/run.h"
#include "src/zor.h"
#include "zub/full-write.h"
#include "zub/progname.h"
#include "zub/safe-read.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

namespace {

// The compressor child writes the archive (creation) rather than reading
// it: a death by SIGPIPE then means lost output, never an early stop.
bool child_writes_archive;

// The running --to-command child; -1 once waited for.
pid_t global_pid;
// The SIGPIPE action saved while a member command runs.
struct sigaction pipe_handler;

// Output still buffered in the parent would be written a second time by a
// child that ends through exit, so every stream is flushed before a fork.
pid_t fork_child() {
  fflush(nullptr);
  return xfork();
}

// What every child does before running its program: a broken pipe ends it
// as it would any program, and the parent's fatal-exit work is not its own.
void child_setup(const char *name) {
  if (name) set_program_name(name);
  signal(SIGPIPE, SIG_DFL);
  fatal_exit_hook = nullptr;
}

void ignore_sigpipe(struct sigaction *saved) {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, saved);
}

void restore_sigpipe(const struct sigaction *saved) { sigaction(SIGPIPE, saved, nullptr); }

// Waits for PID, retrying after interruptions.  False (reported naming
// WHAT) when the wait failed.
bool wait_child(pid_t pid, int *status, const char *what) {
  while (waitpid(pid, status, 0) == -1)
    if (errno != EINTR) {
      waitpid_error(what);
      return false;
    }
  return true;
}

void set_env(const char *name, const char *value) {
  if (!value) {
    unsetenv(name);
    return;
  }
  if (setenv(name, value, 1) != 0) xalloc_die();
}

void set_env_number(const char *name, uintmax_t value) {
  char buf[INT_BUFSIZE_BOUND_64];
  set_env(name, umaxtostr(value, buf));
}

const char *format_name() {
  return archive_format_string(current_format == DEFAULT_FORMAT ? archive_format
                                                                : current_format);
}

// Decoded members carry permission bits only; the variable shows the whole
// mode, so the type bits come from the type letter when they are missing.
mode_t type_bits_of_letter(mode_t mode, int type) {
  if (mode & S_IFMT)
    return 0;
  switch (type) {
    case 'f': case 'h': return S_IFREG;
    case 'd': return S_IFDIR;
    case 'l': return S_IFLNK;
    case 'c': return S_IFCHR;
    case 'b': return S_IFBLK;
    case 'p': return S_IFIFO;
    default: return 0;
  }
}

// The member variables of the --to-command environment.
void stat_to_env(const char *name, int type, struct zor_stat_info *st) {
  char timebuf[TIMESPEC_STRSIZE_BOUND];
  char modebuf[3 * sizeof(unsigned long) + 2];
  char typebuf[2] = {static_cast<char>(type), '\0'};

  set_env("ZOR_VERSION", "1.23");
  set_env("ZOR_ARCHIVE", current_archive_name());
  set_env_number("ZOR_VOLUME", archive_name_cursor ? archive_name_cursor - archive_name_array + 1 : 1);
  set_env_number("ZOR_BLOCKING_FACTOR", blocking_factor);
  set_env("ZOR_FORMAT", format_name());
  set_env("ZOR_FILETYPE", typebuf);
  snprintf(modebuf, sizeof modebuf, "0%lo",
           static_cast<unsigned long>(st->stat.st_mode | type_bits_of_letter(st->stat.st_mode, type)));
  set_env("ZOR_MODE", modebuf);
  set_env("ZOR_FILENAME", name);
  set_env("ZOR_REALNAME", st->file_name);
  set_env("ZOR_UNAME", st->uname);
  set_env("ZOR_GNAME", st->gname);
  set_env("ZOR_ATIME", code_timespec(st->atime, timebuf));
  set_env("ZOR_MTIME", code_timespec(st->mtime, timebuf));
  set_env("ZOR_CTIME", code_timespec(st->ctime, timebuf));
  set_env_number("ZOR_SIZE", st->stat.st_size);
  set_env_number("ZOR_UID", static_cast<uintmax_t>(static_cast<intmax_t>(st->stat.st_uid)));
  set_env_number("ZOR_GID", static_cast<uintmax_t>(static_cast<intmax_t>(st->stat.st_gid)));

  switch (type) {
    case 'b':
    case 'c':
      set_env_number("ZOR_MINOR", minor(st->stat.st_rdev));
      set_env_number("ZOR_MAJOR", major(st->stat.st_rdev));
      unsetenv("ZOR_LINKNAME");
      break;
    case 'h':
    case 'l':
      unsetenv("ZOR_MINOR");
      unsetenv("ZOR_MAJOR");
      set_env("ZOR_LINKNAME", st->link_name);
      break;
    default:
      unsetenv("ZOR_MINOR");
      unsetenv("ZOR_MAJOR");
      unsetenv("ZOR_LINKNAME");
      break;
  }
}

[[noreturn]] void exec_shell_command(const char *command, const char *what) {
  execl("/bin/sh", "/bin/sh", "-c", command, static_cast<char *>(nullptr));
  exec_fatal(what);
}

// Runs the compression program in place of this process: "PROGRAM" to
// compress, "PROGRAM -d" to decompress.
[[noreturn]] void exec_compressor(bool compress) {
  const char *program = use_compress_program_option;
  if (compress)
    execlp(program, program, static_cast<char *>(nullptr));
  else
    execlp(program, program, "-d", static_cast<char *>(nullptr));
  exec_fatal(program);
}

// Forks the child of the compressor pipeline, joined to this process by a
// pipe.  The parent gets the child's id, with archive its own end of the
// pipe (written to when compressing, read from when decompressing); the
// child gets 0, with the other end as its standard input (compressing) or
// standard output (decompressing).
pid_t fork_pipeline_child(bool compress) {
  int parent_pipe[2];
  xpipe(parent_pipe);
  int parent_end = compress ? 1 : 0;
  pid_t child = fork_child();
  if (child > 0) {
    archive = parent_pipe[parent_end];
    xclose(parent_pipe[1 - parent_end]);
    child_writes_archive = compress;
    return child;
  }
  child_setup("zor (child)");
  xdup2(parent_pipe[1 - parent_end], compress ? STDIN_FILENO : STDOUT_FILENO);
  xclose(parent_pipe[parent_end]);
  return 0;
}

// From the pipeline's child: starts the compression program in a grandchild
// and returns its id.  The grandchild writes (compressing) or reads
// (decompressing) through a pipe that becomes this child's standard input
// or standard output, so the child can cut the stream into records.
pid_t fork_compressor(bool compress) {
  int child_pipe[2];
  xpipe(child_pipe);
  int grandchild_end = compress ? 1 : 0;
  pid_t grandchild = fork_child();
  if (grandchild == 0) {
    child_setup("zor (grandchild)");
    xdup2(child_pipe[grandchild_end], compress ? STDOUT_FILENO : STDIN_FILENO);
    xclose(child_pipe[1 - grandchild_end]);
    exec_compressor(compress);
  }
  xdup2(child_pipe[1 - grandchild_end], compress ? STDIN_FILENO : STDOUT_FILENO);
  xclose(child_pipe[grandchild_end]);
  return grandchild;
}

// From the pipeline's child: the archive end of the records it cuts, in
// archive.  "-" is standard output (compressing) or standard input;
// anything else is created (compressing) or opened for reading, remote
// names through the remote-tape client.  A failure is fatal.
void open_archive_end(const char *name, bool compress) {
  if (strcmp(name, "-") == 0) {
    archive = compress ? STDOUT_FILENO : STDIN_FILENO;
    return;
  }
  archive = compress ? rmtcreat(name, 0666) : rmtopen(name, O_RDONLY, 0666);
  if (archive < 0) open_fatal(name);
}

}  // namespace

// The compressor pipeline.

pid_t sys_child_open_for_compress(void) {
  const char *name = archive_name_array[0];
  const char *program = use_compress_program_option;
  pid_t child = fork_pipeline_child(true);
  if (child > 0) return child;

  // A regular file (or a new one) is written by the compressor itself.
  if (!wev_remote_name_p(name) && is_regular_file(name)) {
    if (backup_option) maybe_backup_file(name, true);
    if (strcmp(name, "-") != 0) {
      int fd = creat(name, 0666);
      if (fd < 0) {
        int saved_errno = errno;
        if (backup_option) undo_last_backup();
        errno = saved_errno;
        open_fatal(name);
      }
      xdup2(fd, STDOUT_FILENO);
    }
    exec_compressor(true);
  }

  // Anything else gets whole records: the compressor runs in a grandchild
  // and this child cuts its output into records.
  pid_t grandchild = fork_compressor(true);
  open_archive_end(name, true);

  for (;;) {
    size_t length = 0;
    while (length < record_size) {
      size_t status = safe_read(STDIN_FILENO, record_start->buffer + length, record_size - length);
      if (status == SAFE_READ_ERROR) read_fatal(program);
      if (status == 0) break;
      length += status;
    }
    if (length == 0) break;
    if (length < record_size) memset(record_start->buffer + length, 0, record_size - length);
    size_t status = sys_write_archive_buffer();
    if (status != record_size) archive_write_error(status);
    if (length < record_size) break;
  }

  wait_for_grandchild(grandchild);
}

pid_t sys_child_open_for_uncompress(void) {
  const char *name = archive_name_array[0];
  const char *program = use_compress_program_option;
  pid_t child = fork_pipeline_child(false);
  if (child > 0) return child;

  if (strcmp(name, "-") != 0 && !wev_remote_name_p(name) && is_regular_file(name)) {
    int fd = open(name, O_RDONLY, 0666);
    if (fd < 0) open_fatal(name);
    xdup2(fd, STDIN_FILENO);
    exec_compressor(false);
  }

  pid_t grandchild = fork_compressor(false);
  open_archive_end(name, false);

  for (bool more = true; more;) {
    clear_read_error_count();
    size_t status;
    while ((status = rmtread(archive, record_start->buffer, record_size)) == SAFE_READ_ERROR)
      archive_read_error();
    if (status == 0) break;
    for (const char *cursor = record_start->buffer; status > 0;) {
      size_t piece = status < size_t{BLOCKSIZE} ? status : size_t{BLOCKSIZE};
      if (full_write(STDOUT_FILENO, cursor, piece) != piece) {
        write_error(program);
        more = false;
        break;
      }
      cursor += piece;
      status -= piece;
    }
  }

  xclose(STDOUT_FILENO);
  wait_for_grandchild(grandchild);
}

void sys_wait_for_child(pid_t pid, bool eof) {
  if (pid == 0) return;
  int status;
  if (!wait_child(pid, &status, use_compress_program_option)) return;
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    // Only a reader that stopped early may leave the decompressor writing
    // into a closed pipe.
    if (sig == SIGPIPE && !eof && !child_writes_archive) return;
    paxfatal(0, "Child died with signal %d", sig);
  }
  if (WEXITSTATUS(status) != 0) paxfatal(0, "Child returned status %d", WEXITSTATUS(status));
}

void wait_for_grandchild(pid_t pid) {
  int status = 0;
  if (!wait_child(pid, &status, use_compress_program_option)) exit(0);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    raise(sig);
    _exit(128 + sig);
  }
  exit(WEXITSTATUS(status));
}

// Medium helpers.

namespace {
struct stat archive_stat;
}

bool sys_get_archive_stat(void) { return fstat(archive, &archive_stat) == 0; }

void sys_save_archive_dev_ino(void) {
  if (archive < REMOTE_DESCRIPTOR_BIAS && S_ISREG(archive_stat.st_mode)) {
    ar_dev = archive_stat.st_dev;
    ar_ino = archive_stat.st_ino;
  } else
    ar_dev = 0;
}

void sys_detect_dev_null_output(void) {
  static const char dev_null[] = "/dev/null";
  struct stat dev_null_stat;
  dev_null_output = strcmp(archive_name_array[0], dev_null) == 0 ||
                    (archive < REMOTE_DESCRIPTOR_BIAS && S_ISCHR(archive_stat.st_mode) &&
                     stat(dev_null, &dev_null_stat) == 0 &&
                     archive_stat.st_dev == dev_null_stat.st_dev &&
                     archive_stat.st_ino == dev_null_stat.st_ino);
}

bool sys_file_is_archive(struct zor_stat_info *p) {
  return ar_dev && p->stat.st_dev == ar_dev && p->stat.st_ino == ar_ino;
}

size_t sys_write_archive_buffer(void) { return rmtwrite(archive, record_start->buffer, record_size); }

int sys_truncate(int fd) {
  off_t position = lseek(fd, 0, SEEK_CUR);
  return position < 0 ? -1 : ftruncate(fd, position);
}

void xdup2(int from, int into) {
  if (from == into) return;
  if (close(into) != 0 && errno != EBADF) paxfatal(errno, "Cannot close");
  // dup2 rather than dup: a lower free descriptor must not take its place.
  if (dup2(from, into) != into) paxfatal(errno, "Cannot dup");
  xclose(from);
}

int is_regular_file(const char *name) {
  struct stat st;
  if (stat(name, &st) == 0) return S_ISREG(st.st_mode);
  return errno == ENOENT;
}

// Member commands.

int sys_exec_command(char *file_name, int typechar, struct zor_stat_info *st) {
  int p[2];
  xpipe(p);
  ignore_sigpipe(&pipe_handler);
  global_pid = fork_child();
  if (global_pid != 0) {
    xclose(p[0]);
    return p[1];
  }

  child_setup(nullptr);
  xdup2(p[0], STDIN_FILENO);
  xclose(p[1]);
  stat_to_env(file_name, typechar, st);
  exec_shell_command(to_command_option, file_name);
}

void sys_wait_command(void) {
  if (global_pid < 0) return;
  restore_sigpipe(&pipe_handler);

  int status;
  if (!wait_child(global_pid, &status, to_command_option)) {
    global_pid = -1;
    return;
  }
  unsigned long pid = global_pid;
  global_pid = -1;

  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) && !ignore_command_error_option)
      paxerror(0, "%lu: Child returned status %d", pid, WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // A command killed before it took all the data failed like one that
    // returned an error.
    if (ignore_command_error_option)
      paxwarn(0, "%lu: Child terminated on signal %d", pid, WTERMSIG(status));
    else
      paxerror(0, "%lu: Child terminated on signal %d", pid, WTERMSIG(status));
  } else
    paxerror(0, "%lu: Child terminated on unknown reason", pid);
}

int sys_exec_info_script(const char **archive_name, int volume_number) {
  static struct sigaction saved_handler;
  int p[2];
  xpipe(p);
  ignore_sigpipe(&saved_handler);
  pid_t pid = fork_child();
  if (pid == 0) {
    child_setup(nullptr);
    xclose(p[0]);
    // Some shells take a single digit only in a redirection (>&N): however
    // many descriptors the archiver holds, the script finds the write end
    // at 3.
    int fd = p[1];
    if (fd != 3 && dup2(fd, 3) == 3) {
      close(fd);
      fd = 3;
    }
    set_env("ZOR_VERSION", "1.23");
    set_env("ZOR_ARCHIVE", *archive_name);
    set_env_number("ZOR_VOLUME", volume_number);
    set_env_number("ZOR_BLOCKING_FACTOR", blocking_factor);
    set_env("ZOR_SUBCOMMAND", subcommand_string(subcommand_option));
    set_env("ZOR_FORMAT", format_name());
    set_env_number("ZOR_FD", fd);
    exec_shell_command(info_script_option, info_script_option);
  }

  xclose(p[1]);
  char *line = nullptr;
  size_t size = 0;
  ssize_t length = -1;
  if (FILE *fp = fdopen(p[0], "r")) {
    length = getline(&line, &size, fp);
    fclose(fp);
  } else
    xclose(p[0]);
  if (length > 0 && line[length - 1] == '\n') line[--length] = '\0';

  int status;
  if (!wait_child(pid, &status, info_script_option)) {
    restore_sigpipe(&saved_handler);
    free(line);
    return -1;
  }
  restore_sigpipe(&saved_handler);

  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0 && length > 0)
      *archive_name = line;
    else
      free(line);
    return WEXITSTATUS(status);
  }
  free(line);
  return -1;
}

void sys_exec_checkpoint_script(const char *script_name, const char *archive_name,
                                int checkpoint_number) {
  pid_t pid = fork_child();
  if (pid == 0) {
    child_setup(nullptr);
    set_env("ZOR_VERSION", "1.23");
    set_env("ZOR_ARCHIVE", archive_name);
    set_env_number("ZOR_CHECKPOINT", checkpoint_number);
    set_env_number("ZOR_BLOCKING_FACTOR", blocking_factor);
    set_env("ZOR_SUBCOMMAND", subcommand_string(subcommand_option));
    set_env("ZOR_FORMAT", format_name());
    exec_shell_command(script_name, script_name);
  }
  int status;
  wait_child(pid, &status, script_name);
}

void sys_spawn_shell(void) {
  const char *shell = getenv("SHELL");
  if (!shell) shell = "/bin/sh";
  pid_t pid = fork_child();
  if (pid == 0) {
    child_setup(nullptr);
    execlp(shell, "-sh", "-i", static_cast<char *>(nullptr));
    exec_fatal(shell);
  }
  int status;
  wait_child(pid, &status, shell);
}

bool sys_compare_uid(struct stat *a, struct stat *b) { return a->st_uid == b->st_uid; }

bool sys_compare_gid(struct stat *a, struct stat *b) { return a->st_gid == b->st_gid; }

bool sys_compare_links(struct stat *link_data, struct stat *stat_data) {
  return stat_data->st_dev == link_data->st_dev && stat_data->st_ino == link_data->st_ino;
}
