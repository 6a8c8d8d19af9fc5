/*
 * Checks setting file times to the nanosecond by name, by descriptor and on a symbolic link
 * itself, along with the helpers that compare, read, validate and resolve time pairs. In a pair,
 * element 0 is the access time and element 1 the modification time. The file tests set times on a
 * scratch file and read them back through lstat_of. The last two tests work on values in memory,
 * where UTIME_NOW and UTIME_OMIT in the nanosecond field stand for the clock and for no change.
 */
#include "zub/gettime.h"
#include "zub/utimens.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "tests/support/cli.h"

namespace {

// Uses lstat so that a link reports its own times, not its target's. A failure is recorded but
// does not stop the test, which goes on with a zeroed status.
struct stat lstat_of(const std::string &name) {
  struct stat st = {};
  EXPECT_EQ(lstat(name.c_str(), &st), 0) << name;
  return st;
}

bool same_time(struct timespec a, time_t sec, long nsec) {
  return a.tv_sec == sec && a.tv_nsec == nsec;
}

}  // namespace

TEST(TimespecCmp, OrdersBySecondsThenNanoseconds) {
  struct Case { timespec a, b; int want; } cases[] = {
    {{5, 999999999}, {6, 0}, -1},
    {{6, 0}, {5, 999999999}, 1},
    {{7, 10}, {7, 10}, 0},
    {{7, 10}, {7, 11}, -1},
    {{-1, 500}, {0, 0}, -1},  // seconds are signed
  };
  for (const Case &c : cases)
    EXPECT_EQ(timespec_cmp(c.a, c.b), c.want) << c.a.tv_sec << "." << c.a.tv_nsec;
}

TEST(Gettime, FollowsTheClockAndStatTimesKeepNanoseconds) {
  struct timespec before, after;
  gettime(&before);
  zortest::Scratch dir;
  dir.write("f", "x");
  gettime(&after);
  EXPECT_LE(timespec_cmp(before, after), 0);
  struct stat st = lstat_of(dir / "f");
  EXPECT_LE(timespec_cmp(before, get_stat_mtime(&st)), 1);  // same clock, coarse granularity
  EXPECT_EQ(get_stat_mtime_ns(&st), st.st_mtim.tv_nsec);
  EXPECT_EQ(get_stat_atime(&st).tv_sec, st.st_atim.tv_sec);
  EXPECT_EQ(get_stat_ctime_ns(&st), st.st_ctim.tv_nsec);
  // With no birth time to give, the result is -1 seconds and 0 nanoseconds, which callers must
  // tell apart from a real time.
  EXPECT_EQ(get_stat_birthtime(&st).tv_sec, -1);
  EXPECT_EQ(get_stat_birthtime_ns(&st), 0);
}

TEST(Utimens, KeepsNanoseconds) {
  zortest::Scratch dir;
  dir.write("f", "x");
  struct timespec ts[2] = {{100, 1500}, {200, 2500}};
  ASSERT_EQ(utimens((dir / "f").c_str(), ts), 0);
  struct stat st = lstat_of(dir / "f");
  EXPECT_TRUE(same_time(get_stat_atime(&st), 100, 1500));
  EXPECT_TRUE(same_time(get_stat_mtime(&st), 200, 2500));
}

