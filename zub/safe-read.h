// Reads that survive interrupted system calls and oversized requests.
#pragma once

#include <sys/types.h>
#include <cerrno>
#include <cstddef>

// The result that means an error.
#define SAFE_READ_ERROR ((size_t) -1)

// Reads up to count bytes from fd into buf, retrying after EINTR and with a
// smaller request after EINVAL on a huge one.  Returns the bytes read (0 at
// end of file) or SAFE_READ_ERROR with errno set.  Short reads are normal.
size_t safe_read(int fd, void *buf, size_t count);

// The retry loop of safe_read, shared with safe_write: calls TRANSFER (read
// or write) on FD, BUF and COUNT until it does not fail with EINTR; after
// EINVAL on a request above the largest int, retries with that bound
// rounded down to a multiple of 8192, which some kernels insist on.
// Returns what TRANSFER returned, or (size_t) -1 with errno set.
template <typename Buffer>
size_t safe_transfer(ssize_t (*transfer)(int, Buffer, size_t), int fd, Buffer buf,
                     size_t count) {
  const size_t sys_bufsize_max = 0x7FFFE000;
  for (;;) {
    ssize_t result = transfer(fd, buf, count);
    if (result >= 0)
      return result;
    if (errno == EINTR)
      continue;
    if (errno == EINVAL && count > sys_bufsize_max)
      count = sys_bufsize_max;
    else
      return (size_t) -1;
  }
}
