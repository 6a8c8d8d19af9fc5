// Reading a symbolic link of unknown length.
#include "zub/areadlink-with-size.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

// A reported length above the link limit is not trusted.
enum { SYMLINK_MAX = 1024 };
enum { SSIZE_LIMIT = 0x7FFFFFFF };

char *areadlink_with_size(char const *file, size_t size) {
  return areadlinkat_with_size(AT_FDCWD, file, size);
}

char *areadlinkat_with_size(int dirfd, char const *file, size_t size) {
  size_t buf_size = size < SYMLINK_MAX + 1 ? size + 1 : SYMLINK_MAX + 1;
  for (;;) {
    char *buffer = static_cast<char *>(malloc(buf_size));
    if (!buffer)
      return nullptr;
    ssize_t r = readlinkat(dirfd, file, buffer, buf_size);
    if (r < 0 && errno != ERANGE) {
      int saved_errno = errno;
      free(buffer);
      errno = saved_errno;
      return nullptr;
    }
    if (r >= 0 && size_t(r) < buf_size) {
      buffer[r] = '\0';
      return buffer;
    }
    // The link filled the buffer: it may have been cut, so try larger.
    free(buffer);
    if (buf_size <= SSIZE_LIMIT / 2) {
      buf_size *= 2;
    } else if (buf_size < SSIZE_LIMIT) {
      buf_size = SSIZE_LIMIT;
    } else {
      errno = ENOMEM;
      return nullptr;
    }
  }
}
