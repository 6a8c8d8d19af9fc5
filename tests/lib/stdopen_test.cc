#include "lib/stdopen.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace {

// In a child: closes the descriptors in MASK (bit d for descriptor d),
// runs stdopen and checks that each was refilled against its usual
// direction.  Exits 0 when all is as expected.
[[noreturn]] void check_refill(int mask) {
  for (int fd = 0; fd <= 2; fd++)
    if (mask & (1 << fd)) close(fd);
  if (!stdopen()) _exit(10);
  for (int fd = 0; fd <= 2; fd++) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) _exit(20 + fd);
    if (mask & (1 << fd)) {
      int expected = fd == 0 ? O_WRONLY : O_RDONLY;
      if ((flags & O_ACCMODE) != expected) _exit(30 + fd);
    }
  }
  // A file opened now never lands on 0, 1 or 2.
  int fd = open("/dev/null", O_RDONLY);
  _exit(fd > 2 ? 0 : 40);
}

TEST(Stdopen, RefillsClosedDescriptors) {
  for (int mask = 0; mask < 8; mask++)
    EXPECT_EXIT(check_refill(mask), testing::ExitedWithCode(0), "") << "closed set " << mask;
}

TEST(Stdopen, ClosedStandardInputReadsFail) {
  EXPECT_EXIT(
      {
        close(0);
        stdopen();
        char c;
        _exit(read(0, &c, 1) < 0 && errno == EBADF ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
