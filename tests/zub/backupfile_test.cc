/*
 * Derives backup file names from the files present in a temporary directory, and backup types from
 * keywords or the VERSION_CONTROL variable. The naming cases create files first and then ask for
 * the next name, since numbering depends on what the directory holds at that moment. Suffix,
 * working directory and environment belong to the whole process, so the cases that change them put
 * them back or clear them. Keywords that end the program are tried in a child, whose status and
 * error text are then examined.
 */
#include "zub/backupfile.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/src/in_child.h"
#include "tests/support/cli.h"
#include "zub/exitfail.h"

namespace {

// Copies the result so that the heap string can be freed here; the name must not be null.
std::string backup_name(const std::string &file, backup_type type) {
  char *name = find_backup_file_name(file.c_str(), type);
  std::string s = name;
  free(name);
  return s;
}

// Changes the global suffix for one scope. The initializer of saved runs before the constructor
// body, so it holds the old value that the destructor puts back.
struct Suffix {
  const char *saved = simple_backup_suffix;
  explicit Suffix(const char *s) { simple_backup_suffix = s; }
  ~Suffix() { simple_backup_suffix = saved; }
};

// Runs F in a child with standard error captured and exit_failure 2.
zortest::ChildResult in_child(const std::function<void()> &f) {
  return zortest::in_child([&] {
    exit_failure = 2;
    f();
  });
}

}  // namespace

TEST(BackupFile, SimpleNames) {
  zortest::Scratch dir;
  EXPECT_EQ(backup_name(dir / "f", simple_backups), dir / "f~");
  Suffix bak(".bak");
  EXPECT_EQ(backup_name(dir / "f", simple_backups), dir / "f.bak");
  EXPECT_EQ(backup_name("f", simple_backups), "f.bak");
}

TEST(BackupFile, NumberedNamesFollowTheHighestExisting) {
  struct Case {
    std::vector<std::string> present;
    // The names expected from numbered_backups and numbered_existing_backups; they differ only
    // where no numbered backup of f exists, and the second then falls back to f~.
    std::string numbered, existing;
  } cases[] = {
    {{}, "f.~1~", "f~"},
    {{"f.~1~", "f.~7~"}, "f.~8~", "f.~8~"},
    {{"f.~7~", "f.~1~"}, "f.~8~", "f.~8~"},
    {{"f.~9~"}, "f.~10~", "f.~10~"},
    {{"f.~99~", "f.~100~"}, "f.~101~", "f.~101~"},
    {{"f.~100~", "f.~99~"}, "f.~101~", "f.~101~"},
    {{"f.~12~", "f.~3~"}, "f.~13~", "f.~13~"},
    {{"f.~19~", "f.~2~"}, "f.~20~", "f.~20~"},
    {{"f.~123456789~"}, "f.~123456790~", "f.~123456790~"},  // longer than the first buffer
    // Not backups of f.
    {{"f.~0~", "f.~01~", "f.~1x~", "f.~1~x", "f.~~", "g.~5~", "ff.~5~", "f~"}, "f.~1~", "f~"},
  };
  for (const Case &c : cases) {
    // A fresh directory for each case, or numbers left by an earlier one would raise the result.
    zortest::Scratch dir;
    dir.write("f", "");
    for (const std::string &name : c.present)
      dir.write(name, "");
    EXPECT_EQ(backup_name(dir / "f", numbered_backups), dir / c.numbered) << c.numbered;
    EXPECT_EQ(backup_name(dir / "f", numbered_existing_backups), dir / c.existing) << c.existing;
  }
}

TEST(BackupFile, RelativeNameAndUnreadableDirectory) {
  zortest::Scratch dir;
  dir.write("d/f", "");
  dir.write("d/f.~4~", "");
  char *cwd = getcwd(nullptr, 0);
  // The bare name "f" is looked up in the working directory, so the test moves to where f.~4~ lies
  // and moves back before the other checks.
  ASSERT_EQ(chdir((dir / "d").c_str()), 0);
  EXPECT_EQ(backup_name("f", numbered_backups), "f.~5~");
  ASSERT_EQ(chdir(cwd), 0);
  free(cwd);
  // With no directory to search, numbering starts at 1 and the existing mode chooses the simple
  // form.
  EXPECT_EQ(backup_name(dir / "missing/f", numbered_backups), dir / "missing/f.~1~");
  EXPECT_EQ(backup_name(dir / "missing/f", numbered_existing_backups), dir / "missing/f~");
}

