// Helpers the archiver's operations share: owned strings, undoing escapes
// in names, time stamps as text, safe removal of files and trees, backups
// before overwriting, the -C working-directory table, diagnostics that
// soften under --ignore-failed-read, processes, pipes and aligned buffers.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <ctime>

#include "zub/beneath.h"

// Names and strings.

// Frees *STRING and stores a heap copy of VALUE there (null for null).
void assign_string(char **string, const char *value);
// Undoes C escapes in STRING in place (\\ \a \b \f \n \r \t \v, \? for DEL,
// one to three octal digits).  False when an unknown escape, or a backslash
// at the end, was met; it is then left as written.
bool unquote_string(char *string);
// Removes trailing slashes of NAME in place, keeping its first character;
// returns NAME (null and "" unchanged).
char *zap_slashes(char *name);
// A heap canonical absolute form of NAME (missing components allowed, no
// trailing slash), or null when it cannot be formed.
char *normalize_filename(const char *name);
// When *PNAME is longer than SLEN, begins with the SLEN bytes of SAMP and
// has '/' after them, replaces those bytes by the RLEN bytes of REPL
// (reallocating *PNAME when it grows).  For incremental renames (-g).
void replace_prefix(char **pname, const char *samp, size_t slen,
                    const char *repl, size_t rlen);
// A heap string FILE_NAME "/" NAME; no slash is added when FILE_NAME is
// empty or ends in '/'.
char *new_name(const char *file_name, const char *name);

// Bytes a buffer for code_timespec needs.
enum { TIMESPEC_STRSIZE_BOUND = 32 };
// Writes NS as a fraction into P: "" for 0, else '.' and up to nine digits
// without trailing zeros.  P holds at least 11 bytes.
void code_ns_fraction(int ns, char *p);
// Writes T as signed decimal seconds with its fraction into SBUF (at least
// TIMESPEC_STRSIZE_BOUND bytes) and returns the start of the text.  A
// nanosecond part outside 0..999999999 counts as 0.
const char *code_timespec(struct timespec t, char *sbuf);

// Files and directories.

// stat (DEREF) or lstat of NAME; the system's result.
int deref_stat(bool deref, const char *name, struct stat *buf);
// Opens the file P relative to the directory DIRFD (AT_FDCWD for the
// working directory) read-only for its data, a final symbolic link
// followed only when FOLLOW, and without changing its access time under
// --atime-preserve=system where the system permits that (else it is
// opened plainly).  The open never waits (O_NONBLOCK): a FIFO put at the
// name since it was examined is opened at once, and the caller, which
// compares the status of what was opened with the file it examined, finds
// the change.  A device at the name takes privilege to make, but a link
// that anyone may make can lead to one, and a device's open acts on it (a
// tape rewinds, a watchdog starts): what a link leads to is opened only
// when it is a regular file, and otherwise taken without being opened
// (O_PATH); only where /proc, or a descriptor for it, is lacking is the
// link followed by its name again.  The descriptor, or -1 with errno set.
int open_data_at(int dirfd, const char *p, bool follow);
// open_data_at of P, or the directory P with IS_DIR (O_DIRECTORY opens
// nothing else), a final link followed only when links are (-h).
int open_for_reading_at(int dirfd, const char *p, bool is_dir);
// True when FILE_NAME obviously denotes the working directory or the root
// ("", ".", "./", "/", "//", "/./" ...).
bool must_be_dot_or_slash(const char *file_name);
// rmdir of FILE_NAME, refusing the names must_be_dot_or_slash accepts
// (-1 with errno 0).  0 or -1 with errno set.
int safer_rmdir(const char *file_name);

enum remove_option {
  ORDINARY_REMOVE_OPTION,       // files and empty directories only
  RECURSIVE_REMOVE_OPTION,      // whole trees
  WANT_DIRECTORY_REMOVE_OPTION  // keep a non-empty directory, returning -1
};
// Removes whatever NAME, one component, names in the directory open as
// DIRFD (AT_FDCWD for the working directory).  1 removed; 0 failed, with
// errno set (0 when refused: NAME "." or "..", or a tree holding the
// working directory); -1 a non-empty directory kept under
// WANT_DIRECTORY_REMOVE_OPTION.  A tree is emptied through descriptors of
// its own directories, each checked to be the directory found at its name
// and none reached through a symbolic link, so a directory swapped or moved
// meanwhile is never followed out of it (a removal that meets one fails
// with ENOTEMPTY, ELOOP or ENOTDIR, part of the tree gone).  Whatever the
// depth, the directories it stands in hold descriptors only within the
// budget every walk of the process shares (dir_chain_budget).  Reports
// nothing.
int remove_any_file_at(int dirfd, const char *name, enum remove_option option);
// The same in the directory DIR, taken over: a tree's removal holds DIR's
// descriptor within the budget too, and finds DIR again only through ".."
// of the tree (a tree moved meanwhile fails with ENOTEMPTY, part of it
// gone).
int remove_any_file_in(unique_fd dir, const char *name, enum remove_option option);
// remove_any_file_at of FILE_NAME's last component in its directory part,
// which is opened as named.  The working directory, the root and names
// ending in "." or ".." are refused (errno 0).
int remove_any_file(const char *file_name, enum remove_option option);

