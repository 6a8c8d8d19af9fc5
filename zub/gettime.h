// Time values with nanoseconds: the clock, comparisons and the times of a
// file's status.
#pragma once

#include <sys/stat.h>
#include <ctime>

// Stores the current time (CLOCK_REALTIME) in *ts.
void gettime(struct timespec *ts);

// -1, 0 or 1 as a is earlier than, equal to or later than b.
int timespec_cmp(struct timespec a, struct timespec b);

// The access, modification and change times of *st, nanoseconds included.
struct timespec get_stat_atime(struct stat const *st);
struct timespec get_stat_mtime(struct stat const *st);
struct timespec get_stat_ctime(struct stat const *st);

// The nanosecond parts of those times only.
long get_stat_atime_ns(struct stat const *st);
long get_stat_mtime_ns(struct stat const *st);
long get_stat_ctime_ns(struct stat const *st);

// {-1, -1} and 0: this platform records no birth time.
struct timespec get_stat_birthtime(struct stat const *st);
long get_stat_birthtime_ns(struct stat const *st);
