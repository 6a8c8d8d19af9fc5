// Setting a file's access and modification times with nanoseconds.
#include "zub/utimens.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "zub/gettime.h"

int validate_timespec(struct timespec timespec[2]) {
  for (int i = 0; i < 2; i++) {
    long ns = timespec[i].tv_nsec;
    if (ns != UTIME_NOW && ns != UTIME_OMIT && (ns < 0 || ns > 999999999)) {
      errno = EINVAL;
      return -1;
    }
  }
  int result = 0;
  int omit_count = 0;
  for (int i = 0; i < 2; i++) {
    if (timespec[i].tv_nsec == UTIME_NOW || timespec[i].tv_nsec == UTIME_OMIT) {
      timespec[i].tv_sec = 0;
      result = 1;
      if (timespec[i].tv_nsec == UTIME_OMIT)
        omit_count++;
    }
  }
  return result + (omit_count == 1);
}

bool update_timespec(struct stat const *st, struct timespec **ts) {
  struct timespec *pair = *ts;
  if (pair[0].tv_nsec == UTIME_OMIT && pair[1].tv_nsec == UTIME_OMIT)
    return true;
  if (pair[0].tv_nsec == UTIME_NOW && pair[1].tv_nsec == UTIME_NOW) {
    *ts = nullptr;
    return false;
  }
  for (int i = 0; i < 2; i++) {
    if (pair[i].tv_nsec == UTIME_OMIT)
      pair[i] = i == 0 ? get_stat_atime(st) : get_stat_mtime(st);
    else if (pair[i].tv_nsec == UTIME_NOW)
      gettime(&pair[i]);
  }
  return false;
}

namespace {

// Copies TIMESPEC into ADJUSTED and checks it, pointing *TS at ADJUSTED (at
// null when TIMESPEC is null: both times now), as the kernel calls take
// them.  -1 with errno set when a time is invalid.
int checked_times(struct timespec const timespec[2], struct timespec adjusted[2],
                  struct timespec **ts) {
  *ts = nullptr;
  if (!timespec)
    return 0;
  adjusted[0] = timespec[0];
  adjusted[1] = timespec[1];
  if (validate_timespec(adjusted) < 0)
    return -1;
  *ts = adjusted;
  return 0;
}

}  // namespace

// The kernel calls take nanoseconds and the UTIME_NOW/UTIME_OMIT markers
// themselves, so the pair only needs checking before anything is changed.
int fdutimens(char const *file, int fd, struct timespec const timespec[2]) {
  struct timespec adjusted[2];
  struct timespec *ts;
  if (checked_times(timespec, adjusted, &ts) < 0)
    return -1;

  if (fd < 0) {
    if (!file) {
      errno = EBADF;
      return -1;
    }
    return utimensat(AT_FDCWD, file, ts, 0);
  }
  // The descriptor form sets the times of the very file that was written,
  // even when its name has been replaced meanwhile.
  return futimens(fd, ts);
}

int utimens(char const *file, struct timespec const timespec[2]) {
  return fdutimens(file, -1, timespec);
}

int gl_futimens(int fd, char const *file, struct timespec const timespec[2]) {
  return fdutimens(file, fd, timespec);
}

int lutimens(char const *file, struct timespec const timespec[2]) {
  struct timespec adjusted[2];
  struct timespec *ts;
  if (checked_times(timespec, adjusted, &ts) < 0)
    return -1;
  return utimensat(AT_FDCWD, file, ts, AT_SYMLINK_NOFOLLOW);
}
