// Names from archives and command lines reach the quoting engine with any
// bytes in them.  The first input byte picks the style, flags and locale;
// the rest is the name.  Checks that measuring, filling and allocating
// agree, and that the escaping styles leave no unprintable byte in the C
// locale.
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zub/quotearg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  unsigned char pick = data[0];
  const char *arg = reinterpret_cast<const char *>(data + 1);
  size_t argsize = size - 1;

  bool utf8 = pick & 0x80;
  setlocale(LC_ALL, utf8 ? "C.UTF-8" : "C");
  quoting_options o = {};
  o.style = static_cast<quoting_style>((pick & 7));
  o.flags = (pick >> 3) & 7;
  if (pick & 0x40) set_char_quoting(&o, ':', 1);

  size_t len = quotearg_buffer(nullptr, 0, arg, argsize, &o);
  std::string exact(len + 1, '\x7f');
  if (quotearg_buffer(&exact[0], len + 1, arg, argsize, &o) != len) abort();
  if (exact[len] != '\0') abort();
  size_t alloc_len = 0;
  char *alloc = quotearg_alloc_mem(arg, argsize, &alloc_len, &o);
  if (alloc_len != len || memcmp(alloc, exact.data(), len) != 0) abort();
  free(alloc);

  // A short buffer gets a prefix of the same text.
  size_t half = len / 2;
  std::string part(half + 1, '\x7f');
  if (quotearg_buffer(&part[0], half, arg, argsize, &o) != len) abort();
  if (memcmp(part.data(), exact.data(), half) != 0 || part[half] != '\x7f') abort();

  bool escapes = o.style == c_quoting_style || o.style == c_maybe_quoting_style ||
                 o.style == escape_quoting_style || o.style == locale_quoting_style ||
                 o.style == clocale_quoting_style;
  if (escapes && !utf8)
    for (size_t i = 0; i < len; i++) {
      unsigned char c = exact[i];
      if (c < 32 || c > 126) abort();
    }
  // The escape style is unambiguous: undoing its escapes in the C locale
  // gives back the name.
  if (o.style == escape_quoting_style && !utf8 && !(pick & 0x40)) {
    std::string back;
    for (size_t i = 0; i < len; i++) {
      if (exact[i] != '\\') {
        back += exact[i];
        continue;
      }
      char c = exact[++i];
      const char *letters = "abfnrtv\\", *codes = "\a\b\f\n\r\t\v\\";
      if (const char *l = c ? strchr(letters, c) : nullptr) {
        back += codes[l - letters];
      } else if ('0' <= c && c <= '7') {
        int v = 0, digits = 0;
        while (digits < 3 && i < len && '0' <= exact[i] && exact[i] <= '7')
          v = v * 8 + (exact[i++] - '0'), digits++;
        i--;
        back += static_cast<char>(v);
      } else {
        abort();   // nothing else is ever escaped
      }
    }
    if (back != std::string(arg, argsize)) abort();
  }
  if (o.style == shell_always_quoting_style && !(o.flags & QF_ELIDE_OUTER_QUOTES) &&
      (len < 2 || exact[0] != '\'' || exact[len - 1] != '\''))
    abort();

  // Without a length to return, NULs are dropped: the same text as quoting
  // with QF_ELIDE_NUL.
  char *no_len = quotearg_alloc(arg, argsize, &o);
  quoting_options elide = o;
  elide.flags |= QF_ELIDE_NUL;
  size_t elide_len = quotearg_buffer(nullptr, 0, arg, argsize, &elide);
  if (strlen(no_len) > elide_len) abort();
  std::string elided(elide_len + 1, '\0');
  quotearg_buffer(&elided[0], elide_len + 1, arg, argsize, &elide);
  if (memcmp(no_len, elided.data(), elide_len + 1) != 0) abort();
  free(no_len);
  setlocale(LC_ALL, "C");
  return 0;
}
