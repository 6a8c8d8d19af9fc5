// New heap strings built from a printf-style format.
#include "zub/xasprintf.h"

char *xasprintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *result = xvasprintf(format, args);
  va_end(args);
  return result;
}
