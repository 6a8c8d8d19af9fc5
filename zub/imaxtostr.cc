// Decimal text of signed 64-bit integers.
#include "zub/imaxtostr.h"

char *imaxtostr(intmax_t i, char *buf) {
  if (i >= 0) return umaxtostr(static_cast<uintmax_t>(i), buf);
  // Work on the negative value itself: the most negative value has no
  // positive counterpart.  The truncating remainder is 0 or negative.
  char *p = buf + INT_BUFSIZE_BOUND_64 - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' - i % 10);
    i /= 10;
  } while (i != 0);
  *--p = '-';
  return p;
}
