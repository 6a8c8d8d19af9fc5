// Character-set conversion of pax string values: none is offered.
#include "src/utf8.h"

bool utf8_convert(bool, const char *, char **) { return false; }

bool string_ascii_p(const char *p) {
  for (; *p; p++)
    if (static_cast<unsigned char>(*p) & 0x80) return false;
  return true;
}
