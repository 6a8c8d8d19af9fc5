#include "zub/close-stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

TEST(CloseStream, FailedFinalFlushIsReported) {
  FILE *f = fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  fputs("data", f);
  errno = 0;
  EXPECT_EQ(close_stream(f), EOF);
  EXPECT_EQ(errno, ENOSPC);
}

TEST(CloseStream, EarlierWriteErrorIsReportedWithErrnoZero) {
  // Unbuffered: the write fails at once, so the close itself succeeds and
  // only the error indicator tells of the lost data.
  FILE *f = fopen("/dev/full", "w");
  ASSERT_NE(f, nullptr);
  setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_EQ(fputc('x', f), EOF);
  errno = ENOSPC;
  EXPECT_EQ(close_stream(f), EOF);
  EXPECT_EQ(errno, 0);
}

TEST(CloseStream, ClosedDescriptorWithNothingWrittenIsFine) {
  int fd = open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  FILE *f = fdopen(fd, "w");
  ASSERT_NE(f, nullptr);
  close(fd);  // as a shell's >&- would leave it
  EXPECT_EQ(close_stream(f), 0);

  fd = open("/dev/null", O_WRONLY);
  f = fdopen(fd, "w");
  fputs("pending", f);
  close(fd);
  EXPECT_EQ(close_stream(f), EOF) << "buffered output to a closed descriptor is lost";
  EXPECT_EQ(errno, EBADF);
}

TEST(CloseStream, SuccessfulWrites) {
  FILE *f = fopen("/dev/null", "w");
  ASSERT_NE(f, nullptr);
  fputs("data", f);
  EXPECT_EQ(close_stream(f), 0);
}
