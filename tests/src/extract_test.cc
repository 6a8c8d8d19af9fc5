// Directory renames for incremental restores: missing parents of the new
// name are made once, and a failure is reported with both names.

#include "src/extract.h"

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
  // Neither new nor new/deeper exists yet, so a plain rename would fail with ENOENT.
  char src[] = "old", dst[] = "new/deeper/place";
  EXPECT_TRUE(rename_directory(src, dst));
  EXPECT_EQ(in.s.read("new/deeper/place/f"), "kept");
  EXPECT_FALSE(in.s.exists("old"));
}

TEST(RenameDirectory, FailureNamesBothDirectories) {
  InScratch in;
  in.s.mkdir("target/full");
  in.s.mkdir("src");
  // The file matters: rename may replace an empty directory, but a filled one gives ENOTEMPTY.
  in.s.write("target/full/x", "");
  char src[] = "src", dst[] = "target/full", missing[] = "missing";
  exit_status = 0;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(rename_directory(src, dst));
  EXPECT_FALSE(rename_directory(missing, dst));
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
