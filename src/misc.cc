// Helpers the archiver's operations share: strings and names, time stamps,
// removal and backups, the -C working-directory table, softened
// diagnostics, processes and buffers.
#include "src/misc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "lib/rtapelib.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/backupfile.h"
#include "zub/beneath.h"
#include "zub/canonicalize.h"
#include "zub/dirchain.h"
#include "zub/dirname.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/save-cwd.h"
#include "zub/savedir.h"
#include "zub/unlinkdir.h"
#include "zub/utimens.h"
#include "zub/xgetcwd.h"
#include "zub/xmalloc.h"

// Names and strings.

void assign_string(char **string, const char *value) {
  // VALUE must not point into the old string, which is freed before the copy is made. A null VALUE
  // leaves a null pointer.
  free(*string);
  *string = value ? xstrdup(value) : nullptr;
}

// Decodes backslash escapes in place. Each escape is at least as long as what it yields, so the
// write pointer never passes the read pointer and no second buffer is needed. A false result means
// some escape was not known; the rest of the string is decoded all the same.
bool unquote_string(char *string) {
  bool result = true;
  char *src = string;
  char *dst = string;
  while (*src) {
    if (*src != '\\') {
      *dst++ = *src++;
      continue;
    }
    // At a backslash that ends the string this reads the final NUL, which falls into the default
    // case, so nothing beyond the string is read.
    char c = src[1];
    switch (c) {
      case '\\': *dst++ = '\\'; src += 2; break;
      case 'a': *dst++ = '\a'; src += 2; break;
      case 'b': *dst++ = '\b'; src += 2; break;
      case 'f': *dst++ = '\f'; src += 2; break;
      case 'n': *dst++ = '\n'; src += 2; break;
      case 'r': *dst++ = '\r'; src += 2; break;
      case 't': *dst++ = '\t'; src += 2; break;
      case 'v': *dst++ = '\v'; src += 2; break;
      case '?': *dst++ = 127; src += 2; break;
      case '0': case '1': case '2': case '3':
      case '4': case '5': case '6': case '7': {
        int value = 0;
        src++;
        // Takes at most three octal digits, so "\1012" gives 1*64 + 0*8 + 1 = 65, the letter A,
        // followed by a plain 2. An escape with value 0 stores a NUL, which ends the string for
        // its readers.
        for (int i = 0; i < 3 && '0' <= *src && *src <= '7'; i++)
          value = value * 8 + (*src++ - '0');
        *dst++ = static_cast<char>(value);
        break;
      }
      default:
        // Unknown, or a backslash at the end: kept as written.
        *dst++ = *src++;
        // Only the backslash was copied; the character after it goes through the loop as ordinary
        // text.
        result = false;
        break;
    }
  }
  *dst = '\0';
  return result;
}

char *zap_slashes(char *name) {
  if (!name || !*name)
    return name;
  char *q = name + strlen(name) - 1;
  // Stopping at the first character keeps the root: "a//" becomes "a", but "///" becomes "/".
  while (q > name && *q == '/')
    *q-- = '\0';
  return name;
}

char *normalize_filename(const char *name) {
  return canonicalize_filename_mode(name, CAN_MISSING);
}

// *PNAME must be a heap string, as it may be reallocated. SAMP matches whole components only, with
// something after it: "usr" matches "usr/lib" but neither "usrlocal/x" nor "usr" itself.
void replace_prefix(char **pname, const char *samp, size_t slen,
                    const char *repl, size_t rlen) {
  char *name = *pname;
  size_t nlen = strlen(name);
  if (nlen <= slen || memcmp(name, samp, slen) != 0 || name[slen] != '/')
    return;
  // Grow before moving the tail. Putting "opt/x" for "usr" in "usr/lib" needs 7 - 3 + 5 + 1 = 10
  // bytes. A shorter replacement fits the old allocation.
  if (rlen > slen) {
    name = static_cast<char *>(xrealloc(name, nlen - slen + rlen + 1));
    *pname = name;
  }
  // The tail, with its slash and NUL, moves first, since copying REPL first could overwrite it.
  // Old and new places may overlap, hence memmove.
  memmove(name + rlen, name + slen, nlen - slen + 1);
  memcpy(name, repl, rlen);
}

