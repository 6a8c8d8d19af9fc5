// Writes that survive interrupted system calls and oversized requests.
#include "zub/safe-write.h"

#include <unistd.h>

#include "zub/safe-read.h"

size_t safe_write(int fd, const void *buf, size_t count) {
  return safe_transfer(write, fd, buf, count);
}
