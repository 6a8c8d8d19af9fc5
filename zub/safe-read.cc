// Reads that survive interrupted system calls and oversized requests.
#include "zub/safe-read.h"

#include <unistd.h>

size_t safe_read(int fd, void *buf, size_t count) { return safe_transfer(read, fd, buf, count); }
