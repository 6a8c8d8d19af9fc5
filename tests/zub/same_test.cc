#include "zub/same.h"

#include <gtest/gtest.h>
#include <string>

#include "tests/support/cli.h"

TEST(SameName, ComparesLastComponentAndDirectoryIdentity) {
  zortest::Scratch s;
  s.mkdir("d/sub");
  s.symlink("d", "alias");
  const std::string l255(255, 'L');
  struct Case { std::string a, b; bool same; } cases[] = {
    {s / "d/f", s / "d/f", true},
    {s / "d/f", s / "d//f/", true},            // slashes do not matter
    {s / "d/f", s / "alias/f", true},          // same directory by another name
    {s / "d/f", s / "d/sub/../f", true},
    {s / "d/f", s / "d/g", false},
    {s / "d/f", s / "d/sub/f", false},         // same name, other directory
    {s / "d/f", s / "d/ff", false},
    // Names cut by the directory's 255-byte limit would be one entry.
    {s / ("d/" + l255 + "x"), s / ("d/" + l255 + "y"), true},
    {s / ("d/" + l255 + "x"), s / ("d/sub/" + l255 + "y"), false},
    {s / ("d/" + std::string(254, 'L') + "x"), s / ("d/" + std::string(254, 'L') + "y"), false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(same_name(c.a.c_str(), c.b.c_str()), c.same) << c.a << " | " << c.b;
}
