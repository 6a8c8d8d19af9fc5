// Decimal text of unsigned 64-bit integers.
#include "zub/umaxtostr.h"

char *umaxtostr(uintmax_t i, char *buf) {
  char *p = buf + INT_BUFSIZE_BOUND_64 - 1;
  *p = '\0';
  do {
    *--p = static_cast<char>('0' + i % 10);
    i /= 10;
  } while (i != 0);
  return p;
}
