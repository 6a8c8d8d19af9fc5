#include "lib/rtapelib.h"

#include <cerrno>

#include "src/zor.h"
#include "zub/safe-read.h"

const char *wev_dev_name__;

bool wev_remote_name_p(const char *name) {
  wev_dev_name__ = nullptr;
  if (force_local_option) return false;
  for (const char *p = name; *p; p++) {
    if (*p == '/') return false;
    if (*p == ':') {
      wev_dev_name__ = p;
      return p != name;
    }
  }
  return false;
}

// The connection code is still to come: every remote request fails.
int wev_open__(const char *, int, int, const char *) { errno = EOPNOTSUPP; return -1; }
int wev_close__(int) { errno = EOPNOTSUPP; return -1; }
size_t wev_read__(int, void *, size_t) { errno = EOPNOTSUPP; return SAFE_READ_ERROR; }
size_t wev_write__(int, const void *, size_t) { errno = EOPNOTSUPP; return 0; }
off_t wev_lseek__(int, off_t, int) { errno = EOPNOTSUPP; return -1; }
int wev_ioctl__(int, unsigned long, void *) { errno = EOPNOTSUPP; return -1; }
