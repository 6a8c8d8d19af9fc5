/*
 * Compares the c_ classification and case functions with the standard ones in the C locale, then
 * repeats a few checks under C.UTF-8 to show that the locale has no influence. Both tests leave
 * the C locale set.
 */
#include "zub/c-ctype.h"

#include <gtest/gtest.h>
#include <cctype>
#include <clocale>

// Every class over every byte value and a few out-of-range ints, against
// the C locale's own classification, which is plain ASCII.
TEST(CCtype, MatchesAsciiForEveryByteAndNothingBeyond) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  for (int c = -300; c < 600; c++) {
    bool byte = 0 <= c && c <= 127;
    SCOPED_TRACE(c);
    EXPECT_EQ(c_isascii(c), byte);
    // The && keeps the standard function from being called outside 0 to 127, where values such as
    // -300 are undefined for it; != 0 is needed because it may return any nonzero value for true.
    EXPECT_EQ(c_isalnum(c), byte && isalnum(c) != 0);
    EXPECT_EQ(c_isalpha(c), byte && isalpha(c) != 0);
    EXPECT_EQ(c_isblank(c), byte && isblank(c) != 0);
    EXPECT_EQ(c_iscntrl(c), byte && iscntrl(c) != 0);
    EXPECT_EQ(c_isdigit(c), byte && isdigit(c) != 0);
    EXPECT_EQ(c_islower(c), byte && islower(c) != 0);
    EXPECT_EQ(c_isgraph(c), byte && isgraph(c) != 0);
    EXPECT_EQ(c_isprint(c), byte && isprint(c) != 0);
    EXPECT_EQ(c_ispunct(c), byte && ispunct(c) != 0);
    EXPECT_EQ(c_isspace(c), byte && isspace(c) != 0);
    EXPECT_EQ(c_isupper(c), byte && isupper(c) != 0);
    EXPECT_EQ(c_isxdigit(c), byte && isxdigit(c) != 0);
    EXPECT_EQ(c_tolower(c), byte ? tolower(c) : c);
    EXPECT_EQ(c_toupper(c), byte ? toupper(c) : c);
  }
}

TEST(CCtype, IgnoresTheLocale) {
  ASSERT_NE(setlocale(LC_ALL, "C.UTF-8"), nullptr);
  EXPECT_FALSE(c_isalpha(0xC4));
  EXPECT_EQ(c_toupper(0xE4), 0xE4);
  EXPECT_TRUE(c_ispunct('@'));
  EXPECT_TRUE(c_ispunct('`'));
  EXPECT_FALSE(c_ispunct(' '));
  EXPECT_EQ(c_toupper('i'), 'I');
  setlocale(LC_ALL, "C");
}
