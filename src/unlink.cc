// Deferred removal of archived files.

#include "src/unlink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/create.h"
#include "src/exit.h"
#include "src/misc.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/beneath.h"
#include "zub/gettime.h"
#include "zub/quotearg.h"
#include "zub/xgetcwd.h"
#include "zub/xmalloc.h"

size_t deferred_unlink_delay = 0;

namespace {

// A working directory names were given relative to (-C), remembered
// while names queued relative to it wait: the walk may have left it by
// then.  It is known by its absolute name, and found again by it only
// while that leads to the same directory; no descriptor is held, since
// the walk may need every one it may have.  Where it has no name that
// can be had, it is held open.
struct start_dir {
  struct start_dir *next;
  std::string name;  // empty when held by FD
  unique_fd fd;
  dev_t dev;
  ino_t ino;
  size_t users;
};

// The ones in use, the newest first.
struct start_dir *start_dirs;

struct deferred_unlink {
  struct deferred_unlink *next;
  char *file_name;       // as removed: relative to START, or absolute; owned
  char *given_name;      // as archived, for messages; owned
  size_t given;          // leading bytes of FILE_NAME resolved as the system does
  size_t base;           // where its last component starts
  struct start_dir *start;  // null for an absolute name
  bool is_dir;
  off_t records_written; // the counter when the name was queued
  // The directory the name was archived from.
  dev_t dir_dev;
  ino_t dir_ino;
  // Under -h, the symbolic link at the name that led to what was archived.
  bool followed;
  dev_t link_dev;
  ino_t link_ino;
  struct timespec link_ctime;
  // What was archived under the name; it is removed only while it is that.
  dev_t dev;
  ino_t ino;
  mode_t type;
  off_t size;
  struct timespec ctime;
};

struct deferred_unlink *dunlink_head, *dunlink_tail;
size_t dunlink_count;
struct deferred_unlink *dunlink_avail;
// Directories held back from the queue, the last held first.
struct deferred_unlink *held_dirs;
bool holding_dirs;

struct deferred_unlink *dunlink_alloc() {
  struct deferred_unlink *p = dunlink_avail;
  if (p)
    dunlink_avail = p->next;
  else
    p = static_cast<struct deferred_unlink *>(xmalloc(sizeof *p));
  return p;
}

// The working directory as a start_dir, a new one only when the walk has
// moved to another directory; null with errno set when it cannot be held.
struct start_dir *current_start() {
  struct stat here;
  if (stat(".", &here) != 0) return nullptr;
  for (struct start_dir *d = start_dirs; d; d = d->next)
    if (d->dev == here.st_dev && d->ino == here.st_ino) return d;
  unique_fd fd;
  std::string name;
  if (char *cwd = xgetcwd()) {
    name = cwd;
    free(cwd);
  } else if (!(fd = unique_fd(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC)))) {
    return nullptr;
  }
  struct start_dir *d =
      new start_dir{start_dirs, std::move(name), std::move(fd), here.st_dev, here.st_ino, 0};
  start_dirs = d;
  return d;
}

// How the directory of a queued name was looked for.
enum class lookup {
  found,    // it is open
  gone,     // nothing of that name on its way
  changed,  // something else is there, or a link on its way
  failed    // errno says why
};

