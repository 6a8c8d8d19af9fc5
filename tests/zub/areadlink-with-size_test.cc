/*
 * Reads a symbolic link with a 311-byte text under several size hints, then two names that are not
 * links; a result is heap storage the caller frees, and a failure is null with errno set.
 */
#include "zub/areadlink-with-size.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/cli.h"

TEST(AreadlinkWithSize, WrongSizeHintsStillGiveTheWholeText) {
  zortest::Scratch dir;
  std::string target = "some/where/" + std::string(300, 't');
  dir.symlink(target, "link");
  std::string link = dir / "link";
  // 0 as some file systems report, too small, exact, too large, beyond the
  // link limit.
  for (size_t hint : {size_t(0), size_t(5), target.size(), target.size() + 100, size_t(100000)}) {
    char *text = areadlink_with_size(link.c_str(), hint);
    ASSERT_NE(text, nullptr) << hint;
    EXPECT_EQ(text, target) << hint;
    free(text);
  }
}

TEST(AreadlinkWithSize, ErrorsComeWithErrno) {
  zortest::Scratch dir;
  dir.write("file", "x");
  // Clearing errno before each call ensures that the EINVAL for a regular file and the ENOENT for
  // a missing name come from that call.
  errno = 0;
  EXPECT_EQ(areadlink_with_size((dir / "file").c_str(), 10), nullptr);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(areadlink_with_size((dir / "missing").c_str(), 10), nullptr);
  EXPECT_EQ(errno, ENOENT);
}
