// Setting a file's access and modification times with nanoseconds.
//
// A time pair is {access time, modification time}; a null pair means the
// current time for both.  A nanosecond field may hold UTIME_NOW (the current
// time) or UTIME_OMIT (leave that time unchanged).
#pragma once

#include <sys/stat.h>
#include <ctime>

// Sets the times of file.  0, or -1 with errno.
int utimens(char const *file, struct timespec const timespec[2]);

// Sets the times of the file open on fd (or, when fd is negative, of file).
// 0, or -1 with errno.
int gl_futimens(int fd, char const *file, struct timespec const timespec[2]);

// Sets the times of the file open on fd when fd >= 0, else of file (which
// may then not be null).  0, or -1 with errno (EINVAL for a nanosecond field
// out of range, before anything is changed; EBADF for a negative fd without
// a name).
int fdutimens(char const *file, int fd, struct timespec const timespec[2]);

// Sets the times of a symbolic link itself (or of file when it is not a
// link).  0, or -1 with errno.
int lutimens(char const *file, struct timespec const timespec[2]);

// Checks a pair and neutralises its UTIME_NOW/UTIME_OMIT fields (seconds set
// to 0).  -1 with errno EINVAL when a nanosecond field is out of range;
// otherwise 0 when no field is a marker, 1 when some are, 2 when exactly one
// of the two is UTIME_OMIT.
int validate_timespec(struct timespec timespec[2]);

// Resolves the markers of *ts against the file status st: true when both
// are UTIME_OMIT (nothing to do); both UTIME_NOW make *ts null; otherwise
// each UTIME_OMIT takes the time from st and each UTIME_NOW the clock.
bool update_timespec(struct stat const *st, struct timespec **ts);
