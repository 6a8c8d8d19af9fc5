/*
 * Drives the queue of deferred removals against real files in a scratch directory. An entry is
 * tied to the value of records_written when it was queued, and an unforced flush removes it only
 * after that counter has moved on. The queue and the counter are shared by all tests here, so each
 * test sets the counter first and leaves the queue empty at its end.
 */
#include "src/unlink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/zor.h"
#include "tests/support/cli.h"
#include "zub/progname.h"

namespace {

// Uses lstat so that a symbolic link counts as itself, whatever it points to.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

TEST(DeferredUnlink, NamesWaitForTheNextRecord) {
  set_program_name("zor");
  zortest::Scratch s;
  s.write("d/a", "1");
  s.write("d/b", "2");
  s.write("d/keep", "3");
  records_written = 5;
  queue_deferred_unlink((s / "d/a").c_str(), false);
  // The directory is queued while one of its entries is still there.
  queue_deferred_unlink((s / "d").c_str(), true);
  flush_deferred_unlinks(false);
  EXPECT_TRUE(exists(s / "d/a")) << "removed before its record was written";

  records_written = 6;
  // The file a was queued at 5 and is now due, while b is queued at 6 and has to wait for 7.
  queue_deferred_unlink((s / "d/b").c_str(), false);  // flushes what is due first
  EXPECT_FALSE(exists(s / "d/a"));
  EXPECT_TRUE(exists(s / "d/b"));
  EXPECT_TRUE(exists(s / "d")) << "a directory that is not empty stays queued";

  // This file was never queued, so without removing it by hand the directory could never become
  // empty.
  unlink((s / "d/keep").c_str());
  records_written = 7;
  flush_deferred_unlinks(false);
  EXPECT_FALSE(exists(s / "d/b"));
  // Tried before its last entry went, in queue order: the next flush.
  EXPECT_TRUE(exists(s / "d"));
  flush_deferred_unlinks(false);
  EXPECT_FALSE(exists(s / "d"));
  finish_deferred_unlinks();
}

TEST(DeferredUnlink, ForcedFlushReportsWhatCannotGo) {
  set_program_name("zor");
  zortest::Scratch s;
  s.write("d/left", "1");
  s.symlink("d", "alias");
  records_written = 0;
  // The failed rmdir is recorded in this global, so it has to start out clean.
  exit_status = 0;
  queue_deferred_unlink((s / "gone").c_str(), false);   // never existed: dropped quietly
  queue_deferred_unlink((s / "alias").c_str(), false);  // the link, not the directory
  queue_deferred_unlink((s / "d").c_str(), true);
  testing::internal::CaptureStderr();
  finish_deferred_unlinks();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(s / "alias"));
  EXPECT_TRUE(exists(s / "d/left"));
  EXPECT_NE(err.find("d: Cannot rmdir: Directory not empty"), std::string::npos) << err;
  EXPECT_EQ(exit_status, ZOREXIT_FAILURE);
}

TEST(DeferredUnlink, DiscardRemovesNothing) {
  zortest::Scratch s;
  s.write("f", "1");
  records_written = 0;
  queue_deferred_unlink((s / "f").c_str(), false);
  discard_deferred_unlinks();
  // Finishing ignores the record counter and would have removed the file, so its survival shows
  // that the discard emptied the queue.
  finish_deferred_unlinks();
  EXPECT_TRUE(exists(s / "f"));
}

}  // namespace