TEST(BackupFile, NamesAtTheLengthLimit) {
  zortest::Scratch dir;
  // A simple backup of a 255-byte name keeps 254 bytes and the '~'.
  std::string longest(255, 's');
  EXPECT_EQ(backup_name(dir / longest, simple_backups), dir / (std::string(254, 's') + "~"));

  // A numbered backup that would not fit is numbered on a shortened base,
  // so each backup gets a new name instead of replacing the last one.
  std::string name(253, 'n');
  dir.write(name, "");
  std::string first = backup_name(dir / name, numbered_backups);
  // 253 bytes plus the 4 of ".~1~" would make 257, so the base is cut to 251 and the name is
  // exactly 255.
  EXPECT_EQ(first, dir / (std::string(251, 'n') + ".~1~"));
  // write takes a name relative to the directory, so the path and its slash are cut off.
  dir.write(first.substr(dir.path().size() + 1), "");
  std::string second = backup_name(dir / name, numbered_backups);
  EXPECT_EQ(second, dir / (std::string(251, 'n') + ".~2~"));
  dir.write(second.substr(dir.path().size() + 1), "");
  EXPECT_EQ(backup_name(dir / name, numbered_existing_backups), dir / (std::string(251, 'n') + ".~3~"));

  // The number growing a digit shortens the base once more.
  std::string fits(250, 'f');
  dir.write(fits + ".~9~", "");
  EXPECT_EQ(backup_name(dir / fits, numbered_backups), dir / (fits + ".~10~"));  // 255 bytes
  std::string near(251, 'm');
  dir.write(near + ".~9~", "");
  // 251 bytes plus the 5 of ".~10~" would make 256, so the base drops to 250. No backup has that
  // shorter base yet, and its numbering begins at 1.
  EXPECT_EQ(backup_name(dir / near, numbered_backups), dir / (std::string(250, 'm') + ".~1~"));

  // Without numbered backups of any form, a long name gets a simple one.
  std::string lone(253, 'l');
  EXPECT_EQ(backup_name(dir / lone, numbered_existing_backups), dir / (lone + "~"));
}

TEST(BackupVersion, KeywordsAndEnvironment) {
  struct Case { const char *version; backup_type want; } cases[] = {
    {"none", no_backups}, {"off", no_backups},
    {"simple", simple_backups}, {"never", simple_backups},
    {"existing", numbered_existing_backups}, {"nil", numbered_existing_backups},
    {"numbered", numbered_backups}, {"t", numbered_backups},
    {"nu", numbered_backups}, {"si", simple_backups}, {"ex", numbered_existing_backups},
    {"", numbered_existing_backups}, {nullptr, numbered_existing_backups},
  };
  for (const Case &c : cases)
    EXPECT_EQ(get_version("--backup", c.version), c.want) << (c.version ? c.version : "(null)");

  // The variable counts only when the argument is null or empty; "simple" below wins over it, and
  // an empty variable acts like an unset one.
  setenv("VERSION_CONTROL", "t", 1);
  EXPECT_EQ(xget_version("--backup", nullptr), numbered_backups);
  EXPECT_EQ(xget_version("--backup", ""), numbered_backups);
  EXPECT_EQ(xget_version("--backup", "simple"), simple_backups);
  setenv("VERSION_CONTROL", "", 1);
  EXPECT_EQ(xget_version("--backup", nullptr), numbered_existing_backups);
  unsetenv("VERSION_CONTROL");
  EXPECT_EQ(xget_version("--backup", nullptr), numbered_existing_backups);
}

TEST(BackupVersion, BadKeywordsEndTheProgram) {
  auto [status, out, err] = in_child([] { get_version("--backup", "n"); });
  EXPECT_EQ(status, 2);
  EXPECT_NE(err.find("ambiguous argument"), std::string::npos) << err;
  EXPECT_NE(err.find("--backup"), std::string::npos) << err;
  // The valid keywords in four groups, in table order.
  EXPECT_NE(err.find("\n  - `none', `off'\n  - `simple', `never'\n  - `existing', `nil'\n"
                     "  - `numbered', `t'\n"), std::string::npos) << err;

  // Set before the child starts so that it inherits the value. The error must then name the
  // variable as the source, not the option.
  setenv("VERSION_CONTROL", "bogus", 1);
  auto [status2, out2, err2] = in_child([] { xget_version("--backup", nullptr); });
  unsetenv("VERSION_CONTROL");
  EXPECT_EQ(status2, 2);
  EXPECT_NE(err2.find("invalid argument"), std::string::npos) << err2;
  EXPECT_NE(err2.find("$VERSION_CONTROL"), std::string::npos) << err2;
}
