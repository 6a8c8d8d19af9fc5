// Parsing of unsigned 64-bit numbers with optional size suffixes and an
// exact account of what went wrong.
#pragma once

#include <cstdint>

// Results of xstrtoumax; the values combine as bits.
enum strtol_error {
  // The number was read completely.
  LONGINT_OK = 0,
  // The value (before or after scaling) exceeded UINTMAX_MAX; the result
  // is UINTMAX_MAX.
  LONGINT_OVERFLOW = 1,
  // Text that is not an allowed suffix follows the number; the number read
  // so far is still stored.
  LONGINT_INVALID_SUFFIX_CHAR = 2,
  LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW =
      LONGINT_INVALID_SUFFIX_CHAR | LONGINT_OVERFLOW,
  // No number, a minus sign, or another conversion error; nothing stored.
  LONGINT_INVALID = 4
};
typedef enum strtol_error strtol_error;

// Reads an unsigned number from S in STRTOL_BASE (0 to 36) into *VAL.
// With VALID_SUFFIXES null, any text may follow the number; otherwise one
// suffix letter of VALID_SUFFIXES may follow and scales the value (b 512,
// B 1024, c 1, w 2, k/K, m/M, g/G, t/T, P, E, Z, Y powers of 1024; when
// VALID_SUFFIXES holds '0', a following "iB" keeps 1024 and "B" or "D"
// makes the powers of 1000).  A bare suffix means one of its unit.  *PTR,
// when PTR is not null, gets the position after what was read.  A leading
// minus sign is LONGINT_INVALID.  Never prints.
strtol_error xstrtoumax(const char *s, char **ptr, int strtol_base,
                        uintmax_t *val, const char *valid_suffixes);
