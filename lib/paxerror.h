// Diagnostics of the archiver.  Every message goes to standard error through
// the C library's error routine: the program name, ": ", the message and,
// when an error number is given, ": " and the system's text for it.
//
// Severities: a warning only prints; an error prints and raises the exit
// status to 2; a fatal error prints and ends the run through fatal_exit;
// a usage error prints and ends the run through usage(2).
//
// The helpers named after a failed system call take errno as the call left
// it (they read it before quoting anything) and quote the file name with
// quotearg_colon, so they must be called right after the failing call.
#pragma once

#include <sys/types.h>
#include <cstdarg>
#include <cstddef>

// A warning: the message (and the text of ERRNUM when it is not 0); the
// exit status is unchanged.
void paxwarn(int errnum, char const *format, ...)
    __attribute__((format(printf, 2, 3)));
// paxwarn with the arguments as a va_list.
void vpaxwarn(int errnum, char const *format, va_list ap);
// An error: as paxwarn, then the exit status becomes 2.
void paxerror(int errnum, char const *format, ...)
    __attribute__((format(printf, 2, 3)));
// A fatal error: as paxwarn, then fatal_exit (the hook, "Error is not
// recoverable: exiting now", status 2).
[[noreturn]] void paxfatal(int errnum, char const *format, ...)
    __attribute__((format(printf, 2, 3)));
// A usage error: the message (no error number), then usage(2): the pointer
// to --help and status 2.
[[noreturn]] void paxusage(char const *format, ...)
    __attribute__((format(printf, 1, 2)));

// Writes the nine-character permission string of MODE ("rwsr-xr-x") and a
// NUL into STRING, which holds at least 10 bytes.
void pax_decode_mode(mode_t mode, char *string);

// "NAME: Cannot CALL" with errno's text; error, warning and fatal forms.
void call_arg_error(char const *call, char const *name);
void call_arg_warn(char const *call, char const *name);
[[noreturn]] void call_arg_fatal(char const *call, char const *name);

// "NAME: Cannot change mode to rwxr-xr-x", error.
void chmod_error_details(char const *name, mode_t mode);
// "NAME: Cannot change ownership to uid U, gid G", error.
void chown_error_details(char const *name, uid_t uid, gid_t gid);

void close_error(char const *name);
void close_warn(char const *name);
[[noreturn]] void exec_fatal(char const *name);

// "SOURCE: Cannot hard link to TARGET", error.
void link_error(char const *target, char const *source);
void mkdir_error(char const *name);
void mkfifo_error(char const *name);
void mknod_error(char const *name);

void open_error(char const *name);
[[noreturn]] void open_fatal(char const *name);
void open_warn(char const *name);

void read_error(char const *name);
[[noreturn]] void read_fatal(char const *name);
// "NAME: Read error at byte OFFSET, while reading SIZE byte(s)": error,
// warning ("NAME: Warning: Read error ...") and fatal forms.
void read_error_details(char const *name, off_t offset, size_t size);
void read_warn_details(char const *name, off_t offset, size_t size);
[[noreturn]] void read_fatal_details(char const *name, off_t offset, size_t size);

void readlink_error(char const *name);
void readlink_warn(char const *name);
void rmdir_error(char const *name);
void savedir_error(char const *name);
void savedir_warn(char const *name);

// For incremental snapshot files (-g) and comparison (-d).
void seek_error(char const *name);
void seek_warn(char const *name);
// "NAME: Cannot seek to OFFSET", error; the warning form says "Warning: ".
void seek_error_details(char const *name, off_t offset);
void seek_warn_details(char const *name, off_t offset);

void stat_error(char const *name);
void stat_warn(char const *name);
[[noreturn]] void stat_fatal(char const *name);

// "NAME: Cannot create symlink to CONTENTS", error.
void symlink_error(char const *contents, char const *name);

// For incremental snapshot files (-g), deletion (--delete) and sparse
// members (-S).
void truncate_error(char const *name);
void truncate_warn(char const *name);
void unlink_error(char const *name);
void utime_error(char const *name);
void waitpid_error(char const *name);

void write_error(char const *name);
[[noreturn]] void write_fatal(char const *name);
// A short write: exactly write_error(NAME) when WRITTEN is 0; otherwise the
// error "NAME: Wrote only WRITTEN of SIZE byte(s)" with NAME unquoted and no
// error number text.
void write_error_details(char const *name, size_t written, size_t size);

[[noreturn]] void chdir_fatal(char const *name);
