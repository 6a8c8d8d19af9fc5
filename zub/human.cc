// Human-readable text of block counts, and the block-size specification.
#include "zub/human.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zub/argmatch.h"

namespace {

// Letters of the powers of the base, by exponent.
const char power_letter[] = {0, 'K', 'M', 'G', 'T', 'P', 'E', 'Z', 'Y'};
constexpr int kExponentMax = 8;

// The longest unit: a space, the letter, 'i' and 'B'.
constexpr int kSuffixLengthMax = 4;

// VALUE made whole by INEXACT_STYLE; values beyond the 64-bit range and
// round-to-nearest are left to the formatter, which rounds to nearest.
long double adjust_value(int inexact_style, long double value) {
  if (inexact_style != hr_round_nearest && value < UINTMAX_MAX) {
    uintmax_t u = static_cast<uintmax_t>(value);
    value = u + (inexact_style == hr_round_up && u != value);
  }
  return value;
}

// Inserts THOUSANDS_SEP into the NUMBERLEN digits at NUMBER by GROUPING,
// extending leftwards; returns the new first character.
char *group_number(char *number, size_t numberlen, char const *grouping,
                   char const *thousands_sep) {
  // Twice the digits of a 64-bit value, plus one.
  char buf[41];
  if (numberlen > sizeof buf) return number;
  size_t thousands_seplen = strlen(thousands_sep);
  size_t grouplen = SIZE_MAX;
  memcpy(buf, number, numberlen);
  char *d = number + numberlen;

  for (;;) {
    unsigned char g = *grouping;
    // The last group length repeats once the grouping string ends.
    if (g) {
      grouplen = g < CHAR_MAX ? g : numberlen;
      grouping++;
    }
    if (numberlen < grouplen) grouplen = numberlen;
    d -= grouplen;
    numberlen -= grouplen;
    memcpy(d, buf + numberlen, grouplen);
    if (numberlen == 0) return d;
    d -= thousands_seplen;
    memcpy(d, thousands_sep, thousands_seplen);
  }
}

char *put_point(char *p, char const *decimal_point, size_t decimal_pointlen,
                char digit) {
  *--p = digit;
  p -= decimal_pointlen;
  memcpy(p, decimal_point, decimal_pointlen);
  return p;
}

}  // namespace

