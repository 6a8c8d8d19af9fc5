// Writing a whole buffer or saying why not.
#pragma once

#include <cstddef>

// Writes all count bytes of buf to fd.  Returns the number written, which
// is less than count only on error, with errno set (ENOSPC when a write
// wrote nothing).  A count of 0 writes nothing and returns 0.
size_t full_write(int fd, const void *buf, size_t count);
