/*
 * Checks caseless comparison of multibyte strings, the iterator that splits a string into
 * characters, and the basic character table with display widths. Results depend on the locale, so
 * a guard selects one and returns to C at the end of its scope. Comparison results are reduced to
 * their sign before being matched with a table.
 */
#include "zub/mbchar.h"
#include "zub/mbscasecmp.h"

#include <gtest/gtest.h>
#include <clocale>
#include <string>
#include <vector>

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// The destructor goes back to "C", not to the locale that was active before, so an inner guard
// would undo an outer one.
struct LocaleGuard {
  explicit LocaleGuard(const char *name) { EXPECT_NE(setlocale(LC_ALL, name), nullptr); }
  ~LocaleGuard() { setlocale(LC_ALL, "C"); }
};

struct Char {
  std::string bytes;
  bool valid;
  wchar_t wc;
};

// mbui_avail decodes the next character, so it has to run before it.cur is read. An invalid
// character gets a wc of 0 here.
std::vector<Char> chars_of(const char *s) {
  std::vector<Char> out;
  mbuiter_multi it;
  for (mbui_init(it, s); mbui_avail(it); mbui_advance(it))
    out.push_back({std::string(it.cur.ptr, it.cur.bytes), it.cur.wc_valid,
                   it.cur.wc_valid ? it.cur.wc : 0});
  return out;
}

}  // namespace

TEST(Mbscasecmp, Comparisons) {
  // "@" and "`" differ by 0x20, just as the two cases of a letter do, but they are not letters and
  // must stay unequal.
  struct { const char *a, *b; int want; } both[] = {
      {"ABC", "abc", 0}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"abd", "ABC", 1},
      {"", "", 0}, {"", "a", -1}, {"a[", "A[", 0}, {"@", "`", -1},
  };
  for (const char *loc : {"C", "C.UTF-8"}) {
    LocaleGuard guard(loc);
    for (auto &c : both)
      EXPECT_EQ(sign(mbscasecmp(c.a, c.b)), c.want) << loc << " " << c.a << " " << c.b;
    const char *s = "Same";
    EXPECT_EQ(mbscasecmp(s, s), 0);
  }

  LocaleGuard guard("C.UTF-8");
  struct { const char *a, *b; int want; } utf8[] = {
      {"\xc3\x89t\xc3\xa9", "\xc3\xa9T\xc3\x89", 0},   // Été, éTÉ
      {"\xd0\x96", "\xd0\xb6", 0},                     // Cyrillic zhe
      {"a\xc3\xa9", "a\xc3\xaa", -1},
      // An invalid byte sorts after every valid character.
      {"a\xff", "a\xc3\xa9", 1},
      {"a\xc3\xa9", "a\xff", -1},
      {"\xff", "\xff", 0},
      {"\xfe", "\xff", -1},
      // Cut-short sequences compare byte by byte.
      {"\xe2\x82", "\xe2", 1},
      {"\xe2", "\xe2\x82", -1},
      {"\xe2\x82", "\xff", -1},
  };
  for (auto &c : utf8)
    EXPECT_EQ(sign(mbscasecmp(c.a, c.b)), c.want) << c.a << " vs " << c.b;
}

TEST(Mbscasecmp, UnibyteLocaleComparesBytes) {
  LocaleGuard guard("C");
  // In the C locale these are single bytes above 127 with no case, so 0x89 and 0xa9 remain
  // different.
  EXPECT_NE(mbscasecmp("\xc3\x89", "\xc3\xa9"), 0);
  EXPECT_LT(mbscasecmp("a\x01", "a\xff"), 0);   // bytes compare unsigned
}

TEST(MbuiterMulti, InvalidBytesAreCharacters) {
  LocaleGuard guard("C.UTF-8");
  // A sequence cut short by the terminating NUL is invalid there, so each
  // of its bytes is a character of its own.
  std::vector<Char> got = chars_of("a\xff\xe6\x97\xa5$\xe2\x82");
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].bytes, "a");
  EXPECT_TRUE(got[0].valid);
  EXPECT_EQ(got[1].bytes, "\xff");
  EXPECT_FALSE(got[1].valid);
  EXPECT_EQ(got[2].bytes, "\xe6\x97\xa5");
  EXPECT_TRUE(got[2].valid);
  EXPECT_EQ(got[2].wc, L'\x65e5');
  EXPECT_EQ(got[3].bytes, "$");   // not basic: converted, still valid
  EXPECT_TRUE(got[3].valid);
  EXPECT_EQ(got[4].bytes, "\xe2");
  EXPECT_FALSE(got[4].valid);
  EXPECT_EQ(got[5].bytes, "\x82");
  EXPECT_FALSE(got[5].valid);

  // Copies keep characters whose bytes live in their own buffer.
  mbuiter_multi it, copy;
  mbui_init(it, "xy");
  mbuiter_multi_next(&it);
  it.cur.buf[0] = 'q';
  it.cur.ptr = it.cur.buf;
  mbuiter_multi_copy(&copy, &it);
  // A plain struct copy would leave the pointer aimed at the buffer inside the source iterator.
  EXPECT_EQ(copy.cur.ptr, copy.cur.buf);
  EXPECT_EQ(copy.cur.buf[0], 'q');
  EXPECT_TRUE(copy.next_done);

  const char text[] = "ab";
  mbui_init(it, text);
  // The position moves on by one byte before anything was decoded, so the first character read is
  // "b".
  mbuiter_multi_reloc(&it, 1);
  ASSERT_TRUE(mbui_avail(it));
  EXPECT_EQ(it.cur.wc, L'b');
}

TEST(MbChar, BasicTableAndWidths) {
  // Besides the control characters that are left out, "$", "@" and "`" are missing from this set.
  const std::string basic =
      "\t\v\f !\"#%&'()*+,-./0123456789:;<=>?ABCDEFGHIJKLMNOPQRSTUVWXYZ"
      "[\\]^_abcdefghijklmnopqrstuvwxyz{|}~";
  for (int c = 0; c < 256; c++)
    EXPECT_EQ(is_basic(static_cast<char>(c)),
              c != 0 && basic.find(static_cast<char>(c)) != std::string::npos)
        << c;
  LocaleGuard guard("C.UTF-8");
  EXPECT_EQ(mb_width_aux(L'a'), 1);
  EXPECT_EQ(mb_width_aux(L'\x65e5'), 2);
  EXPECT_EQ(mb_width_aux(L'\x01'), 0);
}
