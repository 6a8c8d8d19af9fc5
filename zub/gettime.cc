// The clock with nanoseconds, time comparison and the times of a file's status.
#include "zub/gettime.h"

#include <sys/time.h>

// Reads the real-time clock, falling back to gettimeofday when clock_gettime fails, and orders
// such times or picks them out of a file status.
void gettime(struct timespec *ts) {
  if (clock_gettime(CLOCK_REALTIME, ts) == 0)
    return;
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  ts->tv_sec = tv.tv_sec;
  // Microseconds become nanoseconds, so 999999 gives 999999000 and tv_nsec stays below one second.
  ts->tv_nsec = tv.tv_usec * 1000;
}

int timespec_cmp(struct timespec a, struct timespec b) {
  if (a.tv_sec != b.tv_sec)
    return a.tv_sec < b.tv_sec ? -1 : 1;
  // Reached only with equal seconds. The order holds for tv_nsec from 0 to 999999999, as a larger
  // value is not carried into the seconds.
  if (a.tv_nsec != b.tv_nsec)
    return a.tv_nsec < b.tv_nsec ? -1 : 1;
  return 0;
}

struct timespec get_stat_atime(struct stat const *st) { return st->st_atim; }
struct timespec get_stat_mtime(struct stat const *st) { return st->st_mtim; }
struct timespec get_stat_ctime(struct stat const *st) { return st->st_ctim; }

long get_stat_atime_ns(struct stat const *st) { return st->st_atim.tv_nsec; }
long get_stat_mtime_ns(struct stat const *st) { return st->st_mtim.tv_nsec; }
long get_stat_ctime_ns(struct stat const *st) { return st->st_ctim.tv_nsec; }

struct timespec get_stat_birthtime(struct stat const *) {
  struct timespec none = {-1, -1};
  return none;
}

long get_stat_birthtime_ns(struct stat const *) { return 0; }
