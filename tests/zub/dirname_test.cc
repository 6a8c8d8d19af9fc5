/*
 * Runs tables of names through the splitting functions and through strip_trailing_slashes. In
 * "//a//b//" the last component starts at offset 5, base_len is 6 because the trailing slashes
 * don't count, and dir_len is 3 for "//a". A dir_len of 0 goes with the parent ".".
 */
#include "zub/dirname.h"
#include "zub/stripslash.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

TEST(Dirname, SplitsNames) {
  struct Case {
    const char *name;
    const char *last;   // last_component
    size_t base;        // base_len of the name
    size_t dir;         // dir_len
    const char *parent; // mdir_name
  } cases[] = {
    {"/", "", 1, 1, "/"},
    {"a", "a", 1, 0, "."},
    {"//a//b//", "b//", 6, 3, "//a"},
    {"a/b/", "b/", 3, 1, "a"},
    {"/a", "a", 2, 1, "/"},
    {"a/b//c", "c", 6, 3, "a/b"},
    {"//", "", 1, 1, "/"},
    {"", "", 0, 0, "."},
    {"a/", "a/", 1, 0, "."},
    {"///x", "x", 4, 1, "/"},
  };
  for (const Case &c : cases) {
    EXPECT_STREQ(last_component(c.name), c.last) << c.name;
    EXPECT_EQ(base_len(c.name), c.base) << c.name;
    EXPECT_EQ(dir_len(c.name), c.dir) << c.name;
    // mdir_name and dir_name return heap memory that the caller frees.
    char *m = mdir_name(c.name);
    EXPECT_STREQ(m, c.parent) << c.name;
    free(m);
    char *d = dir_name(c.name);
    EXPECT_STREQ(d, c.parent) << c.name;
    free(d);
  }
}

TEST(StripTrailingSlashes, KeepsALoneSlash) {
  struct Case { const char *name; const char *want; bool removed; } cases[] = {
    {"", "", false},
    {"a", "a", false},
    {"a//", "a", true},
    {"///", "/", true},
    {"/", "/", false},
    {"a/b/", "a/b", true},
    {"//a//b", "//a//b", false},
  };
  for (const Case &c : cases) {
    // A writable copy, as the slashes are cut in place. The size of s stays the same, so the
    // result is read through c_str().
    std::string s = c.name;
    EXPECT_EQ(strip_trailing_slashes(s.data()), c.removed) << c.name;
    EXPECT_STREQ(s.c_str(), c.want) << c.name;
  }
}
