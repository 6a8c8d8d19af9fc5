#include "zub/dup-safer.h"
#include "zub/fd-safer.h"
#include "zub/opendir-safer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

// Closes descriptor 0 for the duration of a test, so that the next open
// would take it; puts the original back afterwards.
struct StdinClosed {
  int saved;
  StdinClosed() : saved(fcntl(0, F_DUPFD_CLOEXEC, 10)) { close(0); }
  ~StdinClosed() {
    if (saved >= 0) {
      dup2(saved, 0);
      close(saved);
    }
  }
};

}  // namespace

TEST(FdSafer, MovesStandardDescriptorsAway) {
  StdinClosed closed;
  int fd = open("/dev/null", O_RDONLY);
  ASSERT_EQ(fd, 0);
  int safe = fd_safer(fd);
  EXPECT_GE(safe, 3);
  EXPECT_EQ(fcntl(0, F_GETFD), -1) << "the low descriptor is closed";

  // Negative and high descriptors come back unchanged.
  EXPECT_EQ(fd_safer(-1), -1);
  EXPECT_EQ(fd_safer(safe), safe);
  close(safe);
}

TEST(DupSafer, DuplicateIsAboveTwo) {
  StdinClosed closed;
  int fd = dup_safer(2);
  EXPECT_GE(fd, 3);
  close(fd);
  errno = 0;
  EXPECT_EQ(dup_safer(-1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(OpendirSafer, StreamNeverTakesStandardDescriptorAndIsCloseOnExec) {
  StdinClosed closed;
  DIR *dp = opendir_safer("/");
  ASSERT_NE(dp, nullptr);
  EXPECT_GE(dirfd(dp), 3);
  EXPECT_TRUE(fcntl(dirfd(dp), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  closedir(dp);

  errno = 0;
  EXPECT_EQ(opendir_safer("/nonexistent-dir"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(opendir_safer("/dev/null"), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
}
