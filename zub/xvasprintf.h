// New heap strings built from a printf-style format or by joining strings.
#pragma once

#include <cstdarg>
#include <cstddef>

// A new heap string holding FORMAT applied to ARGS; a format made only of
// "%s" conversions is joined directly.  Dies through xalloc_die when memory
// runs out; null (errno as the formatter left it, or EOVERFLOW) on any other
// failure.  The caller frees the result.
char *xvasprintf(const char *format, va_list args)
    __attribute__((format(printf, 1, 0)));

// A new heap string holding the COUNT strings of ARGS joined with nothing
// between them; null with errno EOVERFLOW when the total exceeds INT_MAX.
char *xstrcat(size_t count, va_list args);
