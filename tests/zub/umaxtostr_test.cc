/*
 * Checks that integers become decimal text set against the end of a caller's buffer, with the
 * returned pointer marking the first character.
 */
#include "zub/imaxtostr.h"
#include "zub/offtostr.h"
#include "zub/umaxtostr.h"

#include <gtest/gtest.h>
#include <cstring>

// The text always ends at buf[20], so its start tells its length.
TEST(IntegerText, UnsignedEndsAtTheLastByte) {
  char buf[INT_BUFSIZE_BOUND_64];
  struct { uintmax_t value; const char *text; } cases[] = {
      {0, "0"}, {7, "7"}, {10, "10"}, {UINTMAX_MAX, "18446744073709551615"}};
  for (auto &c : cases) {
    char *p = umaxtostr(c.value, buf);
    EXPECT_STREQ(p, c.text);
    EXPECT_EQ(p, buf + 20 - strlen(c.text));
  }
}

// INTMAX_MIN has no positive counterpart, so plain negation would overflow. Its 20 characters fill
// buf[0] to buf[19]; "-1" starts at 20 - 2 = 18.
TEST(IntegerText, SignedKeepsTheMostNegativeValueExact) {
  char buf[INT_BUFSIZE_BOUND_64];
  char *p = imaxtostr(INTMAX_MIN, buf);
  EXPECT_STREQ(p, "-9223372036854775808");
  EXPECT_EQ(p, buf);
  p = imaxtostr(-1, buf);
  EXPECT_STREQ(p, "-1");
  EXPECT_EQ(p, buf + 18);
  EXPECT_STREQ(imaxtostr(-1234567890, buf), "-1234567890");
  EXPECT_STREQ(imaxtostr(0, buf), "0");
  EXPECT_STREQ(imaxtostr(INTMAX_MAX, buf), "9223372036854775807");
  EXPECT_STREQ(offtostr(-512, buf), "-512");
  EXPECT_STREQ(offtostr(INT64_MIN, buf), "-9223372036854775808");
}
