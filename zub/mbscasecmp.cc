// Case-insensitive comparison of multibyte strings.
#include "zub/mbscasecmp.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "zub/mbchar.h"

namespace {

// Compares two characters ignoring case; an invalid character sorts after
// every valid one, and two invalid ones by their bytes.
int mb_casecmp(const mbchar_t &m1, const mbchar_t &m2) {
  if (m1.wc_valid && m2.wc_valid)
    return static_cast<int>(towlower(m1.wc)) - static_cast<int>(towlower(m2.wc));
  if (m1.wc_valid) return -1;
  if (m2.wc_valid) return 1;
  if (m1.bytes == m2.bytes) return memcmp(m1.ptr, m2.ptr, m1.bytes);
  // The shorter length bounds the comparison. When those bytes are equal the shorter character
  // sorts first, so invalid characters of different lengths never compare equal.
  if (m1.bytes < m2.bytes) return memcmp(m1.ptr, m2.ptr, m1.bytes) > 0 ? 1 : -1;
  return memcmp(m1.ptr, m2.ptr, m2.bytes) >= 0 ? 1 : -1;
}

unsigned char lower_byte(unsigned char c) {
  return isupper(c) ? static_cast<unsigned char>(tolower(c)) : c;
}

}  // namespace

int mbscasecmp(const char *s1, const char *s2) {
  if (s1 == s2) return 0;

  // With one byte per character no conversion is needed. Reading the bytes as unsigned keeps the
  // arguments of isupper and tolower in their valid range.
  if (MB_CUR_MAX == 1) {
    const unsigned char *p1 = reinterpret_cast<const unsigned char *>(s1);
    const unsigned char *p2 = reinterpret_cast<const unsigned char *>(s2);
    unsigned char c1, c2;
    do {
      c1 = lower_byte(*p1++);
      c2 = lower_byte(*p2++);
      if (c1 == '\0') break;
    } while (c1 == c2);
    return c1 - c2;
  }

  struct mbuiter_multi it1, it2;
  mbui_init(it1, s1);
  mbui_init(it2, s2);
  // Unequal characters return from inside the loop, so when it ends at least one string is
  // exhausted. The mbui_avail calls below do not convert a character twice, because next_done
  // stays set until mbui_advance.
  while (mbui_avail(it1) && mbui_avail(it2)) {
    int cmp = mb_casecmp(it1.cur, it2.cur);
    if (cmp != 0) return cmp;
    mbui_advance(it1);
    mbui_advance(it2);
  }
  if (mbui_avail(it1)) return 1;
  if (mbui_avail(it2)) return -1;
  return 0;
}
