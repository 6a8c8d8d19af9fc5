#include "src/unlink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <functional>
#include <string>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/zor.h"
#include "tests/support/cli.h"
#include "zub/beneath.h"
#include "zub/progname.h"

namespace {

// Uses lstat so that a symbolic link counts as itself, whatever it points to.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Queues PATH as archived now (as nothing, when there is nothing there).
void queue(const std::string &path, bool is_dir) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  queue_deferred_unlink(path.c_str(), is_dir, &st);
}

TEST(DeferredUnlink, NamesWaitForTheNextRecord) {
  set_program_name("zor");
  zortest::Scratch s;
  s.write("d/a", "1");
  s.write("d/b", "2");
  s.write("d/keep", "3");
  records_written = 5;
  queue(s / "d/a", false);
  // The directory is queued while one of its entries is still there.
  queue(s / "d", true);
  flush_deferred_unlinks(false);
  EXPECT_TRUE(exists(s / "d/a")) << "removed before its record was written";

  records_written = 6;
  queue(s / "d/b", false);  // flushes what is due first
  EXPECT_FALSE(exists(s / "d/a"));
  EXPECT_TRUE(exists(s / "d/b"));
  EXPECT_TRUE(exists(s / "d")) << "a directory that is not empty stays queued";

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
  exit_status = 0;
  queue(s / "gone", false);   // never existed: dropped quietly
  queue(s / "alias", false);  // the link, not the directory
  queue(s / "d", true);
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
  queue(s / "f", false);
  discard_deferred_unlinks();
  finish_deferred_unlinks();
  EXPECT_TRUE(exists(s / "f"));
}

