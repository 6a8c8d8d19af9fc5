// Diagnostics of the archiver: the message routines and the helpers named after failed calls.
#include "lib/paxerror.h"

#include <error.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/exit.h"
#include "src/run.h"
#include "zub/closeout.h"
#include "zub/offtostr.h"
#include "zub/quote.h"
#include "zub/quotearg.h"

namespace {

// Room for the decimal text of any 64-bit value and its NUL.
constexpr size_t number_text_size = 21;

// Prints one diagnostic through the C library's error routine, which puts
// the program name in front and the error text after it.
void report(int errnum, char const *format, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  char *text;
  if (vasprintf(&text, format, copy) >= 0) {
    va_end(copy);
    // error() flushes standard output first; flushing it here keeps the
    // cause should that write fail.
    close_stdout_flush(stdout);
    error(0, errnum, "%s", text);
    free(text);
    return;
  }
  va_end(copy);
  // Out of memory (as when reporting its exhaustion): the same line, built
  // on the unbuffered standard error without allocating.
  close_stdout_flush(stdout);
  fprintf(stderr, "%s: ", program_invocation_name);
  vfprintf(stderr, format, ap);
  if (errnum) fprintf(stderr, ": %s", strerror(errnum));
  putc('\n', stderr);
}

}  // namespace

void vpaxwarn(int errnum, char const *format, va_list ap) { report(errnum, format, ap); }

void paxwarn(int errnum, char const *format, ...) {
  va_list ap;
  va_start(ap, format);
  report(errnum, format, ap);
  va_end(ap);
}

void paxerror(int errnum, char const *format, ...) {
  va_list ap;
  va_start(ap, format);
  report(errnum, format, ap);
  va_end(ap);
  // Set only after printing, and the caller carries on: the failure shows when the run ends, and
  // later warnings do not lower it.
  exit_status = ZOREXIT_FAILURE;
}

void paxfatal(int errnum, char const *format, ...) {
  va_list ap;
  va_start(ap, format);
  report(errnum, format, ap);
  va_end(ap);
  // Does not return, so callers need no cleanup path after a fatal message; a hook still set runs
  // before the process ends.
  fatal_exit();
}

void paxusage(char const *format, ...) {
  va_list ap;
  va_start(ap, format);
  report(0, format, ap);
  va_end(ap);
  usage(ZOREXIT_FAILURE);
}

// Looks only at the twelve permission bits, so a file type in MODE is ignored. Mode 04755 gives
// "rwsr-xr-x" and 01666 gives "rw-rw-rwT".
void pax_decode_mode(mode_t mode, char *string) {
  // Each triplet: read, write, and an execute letter that also shows the
  // special bit of that triplet (lower case when execute is set too).
  struct triplet {
    mode_t read, write, execute, special;
    char set_with_execute, set_alone;
  };
  // Row order is output order: owner, group, others.
  static triplet const triplets[] = {
      {S_IRUSR, S_IWUSR, S_IXUSR, S_ISUID, 's', 'S'},
      {S_IRGRP, S_IWGRP, S_IXGRP, S_ISGID, 's', 'S'},
      {S_IROTH, S_IWOTH, S_IXOTH, S_ISVTX, 't', 'T'},
  };
  for (triplet const &t : triplets) {
    *string++ = mode & t.read ? 'r' : '-';
    *string++ = mode & t.write ? 'w' : '-';
    // One letter has to show two bits, so the special bit is tested first and the execute bit then
    // picks the case of the letter.
    if (mode & t.special)
      *string++ = mode & t.execute ? t.set_with_execute : t.set_alone;
    else
      *string++ = mode & t.execute ? 'x' : '-';
  }
  *string = '\0';
}

void call_arg_error(char const *call, char const *name) {
  // Saved in its own statement because the order in which arguments are evaluated is unspecified:
  // quoting the name could otherwise change errno before it is read.
  int e = errno;
  paxerror(e, "%s: Cannot %s", quotearg_colon(name), call);
}

void call_arg_warn(char const *call, char const *name) {
  int e = errno;
  paxwarn(e, "%s: Warning: Cannot %s", quotearg_colon(name), call);
}

void call_arg_fatal(char const *call, char const *name) {
  int e = errno;
  paxfatal(e, "%s: Cannot %s", quotearg_colon(name), call);
}

void chmod_error_details(char const *name, mode_t mode) {
  int e = errno;
  // Nine letters and the NUL.
  char buf[10];
  pax_decode_mode(mode, buf);
  paxerror(e, "%s: Cannot change mode to %s", quotearg_colon(name), buf);
}

void chown_error_details(char const *name, uid_t uid, gid_t gid) {
  int e = errno;
  // The casts make the arguments match %lu whatever the width of uid_t and gid_t.
  paxerror(e, "%s: Cannot change ownership to uid %lu, gid %lu", quotearg_colon(name),
           (unsigned long)uid, (unsigned long)gid);
}

// The one-line wrappers here and below do nothing before the call, so errno still holds the failed
// call's value when the call_arg_ routine reads it.
void close_error(char const *name) { call_arg_error("close", name); }
void close_warn(char const *name) { call_arg_warn("close", name); }
void exec_fatal(char const *name) { call_arg_fatal("exec", name); }