// Joins directory and entry in a heap string that the caller frees. No slash is added after an
// empty directory or one that already ends in a slash.
char *new_name(const char *file_name, const char *name) {
  size_t dirlen = strlen(file_name);
  size_t namelen = strlen(name);
  bool slash = dirlen > 0 && file_name[dirlen - 1] != '/';
  char *buffer = xcharalloc(xsum3(dirlen, slash, namelen + 1));
  memcpy(buffer, file_name, dirlen);
  // Written in either case: when no slash is wanted, the copy of NAME starts at this same byte and
  // replaces it.
  buffer[dirlen] = '/';
  memcpy(buffer + dirlen + slash, name, namelen + 1);
  return buffer;
}

// Time stamps.

void code_ns_fraction(int ns, char *p) {
  if (ns == 0) {
    *p = '\0';
    return;
  }
  int digits = 9;
  *p++ = '.';
  // Drops trailing zeros but keeps count of the places, so leading zeros survive: 50000000 shrinks
  // to 5 with two digits left and prints as ".05". Zero has to be handled above, or this loop
  // would not end.
  while (ns % 10 == 0) {
    ns /= 10;
    digits--;
  }
  p[digits] = '\0';
  while (digits--) {
    p[digits] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  }
}

// SBUF must hold a sign, the digits of the seconds, the fraction and a NUL. A nanosecond count
// outside 0..999999999 is taken as 0.
const char *code_timespec(struct timespec t, char *sbuf) {
  time_t s = t.tv_sec;
  int ns = (0 <= t.tv_nsec && t.tv_nsec < 1000000000) ? static_cast<int>(t.tv_nsec) : 0;
  // The sign is settled before the seconds are adjusted: -1 s plus 0.5 s becomes 0 s and 0.5 s,
  // and only this flag still makes it "-0.5".
  bool negative = s < 0;
  // The text is the signed value: -2 s plus 0.3 s reads -1.7.
  if (negative && ns != 0) {
    s++;
    ns = 1000000000 - ns;
  }
  // Negating in the unsigned type also works for the lowest time_t, whose magnitude the signed
  // type cannot hold.
  uintmax_t magnitude = negative ? -static_cast<uintmax_t>(s) : static_cast<uintmax_t>(s);
  char digits[24];
  char *d = digits + sizeof digits;
  *--d = '\0';
  do
    *--d = static_cast<char>('0' + magnitude % 10);
  while ((magnitude /= 10) != 0);
  char *p = sbuf;
  if (negative)
    *p++ = '-';
  size_t len = digits + sizeof digits - 1 - d;
  memcpy(p, d, len);
  code_ns_fraction(ns, p + len);
  return sbuf;
}

// Files and directories.

int deref_stat(bool deref, const char *name, struct stat *buf) {
  return deref ? stat(name, buf) : lstat(name, buf);
}