TEST(Utimens, OutOfRangeNanosecondsChangeNothing) {
  zortest::Scratch dir;
  dir.write("f", "x");
  dir.set_times("f", 10, 20, 0);
  // Valid nanoseconds run from 0 to 999999999, so these values sit just outside each end. The bad
  // one is in the second element, which shows that a valid first element is not applied on its
  // own.
  for (long bad : {1000000000L, -1L}) {
    struct timespec ts[2] = {{100, 0}, {200, bad}};
    errno = 0;
    EXPECT_EQ(utimens((dir / "f").c_str(), ts), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  struct stat st = lstat_of(dir / "f");
  EXPECT_EQ(st.st_atim.tv_sec, 10);
  EXPECT_EQ(st.st_mtim.tv_sec, 20);
}

TEST(Utimens, MarkersAndNullPair) {
  zortest::Scratch dir;
  dir.write("f", "x");
  dir.set_times("f", 10, 20, 0);
  // The access time must stay at the 10 set above while the modification time moves to 300.
  struct timespec omit_atime[2] = {{0, UTIME_OMIT}, {300, 7}};
  ASSERT_EQ(utimens((dir / "f").c_str(), omit_atime), 0);
  struct stat st = lstat_of(dir / "f");
  EXPECT_TRUE(same_time(get_stat_atime(&st), 10, 0));
  EXPECT_TRUE(same_time(get_stat_mtime(&st), 300, 7));

  struct timespec now;
  gettime(&now);
  ASSERT_EQ(utimens((dir / "f").c_str(), nullptr), 0);
  st = lstat_of(dir / "f");
  // One second of slack, since file times may come from a coarser clock than gettime.
  EXPECT_GE(st.st_mtim.tv_sec, now.tv_sec - 1);
}

TEST(Utimens, DescriptorFormAndErrors) {
  zortest::Scratch dir;
  dir.write("f", "x");
  int fd = open((dir / "f").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct timespec ts[2] = {{1000, 1}, {2000, 2}};
  EXPECT_EQ(gl_futimens(fd, (dir / "f").c_str(), ts), 0);
  struct stat st = lstat_of(dir / "f");
  EXPECT_TRUE(same_time(get_stat_mtime(&st), 2000, 2));

  struct timespec ts2[2] = {{3000, 3}, {4000, 4}};
  // Without a name, the times can be set through the descriptor alone.
  EXPECT_EQ(fdutimens(nullptr, fd, ts2), 0);
  st = lstat_of(dir / "f");
  EXPECT_TRUE(same_time(get_stat_atime(&st), 3000, 3));
  close(fd);

  errno = 0;
  // With neither a name nor a usable descriptor there is nothing to act on, hence EBADF.
  EXPECT_EQ(fdutimens(nullptr, -1, ts), -1);
  EXPECT_EQ(errno, EBADF);
  errno = 0;
  EXPECT_EQ(utimens((dir / "missing").c_str(), ts), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Lutimens, SetsTheLinkItself) {
  zortest::Scratch dir;
  dir.write("target", "x");
  dir.set_times("target", 10, 20, 0);
  dir.symlink("target", "link");
  struct timespec ts[2] = {{500, 5}, {600, 6}};
  ASSERT_EQ(lutimens((dir / "link").c_str(), ts), 0);
  struct stat link = lstat_of(dir / "link");
  struct stat target = lstat_of(dir / "target");
  EXPECT_TRUE(same_time(get_stat_mtime(&link), 600, 6));
  // Had the link been followed, this would be 600.
  EXPECT_EQ(target.st_mtim.tv_sec, 20);
}

// The result is 0 for a plain pair, 2 when exactly one element is UTIME_OMIT, 1 for the other
// marker pairs and -1 for a value out of range.
TEST(ValidateTimespec, ReportsNeededAdjustments) {
  struct Case { long ns0, ns1; int want; } cases[] = {
    {0, 999999999, 0},
    {UTIME_NOW, 5, 1},
    {UTIME_NOW, UTIME_NOW, 1},
    {UTIME_OMIT, 5, 2},
    {UTIME_OMIT, UTIME_OMIT, 1},
    {UTIME_OMIT, UTIME_NOW, 2},
    {1000000000, 0, -1},
  };
  for (const Case &c : cases) {
    struct timespec ts[2] = {{77, c.ns0}, {88, c.ns1}};
    EXPECT_EQ(validate_timespec(ts), c.want) << c.ns0 << " " << c.ns1;
    // The seconds beside a marker mean nothing, so the call changes 77 to 0 in the caller's array.
    if (c.ns0 == UTIME_OMIT || c.ns0 == UTIME_NOW) {
      EXPECT_EQ(ts[0].tv_sec, 0);
    }
  }
}

// True means both times are omitted and no work is left. False with a null pointer means both are
// the current time; otherwise the markers in the pair are replaced in place.
TEST(UpdateTimespec, ResolvesMarkersAgainstStatus) {
  struct stat st = {};
  st.st_atim = {10, 1};
  st.st_mtim = {20, 2};
  struct timespec pair[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  struct timespec *p = pair;
  EXPECT_TRUE(update_timespec(&st, &p));

  pair[0] = {0, UTIME_NOW};
  pair[1] = {0, UTIME_NOW};
  EXPECT_FALSE(update_timespec(&st, &p));
  EXPECT_EQ(p, nullptr);

  // The call above set p to null, so it must point at the pair again.
  p = pair;
  pair[0] = {0, UTIME_NOW};
  pair[1] = {0, UTIME_OMIT};
  EXPECT_FALSE(update_timespec(&st, &p));
  EXPECT_TRUE(same_time(pair[1], 20, 2));
  EXPECT_GT(pair[0].tv_sec, 1000000000);  // the clock
}
