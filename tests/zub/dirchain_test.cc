#include "zub/dirchain.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace {

using zortest::Scratch;

constexpr size_t kDepth = 10;

// The walk of t/a/a/.../a (kDepth directories) under a budget of two
// descriptors, with CHANGE made while it stands at the bottom; then the
// way back up, level by level.
struct Walk {
  Scratch s;
  std::vector<struct stat> met;  // each level as the walk met it
  std::vector<std::string> names;

  Walk() {
    std::string path = "t";
    s.mkdir(path);
    for (size_t i = 1; i < kDepth; i++) {
      path += "/a";
      s.mkdir(path);
    }
    s.mkdir("elsewhere");
  }
  std::string level_path(size_t i) const {
    std::string path = "t";
    for (size_t k = 1; k <= i; k++) path += "/a";
    return path;
  }
  // Enters every level, the first by its name in the scratch directory.
  void enter(dir_chain &chain) {
    for (size_t i = 0; i < kDepth; i++) {
      std::string name = i == 0 ? s / "t" : "a";
      unique_fd fd = open_directory_at(chain.fd(), name.c_str(), dir_use::listing);
      ASSERT_TRUE(fd) << i;
      struct stat st;
      ASSERT_EQ(fstat(fd.get(), &st), 0);
      met.push_back(st);
      chain.push(std::move(fd), st, name, false);
      EXPECT_LE(dir_chain_held(), size_t(2));
    }
  }
  // Leaves every level: per level left, "+" when the one above was there
  // again (and is the directory met there), "-" when it was not.
  std::string leave(dir_chain &chain) {
    std::string out;
    while (chain.depth() > 1) {
      errno = 0;
      bool found = chain.pop();
      // Both say why: the directory is not at its name any more.
      if (!found) {
        EXPECT_EQ(errno, ENOENT);
      }
      size_t at = chain.depth() - 1;
      errno = 0;
      int fd = chain.fd();
      if (fd < 0) {
        EXPECT_EQ(errno, ENOENT);
      }
      struct stat st;
      bool right = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == met[at].st_dev &&
                   st.st_ino == met[at].st_ino;
      EXPECT_EQ(found, right) << "level " << at;
      EXPECT_LE(dir_chain_held(), size_t(2));
      out += right ? "+" : "-";
    }
    return out;
  }
  void mv(const std::string &from, const std::string &to) const {
    ASSERT_EQ(rename((s / from).c_str(), (s / to).c_str()), 0) << from;
  }
};

