/*
 * Checks the growth arithmetic of x2nrealloc, the zero-size calls and the exit on a size overflow.
 */
#include "zub/xmalloc.h"

#include <gtest/gtest.h>
#include <cstdlib>

TEST(X2nrealloc, FirstAllocationAndGrowth) {
  size_t n = 0;
  void *p = x2nrealloc(nullptr, &n, 1);
  EXPECT_EQ(n, 64u);
  // Each new count is the last plus half of it: 64 + 32 = 96, 96 + 48 = 144.
  for (size_t want : {96u, 144u, 216u, 324u}) {
    p = x2nrealloc(p, &n, 1);
    EXPECT_EQ(n, want);
  }
  free(p);

  struct Big { char b[100]; };
  n = 0;
  p = x2nrealloc(nullptr, &n, sizeof(Big));
  EXPECT_EQ(n, 1u);
  free(p);

  n = 5;
  p = x2nrealloc(nullptr, &n, 8);
  EXPECT_EQ(n, 5u);
  free(p);
}

TEST(Xmalloc, ZeroSizesNeverDie) {
  free(xmalloc(0));
  free(xzalloc(0));
  free(xrealloc(xmalloc(8), 0));
}

TEST(XmallocDeathTest, OverflowDiesBeforeAllocating) {
  EXPECT_DEATH(xcalloc(SIZE_MAX / 2 + 1, 2), "memory exhausted");
  EXPECT_DEATH(xnmalloc(SIZE_MAX / 4 + 1, 8), "memory exhausted");
  size_t n = SIZE_MAX / 4 + 1;
  EXPECT_DEATH(x2nrealloc(nullptr, &n, 8), "memory exhausted");
  // Times 8 this is two thirds of SIZE_MAX, which still fits; growing it by half does not.
  n = SIZE_MAX / 3 * 2 / 8;
  void *p = xmalloc(8);
  EXPECT_DEATH(x2nrealloc(p, &n, 8), "memory exhausted");
  free(p);
}
