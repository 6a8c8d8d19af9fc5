// New heap strings from a printf-style format or by joining strings.
#include "zub/xvasprintf.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zub/xmalloc.h"

char *xstrcat(size_t count, va_list args) {
  va_list lengths;
  va_copy(lengths, args);
  size_t total = 0;
  for (size_t i = 0; i < count; i++)
    total = xsum(total, strlen(va_arg(lengths, const char *)));
  va_end(lengths);
  // The formatter refuses results longer than INT_MAX; so do we.
  if (total == SIZE_MAX || total > INT_MAX) {
    errno = EOVERFLOW;
    return nullptr;
  }
  char *result = xcharalloc(total + 1);
  char *p = result;
  for (size_t i = 0; i < count; i++) {
    const char *s = va_arg(args, const char *);
    size_t len = strlen(s);
    memcpy(p, s, len);
    p += len;
  }
  *p = '\0';
  return result;
}

char *xvasprintf(const char *format, va_list args) {
  // A format of nothing but "%s" conversions is a plain join.
  size_t count = 0;
  const char *f = format;
  while (f[0] == '%' && f[1] == 's') {
    count++;
    f += 2;
  }
  if (*f == '\0') return xstrcat(count, args);

  char *result;
  if (vasprintf(&result, format, args) < 0) {
    if (errno == ENOMEM) xalloc_die();
    return nullptr;
  }
  return result;
}
