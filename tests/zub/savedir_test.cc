#include "zub/savedir.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace {

// The names of a listing, sorted (the system's order is not fixed), and
// the listing's total size with its final NUL.
struct Listing {
  std::vector<std::string> names;
  size_t bytes = 0;
};

// Takes ownership of BLOCK, which must not be null and is gone after the call. An empty string
// ends the walk.
Listing parse(char *block) {
  Listing l;
  const char *p = block;
  while (*p) {
    l.names.emplace_back(p);
    p += strlen(p) + 1;
  }
  l.bytes = p - block + 1;
  std::sort(l.names.begin(), l.names.end());
  free(block);
  return l;
}

}  // namespace

TEST(Savedir, EmptyDirectoryIsOneNul) {
  zortest::Scratch dir;
  dir.mkdir("empty");
  char *block = savedir((dir / "empty").c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], '\0');
  free(block);
}

TEST(Savedir, ListsEntriesWithoutDotAndDotDot) {
  zortest::Scratch dir;
  dir.mkdir("d");
  dir.write("d/a", "");
  dir.write("d/.b", "");
  dir.mkdir("d/sub");
  Listing l = parse(savedir((dir / "d").c_str()));
  EXPECT_EQ(l.names, (std::vector<std::string>{".b", "a", "sub"}));
  // "a", ".b" and "sub" take 2, 3 and 4 bytes with their NULs, and the closing NUL makes 10.
  EXPECT_EQ(l.bytes, 2u + 3 + 4 + 1);
}

TEST(Savedir, GrowsPastTheFirstBlock) {
  zortest::Scratch dir;
  dir.mkdir("d");
  std::vector<std::string> want;
  for (int i = 0; i < 40; i++) {
    // Letters repeat after 26 files, so the number keeps names distinct. The listing comes to 2511
    // bytes.
    std::string name = std::string(60, 'a' + i % 26) + std::to_string(i);
    dir.write("d/" + name, "");
    want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  Listing l = parse(savedir((dir / "d").c_str()));
  EXPECT_EQ(l.names, want);
}

TEST(Savedir, DescriptorAndStreamForms) {
  zortest::Scratch dir;
  dir.mkdir("d");
  dir.write("d/x", "");
  int fd = open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  Listing l = parse(fdsavedir(fd));
  EXPECT_EQ(l.names, std::vector<std::string>{"x"});
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed with its stream";

  // A descriptor no stream can be made on stays open.
  int file_fd = open((dir / "d/x").c_str(), O_RDONLY);
  errno = 0;
  EXPECT_EQ(fdsavedir(file_fd), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_NE(fcntl(file_fd, F_GETFD), -1);
  close(file_fd);

  // A null stream must leave errno alone, so the error from a failed open still reaches the
  // caller.
  errno = EACCES;
  EXPECT_EQ(savedirstream(nullptr), nullptr);
  EXPECT_EQ(errno, EACCES);

  errno = 0;
  EXPECT_EQ(savedir((dir / "missing").c_str()), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// Read through the descriptor itself: from its start whatever was read
// before, the descriptor kept open, and nothing else opened.
TEST(Savedir, ThroughTheDescriptorItself) {
  zortest::Scratch dir;
  dir.mkdir("d");
  std::vector<std::string> want;
  for (int i = 0; i < 2000; i++) {
    want.push_back("entry" + std::to_string(i));
    dir.write("d/" + want.back(), "");
  }
  std::sort(want.begin(), want.end());
  int fd = open((dir / "d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  for (int pass = 0; pass < 2; pass++) {
    int next = dup(0);
    close(next);
    Listing l = parse(savedir_at(fd));
    EXPECT_EQ(l.names, want) << "pass " << pass;
    EXPECT_NE(fcntl(fd, F_GETFD), -1);
    int after = dup(0);
    close(after);
    EXPECT_EQ(after, next) << "no descriptor is left open";
  }
  close(fd);

  int path_fd = open((dir / "d").c_str(), O_PATH | O_DIRECTORY);
  errno = 0;
  EXPECT_EQ(savedir_at(path_fd), nullptr);
  EXPECT_EQ(errno, EBADF);
  close(path_fd);
}
