// Deferred removal of archived files.

#include "src/unlink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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
#include "zub/quotearg.h"
#include "zub/gettime.h"
#include "zub/xmalloc.h"

size_t deferred_unlink_delay = 0;

namespace {

struct deferred_unlink {
  struct deferred_unlink *next;
  char *file_name;       // absolute; owned
  char *given_name;      // as archived, for messages; owned
  bool is_dir;
  off_t records_written; // the counter when the name was queued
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

struct deferred_unlink *dunlink_alloc() {
  struct deferred_unlink *p = dunlink_avail;
  if (p)
    dunlink_avail = p->next;
  else
    p = static_cast<struct deferred_unlink *>(xmalloc(sizeof *p));
  return p;
}

void dunlink_reclaim(struct deferred_unlink *p) {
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

// NAME made absolute with its directory part canonical.  The last
// component is kept as it is, so that a symbolic link is removed as the
// link and not as what it points to.
char *removal_name(const char *name) {
  std::string s(name);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  size_t slash = s.rfind('/');
  std::string base = slash == std::string::npos ? s : s.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") {
    char *whole = normalize_filename(name);
    return whole ? whole : xstrdup(name);
  }
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : s.substr(0, slash);
  char *canonical_dir = normalize_filename(dir.c_str());
  if (!canonical_dir) return xstrdup(name);
  std::string result(canonical_dir);
  free(canonical_dir);
  if (result.empty() || result.back() != '/') result += '/';
  result += base;
  return xstrdup(result.c_str());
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

// A descriptor of the directory holding P's name and the name in it, so
// that the name is examined and removed in the one directory whatever is
// renamed above it meanwhile; AT_FDCWD and the whole name where there is
// no such directory to hold (the root).  -1 when the directory has gone.
int removal_parent(const struct deferred_unlink *p, const char **base) {
  const char *name = p->file_name;
  const char *slash = strrchr(name, '/');
  *base = name;
  if (!slash || !slash[1]) return AT_FDCWD;
  std::string dir(name, size_t(slash - name));
  if (dir.empty()) dir = "/";
  int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? -1 : AT_FDCWD;
  *base = slash + 1;
  return fd;
}

// How the removal of one queued name ended.
enum class removal { done, wait };

// Removes P's name when it is still what was archived (kept with a
// warning and exit status 1 otherwise); a directory that still has
// entries waits unless FORCE.
removal remove_queued(struct deferred_unlink *p, bool force) {
  const char *base;
  int dir_fd = removal_parent(p, &base);
  if (dir_fd == -1) return removal::done;
  int follow = dereference_option ? 0 : O_NOFOLLOW;
  // The descriptor keeps the inode for a look at it after its name went.
  int fd = openat(dir_fd, base, O_PATH | O_CLOEXEC | follow);
  struct stat now;
  bool examined = fd >= 0 && fstat(fd, &now) == 0;
  removal result = removal::done;
  if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
    // Gone already.
  } else if (examined && !still_archived_p(p, now)) {
    WARNOPT(WARN_FILE_CHANGED, "%s: file changed after it was archived; not removed",
            quotearg_colon(p->given_name));
    set_exit_status(ZOREXIT_DIFFERS);
  } else if (p->is_dir) {
    int rc = dir_fd == AT_FDCWD ? safer_rmdir(p->file_name) : unlinkat(dir_fd, base, AT_REMOVEDIR);
    if (rc != 0) {
      switch (errno) {
        case ENOENT:
          break;
        case ENOTEMPTY:
        case EEXIST:
          // Its entries may still be queued.
          if (!force) {
            result = removal::wait;
            break;
          }
          rmdir_error(p->file_name);
          break;
        default:
          rmdir_error(p->file_name);
          break;
      }
    }
  } else if (unlinkat(dir_fd, base, 0) != 0) {
    if (errno != ENOENT) unlink_error(p->file_name);
  } else if (examined && now.st_nlink > 1) {
    struct stat after;
    if (fstat(fd, &after) == 0) {
      follow_own_removal(now, after);
      follow_link_removal(&now, &after);
    }
  }
  if (fd >= 0) close(fd);
  if (dir_fd >= 0) close(dir_fd);
  return result;
}

}  // namespace

void flush_deferred_unlinks(bool force) {
  struct deferred_unlink *prev = nullptr;
  for (struct deferred_unlink *p = dunlink_head; p;) {
    struct deferred_unlink *next = p->next;
    bool done = true;
    if (!force && !due_p(p))
      done = false;
    else
      done = remove_queued(p, force) == removal::done;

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

void queue_deferred_unlink(const char *name, bool is_dir, const struct stat *archived) {
  if (dunlink_head && early_removal_allowed() && due_p(dunlink_head))
    flush_deferred_unlinks(false);
  struct deferred_unlink *p = dunlink_alloc();
  p->next = nullptr;
  p->file_name = removal_name(name);
  p->given_name = xstrdup(name);
  p->is_dir = is_dir;
  p->records_written = records_written;
  p->dev = archived->st_dev;
  p->ino = archived->st_ino;
  p->type = archived->st_mode & S_IFMT;
  p->size = archived->st_size;
  p->ctime = archived->st_ctim;
  if (dunlink_tail)
    dunlink_tail->next = p;
  else
    dunlink_head = p;
  dunlink_tail = p;
  dunlink_count++;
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
  flush_deferred_unlinks(true);
  free_avail();
}

void discard_deferred_unlinks(void) {
  while (dunlink_head) {
    struct deferred_unlink *p = dunlink_head;
    dunlink_head = p->next;
    dunlink_reclaim(p);
  }
  dunlink_tail = nullptr;
  dunlink_count = 0;
  free_avail();
}
