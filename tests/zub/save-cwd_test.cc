#include "zub/chdir-long.h"
#include "zub/save-cwd.h"
#include "zub/xgetcwd.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/cli.h"

namespace {

std::string cwd_name() {
  char *name = xgetcwd();
  std::string s = name ? name : "";
  free(name);
  return s;
}

// Keeps the test process's working directory and descriptor 0 as they
// were, whatever a test does to them.
struct Preserve {
  std::string cwd = cwd_name();
  ~Preserve() { (void) !chdir(cwd.c_str()); }
};

// A chain of directories named by COMPONENT repeated DEPTH times below
// BASE, made and removed step by step since its full name is too long for
// the system calls that take names.
struct DeepTree {
  std::string base, component;
  int depth;
  DeepTree(std::string b, std::string c, int d) : base(std::move(b)), component(std::move(c)), depth(d) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; i++) {
      EXPECT_EQ(mkdirat(fd, component.c_str(), 0755), 0);
      int next = openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    // A marker file at the bottom tells where a chdir landed.
    close(openat(fd, "bottom", O_CREAT | O_WRONLY, 0644));
    close(fd);
  }
  ~DeepTree() {
    std::vector<int> fds{open(base.c_str(), O_RDONLY | O_DIRECTORY)};
    for (int i = 0; i < depth; i++)
      fds.push_back(openat(fds.back(), component.c_str(), O_RDONLY | O_DIRECTORY));
    unlinkat(fds.back(), "bottom", 0);
    for (int i = depth; i > 0; i--) {
      close(fds[i]);
      unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR);
    }
    close(fds[0]);
  }
  std::string relative_name() const {
    std::string name;
    for (int i = 0; i < depth; i++)
      name += (i ? "/" : "") + component;
    return name;
  }
};

}  // namespace

TEST(SaveCwd, RestoresTheSavedDirectory) {
  Preserve keep;
  zortest::Scratch dir;
  dir.mkdir("a");
  dir.mkdir("b");
  ASSERT_EQ(chdir((dir / "a").c_str()), 0);
  struct saved_cwd cwd;
  ASSERT_EQ(save_cwd(&cwd), 0);
  EXPECT_GE(cwd.desc, 3);
  EXPECT_TRUE(fcntl(cwd.desc, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(cwd.name, nullptr);
  ASSERT_EQ(chdir((dir / "b").c_str()), 0);
  ASSERT_EQ(restore_cwd(&cwd), 0);
  EXPECT_EQ(cwd_name(), dir / "a");
  free_cwd(&cwd);
}

TEST(SaveCwd, NeverTakesStandardDescriptors) {
  Preserve keep;
  int saved0 = fcntl(0, F_DUPFD_CLOEXEC, 10);
  close(0);
  struct saved_cwd cwd;
  ASSERT_EQ(save_cwd(&cwd), 0);
  EXPECT_GE(cwd.desc, 3);
  EXPECT_TRUE(fcntl(cwd.desc, F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(fcntl(0, F_GETFD), -1);
  free_cwd(&cwd);
  if (saved0 >= 0) {
    dup2(saved0, 0);
    close(saved0);
  }
}

TEST(SaveCwd, FallsBackToTheNameWhenDotCannotBeOpened) {
  Preserve keep;
  zortest::Scratch dir;
  dir.mkdir("locked");
  dir.mkdir("other");
  // Run as an unprivileged user in a directory it may enter but not read.
  chmod(dir.path().c_str(), 0755);
  chmod((dir / "locked").c_str(), 0311);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(zortest::unprivileged_gid()) != 0 || setuid(zortest::unprivileged_uid()) != 0)
      _exit(10);
    if (chdir((dir / "locked").c_str()) != 0)
      _exit(11);
    struct saved_cwd cwd;
    if (save_cwd(&cwd) != 0)
      _exit(12);
    if (cwd.desc != -1 || !cwd.name || (dir / "locked") != cwd.name)
      _exit(13);
    if (chdir((dir / "other").c_str()) != 0 || restore_cwd(&cwd) != 0)
      _exit(14);
    _exit(cwd_name() == dir / "locked" ? 0 : 15);
  }
  int status;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ChdirLong, ShortNamesAndErrors) {
  Preserve keep;
  zortest::Scratch dir;
  dir.mkdir("x/y");
  std::string name = dir / "x//y/";
  EXPECT_EQ(chdir_long(name.data()), 0);
  EXPECT_EQ(cwd_name(), dir / "x/y");
  std::string missing = dir / "nope";
  errno = 0;
  EXPECT_EQ(chdir_long(missing.data()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ChdirLong, ReachesNamesLongerThanThePathLimit) {
  Preserve keep;
  zortest::Scratch dir;
  DeepTree tree(dir.path(), std::string(99, 'c'), PATH_MAX / 100 + 20);
  std::string relative = tree.relative_name();
  ASSERT_GT(relative.size(), size_t(PATH_MAX));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  ASSERT_EQ(chdir(relative.c_str()), -1);
  ASSERT_EQ(errno, ENAMETOOLONG);

  std::string copy = relative;
  ASSERT_EQ(chdir_long(copy.data()), 0);
  EXPECT_EQ(copy, relative) << "the name is restored";
  EXPECT_EQ(access("bottom", F_OK), 0);

  // The absolute form, with doubled slashes between some components.
  ASSERT_EQ(chdir("/"), 0);
  std::string absolute = dir.path() + "//" + relative;
  ASSERT_EQ(chdir_long(absolute.data()), 0);
  EXPECT_EQ(access("bottom", F_OK), 0);

  // A saved long directory is re-entered by descriptor.
  struct saved_cwd cwd;
  ASSERT_EQ(save_cwd(&cwd), 0);
  ASSERT_EQ(chdir("/"), 0);
  ASSERT_EQ(restore_cwd(&cwd), 0);
  EXPECT_EQ(access("bottom", F_OK), 0);
  free_cwd(&cwd);

  // A missing component deep inside gives that step's error.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  std::string broken = relative + "/missing";
  errno = 0;
  EXPECT_EQ(chdir_long(broken.data()), -1);
  EXPECT_EQ(errno, ENOENT);
}

TEST(ChdirLong, ComponentLongerThanThePathLimitIsRefused) {
  std::string name(PATH_MAX + 10, 'z');
  errno = 0;
  EXPECT_EQ(chdir_long(name.data()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(Xgetcwd, NamesTheWorkingDirectory) {
  Preserve keep;
  zortest::Scratch dir;
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(cwd_name(), dir.path());
}
