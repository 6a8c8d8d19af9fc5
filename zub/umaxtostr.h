// Decimal text of unsigned 64-bit integers, without any formatting routine.
#pragma once

#include <cstdint>

// Bytes a buffer needs for the decimal text of any 64-bit integer: 20
// characters (20 digits, or a minus sign and 19 digits) and a NUL.
enum { INT_BUFSIZE_BOUND_64 = 21 };

// Writes the decimal text of I so that it ends with a NUL at BUF[20];
// returns a pointer into BUF (at least 21 bytes) to its first digit.
char *umaxtostr(uintmax_t i, char *buf);