// A name is removed only while it holds what was archived under it; what
// was written to it after its data was taken is in no archive and stays.
TEST(DeferredUnlink, NamesChangedSinceArchivedAreKept) {
  set_program_name("zor");
  struct {
    const char *what;
    std::function<void(const zortest::Scratch &)> change;
    bool kept;
    bool other_kept = true;
  } const cases[] = {
      {"unchanged", [](const zortest::Scratch &) {}, false},
      {"appended to", [](const zortest::Scratch &s) { s.write("f", "1+"); }, true},
      {"replaced by a file of the same size",
       [](const zortest::Scratch &s) {
         s.write("new", "2");
         rename((s / "new").c_str(), (s / "f").c_str());
       },
       true},
      {"replaced by a directory",
       [](const zortest::Scratch &s) {
         unlink((s / "f").c_str());
         s.mkdir("f");
       },
       true},
      // Removing another of its names changes its change time, which is
      // not a change of what was archived.
      {"its other name removed first",
       [](const zortest::Scratch &s) { queue(s / "other", false); }, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    zortest::Scratch s;
    s.write("f", "1");
    s.link("f", "other");
    records_written = 0;
    exit_status = 0;
    // A symbolic link replaced by a file keeps the file, whatever its size.
    s.symlink("f", "link");
    queue(s / "link", false);
    unlink((s / "link").c_str());
    s.write("link", "f");
    queue(s / "f", false);
    c.change(s);
    testing::internal::CaptureStderr();
    finish_deferred_unlinks();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(exists(s / "link"));
    EXPECT_EQ(exists(s / "f"), c.kept);
    EXPECT_EQ(exists(s / "other"), c.other_kept);
    std::string changed = "zor: " + (s / "f") + ": file changed after it was archived; not removed\n";
    EXPECT_EQ(err, "zor: " + (s / "link") + ": file changed after it was archived; not removed\n" +
                       (c.kept ? changed : ""));
    EXPECT_EQ(exit_status, ZOREXIT_DIFFERS);
  }
}

// Queues NAME (relative to the working directory) as the walk archives
// an entry of DIR, whose first GIVEN bytes it was given: relative to a
// descriptor of DIR.
void queue_entry(const std::string &name, const std::string &dir, size_t given) {
  struct stat st = {};
  if (dereference_option)
    stat(name.c_str(), &st);
  else
    lstat(name.c_str(), &st);
  unique_fd fd(open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat ds;
  ASSERT_TRUE(fd && fstat(fd.get(), &ds) == 0);
  removal_origin origin;
  origin.dir_known = true;
  origin.dir_dev = ds.st_dev;
  origin.dir_ino = ds.st_ino;
  origin.dirfd = fd.get();
  std::string base = name.substr(name.rfind('/') + 1);
  origin.base = base.c_str();
  origin.given = given;
  queue_deferred_unlink(name.c_str(), false, &st, origin);
}

// A name is removed in the directory it was archived from, found again
// from the directory it was given relative to, or kept: never through a
// link put on its way, never what a link at it led to.
TEST(DeferredUnlink, NamesAreRemovedOnlyWhereTheyWereArchived) {
  set_program_name("zor");
  using S = const zortest::Scratch &;
  auto sh = [](S s, const std::string &commands) {
    ASSERT_EQ(s.run("/bin/sh", {"-c", commands}).status, 0) << commands;
  };
  struct {
    const char *what;
    bool deref;  // -h, with w/d/sub/f a link to w/t
    std::function<void(S)> change;
    std::vector<std::string> gone, kept;
    bool warned;
  } const cases[] = {
      {"unchanged", false, [](S) {}, {"w/d/sub/f"}, {"outside/f"}, false},
      {"its directory moved aside", false, [&](S s) { sh(s, "mv w/d/sub w/d/old"); },
       {}, {"w/d/old/f"}, false},
      {"its directory replaced by a link", false,
       [&](S s) { sh(s, "mv w/d/sub w/d/old && ln -s ../../outside w/d/sub"); }, {},
       {"w/d/old/f", "outside/f"}, true},
      {"its directory replaced by another", false,
       [&](S s) { sh(s, "mv w/d/sub w/d/old && mkdir w/d/sub && echo new > w/d/sub/f"); }, {},
       {"w/d/old/f", "w/d/sub/f"}, true},
      {"the directory it was given in left", false,
       [](S s) { ASSERT_EQ(chdir(s.path().c_str()), 0); }, {"w/d/sub/f"}, {}, false},
      {"the directory it was given in left and replaced", false,
       [&](S s) {
         ASSERT_EQ(chdir(s.path().c_str()), 0);
         sh(s, "mv w w2 && mkdir -p w/d/sub && echo new > w/d/sub/f");
       },
       {}, {"w2/d/sub/f", "w/d/sub/f"}, true},
      {"-h, the link at the name", true, [](S) {}, {"w/d/sub/f"}, {"w/t"}, false},
      {"-h, the link replaced by one leading elsewhere", true,
       [&](S s) { sh(s, "rm w/d/sub/f && ln -s ../../../outside/f w/d/sub/f"); }, {},
       {"w/d/sub/f", "w/t", "outside/f"}, true},
  };
  unique_fd here(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(here);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    zortest::Scratch s;
    s.write("w/t", "t");
    // Outside, another name of the file archived; under -h, where the
    // name is a link to w/t, a file of its own.
    if (c.deref) {
      s.write("outside/f", "outside");
      s.symlink("../../t", "w/d/sub/f");
    } else {
      s.write("w/d/sub/f", "f");
      s.link("w/d/sub/f", "outside/f");
    }
    records_written = 0;
    exit_status = 0;
    dereference_option = c.deref;
    ASSERT_EQ(chdir((s / "w").c_str()), 0);
    queue_entry("d/sub/f", "d/sub", 2);
    c.change(s);
    testing::internal::CaptureStderr();
    finish_deferred_unlinks();
    std::string err = testing::internal::GetCapturedStderr();
    dereference_option = false;
    ASSERT_EQ(fchdir(here.get()), 0);
    for (const std::string &name : c.gone) EXPECT_FALSE(exists(s / name)) << name;
    for (const std::string &name : c.kept) EXPECT_TRUE(exists(s / name)) << name;
    EXPECT_EQ(err, c.warned ? "zor: d/sub/f: file changed after it was archived; not removed\n" : "");
    EXPECT_EQ(exit_status, c.warned ? ZOREXIT_DIFFERS : 0);
  }
}

}  // namespace
