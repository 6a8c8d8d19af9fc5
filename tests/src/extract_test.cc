// Directory renames for incremental restores: missing parents of the new
// name are made as a member's are, and a failed rename is reported with
// both names.

#include "src/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>

#include "src/exit.h"
#include "tests/support/cli.h"

namespace {

// Moves the process into a scratch directory so the tests can use relative names, and moves it
// back at the end. Members are initialised before the constructor body and destroyed after the
// destructor body, so old_cwd is taken before the first chdir and the process has left the
// directory when s is destroyed.
struct InScratch {
  zortest::Scratch s;
  char *old_cwd = getcwd(nullptr, 0);
  InScratch() { EXPECT_EQ(chdir(s.path().c_str()), 0); }
  ~InScratch() {
    EXPECT_EQ(chdir(old_cwd), 0);
    free(old_cwd);
  }
};

TEST(RenameDirectory, MakesMissingParentsOfTheNewName) {
  InScratch in;
  in.s.mkdir("old");
  in.s.write("old/f", "kept");
  char dst[] = "new/deeper/place";
  EXPECT_TRUE(make_parent_directories(dst));
  EXPECT_STREQ(dst, "new/deeper/place");
  // The parents only: the new name itself is the rename's.
  EXPECT_FALSE(in.s.exists("new/deeper/place"));
  int parent = open("new/deeper", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(parent, 0);
  EXPECT_TRUE(rename_directory(AT_FDCWD, "old", parent, "place", "old", dst));
  close(parent);
  EXPECT_EQ(in.s.read("new/deeper/place/f"), "kept");
  EXPECT_FALSE(in.s.exists("old"));
  // Nothing left to make.
  EXPECT_FALSE(make_parent_directories(dst));
}

TEST(RenameDirectory, FailureNamesBothDirectories) {
  InScratch in;
  in.s.mkdir("target/full");
  in.s.mkdir("src");
  in.s.write("target/full/x", "");
  int target = open("target", O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(target, 0);
  exit_status = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rename_directory(AT_FDCWD, "src", target, "full", "src", "target/full"));
  EXPECT_FALSE(rename_directory(AT_FDCWD, "missing", target, "full", "missing", "target/full"));
  close(target);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot rename `src' to `target/full': Directory not empty\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("Cannot rename `missing' to `target/full': No such file or directory\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(exit_status, 2);
  EXPECT_TRUE(in.s.exists("src"));
}

}  // namespace
