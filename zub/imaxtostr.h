// Decimal text of signed 64-bit integers, without any formatting routine.
#pragma once

#include <cstdint>

#include "zub/umaxtostr.h"

// Writes the decimal text of I (a leading '-' when negative) so that it
// ends with a NUL at BUF[20]; returns a pointer into BUF (at least 21
// bytes) to its first character.
char *imaxtostr(intmax_t i, char *buf);
