// Backups of files that extraction replaces: the method from --backup or
// VERSION_CONTROL, the suffix from --suffix or SIMPLE_BACKUP_SUFFIX, and the
// verbose line of each renaming.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Result;
using zortest::RunOptions;
using zortest::Scratch;

// One member "f" holding "new".
std::string fixture() {
  zortest::Header h;
  h.name = "f";
  // An old time, so the member is older than the "old" file each test has just written; the
  // replacement seen here does not depend on the member being newer.
  h.mtime = 1000;
  return zortest::pad_to_record(zortest::member(h, "new") + zortest::zero_blocks());
}

// Each case plants w/f and the listed backups, extracts "f" over them and names the one file that
// must then hold "old". The f.~99~ and f.~100~ case needs numbers compared as numbers: as text, 99
// sorts last and would give 100, which is taken.
TEST(Backup, MethodAndSuffixFromOptionsAndEnvironment) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::string> present;  // backups there before the run
    const char *backup;                // name the old file must get
  } cases[] = {
      {{"--backup"}, {}, {}, "f~"},
      {{"--backup"}, {{"SIMPLE_BACKUP_SUFFIX", ".env"}}, {}, "f.env"},
      {{"--suffix=.opt"}, {{"SIMPLE_BACKUP_SUFFIX", ".env"}}, {}, "f.opt"},
      // Numbered only once numbered backups exist.
      {{"--backup"}, {}, {"f.~3~"}, "f.~4~"},
      {{"--backup"}, {{"VERSION_CONTROL", "numbered"}}, {}, "f.~1~"},
      {{"--backup=t"}, {}, {"f.~9~"}, "f.~10~"},
      {{"--backup=t"}, {}, {"f.~99~", "f.~100~"}, "f.~101~"},
      {{"--backup=simple"}, {{"VERSION_CONTROL", "t"}}, {"f.~1~"}, "f~"},
  };
  // A fresh directory for each case, since a numbered backup left by one would change the method
  // or the number chosen in the next.
  for (const Case &c : cases) {
    Scratch s;
    SCOPED_TRACE(c.args[0] + " " + c.backup);
    zortest::write_bytes(s / "a.zor", fixture());
    s.write("w/f", "old");
    for (const std::string &name : c.present) s.write("w/" + name, "older");
    std::vector<std::string> args = {"-xvf", "../a.zor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = s.zor(args, RunOptions{.env = c.env, .cwd = s / "w"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The member is listed, then the file it replaces is moved aside.
    EXPECT_EQ(r.out, std::string("f\nRenaming `f' to `") + c.backup + "'\n");
    EXPECT_EQ(s.read("w/f"), "new");
    EXPECT_EQ(s.read(std::string("w/") + c.backup), "old");
    // Backups made earlier must keep their content: a new one never takes over an existing number.
    for (const std::string &name : c.present) EXPECT_EQ(s.read("w/" + name), "older");
  }
}

