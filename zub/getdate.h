// Free-form date parser: texts such as "2010-03-10 14:30", "last friday",
// "3 days ago", "@1268230000" or TZ="Europe/Paris" 2010-03-10 09:00.
#pragma once

#include <ctime>

// Parses the date text p, filling what it leaves out from *now (the current
// time when now is null).  Returns true and stores the time stamp through
// result (tv_nsec 0 to 999999999) when p is a valid date; returns false and
// leaves *result alone otherwise, except when the date was converted but the
// TZ variable could not be restored afterwards: then *result holds the date
// and the result is still false.  Prints nothing; changes TZ only for the
// duration of the call.  Not thread-safe.
bool get_date(struct timespec *result, char const *p, struct timespec const *now);