char *human_readable(uintmax_t n, char *buf, int opts,
                     uintmax_t from_block_size, uintmax_t to_block_size) {
  int inexact_style = opts & (hr_round_nearest | hr_round_down);
  unsigned int base = opts & hr_base_1024 ? 1024 : 1000;
  int exponent = -1;

  char const *decimal_point = ".";
  size_t decimal_pointlen = 1;
  char const *grouping = "";
  char const *thousands_sep = "";
  struct lconv const *l = localeconv();
  size_t pointlen = strlen(l->decimal_point);
  if (0 < pointlen && pointlen <= MB_LEN_MAX) {
    decimal_point = l->decimal_point;
    decimal_pointlen = pointlen;
  }
  grouping = l->grouping;
  if (strlen(l->thousands_sep) <= MB_LEN_MAX) thousands_sep = l->thousands_sep;

  // The number is built leftwards from here and the unit written
  // rightwards, so that the longest text and its NUL fill the buffer.
  char *psuffix = buf + LONGEST_HUMAN_READABLE - kSuffixLengthMax;
  char *p;
  char *integerlim;
  uintmax_t amount;
  int tenths;
  // What lies beyond amount.tenths: 0 nothing, 1 less than half a tenth,
  // 2 exactly half, 3 more than half.
  int rounding;

  if (to_block_size <= from_block_size) {
    if (from_block_size % to_block_size == 0) {
      uintmax_t multiplier = from_block_size / to_block_size;
      amount = n * multiplier;
      if (amount / multiplier == n) {
        tenths = 0;
        rounding = 0;
        goto use_integer_arithmetic;
      }
    }
  } else if (from_block_size != 0 && to_block_size % from_block_size == 0 &&
             to_block_size / from_block_size <= UINTMAX_MAX / 10) {
    // A divisor above UINTMAX_MAX / 10 would overflow the tenths; such
    // sizes take the floating path.
    uintmax_t divisor = to_block_size / from_block_size;
    uintmax_t r10 = (n % divisor) * 10;
    uintmax_t r2 = (r10 % divisor) * 2;
    amount = n / divisor;
    tenths = static_cast<int>(r10 / divisor);
    rounding = r2 < divisor ? 0 < r2 : 2 + (divisor < r2);
    goto use_integer_arithmetic;
  }

  {
    // Beyond the exact cases: long double arithmetic, formatted by the C
    // library (which rounds to nearest after adjust_value).
    long double dto_block_size = to_block_size;
    long double damt = n * (from_block_size / dto_block_size);
    size_t buflen;
    size_t nonintegral;

    if (!(opts & hr_autoscale)) {
      sprintf(buf, "%.0Lf", adjust_value(inexact_style, damt));
      buflen = strlen(buf);
      nonintegral = 0;
    } else {
      long double e = 1;
      exponent = 0;
      do {
        e *= base;
        exponent++;
      } while (e * base <= damt && exponent < kExponentMax);
      damt /= e;

      sprintf(buf, "%.1Lf", adjust_value(inexact_style, damt * 10) / 10);
      buflen = strlen(buf);
      nonintegral = decimal_pointlen + 1;
      if (1 + nonintegral + (base == 1000) < buflen ||
          ((opts & hr_drop_point_zero) && buf[buflen - 1] == '0')) {
        sprintf(buf, "%.0Lf", adjust_value(inexact_style, damt));
        buflen = strlen(buf);
        nonintegral = 0;
      }
    }

    p = psuffix - buflen;
    memmove(p, buf, buflen);
    integerlim = p + buflen - nonintegral;
  }
  goto do_grouping;

use_integer_arithmetic:
  p = psuffix;
  if (opts & hr_autoscale) {
    exponent = 0;
    if (base <= amount) {
      do {
        unsigned int r10 = static_cast<unsigned int>(amount % base) * 10 + tenths;
        unsigned int r2 = (r10 % base) * 2 + (rounding >> 1);
        amount /= base;
        tenths = static_cast<int>(r10 / base);
        rounding = r2 < base ? (r2 + rounding) != 0
                             : 2 + (base < r2 + rounding);
        exponent++;
      } while (base <= amount && exponent < kExponentMax);

      if (amount < 10) {
        if (inexact_style == hr_round_nearest
                ? 2 < rounding + (tenths & 1)
                : inexact_style == hr_round_up && 0 < rounding) {
          tenths++;
          rounding = 0;
          if (tenths == 10) {
            amount++;
            tenths = 0;
          }
        }
        if (amount < 10 && (tenths || !(opts & hr_drop_point_zero))) {
          p = put_point(p, decimal_point, decimal_pointlen,
                        static_cast<char>('0' + tenths));
          tenths = rounding = 0;
        }
      }
    }
  }

  if (inexact_style == hr_round_nearest
          ? 5 < tenths + (0 < rounding + (amount & 1))
          : inexact_style == hr_round_up && 0 < tenths + rounding) {
    amount++;
    // 1023.9 rounded up is 1024: carry into the next power.
    if ((opts & hr_autoscale) && amount == base && exponent < kExponentMax) {
      exponent++;
      if (!(opts & hr_drop_point_zero))
        p = put_point(p, decimal_point, decimal_pointlen, '0');
      amount = 1;
    }
  }

  integerlim = p;
  do {
    *--p = static_cast<char>('0' + amount % 10);
  } while ((amount /= 10) != 0);

do_grouping:
  if (opts & hr_group_digits)
    p = group_number(p, integerlim - p, grouping, thousands_sep);

  if (opts & hr_si_prefix) {
    if (exponent < 0) {
      // The smallest power of the base that is at least to_block_size.
      exponent = 0;
      for (uintmax_t power = 1; power < to_block_size; power *= base) {
        if (++exponent == kExponentMax) break;
        if (power > UINTMAX_MAX / base) break;
      }
    }
    if ((exponent | (opts & hr_byte_suffix)) && (opts & hr_space_before_unit))
      *psuffix++ = ' ';
    if (exponent)
      *psuffix++ = !(opts & hr_base_1024) && exponent == 1
                       ? 'k'
                       : power_letter[exponent];
    if (opts & hr_byte_suffix) {
      if ((opts & hr_base_1024) && exponent) *psuffix++ = 'i';
      *psuffix++ = 'B';
    }
  }
  *psuffix = '\0';
  return p;
}

namespace {

char const *const block_size_args[] = {"human-readable", "si", nullptr};
int const block_size_opts[] = {hr_autoscale + hr_si_prefix + hr_base_1024,
                               hr_autoscale + hr_si_prefix};

uintmax_t default_block_size(void) {
  return getenv("POSIXLY_CORRECT") ? 512 : 1024;
}

strtol_error humblock(char const *spec, uintmax_t *block_size, int *options) {
  int opts = 0;
  if (!spec && !(spec = getenv("BLOCK_SIZE")) && !(spec = getenv("BLOCKSIZE"))) {
    *block_size = default_block_size();
  } else {
    if (*spec == '\'') {
      opts |= hr_group_digits;
      spec++;
    }
    ptrdiff_t i = ARGMATCH(spec, block_size_args, block_size_opts);
    if (0 <= i) {
      opts |= block_size_opts[i];
      *block_size = 1;
    } else {
      char *ptr;
      *block_size = default_block_size();
      strtol_error e =
          xstrtoumax(spec, &ptr, 0, block_size, "eEgGkKmMpPtTyYzZ0");
      if (e != LONGINT_OK) {
        *options = 0;
        return e;
      }
      // A bare unit (KiB, MB...) also asks for that unit in the output.
      char const *digit = spec;
      while (digit < ptr && !('0' <= *digit && *digit <= '9')) digit++;
      if (digit == ptr) {
        opts |= hr_si_prefix;
        if (ptr[-1] == 'B') opts |= hr_byte_suffix;
        if (ptr[-1] != 'B' || (ptr - spec >= 2 && ptr[-2] == 'i'))
          opts |= hr_base_1024;
      }
    }
  }
  *options = opts;
  return LONGINT_OK;
}

}  // namespace

strtol_error human_options(char const *spec, int *opts,
                           uintmax_t *block_size) {
  strtol_error e = humblock(spec, block_size, opts);
  if (*block_size == 0) {
    *block_size = default_block_size();
    e = LONGINT_INVALID;
  }
  return e;
}
