/*
 * Drives safe_read, safe_write and full_write over pipes and devices to show how they treat
 * signals, errors and partial transfers. Where a read or write has to block, a forked child works
 * the other end of the pipe. The parent closes its copy of the writing end, since otherwise its
 * reads would never see end of file.
 */
#include "zub/full-write.h"
#include "zub/safe-read.h"
#include "zub/safe-write.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <string>
#include <vector>

namespace {

// Does nothing, but must be installed: the default action of SIGALRM ends the process.
void on_alarm(int) {}

// A signal handler installed without SA_RESTART, so a blocked read or
// write really returns EINTR.
struct InterruptingTimer {
  struct sigaction old_action;
  InterruptingTimer() {
    struct sigaction sa = {};
    sa.sa_handler = on_alarm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &old_action);
    struct itimerval it = {{0, 20000}, {0, 20000}};  // every 20 ms
    setitimer(ITIMER_REAL, &it, nullptr);
  }
  // The timer stops before the old action returns, so no later tick meets the default action.
  ~InterruptingTimer() {
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
  }
};

}  // namespace

TEST(SafeRead, InterruptedReadIsResumed) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(p[0]);
    // At one tick per 20 ms, 150 ms leaves room for about seven interruptions.
    usleep(150000);  // several timer signals hit the parent's blocked read
    (void) !write(p[1], "late", 4);
    _exit(0);
  }
  close(p[1]);
  char buf[8];
  size_t n;
  {
    // The inner scope ends the ticks before the later reads and waitpid.
    InterruptingTimer timer;
    n = safe_read(p[0], buf, sizeof buf);
  }
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(std::string(buf, 4), "late");
  EXPECT_EQ(safe_read(p[0], buf, sizeof buf), 0u);  // end of file
  close(p[0]);
  waitpid(child, nullptr, 0);
}

TEST(SafeReadWrite, ErrorsAreReportedWithErrno) {
  char buf[4];
  errno = 0;
  EXPECT_EQ(safe_read(-1, buf, sizeof buf), SAFE_READ_ERROR);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(safe_write(-1, buf, sizeof buf), SAFE_WRITE_ERROR);
  EXPECT_EQ(errno, EBADF);
}

TEST(FullWrite, FullDeviceGivesEnospc) {
  int fd = open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(full_write(fd, "abc", 3), 0u);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(full_write(fd, "abc", 0), 0u);  // nothing to write is no error
  close(fd);
}

TEST(FullWrite, CountsWhatWasWrittenBeforeAnError) {
  // A non-blocking pipe takes its capacity and then refuses the rest.
  int p[2];
  ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
  int capacity = fcntl(p[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  // Twice the capacity: with 65536 bytes of room, the call is given 131072 and must return 65536,
  // with errno telling why it stopped.
  std::vector<char> data(capacity * 2, 'x');
  errno = 0;
  EXPECT_EQ(full_write(p[1], data.data(), data.size()), size_t(capacity));
  EXPECT_EQ(errno, EAGAIN);
  close(p[0]);
  close(p[1]);
}

TEST(FullWrite, WritesEverythingThroughShortWrites) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  int capacity = fcntl(p[1], F_GETPIPE_SZ);
  std::vector<char> data(capacity * 3);
  // The pattern repeats after 256 bytes, so a lost 1000-byte block would shift it and show in the
  // comparison.
  for (size_t i = 0; i < data.size(); i++)
    data[i] = char(i * 7);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(p[0]);
    // _exit keeps the child from running on into the test framework or flushing its copied
    // buffers.
    _exit(full_write(p[1], data.data(), data.size()) == data.size() ? 0 : 1);
  }
  close(p[1]);
  std::vector<char> got;
  char buf[1000];
  size_t n;
  // n is unsigned, so the error value would pass the > 0 test and needs its own check.
  while ((n = safe_read(p[0], buf, sizeof buf)) > 0 && n != SAFE_READ_ERROR)
    got.insert(got.end(), buf, buf + n);
  close(p[0]);
  int status;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, data);
}
