// Parsing of unsigned 64-bit numbers with optional size suffixes.
#include "zub/xstrtoumax.h"

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace {

strtol_error bkm_scale(uintmax_t *x, int scale_factor) {
  if (UINTMAX_MAX / scale_factor < *x) {
    *x = UINTMAX_MAX;
    return LONGINT_OVERFLOW;
  }
  *x *= scale_factor;
  return LONGINT_OK;
}

// Saturates: once *x is UINTMAX_MAX it stays there.
strtol_error bkm_scale_by_power(uintmax_t *x, int base, int power) {
  int err = LONGINT_OK;
  while (power--) err |= bkm_scale(x, base);
  return static_cast<strtol_error>(err);
}

}  // namespace

strtol_error xstrtoumax(const char *s, char **ptr, int strtol_base,
                        uintmax_t *val, const char *valid_suffixes) {
  assert(0 <= strtol_base && strtol_base <= 36);
  char *t_ptr;
  char **p = ptr ? ptr : &t_ptr;

  // strtoumax would quietly negate a minus sign; an unsigned result never
  // accepts one.
  const char *q = s;
  while (isspace(static_cast<unsigned char>(*q))) q++;
  if (*q == '-') return LONGINT_INVALID;

  errno = 0;
  uintmax_t tmp = strtoumax(s, p, strtol_base);
  int err = LONGINT_OK;

  if (*p == s) {
    // A bare suffix stands for one of its unit.
    if (valid_suffixes && **p && strchr(valid_suffixes, **p))
      tmp = 1;
    else
      return LONGINT_INVALID;
  } else if (errno != 0) {
    if (errno != ERANGE) return LONGINT_INVALID;
    err = LONGINT_OVERFLOW;
  }

  if (!valid_suffixes || **p == '\0') {
    *val = tmp;
    return static_cast<strtol_error>(err);
  }

  if (!strchr(valid_suffixes, **p)) {
    *val = tmp;
    return static_cast<strtol_error>(err | LONGINT_INVALID_SUFFIX_CHAR);
  }

  int base = 1024;
  int suffixes = 1;
  // A '0' among the valid suffixes allows "iB" (powers of 1024) or "B"/"D"
  // (powers of 1000) after the letter.
  if (strchr(valid_suffixes, '0')) {
    switch ((*p)[1]) {
      case 'i':
        if ((*p)[2] == 'B') suffixes += 2;
        break;
      case 'B':
      case 'D':
        base = 1000;
        suffixes++;
        break;
    }
  }

  int overflow;
  switch (**p) {
    case 'b': overflow = bkm_scale(&tmp, 512); break;
    case 'B': overflow = bkm_scale(&tmp, 1024); break;
    case 'c': overflow = LONGINT_OK; break;
    case 'w': overflow = bkm_scale(&tmp, 2); break;
    case 'k': case 'K': overflow = bkm_scale_by_power(&tmp, base, 1); break;
    case 'm': case 'M': overflow = bkm_scale_by_power(&tmp, base, 2); break;
    case 'g': case 'G': overflow = bkm_scale_by_power(&tmp, base, 3); break;
    case 't': case 'T': overflow = bkm_scale_by_power(&tmp, base, 4); break;
    case 'P': overflow = bkm_scale_by_power(&tmp, base, 5); break;
    case 'E': overflow = bkm_scale_by_power(&tmp, base, 6); break;
    case 'Z': overflow = bkm_scale_by_power(&tmp, base, 7); break;
    case 'Y': overflow = bkm_scale_by_power(&tmp, base, 8); break;
    default:
      *val = tmp;
      return static_cast<strtol_error>(err | LONGINT_INVALID_SUFFIX_CHAR);
  }
  err |= overflow;
  *p += suffixes;
  if (**p) err |= LONGINT_INVALID_SUFFIX_CHAR;

  *val = tmp;
  return static_cast<strtol_error>(err);
}
