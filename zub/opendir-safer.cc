// Opening a directory stream whose descriptor is never 0, 1 or 2.
#include "zub/opendir-safer.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

DIR *opendir_safer(const char *name) {
  // Opening the descriptor ourselves makes it close-on-exec, so child
  // processes (compressors, scripts) never inherit directory streams.
  int fd = open(name, O_RDONLY | O_DIRECTORY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return nullptr;
  if (fd <= 2) {
    int f = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    int saved_errno = errno;
    close(fd);
    if (f < 0) {
      errno = saved_errno;
      return nullptr;
    }
    fd = f;
  }
  DIR *dp = fdopendir(fd);
  if (!dp) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
  }
  return dp;
}