// Moves an existing FILE_NAME to its backup name (backup_type) before it is
// overwritten; directories, missing files and, for THIS_IS_THE_ARCHIVE,
// devices and remote names are left alone.  A failed status or rename is
// reported as an error and gives false; otherwise true.
bool maybe_backup_file(const char *file_name, bool this_is_the_archive);
// The same for a member about to be extracted: FILE_NAME (shown in
// messages) is BASE, one component, in the directory DIRFD, and the backup
// is made, and undone, in that directory.  What stands at BASE is judged by
// its own status: a symbolic link is moved aside as a link, wherever it
// points.
bool maybe_backup_file_at(int dirfd, const char *base, const char *file_name);
// Renames the last backup made back to its first name (reporting a failure)
// and forgets it; nothing when none is pending.
void undo_last_backup(void);
// Forgets the last backup without undoing it, so that undo_last_backup
// does nothing: for a file that needed none, or one made.  The directory
// held for the undo is closed.
void forget_last_backup(void);

// Sets the times of FILE to TIMESPEC[0] (access) and TIMESPEC[1]
// (modification): through FD when it is not negative (any descriptor of
// the file, O_PATH included), otherwise by the name FILE.  0 or -1 with
// errno.
int set_file_atime(int fd, const char *file, const struct timespec timespec[2]);

// The -C working-directory table.  Entry 0 is the starting directory; a
// relative entry is relative to the entry before it.
// Records a copy of DIR (kept for the run) and returns its index; "./",
// "." and the like give the index of the last entry instead, and keep
// nothing.
int chdir_arg(const char *dir);
// Number of entries recorded besides entry 0.  For incremental name
// collection (-g).
int chdir_count(void);
// The index of the entry that is the working directory now (0 at start).
int chdir_current(void);
// Makes entry I the working directory, saving the one left so that it can
// be re-entered.  Any failure is fatal.
void chdir_do(int i);

// Diagnostics: the warning form under --ignore-failed-read, else the error
// form (exit status 2).
void close_diag(const char *name);
void open_diag(const char *name);
void readlink_diag(const char *name);
void savedir_diag(const char *name);
void stat_diag(const char *name);
void read_diag_details(const char *name, off_t offset, size_t size);
// For sparse members (-S).
void seek_diag_details(const char *name, off_t offset);
// A file (directory) that vanished while being archived: when not
// TOP_LEVEL and errno is ENOENT, the optional "File removed before we read
// it" warning and exit status 1; otherwise DIAGFN (NAME).
void file_removed_diag(const char *name, bool top_level,
                       void (*diagfn)(const char *name));
// The directory form is for incremental scanning (-g).
void dir_removed_diag(const char *name, bool top_level,
                      void (*diagfn)(const char *name));
// write_error_details, then the fatal path.
[[noreturn]] void write_fatal_details(const char *name, ssize_t status, size_t size);

// Processes and buffers.

// fork; fatal on failure.
pid_t xfork(void);
// pipe; fatal on failure.
void xpipe(int fd[2]);
// The first address at or after PTR that is a multiple of ALIGNMENT.
void *ptr_align(void *ptr, size_t alignment);
// Allocates SIZE plus a page into *PTR (the caller frees *PTR) and returns
// the first page-aligned address inside it.
void *page_aligned_alloc(void **ptr, size_t size);

// A reusable buffer for the names of the entries of one directory.
struct namebuf;
typedef struct namebuf *namebuf_t;
// A buffer holding DIR (not empty) followed by '/'.
namebuf_t namebuf_create(const char *dir);
// The directory part followed by NAME; valid until the next call.
char *namebuf_name(namebuf_t buf, const char *name);
// Frees BUF.
void namebuf_free(namebuf_t buf);
