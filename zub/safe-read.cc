#include "zub/safe-read.h"

#include <unistd.h>
#include <cerrno>

// Some kernels refuse requests above the largest int with EINVAL; this is
// that bound rounded down to a multiple of 8192.
enum { SYS_BUFSIZE_MAX = 0x7FFFE000 };

size_t safe_read(int fd, void *buf, size_t count) {
  for (;;) {
    ssize_t result = read(fd, buf, count);
    if (result >= 0)
      return result;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && count > SYS_BUFSIZE_MAX)
      count = SYS_BUFSIZE_MAX;
    else
      return SAFE_READ_ERROR;
  }
}
