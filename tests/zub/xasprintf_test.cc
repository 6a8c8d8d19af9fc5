#include "zub/xasprintf.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

std::string take(char *s) {
  std::string r = s ? s : "(null)";
  free(s);
  return r;
}

char *strcat_of(size_t count, ...) {
  va_list args;
  va_start(args, count);
  char *r = xstrcat(count, args);
  va_end(args);
  return r;
}

}  // namespace

TEST(Xasprintf, JoinsAndFormats) {
  // A format of "%s" pairs only is a plain join; "%%s" and "%5s" are not.
  EXPECT_EQ(take(xasprintf("%s%s", "ab", "cd")), "abcd");
  EXPECT_EQ(take(xasprintf("%s", "")), "");
  const char *empty = "";
  EXPECT_EQ(take(xasprintf(empty)), "");
  EXPECT_EQ(take(xasprintf("%s%s%s", "a", "", "c")), "ac");
  EXPECT_EQ(take(xasprintf("%%s")), "%s");
  EXPECT_EQ(take(xasprintf("%3s|%s", "a", "b")), "  a|b");
  EXPECT_EQ(take(xasprintf("%s=%d", "n", 42)), "n=42");
  EXPECT_EQ(take(xasprintf("x%s", "y")), "xy");
}

TEST(Xstrcat, JoinsCountStrings) {
  EXPECT_EQ(take(strcat_of(0)), "");
  EXPECT_EQ(take(strcat_of(3, "one", "-", "two")), "one-two");
}

TEST(Xstrcat, RefusesResultsLongerThanIntMax) {
  // Two strings of 1 GiB each are over INT_MAX together; nothing is
  // allocated for the result.
  size_t big = size_t(1) << 30;
  std::string half(big, 'x');
  errno = 0;
  char *r = strcat_of(2, half.c_str(), half.c_str());
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(errno, EOVERFLOW);
}