TEST(DirChain, FindsEveryDirectoryAgainOnTheWayBack) {
  struct Row {
    const char *what;
    std::function<void(Walk &)> change;
    const char *back;  // levels 8 down to 0
  };
  const Row rows[] = {
      {"nothing changes", [](Walk &) {}, "+++++++++"},
      {"a middle directory moved out of the tree",
       [](Walk &w) { w.mv(w.level_path(5), "elsewhere/5"); }, "+++++++++"},
      {"a middle directory moved within the tree",
       [](Walk &w) { w.mv(w.level_path(5), "t/moved"); }, "+++++++++"},
      {"the innermost directory moved to another parent",
       [](Walk &w) { w.mv(w.level_path(9), "elsewhere/9"); }, "+++++++++"},
      // Level 4 has gone from its name: it alone is not found; the walk
      // goes on above it.
      {"two directories moved away",
       [](Walk &w) {
         w.mv(w.level_path(5), "elsewhere/5");
         w.mv(w.level_path(4), "elsewhere/4");
       },
       "++++-++++"},
      // Another directory in its place is not taken for it.
      {"a directory replaced by another of the same name",
       [](Walk &w) {
         w.mv(w.level_path(4), "elsewhere/4");
         w.mv(w.level_path(3), "elsewhere/3");
         w.s.mkdir(w.level_path(3));
       },
       "+++++-+++"},
      {"a directory replaced by a link to where it went",
       [](Walk &w) {
         w.mv(w.level_path(4), "elsewhere/4");
         w.mv(w.level_path(3), "elsewhere/3");
         w.s.symlink("../../../elsewhere/3", w.level_path(3));
       },
       "+++++-+++"},
      {"a directory replaced by a file",
       [](Walk &w) {
         w.mv(w.level_path(4), "elsewhere/4");
         w.mv(w.level_path(3), "elsewhere/3");
         w.s.write(w.level_path(3), "f");
       },
       "+++++-+++"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    set_dir_chain_budget(2);
    Walk w;
    {
      dir_chain chain;
      w.enter(chain);
      row.change(w);
      EXPECT_EQ(w.leave(chain), row.back);
    }
    EXPECT_EQ(dir_chain_held(), size_t(0));
  }
}

// A directory reached through a link is left for the directory holding
// the link, not for its own parent.
TEST(DirChain, ALinkFollowedLeadsBackToWhereItWasMet) {
  set_dir_chain_budget(2);
  Walk w;
  w.s.mkdir("elsewhere/z");
  w.s.symlink("../../elsewhere/z", "t/a/l");
  dir_chain chain;
  w.enter(chain);
  chain.truncate(2);  // back at t/a
  unique_fd fd = open_directory_at(chain.fd(), "l", dir_use::listing, true);
  ASSERT_TRUE(fd);
  struct stat z;
  ASSERT_EQ(fstat(fd.get(), &z), 0);
  // The walk stands in t/a/l and below; t/a gave its descriptor up.
  chain.push(std::move(fd), z, "l", true);
  EXPECT_TRUE(chain.holds(z.st_dev, z.st_ino));
  EXPECT_TRUE(chain.holds(w.met[1].st_dev, w.met[1].st_ino));
  EXPECT_FALSE(chain.holds(w.met[5].st_dev, w.met[5].st_ino));
  unique_fd below = open_directory_at(chain.fd(), ".", dir_use::listing);
  struct stat st;
  ASSERT_EQ(fstat(below.get(), &st), 0);
  chain.push(std::move(below), st, ".", false);
  ASSERT_TRUE(chain.pop());
  ASSERT_TRUE(chain.pop());
  ASSERT_EQ(fstat(chain.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, w.met[1].st_ino);
  // Taken by the caller, the descriptor is no longer the chain's.
  unique_fd mine = chain.take();
  EXPECT_TRUE(mine);
  EXPECT_EQ(chain.depth(), size_t(0));
  EXPECT_EQ(dir_chain_held(), size_t(0));
}

// Directories pushed without a descriptor are opened when first needed,
// and a truncated chain opens only the directory it stops at.
TEST(DirChain, OpensDirectoriesOnlyWhenAsked) {
  set_dir_chain_budget(2);
  Walk w;
  dir_chain chain;
  w.enter(chain);
  chain.truncate(3);
  struct stat st;
  ASSERT_EQ(fstat(chain.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, w.met[2].st_ino);
  chain.push(unique_fd(), w.met[3], "a", false);
  EXPECT_LE(dir_chain_held(), size_t(2));
  ASSERT_EQ(fstat(chain.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, w.met[3].st_ino);
  // One that is not where it was recorded is never opened.
  chain.push(unique_fd(), w.met[9], "a", false);
  EXPECT_EQ(chain.fd(), -1);
  EXPECT_TRUE(chain.pop());
}

// A chain whose first directory lies in one known by its name from the
// base (as "/", or the root's parent, is to a walk outside its root): that
// one holds no descriptor while the chain stands below it, and is opened
// again only as the directory first met at that name.
TEST(DirChain, TheDirectoryAboveTheFirstIsFoundByItsName) {
  set_dir_chain_budget(1);
  Walk w;
  unique_fd base(open((w.s / "t/a").c_str(), O_PATH | O_DIRECTORY));
  struct stat top, st;
  ASSERT_EQ(stat((w.s / "t").c_str(), &top), 0);
  dir_chain chain(base.get());
  chain.clear_to_named(base.get(), "../../t", top);
  ASSERT_EQ(fstat(chain.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, top.st_ino);
  for (size_t i = 1; i < kDepth; i++) {
    unique_fd fd = open_directory_at(chain.fd(), "a", dir_use::listing);
    ASSERT_TRUE(fd) << i;
    ASSERT_EQ(fstat(fd.get(), &st), 0);
    chain.push(std::move(fd), st, "a", false);
    EXPECT_EQ(dir_chain_held(), size_t(1)) << i;
  }
  // Back up level by level, then the first by its name from the base.
  struct stat first;
  ASSERT_EQ(stat((w.s / "t/a").c_str(), &first), 0);
  chain.truncate(1);
  ASSERT_EQ(fstat(chain.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, first.st_ino);
  ASSERT_TRUE(chain.pop());
  ASSERT_EQ(fstat(chain.fd(), &st), 0);
  EXPECT_EQ(st.st_ino, top.st_ino);
  // Another directory at that name is not taken for it.
  chain.truncate(0);
  chain.clear_to_named(base.get(), "../../t", top);
  w.mv("t", "t2");
  w.s.mkdir("t");
  errno = 0;
  EXPECT_EQ(chain.fd(), -1);
  EXPECT_EQ(errno, ENOENT);
  chain.clear(AT_FDCWD);
  EXPECT_EQ(dir_chain_held(), size_t(0));
}

// Out of descriptors, the directories above the innermost give theirs up,
// and the budget falls to what is left, so that none is taken again; the
// way back finds each again.
TEST(DirChain, MakesRoomWhenDescriptorsRunOut) {
  set_dir_chain_budget(kDepth);
  Walk w;
  {
    dir_chain chain;
    for (size_t i = 0; i < kDepth; i++) {
      std::string name = i == 0 ? w.s / "t" : "a";
      unique_fd fd = open_directory_at(chain.fd(), name.c_str(), dir_use::listing);
      ASSERT_TRUE(fd) << i;
      struct stat st;
      ASSERT_EQ(fstat(fd.get(), &st), 0);
      w.met.push_back(st);
      chain.push(std::move(fd), st, name, false);
    }
    EXPECT_EQ(dir_chain_held(), kDepth);
    EXPECT_TRUE(chain.make_room());
    EXPECT_EQ(dir_chain_held(), size_t(1));
    EXPECT_EQ(dir_chain_budget(), size_t(1));
    EXPECT_FALSE(chain.make_room());
    set_dir_chain_budget(2);
    EXPECT_EQ(w.leave(chain), "+++++++++");
  }
  EXPECT_EQ(dir_chain_held(), size_t(0));
}

}  // namespace
