// New heap strings built from a printf-style format.
#pragma once

#include "zub/xvasprintf.h"

// xvasprintf on the variable arguments.  The caller frees the result.
char *xasprintf(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
