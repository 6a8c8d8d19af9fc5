// Reading whole directories into memory.
#include "zub/savedir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zub/opendir-safer.h"
#include "zub/xmalloc.h"

namespace {

// A listing being built: the names so far, each followed by a NUL.
class listing {
 public:
  listing() : space_(static_cast<char *>(xmalloc(allocated_))) {}
  ~listing() { free(space_); }
  listing(const listing &) = delete;
  listing &operator=(const listing &) = delete;

  // Adds the entry NAME, unless it is "." or "..".
  void add(char const *name) {
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
      return;
    size_t entry_size = strlen(name) + 1;
    if (used_ + entry_size < used_)
      xalloc_die();
    if (allocated_ <= used_ + entry_size) {
      do {
        if (2 * allocated_ < allocated_)
          xalloc_die();
        allocated_ *= 2;
      } while (allocated_ <= used_ + entry_size);
      space_ = static_cast<char *>(xrealloc(space_, allocated_));
    }
    memcpy(space_ + used_, name, entry_size);
    used_ += entry_size;
  }
  // The listing, ended by its empty name, now the caller's.
  char *finish() {
    space_[used_] = '\0';
    char *done = space_;
    space_ = nullptr;
    return done;
  }

 private:
  size_t allocated_ = 512;
  size_t used_ = 0;
  char *space_;
};

}  // namespace

char *savedirstream(DIR *dirp) {
  if (!dirp)
    return nullptr;

  listing names;
  int saved_errno;
  for (;;) {
    // errno tells the end of the directory (unchanged) from an error.
    errno = 0;
    struct dirent const *dp = readdir(dirp);
    if (!dp) {
      saved_errno = errno;
      break;
    }
    names.add(dp->d_name);
  }

  if (closedir(dirp) != 0)
    saved_errno = errno;
  if (saved_errno != 0) {
    errno = saved_errno;
    return nullptr;
  }
  return names.finish();
}

char *savedir_at(int fd) {
  // The entries are read through FD itself, from its start: a walk near
  // the descriptor limit has none to spare for a stream of its own.
  if (lseek(fd, 0, SEEK_SET) < 0)
    return nullptr;
  listing names;
  alignas(struct dirent64) char buffer[32768];
  for (;;) {
    ssize_t n = getdents64(fd, buffer, sizeof buffer);
    if (n < 0)
      return nullptr;
    if (n == 0)
      break;
    for (ssize_t at = 0; at < n;) {
      struct dirent64 const *entry = reinterpret_cast<struct dirent64 const *>(buffer + at);
      names.add(entry->d_name);
      at += entry->d_reclen;
    }
  }
  return names.finish();
}

char *savedir(char const *dir) {
  return savedirstream(opendir_safer(dir));
}

char *fdsavedir(int fd) {
  return savedirstream(fdopendir(fd));
}
