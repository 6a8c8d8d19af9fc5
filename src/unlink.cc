// Deferred removal of archived files.

#include "src/unlink.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/misc.h"
#include "src/zor.h"
#include "zub/xmalloc.h"

size_t deferred_unlink_delay = 0;

namespace {

struct deferred_unlink {
  struct deferred_unlink *next;
  char *file_name;       // absolute; owned
  bool is_dir;
  off_t records_written; // the counter when the name was queued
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

}  // namespace

void flush_deferred_unlinks(bool force) {
  struct deferred_unlink *prev = nullptr;
  for (struct deferred_unlink *p = dunlink_head; p;) {
    struct deferred_unlink *next = p->next;
    bool done = true;
    if (!force && !due_p(p)) {
      done = false;
    } else if (p->is_dir) {
      if (safer_rmdir(p->file_name) != 0) {
        switch (errno) {
          case ENOENT:
            break;
          case ENOTEMPTY:
          case EEXIST:
            // Its entries may still be queued.
            if (!force) {
              done = false;
              break;
            }
            rmdir_error(p->file_name);
            break;
          default:
            rmdir_error(p->file_name);
            break;
        }
      }
    } else if (unlink(p->file_name) != 0 && errno != ENOENT) {
      unlink_error(p->file_name);
    }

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

void queue_deferred_unlink(const char *name, bool is_dir) {
  if (dunlink_head && early_removal_allowed() && due_p(dunlink_head))
    flush_deferred_unlinks(false);
  struct deferred_unlink *p = dunlink_alloc();
  p->next = nullptr;
  p->file_name = removal_name(name);
  p->is_dir = is_dir;
  p->records_written = records_written;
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
