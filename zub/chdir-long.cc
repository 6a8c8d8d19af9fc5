// Changing the working directory, also to a name longer than the path limit.
#include "zub/chdir-long.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace {

// The directory reached so far, opened step by step.
struct cd_buf {
  int fd = AT_FDCWD;

  ~cd_buf() {
    if (fd != AT_FDCWD) {
      int saved_errno = errno;
      close(fd);
      errno = saved_errno;
    }
  }

  // Moves one step down to dir, relative to the directory reached so far.
  bool advance(char const *dir) {
    int new_fd = openat(fd, dir, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (new_fd < 0)
      return false;
    if (fd != AT_FDCWD)
      close(fd);
    fd = new_fd;
    return true;
  }

  // advance to the part of the name *dir that ends at the slash *slash
  // (cut there for the call and restored), then moves *dir past the
  // slashes.  No slash (null) fails with ENAMETOOLONG: the part is too long.
  bool advance_through(char **dir, char *slash) {
    if (!slash) {
      errno = ENAMETOOLONG;
      return false;
    }
    *slash = '\0';
    bool ok = advance(*dir);
    *slash = '/';
    *dir = slash + strspn(slash, "/");
    return ok;
  }
};

}  // namespace

int chdir_long(char *dir) {
  int e = chdir(dir);
  if (e == 0 || errno != ENAMETOOLONG)
    return e;

  size_t len = strlen(dir);
  char *dir_end = dir + len;
  cd_buf cdb;

  size_t n_leading_slash = strspn(dir, "/");
  if (n_leading_slash == 2) {
    // "//host/..." may name something other than "/host/...": keep the
    // first component with its two slashes.
    char *slash = len > 3 ? static_cast<char *>(memchr(dir + 3, '/', dir_end - (dir + 3))) : nullptr;
    if (!cdb.advance_through(&dir, slash))
      return -1;
  } else if (n_leading_slash) {
    if (!cdb.advance("/"))
      return -1;
    dir += n_leading_slash;
  }

  while (PATH_MAX <= dir_end - dir) {
    char *slash = static_cast<char *>(memrchr(dir, '/', PATH_MAX));
    if (!cdb.advance_through(&dir, slash))
      return -1;
  }

  if (dir < dir_end && !cdb.advance(dir))
    return -1;
  if (fchdir(cdb.fd) != 0)
    return -1;
  return 0;
}
