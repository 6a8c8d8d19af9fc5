// Reads that survive interrupted system calls and oversized requests.
#pragma once

#include <cstddef>

// The result that means an error.
#define SAFE_READ_ERROR ((size_t) -1)

// Reads up to count bytes from fd into buf, retrying after EINTR and with a
// smaller request after EINVAL on a huge one.  Returns the bytes read (0 at
// end of file) or SAFE_READ_ERROR with errno set.  Short reads are normal.
size_t safe_read(int fd, void *buf, size_t count);
