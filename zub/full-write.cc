// Writing a whole buffer or saying why not.
#include "zub/full-write.h"

#include <cerrno>

#include "zub/safe-write.h"

size_t full_write(int fd, const void *buf, size_t count) {
  size_t total = 0;
  const char *ptr = static_cast<const char *>(buf);
  while (count > 0) {
    size_t n = safe_write(fd, ptr, count);
    if (n == SAFE_WRITE_ERROR)
      break;
    if (n == 0) {
      // A write that makes no progress would loop for ever.
      errno = ENOSPC;
      break;
    }
    total += n;
    ptr += n;
    count -= n;
  }
  return total;
}
