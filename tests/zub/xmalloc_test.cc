#include "zub/xmalloc.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// None of them ends the program or says anything, and what xrealloc
// leaves of a block shrunk to nothing can be grown again.
TEST(XmallocDeathTest, ZeroSizesNeverDie) {
  EXPECT_EXIT(
      {
        free(xmalloc(0));
        free(xzalloc(0));
        char *p = static_cast<char *>(xrealloc(xmalloc(8), 0));
        p = static_cast<char *>(xrealloc(p, 16));
        memset(p, 'x', 16);
        free(p);
        exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

// Runs FAIL where nothing catches what it throws, as in the programs (a
// death test would catch it otherwise).
void uncaught(void (*fail)()) noexcept { fail(); }

// Failures inside the C++ library end as the routines' own do: through
// xalloc_die (the archiver's here: "memory exhausted", status 2).
TEST(XmallocDeathTest, LibraryFailuresEndThroughXallocDie) {
  struct Case {
    const char *what;
    void (*fail)();
  } const cases[] = {
      {"a size a string cannot hold", [] { std::string().reserve(std::string().max_size() + 1); }},
      {"a count the allocator refuses",
       [] { std::allocator<long>().deallocate(std::allocator<long>().allocate(SIZE_MAX / 4), 1); }},
#if !defined(__SANITIZE_ADDRESS__)
      // AddressSanitizer's own operator new ends the program instead.
      {"operator new finding no memory", [] { std::vector<char>(size_t(1) << 62); }},
#endif
  };
  for (auto const &c : cases) {
    EXPECT_EXIT(
        {
          xalloc_route_library_failures();
          uncaught(c.fail);
          exit(0);
        },
        testing::ExitedWithCode(2), "memory exhausted")
        << c.what;
  }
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