namespace {

// openat of P in DIRFD with FLAGS, and O_NOATIME under
// --atime-preserve=system where the system permits it: it is for the
// file's owner (or the privileged) only.
int open_sparing_atime(int dirfd, const char *p, int flags) {
  if (atime_preserve_option == system_atime_preserve) {
    int fd = openat(dirfd, p, flags | O_NOATIME);
    if (fd >= 0 || errno != EPERM) return fd;
  }
  return openat(dirfd, p, flags);
}

// The name in /proc of this process's descriptor FD, which the system
// resolves to the very file FD stands for.
std::string own_descriptor_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

int open_data_at(int dirfd, const char *p, bool follow) {
  int flags = O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
  // Most names are no link: they take one call.
  int fd = open_sparing_atime(dirfd, p, flags | O_NOFOLLOW);
  if (fd >= 0 || !follow || errno != ELOOP) return fd;
  unique_fd path(openat(dirfd, p, O_PATH | O_CLOEXEC));
  struct stat st;
  if (!path || fstat(path.get(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) return path.release();
  fd = open_sparing_atime(AT_FDCWD, own_descriptor_name(path.get()).c_str(), flags);
  if (fd >= 0 || (errno != ENOENT && errno != EMFILE && errno != ENFILE)) return fd;
  // No /proc here, or no descriptor to spare beside the one held: the
  // link is followed by its name again.
  path.reset();
  return open_sparing_atime(dirfd, p, flags);
}

int open_for_reading_at(int dirfd, const char *p, bool is_dir) {
  // A name that became a symbolic link since it was examined is not
  // followed, unless links are followed anyway.
  if (!is_dir) return open_data_at(dirfd, p, dereference_option);
  // O_DIRECTORY opens nothing else.
  return open_sparing_atime(dirfd, p,
                            O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_DIRECTORY |
                                (dereference_option ? 0 : O_NOFOLLOW));
}

// Judges the text alone, without looking at the file system. True for the empty name, "./." and
// "/../", and false for "a/..", which ends_in_dot_component catches.
bool must_be_dot_or_slash(const char *file_name) {
  if (*file_name == '/') {
    for (;;) {
      if (file_name[1] == '/')
        file_name++;
      else if (file_name[1] == '.' && file_name[2] == '/')
        file_name += 2;
      else if (file_name[1] == '.' && file_name[2] == '.' && file_name[3] == '/')
        file_name += 3;
      else
        return !file_name[1];
    }
  }
  while (file_name[0] == '.' && file_name[1] == '/') {
    file_name += 2;
    while (*file_name == '/')
      file_name++;
  }
  return !file_name[0] || (file_name[0] == '.' && !file_name[1]);
}

int safer_rmdir(const char *file_name) {
  if (must_be_dot_or_slash(file_name)) {
    // An errno of 0 marks a refusal, as opposed to a failed rmdir; remove_file has a case for it.
    errno = 0;
    return -1;
  }
  return rmdir(file_name);
}

namespace {

// Device and inode together identify a directory whatever name leads to it.
struct file_id {
  dev_t dev;
  ino_t ino;
};

bool same_file(const struct stat &st, const file_id &id) {
  return st.st_dev == id.dev && st.st_ino == id.ino;
}

// The identities of the working directory and of each of its ancestors up
// to the root, which a recursive removal must never touch.
std::vector<file_id> working_directory_ancestors() {
  std::vector<file_id> ids;
  std::string path = ".";
  struct stat st;
  while (stat(path.c_str(), &st) == 0) {
    bool seen = false;
    for (const file_id &id : ids)
      seen |= same_file(st, id);
    if (seen)
      break;   // the root is its own parent
    ids.push_back({st.st_dev, st.st_ino});
    path += "/..";
  }
  return ids;
}

// True when the last component of NAME (trailing slashes aside) is "." or "..".
bool ends_in_dot_component(const char *name) {
  size_t len = strlen(name);
  // Keeps at least one character, so that "/" is not cut down to nothing.
  while (len > 1 && name[len - 1] == '/')
    len--;
  size_t start = len;
  while (start > 0 && name[start - 1] != '/')
    start--;
  size_t clen = len - start;
  return (clen == 1 && name[start] == '.') ||
         (clen == 2 && name[start] == '.' && name[start + 1] == '.');
}

// How an attempt to remove one entry without descending into it ended.
enum class entry_removal {
  removed,
  failed,     // errno says why
  refused,    // ".", ".." or "": errno 0
  not_empty   // a directory with entries; errno says so
};

// Removes NAME of the directory DIRFD when that takes no descent: a
// non-directory or an empty directory.
entry_removal remove_entry(int dirfd, const char *name) {
  bool unlink_tried = cannot_unlink_dir();
  if (unlink_tried) {
    if (unlinkat(dirfd, name, 0) == 0)
      return entry_removal::removed;
    if (errno != EPERM && errno != EISDIR)
      return entry_removal::failed;
  }
  if (!*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
    errno = 0;
    return entry_removal::refused;
  }
  if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0)
    return entry_removal::removed;
  switch (errno) {
    case ENOTDIR:
      return !unlink_tried && unlinkat(dirfd, name, 0) == 0 ? entry_removal::removed
                                                            : entry_removal::failed;
    case EEXIST:
    case ENOTEMPTY:
      return entry_removal::not_empty;
    default:
      return entry_removal::failed;
  }
}

// The errno of a directory that is no longer the one found at its name
// (swapped or moved meanwhile): it is left as it is.
constexpr int kChangedDirectory = ENOTEMPTY;

// The entries of a directory being emptied, read when it was entered.
struct removal_listing {
  std::unique_ptr<char, decltype(&free)> entries{nullptr, free};
  const char *next = nullptr;   // the entry to remove next
};

// Opens NAME of the innermost directory of CHAIN (its base when empty), a
// directory just found not empty, reads its entries into *LISTING and
// enters it as the new innermost.  What stands at NAME must still be that
// directory: a symbolic link there now is not followed, another directory
// is not taken for it.  The working directory and its ancestors are
// refused (errno 0).  False with errno set.
bool enter_directory(dir_chain &chain, const char *name, std::vector<file_id> &ancestors,
                     removal_listing *listing) {
  int dirfd = chain.fd();
  struct stat found, opened;
  if (fstatat(dirfd, name, &found, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  unique_fd fd = open_directory_at(dirfd, name, dir_use::listing);
  // The directories above give their descriptors up when there are none
  // to spare: they are found again on the way back.
  if (!fd && (errno == EMFILE || errno == ENFILE) && chain.make_room())
    fd = open_directory_at(dirfd, name, dir_use::listing);
  if (!fd || fstat(fd.get(), &opened) != 0)
    return false;
  if (!same_file(opened, {found.st_dev, found.st_ino})) {
    errno = kChangedDirectory;
    return false;
  }
  if (ancestors.empty())
    ancestors = working_directory_ancestors();
  for (const file_id &id : ancestors)
    if (same_file(opened, id)) {
      errno = 0;
      return false;
    }
  // The listing is read through the directory's own descriptor: no other
  // is opened for it.
  listing->entries.reset(savedir_at(fd.get()));
  if (!listing->entries)
    return false;
  listing->next = listing->entries.get();
  chain.push(std::move(fd), opened, name, false);
  return true;
}

// Empties the directory NAME of DIRFD, found not empty, and removes it,
// depth first, never leaving the tree: every directory is entered through
// the descriptor of the one above it, and every entry is removed relative
// to its own directory.  The directories entered are held in a chain,
// within the descriptor budget of every walk: one that gave its descriptor
// up is found again, when the removal comes back to it, through ".." of
// the one below or by name from the nearest one still open, and only as
// the very directory entered.  OWNED, when given, is DIRFD's own
// descriptor, taken over: the first directory of the chain, it gives its
// descriptor up as the others do, and is found again only through ".." of
// the tree.  1, or 0 with errno set (0 for the working directory or one of
// its ancestors, which are kept).
int remove_tree(int dirfd, const char *name, std::vector<file_id> &ancestors,
                unique_fd owned = unique_fd()) {
  dir_chain chain(owned ? AT_FDCWD : dirfd, dir_use::listing);
  if (owned) {
    struct stat st;
    if (fstat(owned.get(), &st) != 0)
      return 0;
    // No name finds it again: it is lost when ".." of the tree is not it.
    chain.push(std::move(owned), st, "", false);
  }
  std::vector<removal_listing> listings(1);
  if (!enter_directory(chain, name, ancestors, &listings.back()))
    return 0;
  while (!listings.empty()) {
    removal_listing &listing = listings.back();
    if (*listing.next) {
      const char *entry = listing.next;
      listing.next += strlen(entry) + 1;
      // The innermost directory keeps its descriptor while it is emptied.
      switch (remove_entry(chain.fd(), entry)) {
        case entry_removal::removed:
          break;
        case entry_removal::not_empty:
          listings.emplace_back();
          if (!enter_directory(chain, entry, ancestors, &listings.back()))
            return 0;
          break;
        case entry_removal::failed:
        case entry_removal::refused:
          return 0;
      }
      continue;
    }
    // Emptied: it goes from the directory above, which is found again
    // first when it gave its descriptor up.  One that is no longer where
    // it was entered, or no longer the directory entered there, is left.
    std::string entry = chain.name(chain.depth() - 1);
    listings.pop_back();
    if (!chain.pop()) {
      if (errno == ENOENT)
        errno = kChangedDirectory;
      return 0;
    }
    if (unlinkat(chain.fd(), entry.c_str(), AT_REMOVEDIR) != 0)
      return 0;
  }
  return 1;
}

// remove_any_file_at, with DIRFD's own descriptor OWNED for a tree's
// removal to take over, when given.
int remove_any_file_owned(int dirfd, const char *name, enum remove_option option,
                          unique_fd owned) {
  switch (remove_entry(dirfd, name)) {
    case entry_removal::removed:
      return 1;
    case entry_removal::failed:
      return 0;
    case entry_removal::refused:
    case entry_removal::not_empty:
      break;
  }
  switch (option) {
    case ORDINARY_REMOVE_OPTION:
      return 0;
    case WANT_DIRECTORY_REMOVE_OPTION:
      return -1;
    case RECURSIVE_REMOVE_OPTION:
      break;
  }
  if (errno == 0)
    return 0;   // refused
  std::vector<file_id> ancestors;
  return remove_tree(dirfd, name, ancestors, std::move(owned));
}

}  // namespace

int remove_any_file_at(int dirfd, const char *name, enum remove_option option) {
  return remove_any_file_owned(dirfd, name, option, unique_fd());
}

int remove_any_file_in(unique_fd dir, const char *name, enum remove_option option) {
  int dirfd = dir.get();
  return remove_any_file_owned(dirfd, name, option, std::move(dir));
}

int remove_any_file(const char *file_name, enum remove_option option) {
  // The working directory, the root and a parent are never removed, under
  // whatever name.
  if (must_be_dot_or_slash(file_name) || ends_in_dot_component(file_name)) {
    errno = 0;
    return option == WANT_DIRECTORY_REMOVE_OPTION ? -1 : 0;
  }
  std::string parent = file_name;
  while (parent.size() > 1 && parent.back() == '/')
    parent.pop_back();
  size_t slash = parent.rfind('/');
  if (slash == std::string::npos)
    return remove_any_file_at(AT_FDCWD, parent.c_str(), option);
  std::string last = parent.substr(slash + 1);
  parent.erase(slash ? slash : 1);
  // The directory part is taken as named.
  unique_fd dir = open_directory_at(AT_FDCWD, parent.c_str(), dir_use::base, true);
  if (!dir)
    return 0;
  return remove_any_file_at(dir.get(), last.c_str(), option);
}

// Backups.

namespace {

// The names of the last backup, as shown in messages; the directory the
// rename was made in and the names relative to it.
char *before_backup_name;
char *after_backup_name;
int backup_dirfd = AT_FDCWD;  // owned when not AT_FDCWD
std::string before_backup_base;
std::string after_backup_base;

void set_backup_directory(int dirfd) {
  if (backup_dirfd != AT_FDCWD)
    close(backup_dirfd);
  backup_dirfd = dirfd;
}

// maybe_backup_file of FILE_NAME, which is BASE in the directory DIRFD
// (AT_FDCWD and FILE_NAME itself for a name taken as it stands).  Unless
// FOLLOW, a symbolic link at BASE is judged as what it is: where it
// points may be a place the one who put it there cannot look into, and
// whether a backup is made must not tell about that place.
bool backup_file(int dirfd, const char *base, const char *file_name, bool this_is_the_archive,
                 bool follow) {
  assign_string(&before_backup_name, file_name);
  assign_string(&after_backup_name, nullptr);

  if (this_is_the_archive && wev_remote_name_p(file_name))
    return true;

  struct stat st;
  if (fstatat(dirfd, base, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT)
      return true;
    stat_error(file_name);
    return false;
  }
  if (S_ISDIR(st.st_mode))
    return true;
  if (this_is_the_archive && (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)))
    return true;

  // Undoing the backup renames in this same directory, whatever its name
  // leads to by then.
  int kept_dirfd = dirfd == AT_FDCWD ? AT_FDCWD : fcntl(dirfd, F_DUPFD_CLOEXEC, 3);
  if (kept_dirfd == -1) {
    paxerror(errno, "%s: Cannot rename", quotearg_colon(file_name));
    return false;
  }
  set_backup_directory(kept_dirfd);
  char *after_base = find_backup_file_name_at(dirfd, base, backup_type);
  before_backup_base = base;
  after_backup_base = after_base;
  free(after_base);
  std::string shown(file_name, size_t(last_component(file_name) - file_name));
  if (dirfd == AT_FDCWD)
    shown.clear();
  shown += after_backup_base;
  assign_string(&after_backup_name, shown.c_str());
  if (renameat(dirfd, base, dirfd, after_backup_base.c_str()) == 0) {
    if (verbose_option)
      fprintf(stdlis, "Renaming %s to %s\n", quote_n(0, before_backup_name),
              quote_n(1, after_backup_name));
    return true;
  }
  int e = errno;
  paxerror(e, "%s: Cannot rename to %s", quotearg_colon(before_backup_name),
           quote_n(1, after_backup_name));
  assign_string(&after_backup_name, nullptr);
  return false;
}

}  // namespace

bool maybe_backup_file(const char *file_name, bool this_is_the_archive) {
  return backup_file(AT_FDCWD, file_name, file_name, this_is_the_archive, true);
}

bool maybe_backup_file_at(int dirfd, const char *base, const char *file_name) {
  return backup_file(dirfd, base, file_name, false, false);
}

void forget_last_backup(void) {
  assign_string(&after_backup_name, nullptr);
  set_backup_directory(AT_FDCWD);
}

void undo_last_backup(void) {
  if (!after_backup_name)
    return;
  if (renameat(backup_dirfd, after_backup_base.c_str(), backup_dirfd,
               before_backup_base.c_str()) != 0) {
    int e = errno;
    paxerror(e, "%s: Cannot rename to %s", quotearg_colon(after_backup_name),
             quote_n(1, before_backup_name));
  }
  if (verbose_option)
    fprintf(stdlis, "Renaming %s back to %s\n", quote_n(0, after_backup_name),
            quote_n(1, before_backup_name));
  assign_string(&after_backup_name, nullptr);
  set_backup_directory(AT_FDCWD);
}

int set_file_atime(int fd, const char *file, const struct timespec timespec[2]) {
  // This platform has no control that sets only the access time of an open
  // descriptor, so both times are set.
  int status = gl_futimens(fd, file, timespec);
  if (status == 0 || fd < 0 || errno != EBADF) return status;
  // A descriptor that only examines its file (O_PATH) is refused there: the
  // times go through its empty name, or its name in /proc where the system
  // takes no empty name.
  status = utimensat(fd, "", timespec, AT_EMPTY_PATH);
  if (status == 0 || errno != EINVAL) return status;
  return utimensat(AT_FDCWD, own_descriptor_name(fd).c_str(), timespec, 0);
}

// The -C working-directory table.

namespace {

struct wd {
  const char *name;   // as given, leading "./" steps removed
  int saved;          // saved_cwd holds the directory
  struct saved_cwd saved_cwd;
};

// Entry 0 is the starting directory. A relative name in a later entry counts from the entry before
// it, so the order must not change.
struct wd *wd;
size_t wd_count;
size_t wd_alloc;
// The entry that is the working directory now.
int previous;

// The descriptors an operation needs for one member beside those it
// holds: the member's directory, a second one (a hard link's target's,
// the one a backup is undone in, or the next one a walk opens) and the
// member itself.
constexpr int kDescriptorsPerMember = 3;

// Whether COUNT more descriptors can be opened now (as copies of FD);
// false with errno set when not.
bool can_open_more(int fd, int count) {
  std::vector<unique_fd> copies;
  for (int i = 0; i < count; i++) {
    copies.emplace_back(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copies.back()) return false;
  }
  return true;
}

}  // namespace

// Returns the table index for chdir_do. The table may move when it grows, so callers keep indexes,
// not pointers.
int chdir_arg(const char *dir) {
  if (wd_count == wd_alloc) {
    if (wd_alloc == 0) {
      // Two places: one for the starting directory, filled in below, and one for the entry being
      // added.
      wd_alloc = 2;
      wd = static_cast<struct wd *>(xnmalloc(wd_alloc, sizeof *wd));
    } else {
      wd = static_cast<struct wd *>(x2nrealloc(wd, &wd_alloc, sizeof *wd));
    }
    if (wd_count == 0) {
      wd[0] = {".", 0, {-1, nullptr}};
      wd_count = 1;
    }
  }

  if (*dir) {
    while (dir[0] == '.' && dir[1] == '/') {
      dir += 2;
      while (*dir == '/')
        dir++;
    }
    // "." again, or "./": the directory given last.
    if (!dir[0] || (dir[0] == '.' && !dir[1]))
      return static_cast<int>(wd_count - 1);
  }

  wd[wd_count] = {xstrdup(dir), 0, {-1, nullptr}};
  return static_cast<int>(wd_count++);
}

int chdir_count(void) {
  // Entry 0 is not counted, so this is also the index of the last entry.
  return wd_count ? static_cast<int>(wd_count - 1) : 0;
}

int chdir_current(void) {
  return previous;
}

void chdir_do(int i) {
  if (previous == i)
    return;
  struct wd *prev = &wd[previous];
  struct wd *curr = &wd[i];

  if (!prev->saved) {
    int err = 0;
    prev->saved = 1;
    if (save_cwd(&prev->saved_cwd) != 0) {
      err = errno;
    } else if (prev->saved_cwd.desc >= 0) {
      // Each saved directory holds a descriptor until the end; when they
      // leave fewer than a member needs, remember this directory by its
      // name instead.
      if (can_open_more(prev->saved_cwd.desc, kDescriptorsPerMember)) {
        // Kept.
      } else if (errno == EMFILE) {
        close(prev->saved_cwd.desc);
        prev->saved_cwd.desc = -1;
        free(prev->saved_cwd.name);
        prev->saved_cwd.name = xgetcwd();
        if (!prev->saved_cwd.name)
          err = errno;
      } else {
        err = errno;
      }
    }
    if (err) {
      // Neither form can bring us back: never try to return by a missing name.
      prev->saved = 0;
      paxfatal(err, "Cannot save working directory");
    }
  }

  if (curr->saved) {
    if (restore_cwd(&curr->saved_cwd) != 0)
      paxfatal(errno, "Cannot change working directory");
  } else {
    if (i != 0 && curr->name[0] != '/')
      chdir_do(i - 1);
    if (chdir(curr->name) != 0)
      chdir_fatal(curr->name);
  }
  previous = i;
}

// Diagnostics.

namespace {

// The warning form of a failure under --ignore-failed-read, else the error.
template <typename... Args>
void soften(void (*warn)(const char *, Args...), void (*error)(const char *, Args...),
            const char *name, Args... args) {
  (ignore_failed_read_option ? warn : error)(name, args...);
}

}  // namespace

void close_diag(const char *name) { soften(close_warn, close_error, name); }
void open_diag(const char *name) { soften(open_warn, open_error, name); }
void readlink_diag(const char *name) { soften(readlink_warn, readlink_error, name); }
void savedir_diag(const char *name) { soften(savedir_warn, savedir_error, name); }
void stat_diag(const char *name) { soften(stat_warn, stat_error, name); }

void read_diag_details(const char *name, off_t offset, size_t size) {
  // The argument types are deduced from both functions and from the values passed, so all three
  // must agree exactly.
  soften(read_warn_details, read_error_details, name, offset, size);
}

void seek_diag_details(const char *name, off_t offset) {
  soften(seek_warn_details, seek_error_details, name, offset);
}

namespace {

void removed_diag(const char *name, bool top_level, void (*diagfn)(const char *),
                  const char *format) {
  // Reads errno, so callers must come here before anything else can change it. A name at top level
  // goes to DIAGFN even when it is missing.
  if (!top_level && errno == ENOENT) {
    WARNOPT(WARN_FILE_REMOVED, format, quotearg_colon(name));
    set_exit_status(ZOREXIT_DIFFERS);
  } else {
    diagfn(name);
  }
}

}  // namespace

void file_removed_diag(const char *name, bool top_level,
                       void (*diagfn)(const char *name)) {
  removed_diag(name, top_level, diagfn, "%s: File removed before we read it");
}

void dir_removed_diag(const char *name, bool top_level,
                      void (*diagfn)(const char *name)) {
  removed_diag(name, top_level, diagfn, "%s: Directory removed before we read it");
}

void write_fatal_details(const char *name, ssize_t status, size_t size) {
  // A negative STATUS means that nothing was written; converted as it is, it would turn into a
  // huge count.
  write_error_details(name, status < 0 ? 0 : static_cast<size_t>(status), size);
  fatal_exit();
}

// Processes and buffers.

pid_t xfork(void) {
  pid_t pid = fork();
  if (pid == -1)
    call_arg_fatal("fork", "child process");
  return pid;
}

void xpipe(int fd[2]) {
  if (pipe(fd) < 0)
    call_arg_fatal("pipe", "interprocess channel");
}

// Rounds up: with alignment 4096, address 4100 is 4 past a boundary and moves on by 4092 to 8192.
// The caller must have allocated up to ALIGNMENT - 1 spare bytes.
void *ptr_align(void *ptr, size_t alignment) {
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  uintptr_t misalignment = p % alignment;
  return static_cast<char *>(ptr) + (misalignment ? alignment - misalignment : 0);
}

// The result is the address to use, while *PTR is the one to pass to free.
void *page_aligned_alloc(void **ptr, size_t size) {
  size_t alignment = static_cast<size_t>(getpagesize());
  size_t size1 = size + alignment;
  // An unsigned sum that overflows wraps round to less than SIZE.
  if (size1 < size)
    xalloc_die();
  *ptr = xmalloc(size1);
  return ptr_align(*ptr, alignment);
}

struct namebuf {
  char *buffer;        // the directory, '/', and the entry asked for last
  size_t buffer_size;  // bytes allocated
  size_t dir_length;   // length of the directory part with its '/'
};

namebuf_t namebuf_create(const char *dir) {
  auto *buf = static_cast<namebuf *>(xmalloc(sizeof(namebuf)));
  size_t len = strlen(dir);
  // Room for a slash that may have to be added, and for the NUL.
  buf->buffer_size = len + 2;
  buf->buffer = xcharalloc(buf->buffer_size);
  memcpy(buf->buffer, dir, len);
  if (len == 0 || buf->buffer[len - 1] != '/')
    buf->buffer[len++] = '/';
  buf->buffer[len] = '\0';
  buf->dir_length = len;
  return buf;
}

// The result lies in the shared buffer: the next call overwrites it and may move it, so a caller
// that needs it longer must copy it.
char *namebuf_name(namebuf_t buf, const char *name) {
  size_t len = strlen(name);
  while (buf->dir_length + len + 1 >= buf->buffer_size)
    buf->buffer = static_cast<char *>(x2realloc(buf->buffer, &buf->buffer_size));
  // Writing from dir_length on leaves the directory part in place for the next name.
  memcpy(buf->buffer + buf->dir_length, name, len + 1);
  return buf->buffer;
}

// Names returned by namebuf_name for this buffer end with it. BUF must not be null.
void namebuf_free(namebuf_t buf) {
  free(buf->buffer);
  free(buf);
}