// Type '1' is a hard link, and its target does not exist, so extraction fails after "f" has
// already been moved aside. The rename must then be reversed, or the user would be left without
// "f".
TEST(Backup, UndoneWhenTheNewFileCannotBeMade) {
  Scratch s;
  zortest::Header h;
  h.name = "f";
  h.typeflag = '1';
  h.linkname = "missing";
  zortest::write_bytes(s / "a.zor",
                       zortest::pad_to_record(zortest::member(h) + zortest::zero_blocks()));
  s.write("w/f", "old");
  Result r = s.zor({"-xvf", "../a.zor", "--backup"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Renaming `f' to `f~'\nRenaming `f~' back to `f'\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(s.read("w/f"), "old");
  EXPECT_FALSE(s.exists("w/f~"));
}

// Where nothing stands at a member's name, because its directory is not
// there yet, --backup has nothing to do: the member is extracted as it is
// without --backup, and a failure is the same failure.
TEST(Backup, NothingToBackUpWhereTheDirectoryIsNotThereYet) {
  auto header = [](const std::string &name, char type = '0') {
    zortest::Header h;
    h.name = name;
    h.typeflag = type;
    h.mode = type == '5' ? 0755 : 0644;
    h.mtime = 1000;
    return h;
  };
  struct Case {
    const char *what;
    std::vector<std::string> args;
    std::vector<std::string> members;
    std::map<std::string, std::string> made;  // name in the work directory -> contents
    int status;
  } cases[] = {
      {"into an empty directory, members without their directories", {"-C", "o"},
       {zortest::member(header("a/b/f"), "f"), zortest::member(header("t"), "t")},
       {{"o/a/b/f", "f"}, {"o/t", "t"}}, 0},
      {"--transform into a new directory", {"--transform", "s,^,new/,"},
       {zortest::member(header("d/", '5')), zortest::member(header("d/f"), "f"),
        zortest::member(header("t"), "t")},
       {{"new/d/f", "f"}, {"new/t", "t"}}, 0},
      // f is backed up; n/f, below the file n, fails as it would without
      // --backup, and the failure undoes no backup of its own.
      {"a member below a file, after one backed up", {},
       {zortest::member(header("f"), "new"), zortest::member(header("n/f"), "in n")},
       {{"f", "new"}, {"n", "a file"}}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    std::string archive;
    for (const std::string &m : c.members) archive += m;
    zortest::write_bytes(s / "a.zor", zortest::pad_to_record(archive + zortest::zero_blocks()));
    Result without;
    for (bool backup : {false, true}) {
      const std::string w = backup ? "with" : "without";
      s.mkdir(w + "/o");
      s.write(w + "/f", "old");
      s.write(w + "/n", "a file");
      std::vector<std::string> args = {"-xf", "../a.zor"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      if (backup) args.push_back("--backup");
      Result r = s.zor(args, RunOptions{.cwd = s / w});
      EXPECT_EQ(r.status, c.status) << w << ": " << r.err;
      for (const auto &[name, data] : c.made) EXPECT_EQ(s.read(w + "/" + name), data) << w;
      if (backup) {
        EXPECT_EQ(r.err, without.err);
      } else {
        without = r;
      }
    }
  }
}

// A symbolic link on the way of earlier members, moved aside for a member
// that takes its name, leads no later member anywhere: l/g, below the file
// l, fails as it does without --backup, where the link is removed.  Root's
// link here (one that leads outside included) is trusted, so that the
// names after l/f would start where it led.
TEST(Backup, ALinkMovedAsideIsNoLongerOnTheWay) {
  auto header = [](const std::string &name) {
    zortest::Header h;
    h.name = name;
    h.mtime = 1000;
    return h;
  };
  std::string archive;
  for (const char *name : {"l/f", "l/f2", "l", "l/g"})
    archive += zortest::member(header(name), name);
  for (const char *target : {"sub", "../sib"}) {
    SCOPED_TRACE(target);
    Scratch s;
    zortest::write_bytes(s / "a.zor", zortest::pad_to_record(archive + zortest::zero_blocks()));
    Result without;
    for (bool backup : {false, true}) {
      const std::string w = backup ? "with" : "without";
      s.mkdir(w + "/x/sub");
      s.mkdir(w + "/sib");
      s.symlink(target, w + "/x/l");
      std::vector<std::string> args = {"-xf", "../../a.zor"};
      if (backup) args.push_back("--backup");
      Result r = s.zor(args, RunOptions{.cwd = s / (w + "/x")});
      EXPECT_EQ(r.status, 2) << w << ": " << r.err;
      EXPECT_EQ(s.read(w + "/x/l"), "l") << w;
      EXPECT_FALSE(s.exists(w + "/x/sub/g") || s.exists(w + "/sib/g")) << w;
      if (backup) {
        EXPECT_EQ(r.err, without.err);
        EXPECT_EQ(s.read(w + "/x/l~/f"), "l/f");
      } else {
        EXPECT_NE(r.err.find("l/g: Cannot open: Not a directory\n"), std::string::npos) << r.err;
        without = r;
      }
    }
  }
}

TEST(Backup, NoneWhenTurnedOffOrWhenMembersGoToStandardOutput) {
  for (const std::vector<std::string> &extra :
       {std::vector<std::string>{"--backup=none"}, std::vector<std::string>{"--backup", "-O"}}) {
    Scratch s;
    SCOPED_TRACE(extra.back());
    zortest::write_bytes(s / "a.zor", fixture());
    // There has to be a file in the way; without one, no backup would be made whatever the options
    // say.
    s.write("w/f", "old");
    std::vector<std::string> args = {"-xf", "../a.zor"};
    args.insert(args.end(), extra.begin(), extra.end());
    Result r = s.zor(args, RunOptions{.cwd = s / "w"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(s.exists("w/f~"));
  }
}

}  // namespace
