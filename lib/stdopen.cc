// Substitutes for closed standard descriptors 0, 1 and 2.
#include "lib/stdopen.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

bool stdopen(void) {
  bool ok = true;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    if (errno != EBADF) {
      ok = false;
      continue;
    }
    // The substitute is opened against the descriptor's normal direction,
    // so that using it fails instead of touching some unrelated file.
    int new_fd;
    if (fd == STDIN_FILENO) {
      new_fd = open("/dev/full", O_WRONLY);
      if (new_fd >= 0 && new_fd != fd) {
        close(new_fd);
        new_fd = -1;
      }
      if (new_fd < 0) new_fd = open("/dev/null", O_WRONLY);
    } else {
      new_fd = open("/dev/null", O_RDONLY);
    }
    if (new_fd != fd) {
      if (new_fd >= 0) close(new_fd);
      ok = false;
    }
  }
  return ok;
}