// The directory D as the base of the names given relative to it: the
// working directory while it is still D, else D found again into
// *REOPENED.
lookup start_at(const struct start_dir *d, int *at, unique_fd *reopened) {
  struct stat st;
  if (d->fd) {
    *at = d->fd.get();
    return lookup::found;
  }
  if (stat(".", &st) == 0 && st.st_dev == d->dev && st.st_ino == d->ino) {
    *at = AT_FDCWD;
    return lookup::found;
  }
  *reopened = unique_fd(open(d->name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!*reopened) return errno == ENOENT || errno == ENOTDIR ? lookup::gone : lookup::failed;
  if (fstat(reopened->get(), &st) != 0) return lookup::failed;
  if (st.st_dev != d->dev || st.st_ino != d->ino) return lookup::changed;
  *at = reopened->get();
  return lookup::found;
}

void release_start(struct start_dir *d) {
  if (!d || --d->users) return;
  for (struct start_dir **q = &start_dirs; *q; q = &(*q)->next)
    if (*q == d) {
      *q = d->next;
      break;
    }
  delete d;
}

void dunlink_reclaim(struct deferred_unlink *p) {
  release_start(p->start);
  free(p->file_name);
  free(p->given_name);
  p->next = dunlink_avail;
  dunlink_avail = p;
}

bool due_p(struct deferred_unlink const *p) {
  return records_written > p->records_written + off_t(deferred_unlink_delay);
}

// Removals may happen while the archive is written only when a written
// record is in its final place: not behind a compressor, which may still
// fail, nor before a verification pass.
bool early_removal_allowed() { return !use_compress_program_option && !verify_option; }

// The name NAME is removed by: NAME without its trailing slashes, or,
// when its last component is "." or ".." (no name a directory can be
// removed by), its absolute canonical form.  *BASE is where its last
// component starts; the name of the root has none (*BASE is its length).
std::string removal_name(const char *name, size_t *base) {
  std::string s(name);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (s.compare(start, std::string::npos, ".") == 0 ||
      s.compare(start, std::string::npos, "..") == 0) {
    if (char *whole = normalize_filename(name)) {
      s = whole;
      free(whole);
      slash = s.rfind('/');
      start = slash == std::string::npos ? 0 : slash + 1;
    }
  }
  *base = s == "/" ? s.size() : start;
  return s;
}

// Opens the first LENGTH bytes of NAME, a directory, relative to the
// directory AT as the system resolves them (links and all): the part of
// a name the walk was given.
unique_fd open_given_directory(int at, const std::string &name, size_t length) {
  std::string dir = length ? name.substr(0, length) : ".";
  return unique_fd(openat(at, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// Whether NOW is still the file P archived: the same inode of the same
// type and, but for a directory (whose entries go before it), of the same
// size and change time.  Anything else was written to the name after its
// data was taken and is in no archive.
bool still_archived_p(const struct deferred_unlink *p, const struct stat &now) {
  if (now.st_dev != p->dev || now.st_ino != p->ino || (now.st_mode & S_IFMT) != p->type)
    return false;
  return p->is_dir || (now.st_size == p->size && timespec_cmp(now.st_ctim, p->ctime) == 0);
}

// Removing one name of a file with other names changes the file's change
// time: the entries queued for its other names, which saw it as it was
// before, see it now as it is after.
void follow_own_removal(const struct stat &before, const struct stat &after) {
  for (struct deferred_unlink *q = dunlink_head; q; q = q->next)
    if (!q->is_dir && q->dev == before.st_dev && q->ino == before.st_ino &&
        timespec_cmp(q->ctime, before.st_ctim) == 0)
      q->ctime = after.st_ctim;
}

// The directory of the names being removed: entries in a row mostly
// share one, found again once for all of them.
struct removal_dir {
  unique_fd fd;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Finds the directory P was archived from again, into DIR: the name's
// directory part, in the -C directory it was given relative to, walked
// as the walk went (what it was given as the system resolves it, then
// one component at a time, a link followed only under -h), and the same
// directory.
lookup find_directory(const struct deferred_unlink *p, removal_dir *dir) {
  if (dir->fd && dir->dev == p->dir_dev && dir->ino == p->dir_ino) return lookup::found;
  // One at a time: the walk may be near the limit on descriptors.
  dir->fd.reset();
  std::string name(p->file_name, p->base);
  int at = AT_FDCWD;
  unique_fd start;
  if (p->start) {
    lookup found = start_at(p->start, &at, &start);
    if (found != lookup::found) return found;
  }
  unique_fd cur = open_given_directory(at, name, p->given);
  start.reset();
  if (!cur) return errno == ENOENT || errno == ENOTDIR ? lookup::gone : lookup::failed;
  for (size_t from = p->given; from < p->base;) {
    size_t end = name.find('/', from);
    std::string component = name.substr(from, end - from);
    from = end + 1;
    if (component.empty()) continue;
    unique_fd next = open_directory_at(cur.get(), component.c_str(), dir_use::base,
                                       dereference_option);
    if (!next) {
      int err = errno;
      struct stat st;
      if (err == ENOENT) return lookup::gone;
      if (err == ENOTDIR || err == ELOOP)
        return fstatat(cur.get(), component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISLNK(st.st_mode)
                   ? lookup::changed
                   : lookup::gone;
      errno = err;
      return lookup::failed;
    }
    cur = std::move(next);
  }
  struct stat st;
  if (fstat(cur.get(), &st) != 0) return lookup::failed;
  if (st.st_dev != p->dir_dev || st.st_ino != p->dir_ino) return lookup::changed;
  dir->fd = std::move(cur);
  dir->dev = st.st_dev;
  dir->ino = st.st_ino;
  return lookup::found;
}

void report_kept(const struct deferred_unlink *p) {
  WARNOPT(WARN_FILE_CHANGED, "%s: file changed after it was archived; not removed",
          quotearg_colon(p->given_name));
  set_exit_status(ZOREXIT_DIFFERS);
}

void report_failure(const struct deferred_unlink *p) {
  (p->is_dir ? rmdir_error : unlink_error)(p->given_name);
}

// Whether a failure with ERR may pass when tried again later: descriptors
// the walk holds now are given back by the end.
bool retry_later(int err, bool force) { return !force && (err == EMFILE || err == ENFILE); }

// How the removal of one queued name ended.
enum class removal { done, wait };

// Removes the symbolic link at P's name in DIRFD, that -h followed to
// what was archived, while it is that link and leads there (or nowhere:
// what it led to went under another of its names).
void remove_followed_link(const struct deferred_unlink *p, int dirfd, const char *base,
                          const struct stat &now) {
  struct stat target;
  if (!S_ISLNK(now.st_mode) || now.st_dev != p->link_dev || now.st_ino != p->link_ino ||
      timespec_cmp(now.st_ctim, p->link_ctime) != 0 ||
      (fstatat(dirfd, base, &target, 0) == 0 ? !still_archived_p(p, target) : errno != ENOENT)) {
    report_kept(p);
    return;
  }
  if (unlinkat(dirfd, base, 0) != 0 && errno != ENOENT) report_failure(p);
}

// Removes P's name when it is still what was archived, in the directory
// it was archived from (kept with a warning and exit status 1
// otherwise); a directory that still has entries waits unless FORCE.
removal remove_queued(struct deferred_unlink *p, bool force, removal_dir *dir) {
  const char *base = p->file_name + p->base;
  if (!*base) {
    // The root: never removed.
    errno = 0;
    report_failure(p);
    return removal::done;
  }
  switch (find_directory(p, dir)) {
    case lookup::found:
      break;
    case lookup::gone:
      return removal::done;
    case lookup::changed:
      report_kept(p);
      return removal::done;
    case lookup::failed:
      if (retry_later(errno, force)) return removal::wait;
      report_failure(p);
      return removal::done;
  }
  int dirfd = dir->fd.get();
  struct stat now;
  if (fstatat(dirfd, base, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) report_failure(p);
    return removal::done;
  }
  if (p->followed) {
    remove_followed_link(p, dirfd, base, now);
    return removal::done;
  }
  if (!still_archived_p(p, now)) {
    report_kept(p);
    return removal::done;
  }
  if (p->is_dir) {
    if (unlinkat(dirfd, base, AT_REMOVEDIR) != 0) {
      switch (errno) {
        case ENOENT:
          break;
        case ENOTEMPTY:
        case EEXIST:
          // Its entries may still be queued.
          if (!force) return removal::wait;
          report_failure(p);
          break;
        default:
          report_failure(p);
          break;
      }
    }
    return removal::done;
  }
  // A file with other names: a descriptor keeps the inode for a look at
  // its change time once this name went.
  unique_fd held;
  if (now.st_nlink > 1) {
    held = unique_fd(openat(dirfd, base, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!held && retry_later(errno, force)) return removal::wait;
  }
  if (unlinkat(dirfd, base, 0) != 0) {
    if (retry_later(errno, force)) return removal::wait;
    if (errno != ENOENT) report_failure(p);
    return removal::done;
  }
  struct stat after;
  if (held && fstat(held.get(), &after) == 0 && after.st_dev == now.st_dev &&
      after.st_ino == now.st_ino) {
    follow_own_removal(now, after);
    follow_link_removal(&now, &after);
  }
  return removal::done;
}

void append(struct deferred_unlink *p) {
  p->next = nullptr;
  if (dunlink_tail)
    dunlink_tail->next = p;
  else
    dunlink_head = p;
  dunlink_tail = p;
  dunlink_count++;
}

}  // namespace

removal_origin removal_origin_of(const char *name) {
  removal_origin origin;
  size_t base;
  std::string s = removal_name(name, &base);
  unique_fd dir = open_given_directory(AT_FDCWD, s, base);
  struct stat st;
  if (dir && fstat(dir.get(), &st) == 0) {
    origin.dir_known = true;
    origin.dir_dev = st.st_dev;
    origin.dir_ino = st.st_ino;
  }
  return origin;
}

void flush_deferred_unlinks(bool force) {
  removal_dir dir;
  struct deferred_unlink *prev = nullptr;
  for (struct deferred_unlink *p = dunlink_head; p;) {
    struct deferred_unlink *next = p->next;
    bool done = true;
    if (!force && !due_p(p))
      done = false;
    else
      done = remove_queued(p, force, &dir) == removal::done;

    if (done) {
      if (prev)
        prev->next = next;
      else
        dunlink_head = next;
      dunlink_reclaim(p);
      dunlink_count--;
    } else {
      prev = p;
    }
    p = next;
  }
  dunlink_tail = dunlink_head ? prev : nullptr;
}

void queue_deferred_unlink(const char *name, bool is_dir, const struct stat *archived,
                           const removal_origin &origin) {
  if (dunlink_head && early_removal_allowed() && due_p(dunlink_head))
    flush_deferred_unlinks(false);
  size_t base;
  std::string file_name = removal_name(name, &base);
  bool whole = origin.dirfd == AT_FDCWD;
  dev_t dir_dev = origin.dir_dev;
  ino_t dir_ino = origin.dir_ino;
  if (!origin.dir_known) {
    unique_fd dir = open_given_directory(AT_FDCWD, file_name, base);
    struct stat st;
    if (!dir || fstat(dir.get(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return;
      (is_dir ? rmdir_error : unlink_error)(name);
      return;
    }
    dir_dev = st.st_dev;
    dir_ino = st.st_ino;
  }
  struct start_dir *start = nullptr;
  if (file_name[0] != '/' && !(start = current_start())) {
    (is_dir ? rmdir_error : unlink_error)(name);
    return;
  }
  // Under -h the name may be a link to what was archived: the link goes.
  struct stat link;
  bool followed = dereference_option && !S_ISLNK(archived->st_mode) &&
                  fstatat(origin.dirfd, whole ? file_name.c_str() : origin.base, &link,
                          AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISLNK(link.st_mode);

  struct deferred_unlink *p = dunlink_alloc();
  p->file_name = xstrdup(file_name.c_str());
  p->given_name = xstrdup(name);
  p->given = whole ? base : std::min(origin.given, base);
  p->base = base;
  p->start = start;
  if (start) start->users++;
  p->is_dir = is_dir;
  p->records_written = records_written;
  p->dir_dev = dir_dev;
  p->dir_ino = dir_ino;
  p->followed = followed;
  p->link_dev = followed ? link.st_dev : 0;
  p->link_ino = followed ? link.st_ino : 0;
  p->link_ctime = followed ? link.st_ctim : timespec{};
  p->dev = archived->st_dev;
  p->ino = archived->st_ino;
  p->type = archived->st_mode & S_IFMT;
  p->size = archived->st_size;
  p->ctime = archived->st_ctim;
  if (is_dir && holding_dirs) {
    p->next = held_dirs;
    held_dirs = p;
    return;
  }
  append(p);
}

void hold_directory_unlinks(void) { holding_dirs = true; }

void release_directory_unlinks(void) {
  holding_dirs = false;
  while (held_dirs) {
    struct deferred_unlink *p = held_dirs;
    held_dirs = p->next;
    append(p);
  }
}

namespace {

void free_avail() {
  while (dunlink_avail) {
    struct deferred_unlink *p = dunlink_avail;
    dunlink_avail = p->next;
    free(p);
  }
}

}  // namespace

void finish_deferred_unlinks(void) {
  release_directory_unlinks();
  flush_deferred_unlinks(true);
  free_avail();
}

void discard_deferred_unlinks(void) {
  release_directory_unlinks();
  while (dunlink_head) {
    struct deferred_unlink *p = dunlink_head;
    dunlink_head = p->next;
    dunlink_reclaim(p);
  }
  dunlink_tail = nullptr;
  dunlink_count = 0;
  free_avail();
}
