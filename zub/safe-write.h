// Writes that survive interrupted system calls and oversized requests.
#pragma once

#include <cstddef>

// The result that means an error.
#define SAFE_WRITE_ERROR ((size_t) -1)

// Writes up to count bytes of buf to fd, retrying after EINTR and with a
// smaller request after EINVAL on a huge one.  Returns the bytes written or
// SAFE_WRITE_ERROR with errno set.  Short writes are normal.
size_t safe_write(int fd, const void *buf, size_t count);
