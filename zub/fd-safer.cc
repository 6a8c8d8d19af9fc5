// Moving a descriptor away from the standard ones.
#include "zub/fd-safer.h"

#include <unistd.h>
#include <cerrno>

#include "zub/dup-safer.h"

int fd_safer(int fd) {
  if (0 <= fd && fd <= 2) {
    int f = dup_safer(fd);
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    fd = f;
  }
  return fd;
}
