// Duplicating a descriptor away from the standard ones.
#include "zub/dup-safer.h"

#include <fcntl.h>

int dup_safer(int fd) {
  return fcntl(fd, F_DUPFD, 3);
}
