// Numeric option arguments are parsed with xstrtoumax and sizes shown with
// human_readable.  The first input byte picks the base, suffix set and
// display options; the rest is the text.  Checks the parser's contract and
// that the size text stays inside its documented buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zub/human.h"
#include "zub/xstrtoumax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  unsigned char pick = data[0];
  std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  static const char *const suffix_sets[] = {nullptr, "", "bkKmMGTPEZY",
                                            "eEgGkKmMpPtTyYzZ0"};
  static const int bases[] = {0, 10, 8, 16};
  const char *suffixes = suffix_sets[pick & 3];
  int base = bases[(pick >> 2) & 3];

  const uintmax_t untouched = 0x5a5a5a5a;
  uintmax_t value = untouched;
  char *end = nullptr;
  strtol_error e = xstrtoumax(text.c_str(), &end, base, &value, suffixes);
  if (e == LONGINT_INVALID) {
    if (value != untouched) abort();
  } else {
    if (end < text.c_str() || end > text.c_str() + text.size()) abort();
    if ((e & LONGINT_OVERFLOW) && value != UINTMAX_MAX) abort();
    if (e == LONGINT_OK && suffixes && *end != '\0') abort();
  }
  if (e & ~7) abort();

  // Show the value with every option combination the byte allows; guard
  // bytes around the buffer must survive.
  char buf[LONGEST_HUMAN_READABLE + 3];
  memset(buf, '#', sizeof buf);
  int opts = (pick >> 4) * 37 % 512;
  uintmax_t from = (pick & 1) ? value | 1 : 1;
  uintmax_t to = (pick & 2) ? 3 : 1;
  char *p = human_readable(value, buf + 1, opts, from, to);
  if (buf[0] != '#' || buf[sizeof buf - 1] != '#') abort();
  if (p < buf + 1 || strlen(p) > LONGEST_HUMAN_READABLE) abort();
  return 0;
}