void link_error(char const *target, char const *source) {
  int e = errno;
  // The message leads with SOURCE although TARGET is the first parameter. Slot 1 keeps the quoted
  // target apart from the other quoted name, as both strings must last until the message is
  // formatted.
  paxerror(e, "%s: Cannot hard link to %s", quotearg_colon(source), quote_n(1, target));
}

void mkdir_error(char const *name) { call_arg_error("mkdir", name); }
void mkfifo_error(char const *name) { call_arg_error("mkfifo", name); }
void mknod_error(char const *name) { call_arg_error("mknod", name); }

void open_error(char const *name) { call_arg_error("open", name); }
void open_fatal(char const *name) { call_arg_fatal("open", name); }
void open_warn(char const *name) { call_arg_warn("open", name); }

void read_error(char const *name) { call_arg_error("read", name); }
void read_fatal(char const *name) { call_arg_fatal("read", name); }

// With offset 1024 and size 512 the text reads "Read error at byte 1024, while reading 512 bytes";
// only a size of exactly 1 takes the singular, so 0 gives "0 bytes".
void read_error_details(char const *name, off_t offset, size_t size) {
  int e = errno;
  // The longest value, -9223372036854775808, has 20 characters, which with the NUL fills the 21
  // bytes. The buffer must outlive the paxerror call that prints from it.
  char buf[number_text_size];
  paxerror(e,
           size == 1 ? "%s: Read error at byte %s, while reading %lu byte"
                     : "%s: Read error at byte %s, while reading %lu bytes",
           quotearg_colon(name), offtostr(offset, buf), (unsigned long)size);
}

void read_warn_details(char const *name, off_t offset, size_t size) {
  int e = errno;
  char buf[number_text_size];
  // Goes through paxwarn, so exit_status stays as it was and the caller decides whether the run
  // has failed.
  paxwarn(e,
          size == 1 ? "%s: Warning: Read error at byte %s, while reading %lu byte"
                    : "%s: Warning: Read error at byte %s, while reading %lu bytes",
          quotearg_colon(name), offtostr(offset, buf), (unsigned long)size);
}

void read_fatal_details(char const *name, off_t offset, size_t size) {
  int e = errno;
  char buf[number_text_size];
  paxfatal(e,
           size == 1 ? "%s: Read error at byte %s, while reading %lu byte"
                     : "%s: Read error at byte %s, while reading %lu bytes",
           quotearg_colon(name), offtostr(offset, buf), (unsigned long)size);
}

void readlink_error(char const *name) { call_arg_error("readlink", name); }
void readlink_warn(char const *name) { call_arg_warn("readlink", name); }
void rmdir_error(char const *name) { call_arg_error("rmdir", name); }
void savedir_error(char const *name) { call_arg_error("savedir", name); }
void savedir_warn(char const *name) { call_arg_warn("savedir", name); }

void seek_error(char const *name) { call_arg_error("seek", name); }
void seek_warn(char const *name) { call_arg_warn("seek", name); }

void seek_error_details(char const *name, off_t offset) {
  int e = errno;
  char buf[number_text_size];
  // The offset is turned into text first because printf has no conversion for off_t.
  paxerror(e, "%s: Cannot seek to %s", quotearg_colon(name), offtostr(offset, buf));
}

void seek_warn_details(char const *name, off_t offset) {
  int e = errno;
  char buf[number_text_size];
  paxwarn(e, "%s: Warning: Cannot seek to %s", quotearg_colon(name), offtostr(offset, buf));
}

void stat_error(char const *name) { call_arg_error("stat", name); }
void stat_warn(char const *name) { call_arg_warn("stat", name); }
void stat_fatal(char const *name) { call_arg_fatal("stat", name); }

void symlink_error(char const *contents, char const *name) {
  int e = errno;
  // CONTENTS comes first in the parameters, as in symlink(2), but the message starts with NAME,
  // the link that could not be made.
  paxerror(e, "%s: Cannot create symlink to %s", quotearg_colon(name), quote_n(1, contents));
}

void truncate_error(char const *name) { call_arg_error("truncate", name); }
void truncate_warn(char const *name) { call_arg_warn("truncate", name); }
void unlink_error(char const *name) { call_arg_error("unlink", name); }
void utime_error(char const *name) { call_arg_error("utime", name); }
void waitpid_error(char const *name) { call_arg_error("waitpid", name); }

void write_error(char const *name) { call_arg_error("write", name); }
void write_fatal(char const *name) { call_arg_fatal("write", name); }

void write_error_details(char const *name, size_t written, size_t size) {
  // Nothing written is treated as a failed call whose errno explains it, so errno must still be
  // intact here.
  if (written == 0) {
    write_error(name);
    return;
  }
  // A partial write need not set errno, so 0 is passed and no system text follows. With 512 of
  // 10240 written the message ends "Wrote only 512 of 10240 bytes".
  paxerror(0, size == 1 ? "%s: Wrote only %lu of %lu byte" : "%s: Wrote only %lu of %lu bytes",
           name, (unsigned long)written, (unsigned long)size);
}

void chdir_fatal(char const *name) { call_arg_fatal("chdir", name); }
