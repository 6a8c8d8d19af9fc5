// zor -g end to end: a level-0 dump, a tree changed in every way a dump
// must follow (new, changed, removed and renamed files and directories,
// two directories that swap names), a level-1 dump, and the two restored
// in order give exactly the tree as it ends; -tvv shows the listings; the
// purge of a restore stays inside the extraction directory whatever an
// archive's listing says; comparison uses the listings too.

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"
#include "tests/support/seeds.h"

namespace {

using namespace std::string_literals;
using zortest::Header;
using zortest::Result;
using zortest::ShortZor;

// What a dump leaves out of a tree, by its options: the names that
// --exclude=PATTERN matches, and the contents of the directories it
// stores without them (holding the tag of --exclude-tag=TAG, or on another
// file system than the top one under --one-file-system).
struct Scope {
  std::vector<std::string> excluded;
  std::string tag;
  bool one_file_system = false;
  dev_t device = 0;

  bool excludes(const std::string &name) const {
    for (const std::string &pattern : excluded)
      if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) return true;
    return false;
  }
  bool leaves_out_contents(const std::string &dir, const struct stat &st) const {
    struct stat tag_st;
    return (!tag.empty() && lstat((dir + "/" + tag).c_str(), &tag_st) == 0) ||
           (one_file_system && st.st_dev != device);
  }
};

// Every name below ROOT with its kind and, for files, contents; for links,
// the target.  With SCOPE, only what a dump of that scope holds: a
// directory whose contents it leaves out is listed alone.
void describe(const std::string &root, const std::string &rel,
              std::map<std::string, std::string> &out, const Scope *scope = nullptr) {
  DIR *dir = opendir((root + "/" + rel).c_str());
  ASSERT_NE(dir, nullptr) << rel;
  std::vector<std::string> names;
  while (struct dirent *e = readdir(dir))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(dir);
  for (const std::string &n : names) {
    if (scope && scope->excludes(n)) continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    std::string path = root + "/" + r;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      out[r] = "dir";
      if (!scope || !scope->leaves_out_contents(path, st)) describe(root, r, out, scope);
    } else if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t len = readlink(path.c_str(), buf, sizeof buf);
      out[r] = "link " + std::string(buf, len > 0 ? size_t(len) : 0);
    } else {
      FILE *f = fopen(path.c_str(), "r");
      std::string data;
      char buf[4096];
      size_t got;
      while (f && (got = fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, got);
      if (f) fclose(f);
      out[r] = "file " + data;
    }
  }
}

// The names below REL, relative to the scratch directory.
std::map<std::string, std::string> tree(const zortest::Scratch &s, const std::string &rel) {
  std::map<std::string, std::string> out;
  describe(s.path(), rel, out);
  return out;
}

// The same, relative to REL itself, so that two trees compare; with
// SCOPE, what a dump of that scope holds of it.
std::string contents(const zortest::Scratch &s, const std::string &rel,
                     const Scope *scope = nullptr) {
  std::map<std::string, std::string> names;
  describe(s.path(), rel, names, scope);
  std::string out;
  for (const auto &[k, v] : names) out += k.substr(rel.size() + 1) + ": " + v + "\n";
  return out;
}

void fill_with_long_names(const zortest::Scratch &s, const std::string &dir, int count);

void make_level0_tree(const zortest::Scratch &s) {
  s.write("src/top.txt", "top\n");
  s.write("src/gone.txt", "to be removed\n");
  s.write("src/A/a1", "a1\n");
  s.write("src/A/sub/deep", "deep in A\n");
  s.write("src/B/b1", "b1\n");
  s.write("src/C/c1", "c1\n");
  s.write("src/old/o1", "o1\n");
  s.write("src/D/moved", "moved file\n");
  s.symlink("top.txt", "src/link");
}

// Changes of every kind, made after the level-0 dump.  The changed files
// get a later time than the dump's start: the test does not wait a second.
void change_tree(const zortest::Scratch &s) {
  s.write("src/new.txt", "new\n");
  s.write("src/top.txt", "top, changed\n");
  ASSERT_EQ(unlink((s / "src/gone.txt").c_str()), 0);
  ASSERT_EQ(rename((s / "src/D/moved").c_str(), (s / "src/D/renamed").c_str()), 0);
  ASSERT_EQ(rename((s / "src/old").c_str(), (s / "src/new_dir").c_str()), 0);
  // A and B swap names.
  ASSERT_EQ(rename((s / "src/A").c_str(), (s / "src/tmp").c_str()), 0);
  ASSERT_EQ(rename((s / "src/B").c_str(), (s / "src/A").c_str()), 0);
  ASSERT_EQ(rename((s / "src/tmp").c_str(), (s / "src/B").c_str()), 0);
  // E is made while C still holds its inode: a directory made after C is
  // gone may be given C's inode and be taken for C renamed, which restores
  // the same tree but not the listing the tests show.
  s.write("src/E/e1", "e1\n");
  std::filesystem::remove_all(s / "src/C");
  s.write("src/B/sub/added", "added in the old A\n");
}

// File times come from a coarser clock than a dump's start time: a short
// pause keeps what was done before a dump apart from what follows it.
// (-g counts a change of status time too, so times cannot be set back.)
void pause_clock() { usleep(50000); }

void age_tree(const zortest::Scratch &s, const std::string &rel) {
  for (const auto &[name, kind] : tree(s, rel))
    if (kind.rfind("link", 0) != 0) s.set_times(name, 1000000000, 1000000000);
}

TEST(Incremental, Level0ThenLevel1RestoreTheFinalTree) {
  ShortZor z;
  make_level0_tree(z.s);
  age_tree(z.s, "src");
  pause_clock();
  Result r = z.run({"-cf", "l0.zor", "-g", "snap", "src"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(z.s.exists("snap"));
  EXPECT_EQ(z.s.read("snap").rfind("ZUB zor-1.23-2\n", 0), 0u);

  pause_clock();
  change_tree(z.s);
  pause_clock();
  r = z.run({"-cf", "l1.zor", "-g", "snap", "--warning=rename-directory", "src"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("./zor: src/A: Directory has been renamed from `src/B'\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("./zor: src/new_dir: Directory has been renamed from `src/old'\n"),
            std::string::npos)
      << r.err;

  // Only what changed is in the level-1 archive.
  r = z.run({"-tf", "l1.zor"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char *name : {"src/new.txt\n", "src/top.txt\n", "src/E/e1\n", "src/B/sub/added\n",
                           "src/D/renamed\n"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name << " in " << r.out;
  for (const char *name : {"src/A/a1\n", "src/B/b1\n", "src/A/sub/deep\n", "src/B/sub/deep\n",
                           "src/new_dir/o1\n"})
    EXPECT_EQ(r.out.find(name), std::string::npos) << name << " in " << r.out;

  // -tvv shows each directory's listing, the renames after the first one's:
  // the plain rename first, then the swap through the temporary directory.
  r = z.run({"-tvvf", "l1.zor", "-G", "src/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("src/\nD A\nD B\nD D\nD E\nN link\nY new.txt\nD new_dir\nY top.txt\n"
                       "R src/old\nT src/new_dir\n"
                       "X src\nR src/A\nT \nR src/B\nT src/A\nR \nT src/B\n\n"),
            std::string::npos)
      << r.out;

  // Restored in order, the two give the tree as it is now.
  z.s.mkdir("out");
  r = z.s.run(zortest::zor_path(), {"-xf", "../l0.zor", "-G"}, {.cwd = z.s / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = z.s.run(zortest::zor_path(), {"-xvf", "../l1.zor", "-G"}, {.cwd = z.s / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(": Deleting `src/gone.txt'\n"), std::string::npos) << r.out;
  EXPECT_EQ(contents(z.s, "out/src"), contents(z.s, "src"));

  // A level-2 dump of the unchanged tree holds no file: the swap and the
  // rename were dumped once, and the snapshot follows them.
  r = z.run({"-cf", "l2.zor", "-g", "snap", "src"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = z.run({"-tf", "l2.zor"});
  for (const char *line : {"src/A/b1\n", "src/B/a1\n", "src/B/sub/deep\n", "src/new.txt\n"})
    EXPECT_EQ(r.out.find(line), std::string::npos) << line << " in " << r.out;
  r = z.s.run(zortest::zor_path(), {"-xf", "../l2.zor", "-G"}, {.cwd = z.s / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(contents(z.s, "out/src"), contents(z.s, "src"));

  // Comparison of the last dump finds nothing, and does not touch the
  // snapshot.
  std::string snap_before = z.s.read("snap");
  r = z.run({"-df", "l2.zor", "-g", "snap"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(z.s.read("snap"), snap_before);
  z.s.write("src/A/extra", "x");
  r = z.run({"-df", "l2.zor", "-g", "snap"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "src/A: Contents differ\n");
}

// A session of changes to the tree "top" and incremental dumps of it, run
// step by step in a scratch directory.  Steps read like shell commands:
// "mkdir P", "write P" (a file with new contents each time), "ln TARGET P"
// (a symbolic link), "rm P", "rm -r P", "mv FROM TO", "mount P" (a tmpfs
// there), "mount --move FROM TO", "fill P" (65300 hard links of 255-byte
// names "xxxxxxxxxx*", a listing too large for a pax header), "at N
// STEP" (STEP, one of mkdir, write, ln, rm and mv, made while the next dump
// runs, when it writes its record N with -b 1: record 1 is written once
// the scan is over and the first directory's header is out; a step whose
// record does not come is made after the dump) and "dump [OPTION...]
// [NAME...]" (the next level of a -g dump of the directories named, top
// when none is, with the options given; a dump passes when it says
// nothing, verification included, or only that a listing is too large to
// store, or, when steps were made during it, that a file changed or was
// removed as it was read).
class Session {
 public:
  explicit Session(const zortest::Scratch &s) : s_(s) {}

  // Performs STEP; a failure is described in the result.
  std::string step(const std::string &step) {
    steps_.push_back(step);
    std::vector<std::string> w = words(step);
    if (w[0] == "at" && w.size() > 2) {
      std::string command = shell_step(std::vector<std::string>(w.begin() + 2, w.end()));
      if (command.empty()) return "bad step " + step;
      during_dump_[std::stoi(w[1])].push_back(command);
      return "";
    }
    if (w[0] == "dump") {
      options_.clear();
      operands_.clear();
      for (size_t i = 1; i < w.size(); i++) (w[i][0] == '-' ? options_ : operands_).push_back(w[i]);
      if (operands_.empty()) operands_.push_back("top");
      return dump();
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(s_ / w.back()).parent_path(), ec);
    if (w[0] == "mkdir" && w.size() == 2) {
      std::filesystem::create_directory(s_ / w[1], ec);
    } else if (w[0] == "write" && w.size() == 2) {
      // A file is written in place; a link gives way to one.
      if (std::filesystem::is_symlink(s_ / w[1])) std::filesystem::remove(s_ / w[1], ec);
      s_.write(w[1], w[1] + " #" + std::to_string(++writes_) + "\n");
    } else if (w[0] == "ln" && w.size() == 3) {
      std::filesystem::create_symlink(w[1], s_ / w[2], ec);
    } else if (w[0] == "rm" && w.size() == 2) {
      std::filesystem::remove(s_ / w[1], ec);
    } else if (w[0] == "rm" && w.size() == 3 && w[1] == "-r") {
      std::filesystem::remove_all(s_ / w[2], ec);
    } else if (w[0] == "mv" && w.size() == 3) {
      std::filesystem::rename(s_ / w[1], s_ / w[2], ec);
    } else if (w[0] == "mount" && w.size() == 2) {
      std::filesystem::create_directory(s_ / w[1], ec);
      mounts_.push_back(std::make_unique<zortest::TmpfsMount>(s_ / w[1]));
      if (!mounts_.back()->mounted()) return no_tmpfs;
    } else if (w[0] == "mount" && w.size() == 4 && w[1] == "--move") {
      std::filesystem::create_directory(s_ / w[3], ec);
      bool moved = false;
      for (auto &m : mounts_) moved = moved || m->move_to(s_ / w[3]);
      if (!moved) return step + ": cannot move the mount";
    } else if (w[0] == "fill" && w.size() == 2) {
      fill_with_long_names(s_, w[1], 65300);
    } else {
      return "bad step " + step;
    }
    return ec ? step + ": " + ec.message() : "";
  }

  // What a step returns where no tmpfs can be mounted.
  static constexpr const char *no_tmpfs = "no tmpfs can be mounted here";

  // Restores every dump in order into an empty directory and compares the
  // result with the directories of the last dump: nothing else is there,
  // and they have the names, kinds, contents and link targets of the
  // originals, as far as the dump holds them (a directory whose contents
  // it leaves out is restored empty).  Unless STRICT, such a directory may
  // hold something all the same, but no name a rename invents ("zor.N"):
  // a new directory given the inode of a deleted one is taken for it,
  // renamed, and keeps what the restore gave that one, as a directory
  // whose contents are left out keeps whatever it holds.  With INVENTED,
  // it may hold such names too: a directory a rename moved into one whose
  // purge was to remove it, when that one was not dumped after all (it
  // changed as it was read), stays in it until a listing of it is stored.
  std::string restore_and_compare(bool strict = true, bool invented = false) {
    s_.mkdir("out");
    for (int level = 0; level < levels_; level++) {
      Result r = s_.run(zortest::zor_path(), {"-xf", "../" + archive(level), "-G"},
                        {.cwd = s_ / "out"});
      if (r.status != 0 || !r.err.empty())
        return "restoring level " + std::to_string(level) + ": " + r.err;
    }
    std::set<std::string> restored;
    for (const auto &entry : std::filesystem::directory_iterator(s_ / "out"))
      restored.insert(entry.path().filename().string());
    if (restored != std::set<std::string>(operands_.begin(), operands_.end())) {
      std::string got;
      for (const std::string &name : restored) got += " " + name;
      return "restored" + got + " instead of the last dump's directories";
    }
    Scope scope;
    for (const std::string &option : options_) {
      if (option.rfind("--exclude=", 0) == 0) scope.excluded.push_back(option.substr(10));
      if (option.rfind("--exclude-tag=", 0) == 0) scope.tag = option.substr(14);
      if (option == "--one-file-system") scope.one_file_system = true;
    }
    for (const std::string &name : operands_) {
      struct stat st;
      if (lstat((s_ / name).c_str(), &st) != 0) return name + ": gone";
      scope.device = st.st_dev;
      std::map<std::string, std::string> got_names, want_names;
      describe(s_.path(), "out/" + name, got_names);
      std::vector<std::string> left_out;
      if (scope.leaves_out_contents(s_ / name, st)) {
        left_out.push_back(name);
      } else {
        describe(s_.path(), name, want_names, &scope);
        for (const auto &[k, v] : want_names) {
          struct stat dir_st;
          if (v == "dir" && lstat((s_ / k).c_str(), &dir_st) == 0 &&
              scope.leaves_out_contents(s_ / k, dir_st))
            left_out.push_back(k);
        }
      }
      for (auto it = got_names.begin(); !strict && it != got_names.end();) {
        bool kept = false;
        for (const std::string &dir : left_out) {
          std::string below = "out/" + dir + "/";
          kept = kept || (it->first.compare(0, below.size(), below) == 0 &&
                          (invented ||
                           it->first.find("/zor.", below.size() - 1) == std::string::npos));
        }
        it = kept ? got_names.erase(it) : std::next(it);
      }
      std::string got, want;
      for (const auto &[k, v] : got_names) got += k.substr(name.size() + 5) + ": " + v + "\n";
      for (const auto &[k, v] : want_names) want += k.substr(name.size() + 1) + ": " + v + "\n";
      if (got != want) return "restored " + name + ":\n" + got + "instead of:\n" + want;
    }
    return "";
  }

  // The rename records of the last dump, one entry a line.
  std::string last_renames() const {
    Result r = s_.run(zortest::zor_path(), {"-tvvf", archive(levels_ - 1), "-G"});
    std::string out;
    for (size_t at = 0; at < r.out.size();) {
      size_t end = r.out.find('\n', at);
      std::string line = r.out.substr(at, end - at + 1);
      if (line.size() > 1 && strchr("RTX", line[0]) && line[1] == ' ') out += line;
      at = end + 1;
    }
    return out;
  }

  // The steps so far, as a row of the table below.
  std::string row() const {
    std::string out = "{";
    for (const std::string &step : steps_) out += (out.size() > 1 ? ", \"" : "\"") + step + "\"";
    return out + "}";
  }

 private:
  std::string archive(int level) const { return "l" + std::to_string(level) + ".zor"; }

  static std::vector<std::string> words(const std::string &step) {
    std::vector<std::string> w;
    for (size_t at = 0; at < step.size();) {
      size_t end = step.find(' ', at);
      if (end == std::string::npos) end = step.size();
      w.push_back(step.substr(at, end - at));
      at = end + 1;
    }
    return w;
  }

  // The shell commands that make the step W as step() does, or "" for a
  // step they do not cover.
  std::string shell_step(const std::vector<std::string> &w) {
    auto q = [](const std::string &name) { return "'" + name + "'"; };
    std::string parent = "mkdir -p \"$(dirname " + q(w.back()) + ")\" && ";
    if (w[0] == "mkdir" && w.size() == 2) return "mkdir -p " + q(w[1]);
    if (w[0] == "write" && w.size() == 2)
      return parent + "rm -f " + q(w[1]) + " && printf '%s\\n' " +
             q(w[1] + " #" + std::to_string(++writes_)) + " > " + q(w[1]);
    if (w[0] == "ln" && w.size() == 3) return parent + "ln -s " + q(w[1]) + " " + q(w[2]);
    if (w[0] == "rm" && w.size() == 2) return "rm -f " + q(w[1]);
    if (w[0] == "rm" && w.size() == 3 && w[1] == "-r") return "rm -rf " + q(w[2]);
    if (w[0] == "mv" && w.size() == 3) return parent + "mv -T " + q(w[1]) + " " + q(w[2]);
    return "";
  }

  std::string dump() {
    std::vector<std::string> args = {"-cf", archive(levels_), "-g", "snap"};
    std::map<int, std::vector<std::string>> during;
    during.swap(during_dump_);
    if (!during.empty()) {
      std::string script;
      for (const auto &[record, commands] : during) {
        script += "if [ \"$ZOR_CHECKPOINT\" = " + std::to_string(record) + " ]; then\n";
        for (const std::string &command : commands) script += "  " + command + "\n";
        script += "  : > checkpoint." + std::to_string(record) + "\nfi\n";
      }
      s_.write("during.sh", script);
      args = zortest::with(args, {"-b", "1", "--checkpoint=1",
                                  "--checkpoint-action=exec=sh '" + (s_ / "during.sh") + "'"});
    }
    args.insert(args.end(), options_.begin(), options_.end());
    args.insert(args.end(), operands_.begin(), operands_.end());
    Result r = s_.run(zortest::zor_path(), args);
    levels_++;
    for (const auto &[record, commands] : during) {
      std::string mark = "checkpoint." + std::to_string(record);
      if (s_.exists(mark)) {
        unlink((s_ / mark).c_str());
        continue;
      }
      for (const std::string &command : commands)
        s_.run("/bin/sh", {"-c", command});
    }
    // What changes next is later than the dump's start even by the coarse
    // clock of file times (the dump itself takes longer than a tick).
    usleep(10000);
    if (r.status == 0 && r.err.empty() && r.out.empty()) return "";
    // A listing too large to store is an error of the dump, which restores
    // all the same; a change made while the dump ran is a warning.
    bool expected = r.out.empty() && (r.status == 2 || (r.status == 1 && !during.empty()));
    for (size_t at = 0; expected && at < r.err.size();) {
      size_t end = r.err.find('\n', at);
      std::string line = r.err.substr(at, end - at);
      auto ends_with = [&](const char *tail) {
        return line.size() >= strlen(tail) && line.compare(line.size() - strlen(tail),
                                                           std::string::npos, tail) == 0;
      };
      expected = line.find(": Dumpdir of ") != std::string::npos ||
                 ends_with(": Exiting with failure status due to previous errors") ||
                 (!during.empty() && (ends_with(": file changed as we read it") ||
                                      ends_with(": File removed before we read it")));
      at = end == std::string::npos ? r.err.size() : end + 1;
    }
    return expected ? "" : "dump: " + r.out + r.err;
  }

  const zortest::Scratch &s_;
  std::vector<std::string> steps_;
  std::vector<std::string> options_, operands_;  // of the last dump
  std::vector<std::unique_ptr<zortest::TmpfsMount>> mounts_;
  int writes_ = 0;
  int levels_ = 0;
  // The commands to run while the next dump writes each record.
  std::map<int, std::vector<std::string>> during_dump_;
};

// Moves between dumps: the restored chain is the tree as it ends.  Where
// the records are given, they are those of the last dump (a moved name
// goes aside to the temporary directory, or to a free name "zor.N" when
// the temporary directory cannot serve).
TEST(IncrementalMoves, ChainRestoresTheLastTree) {
  struct Case {
    const char *what;
    std::vector<std::string> steps;
    const char *renames;  // null: not checked
    // A directory whose contents are left out may hold what a rename
    // invented a name for (see restore_and_compare).
    bool invented = false;
  };
  const Case cases[] = {
      {"a directory moved into one that is renamed",
       {"write top/a/fa", "write top/b/fb", "dump", "mv top/b top/a/n2", "mv top/a top/b", "dump"},
       "X top\nR top/b\nT \nR top/a\nT top/b\nR \nT top/b/n2\n"},
      {"a directory moved onto the name of a deleted file",
       {"write top/a/x", "write top/b/f", "dump", "rm top/b/f", "mv top/a top/b/f", "dump"},
       "R top/a\nT top/b/f\n"},
      {"a parent and its child both renamed",
       {"write top/a/b/f", "write top/a/g", "dump", "mv top/a/b top/a/c", "mv top/a top/d", "dump"},
       "R top/a\nT top/d\nR top/d/b\nT top/d/c\n"},
      {"a chain: each takes the name of the next",
       {"write top/a/1", "write top/b/2", "dump", "mv top/b top/c", "mv top/a top/b", "dump"},
       "R top/b\nT top/c\nR top/a\nT top/b\n"},
      {"a cycle of three",
       {"write top/a/1", "write top/b/2", "write top/c/3", "dump", "mv top/a top/t",
        "mv top/c top/a", "mv top/b top/c", "mv top/t top/b", "dump"},
       "X top\nR top/a\nT \nR top/c\nT top/a\nR top/b\nT top/c\nR \nT top/b\n"},
      // Aside the first, the others are free to go in two rounds.
      {"a cycle of four",
       {"write top/a/1", "write top/b/2", "write top/c/3", "write top/d/4", "dump",
        "mv top/a top/t", "mv top/d top/a", "mv top/c top/d", "mv top/b top/c", "mv top/t top/b",
        "dump"},
       "X top\nR top/a\nT \nR top/d\nT top/a\nR top/c\nT top/d\nR top/b\nT top/c\nR \nT top/b\n"},
      {"a move into a former subdirectory's name",
       {"write top/a/b/f", "write top/a/g", "dump", "mv top/a/b top/c", "mv top/a top/x",
        "mkdir top/a", "mv top/x top/a/b", "dump"},
       nullptr},
      {"a parent and its child trade places",
       {"write top/a/s/f", "write top/a/g", "dump", "mv top/a/s top/t", "mv top/a top/u",
        "mv top/t top/a", "mv top/u top/a/s", "dump"},
       "R top/a\nT top/zor.1\nR top/zor.1/s\nT top/a\nR top/zor.1\nT top/a/s\n"},
      {"a directory replaced by its own subdirectory",
       {"write top/a/s/f", "write top/a/g", "dump", "mv top/a/s top/t", "rm -r top/a",
        "mv top/t top/a", "dump"},
       "R top/a/s\nT top/zor.1\nR top/a\nT top/zor.1/zor.2\nR top/zor.1\nT top/a\n"},
      {"a directory moved over a deleted one",
       {"write top/a/f", "write top/b/g", "dump", "rm -r top/b", "mv top/a top/b", "dump"},
       "R top/b\nT top/a/zor.1\nR top/a\nT top/b\n"},
      {"a directory moved into a new one made where another moved out",
       {"write top/a/f", "write top/b/g", "dump", "mv top/b top/t", "mv top/a top/u",
        "mkdir top/b", "mv top/u top/b/m", "mv top/t top/a", "dump"},
       "X top\nR top/a\nT \nR top/b\nT top/a\nR \nT top/b/m\n"},
      // Through the temporary directory it would meet the deleted one at
      // its name: it goes aside to a free name instead.
      {"a directory moved over a deleted one inside another that takes its name",
       {"write top/q/f", "write top/p/w/g", "write top/p/h", "dump", "mv top/q top/t",
        "rm -r top/p/w", "mv top/t top/p/w", "mv top/p top/q", "dump"},
       "R top/q\nT top/zor.1\nR top/p\nT top/q\nR top/q/w\nT top/zor.1/zor.2\nR top/zor.1\n"
       "T top/q/w\n"},
      {"a deleted directory and a new one made at once",
       {"write top/a/f", "write top/b/g", "dump", "rm -r top/a", "rm -r top/b", "mkdir top/b",
        "write top/b/h", "mkdir top/c", "dump"},
       nullptr},
      {"a file and a directory trade names",
       {"write top/f", "write top/d/g", "dump", "mv top/f top/t", "mv top/d top/f",
        "mv top/t top/d", "dump"},
       "R top/d\nT top/f\n"},
      {"a directory moved, then another made at its old name",
       {"write top/a/f", "dump", "mv top/a top/b", "write top/a/g", "dump"}, nullptr},
      {"a link becomes a directory that another moves into",
       {"ln a top/l", "write top/a/f", "dump", "rm top/l", "mv top/a top/l/a", "dump"},
       "X top\nR \nT top/l\nR top/a\nT top/l/a\n"},
      // Found by the randomized test below: the link was taken for the
      // directory it leads to, which was then not dumped.
      {"a link takes a directory's name and leads to a new one",
       {"write top/a/f", "dump", "rm -r top/a", "write top/c/g", "ln c top/a", "dump"}, nullptr},
      {"moves over several levels",
       {"write top/a/b/f", "dump", "mv top/a/b top/b", "dump", "mv top/a top/b/a", "dump",
        "mv top/b top/c", "mv top/c/a top/b", "dump"},
       "R top/b\nT top/c\nR top/c/a\nT top/b\n"},
      // The directory dumped renamed itself: no directory of the dump has
      // a name the previous one knew, and the first carries the records.
      {"the directory dumped renamed",
       {"write top/a/f", "write top/b/g", "dump", "mv top top2", "write top2/b/h", "dump top2"},
       "R top\nT top2\n"},
      {"the directory dumped renamed, and two inside it swap names",
       {"write top/a/f", "write top/b/g", "dump", "mv top/a top/t", "mv top/b top/a",
        "mv top/t top/b", "rm top/b/f", "mv top to", "dump to"},
       "R top\nT to\nX to\nR to/a\nT \nR to/b\nT to/a\nR \nT to/b\n"},
      {"the directory dumped moved into a new one, and its child beside it",
       {"write top/a/f", "write top/b/g", "dump", "mkdir n", "mv top n/top", "mv n/top/a n/a",
        "dump n"},
       "R top/a\nT n/a\nR top\nT n/top\n"},
      {"two directories dumped, one renamed and one moved from it into the other",
       {"write top/a/f", "write top/b/g", "write other/c/h", "dump top other", "mv top top2",
        "mv top2/a other/a", "dump top2 other"},
       "R top\nT top2\nR top2/a\nT other/a\n"},
      {"two directories dumped, both renamed",
       {"write top/a/f", "write other/c/h", "dump top other", "mv top top2", "mv other other2",
        "rm top2/a/f", "dump top2 other2"},
       "R other\nT other2\nR top\nT top2\n"},
      // A directory stored without a listing takes a deleted one's name:
      // the deleted one goes into a directory whose listing purges it,
      // not into the one that takes its name, which no purge would clear.
      {"a directory whose contents a tag leaves out takes a deleted one's name",
       {"write top/a/f1", "write top/b/TAG", "write top/b/g", "dump --exclude-tag=TAG",
        "rm -r top/a", "mv top/b top/a", "dump --exclude-tag=TAG"},
       "R top/a\nT top/zor.1\nR top/b\nT top/a\n"},
      {"a new directory whose contents a tag leaves out at a deleted one's name",
       {"write top/a/f1", "dump --exclude-tag=TAG", "mv top/a top/old", "write top/a/TAG",
        "rm -r top/old", "dump --exclude-tag=TAG"},
       "R top/a\nT top/zor.1\n"},
      {"a mount point takes a deleted directory's name",
       {"write top/a/f1", "mount top/b", "write top/b/g", "dump --one-file-system",
        "rm -r top/a", "mount --move top/b top/a", "rm -r top/b", "dump --one-file-system"},
       "R top/a\nT top/zor.1\nR top/b\nT top/a\n"},
      {"a directory with a listing too large takes a deleted one's name",
       {"fill top/b", "write top/a/f1", "dump -Hpax --exclude=xxxxxxxxxx*", "rm -r top/a",
        "mv top/b top/a", "dump -Hpax --exclude=xxxxxxxxxx*"},
       "R top/a\nT top/zor.1\nR top/b\nT top/a\n"},
      // Verification builds its listings as the dump did, renames
      // included, and finds no difference.
      {"a directory moved into another, verified",
       {"write top/d/f", "mkdir top/e", "dump -W", "mv top/d top/e/d2", "dump -W"},
       "R top/d\nT top/e/d2\n"},
      {"two directories swap names, verified",
       {"write top/a/f", "write top/b/g", "dump -W", "mv top/a top/t", "mv top/b top/a",
        "mv top/t top/b", "dump -W"},
       "X top\nR top/a\nT \nR top/b\nT top/a\nR \nT top/b\n"},
      {"two directories dumped swap names",
       {"write top/a/f", "write other/c/h", "dump top other", "mv top t", "mv other top",
        "mv t other", "dump top other"},
       "X .\nR other\nT \nR top\nT other\nR \nT top\n"},
      // Once scanned, a directory is renamed aside and a file takes its
      // name until the member after it is written: neither it nor its
      // entries go into the dump under that name, and the next level,
      // which finds nothing changed, dumps it whole.
      {"a directory replaced by a file between the scan and its member",
       {"write top/d/x/g0", "write top/d/x/g1", "write top/d/x/sub/g2", "write top/d/y/h",
        "at 1 mv top/d/x aside", "at 1 write top/d/x", "at 6 rm top/d/x",
        "at 6 mv aside top/d/x", "dump", "dump"},
       nullptr},
      {"a directory replaced by a link between the scan and its member",
       {"write top/d/x/g0", "write top/d/x/g1", "write top/d/x/sub/g2", "write top/d/y/h",
        "at 1 mv top/d/x aside", "at 1 ln y top/d/x", "at 6 rm top/d/x", "at 6 mv aside top/d/x",
        "dump", "dump"},
       nullptr},
      // A link to a directory outside, where one of the tree was at level
      // 0: what it leads to is not taken for the directories below.
      {"a directory replaced by a link to one outside at level 1",
       {"write top/d/q/r/f", "write outside/r/secret", "dump", "at 1 mv top/d/q aside",
        "at 1 ln ../../outside top/d/q", "dump", "rm top/d/q", "mv aside top/d/q", "dump"},
       nullptr},
      // Found by the randomized test below: a restore of the level at which
      // a directory was not dumped still holds it, and the next level's
      // renames must make room for one that takes its name.
      {"a directory not dumped, then another moved to its name",
       {"write top/a/f", "write top/b/g", "dump", "at 1 mv top/a aside", "at 1 write top/a",
        "at 4 rm top/a", "at 4 mv aside top/a", "write top/a/f2", "dump", "rm -r top/a",
        "mv top/b top/a", "dump"},
       "R top/a\nT top/b/zor.1\nR top/b\nT top/a\n"},
      {"a directory replaced by another, not dumped, then a third moved to its name",
       {"write top/a/f", "write top/b/g", "write top/c/h", "dump", "mv top/a aside0",
        "mv top/b top/a", "at 1 mv top/a aside", "at 1 write top/a", "at 4 rm top/a",
        "at 4 mv aside top/a", "dump", "rm -r top/a", "mv top/c top/a", "dump"},
       nullptr},
      // The directory a gone one was moved into, to be purged with it, is
      // not dumped; when it next holds a tag, the restore keeps what it
      // holds, that one included.
      {"a gone directory moved into one not dumped, which then holds a tag",
       {"write top/d/f", "write top/e/g", "dump --exclude-tag=TAG", "rm -r top/d",
        "mv top/e top/d", "at 1 mv top/d aside", "at 1 write top/d", "at 4 rm top/d",
        "at 4 mv aside top/d", "dump --exclude-tag=TAG", "mv top/d top/e", "write top/e/TAG",
        "dump --exclude-tag=TAG"},
       nullptr, true},
  };
  bool unmounted = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    zortest::Scratch s;
    Session session(s);
    std::string failure;
    for (const std::string &step : c.steps)
      if (failure.empty()) failure = session.step(step);
    if (failure == Session::no_tmpfs) {
      unmounted = true;
      continue;
    }
    ASSERT_EQ(failure, "");
    if (c.renames) {
      EXPECT_EQ(session.last_renames(), c.renames);
    }
    EXPECT_EQ(session.restore_and_compare(!c.invented, c.invented), "");
  }
  if (unmounted) GTEST_SKIP() << "no tmpfs can be mounted here: the rows that mount one not tried";
}

// The seeds of the randomized tests: 1 to 8, or those ZOR_INCREMENTAL_SEEDS
// names (seeds_from_environment), e.g.
//   ZOR_INCREMENTAL_SEEDS=1-500 ./cli_incremental_test --gtest_filter='*Random*'
// A seed that fails prints its steps as a row for the table above.
std::vector<uint64_t> random_seeds() {
  return zortest::seeds_from_environment("ZOR_INCREMENTAL_SEEDS", {1, 2, 3, 4, 5, 6, 7, 8});
}

// One random change of the tree below top, as a session step: files and
// directories made, changed, removed, renamed and moved (over what is
// there, too), links made, kinds changed, and the moves that are hard to
// restore (two directories swapping names, a parent and child trading
// places, a directory replaced by its subdirectory).  Names come from a
// small set, so that they meet again.
std::vector<std::string> random_change(std::mt19937 &rng, const zortest::Scratch &s) {
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  // A directory holding the tag "TAG" keeps it and what it holds: those
  // are outside the dump, which --exclude-tag=TAG leaves out.  It is made,
  // moved and removed as a whole.
  std::vector<std::string> dirs = {"top", "other"}, all;
  std::vector<std::string> tagged;
  for (const char *root : {"top", "other"}) {
    for (const auto &[name, kind] : tree(s, root)) {
      bool inside_tagged = false;
      for (const std::string &t : tagged)
        inside_tagged = inside_tagged || name.compare(0, t.size() + 1, t + "/") == 0;
      if (inside_tagged) continue;
      all.push_back(name);
      if (kind != "dir") continue;
      if (s.exists(name + "/TAG"))
        tagged.push_back(name);
      else
        dirs.push_back(name);
    }
  }
  auto is_dir = [&](const std::string &name) {
    return std::find(dirs.begin(), dirs.end(), name) != dirs.end() ||
           std::find(tagged.begin(), tagged.end(), name) != tagged.end();
  };
  auto below = [](const std::string &name, const std::string &dir) {
    return name.compare(0, dir.size() + 1, dir + "/") == 0;
  };
  static const char *const names[] = {"a", "b", "c", "d", "e"};
  std::string dir = dirs[pick(dirs.size())];
  std::string target = dir + "/" + names[pick(5)];
  bool free = !s.exists(target);
  std::string some = all.empty() ? "" : all[pick(all.size())];
  std::vector<std::string> subdirs(dirs.begin() + 2, dirs.end());
  subdirs.insert(subdirs.end(), tagged.begin(), tagged.end());
  std::string sub = subdirs.empty() ? "" : subdirs[pick(subdirs.size())];
  switch (pick(13)) {
    case 0:
    case 1:
      if (free) return {"write " + target};
      break;
    case 2:
    case 3:
      if (free) return {"mkdir " + target};
      break;
    case 4:
      if (free) return {"ln " + std::string(names[pick(5)]) + " " + target};
      break;
    case 5:
      if (!some.empty()) return {is_dir(some) ? "rm -r " + some : "rm " + some};
      break;
    case 6:
      if (!some.empty() && !is_dir(some)) return {"write " + some};
      if (!some.empty()) return {"rm -r " + some, "write " + some};
      break;
    case 7:
    case 8:
      // A rename, over what stands at the target.
      if (some.empty() || some == target || below(target, some) || below(some, target)) break;
      if (free) return {"mv " + some + " " + target};
      return {is_dir(target) ? "rm -r " + target : "rm " + target, "mv " + some + " " + target};
    case 9: {
      std::string other = subdirs.empty() ? "" : subdirs[pick(subdirs.size())];
      if (sub.empty() || other == sub || below(other, sub) || below(sub, other)) break;
      return {"mv " + sub + " top/t", "mv " + other + " " + sub, "mv top/t " + other};
    }
    case 10:
    case 11: {
      std::vector<std::string> kids;
      for (const std::string &d : subdirs)
        if (below(d, sub) && d.find('/', sub.size() + 1) == std::string::npos) kids.push_back(d);
      if (kids.empty()) break;
      std::string kid = kids[pick(kids.size())];
      if (pick(2)) return {"mv " + kid + " top/t", "rm -r " + sub, "mv top/t " + sub};
      std::string inner = kid + "/" + kid.substr(sub.size() + 1);
      if (s.exists(inner)) break;
      return {"mv " + kid + " top/t", "mv " + sub + " top/u", "mv top/t " + sub,
              "mv top/u " + kid};
    }
    case 12:
      if (free) return {"mkdir " + target, "write " + target + "/TAG", "write " + target + "/in"};
      break;
  }
  return {};
}

// Makes COUNT random changes (random_change) as steps of SESSION, until a
// step fails: that step's failure, or "".
std::string random_changes(std::mt19937 &rng, const zortest::Scratch &s, Session &session,
                           int count) {
  std::string failure;
  for (int i = 0; i < count && failure.empty(); i++)
    for (const std::string &step : random_change(rng, s))
      if (failure.empty()) failure = session.step(step);
  return failure;
}

// Random sessions of a few dozen changes between dumps, over several
// levels: the restored chain is the tree as it ends.  Two directories are
// dumped, top and other, and things move between them; directories with
// an exclusion tag come and go and take other names.  Now and then top is
// renamed after the changes and dumped under its new name, and renamed
// back before the next changes (a draw of its own, so that a seed makes
// the same changes either way).
TEST(IncrementalMoves, RandomSessionsRestoreTheLastTree) {
  for (unsigned seed : random_seeds()) {
    std::mt19937 rng(seed), root_rng(seed + 0x9e3779b9u);
    zortest::Scratch s;
    Session session(s);
    std::string failure = session.step("mkdir top");
    if (failure.empty()) failure = session.step("mkdir other");
    if (failure.empty()) failure = random_changes(rng, s, session, 15);
    std::string root = "top";
    for (int level = 0; level < 3 && failure.empty(); level++) {
      if (level > 0) {
        if (root != "top") failure = session.step("mv " + root + " top");
        root = "top";
        if (failure.empty()) failure = random_changes(rng, s, session, 30);
        // "to" sorts before top and is a prefix of it; "top2" sorts after.
        static const char *const new_names[] = {"top", "top", "to", "top2"};
        root = new_names[root_rng() % 4];
        if (root != "top" && failure.empty()) failure = session.step("mv top " + root);
      }
      if (failure.empty()) failure = session.step("dump --exclude-tag=TAG " + root + " other");
    }
    if (failure.empty()) failure = session.restore_and_compare(false);
    EXPECT_EQ(failure, "") << "seed " << seed << ": " << session.row();
  }
}

// Random sessions as above in which, at each level, directories are
// swapped for files or links once the scan is over (as the dump writes its
// first record), each renamed aside and put back a few records later: a
// dump stores nothing under a name that does not hold the directory it
// scanned, each level restores without a fault, and the next dump, which
// finds them back, completes the chain.
TEST(IncrementalMoves, RandomSwapsAfterTheScanRestoreTheLastTree) {
  for (unsigned seed : random_seeds()) {
    std::mt19937 rng(seed), swap_rng(seed + 0x7f4a7c15u);
    zortest::Scratch s;
    Session session(s);
    std::string failure = session.step("mkdir top");
    if (failure.empty()) failure = session.step("mkdir other");
    if (failure.empty()) failure = session.step("write outside/secret");
    int asides = 0;
    for (int level = 0; level < 3 && failure.empty(); level++) {
      failure = random_changes(rng, s, session, level ? 20 : 15);
      // A few directories apart from one another (none inside another).
      std::vector<std::string> dirs, swapped;
      for (const char *root : {"top", "other"})
        for (const auto &[name, kind] : tree(s, root))
          if (kind == "dir") dirs.push_back(name);
      for (size_t n = 1 + swap_rng() % 3; n > 0 && !dirs.empty(); n--) {
        std::string dir = dirs[swap_rng() % dirs.size()];
        bool apart = true;
        for (const std::string &other : swapped)
          apart = apart && dir.compare(0, other.size() + 1, other + "/") != 0 &&
                  other.compare(0, dir.size() + 1, dir + "/") != 0 && dir != other;
        if (!apart) continue;
        swapped.push_back(dir);
        std::string aside = "aside" + std::to_string(++asides);
        std::string back = std::to_string(2 + swap_rng() % 20);
        // Links lead from the directory's parent up to the scratch
        // directory, and from there.
        std::string up;
        for (char c : dir)
          if (c == '/') up += "../";
        std::vector<std::string> steps = {"at 1 mv " + dir + " " + aside};
        switch (swap_rng() % 4) {
          case 0:
            steps.push_back("at 1 write " + dir);
            break;
          case 1:  // to the directory itself, where it went
            steps.push_back("at 1 ln " + up + aside + " " + dir);
            break;
          case 2:  // to another directory of the tree
            steps.push_back("at 1 ln " + up + dirs[swap_rng() % dirs.size()] + " " + dir);
            break;
          case 3:  // to one outside
            steps.push_back("at 1 ln " + up + "outside " + dir);
            break;
        }
        steps.push_back("at " + back + " rm " + dir);
        steps.push_back("at " + back + " mv " + aside + " " + dir);
        for (const std::string &step : steps)
          if (failure.empty()) failure = session.step(step);
      }
      if (failure.empty()) failure = session.step("dump --exclude-tag=TAG top other");
    }
    if (failure.empty()) failure = session.step("dump --exclude-tag=TAG top other");
    if (failure.empty()) failure = session.restore_and_compare(false, true);
    EXPECT_EQ(failure, "") << "seed " << seed << ": " << session.row();
  }
}

// A tree whose names are longer than PATH_MAX (25 levels of 200-byte
// names) is dumped at two levels as plain creation dumps it, each name
// reached through the directory above it; at the second, a directory has
// moved into a new one deep in the tree, so that the rename record's
// target and the directories made for it are longer than PATH_MAX too.
// Restored in order, the two give the tree as it ends, files removed
// included, and comparison with the second finds no difference; under
// --remove-files the tree goes.
TEST(Incremental, NamesLongerThanPathMax) {
  ShortZor z;
  // The shell's cd -P enters each directory by its own name.
  const std::string into = "long=$(printf 'x%.0s' $(seq 1 200)); cd -P d; ";
  z.s.write("make.sh",
            "set -e; mkdir -p d/moved; echo m > d/moved/m; " + into +
                "for i in $(seq 1 25); do mkdir $long$i; echo f$i > $long$i.file; cd -P $long$i; "
                "done; echo bottom > f\n");
  z.s.write("change.sh",
            "set -e; top=$(pwd -P); " + into +
                "for i in $(seq 1 15); do cd -P $long$i; done; echo new > new; "
                "rm ${long}16.file; mkdir newdir; echo n > newdir/n; "
                "for i in $(seq 16 24); do cd -P $long$i; done; "
                "mkdir newdeep; mv \"$top/d/moved\" newdeep/; rm -r ${long}25; "
                "echo changed > ${long}25.file\n");
  // Each name below DIR and what it is, with the long names shortened.
  auto describe_deep = [&](const std::string &dir) {
    Result r = z.s.run("/bin/sh",
                       {"-c", "find . \\( -type f -printf 'f %p ' -execdir cat {} \\; \\) -o "
                              "-printf '%y %p\\n' | sed 's/x\\{200\\}/y/g' | sort"},
                       {.cwd = dir});
    EXPECT_EQ(r.err, "");
    return r.out;
  };
  ASSERT_EQ(z.s.run("/bin/sh", {"make.sh"}).status, 0);
  Result r = z.run({"-cf", "l0.zor", "-g", "snap", "d"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 1000);
  EXPECT_EQ(r.err, "");
  pause_clock();
  Result changed = z.s.run("/bin/sh", {"change.sh"});
  ASSERT_EQ(changed.status, 0) << changed.err;
  pause_clock();
  r = z.run({"-cf", "l1.zor", "-g", "snap", "d"});
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 1000);
  EXPECT_EQ(r.err, "");
  r = z.s.run("/bin/sh", {"-c", "./zor -tf l1.zor | grep -v '/$' | sed 's/x\\{200\\}/y/g'"});
  std::string above = "d/y1/y2/y3/y4/y5/y6/y7/y8/y9/y10/y11/y12/y13/y14/y15/";
  // A directory moved into a new one is dumped whole.
  std::string below = above + "y16/y17/y18/y19/y20/y21/y22/y23/y24/";
  EXPECT_EQ(r.out, above + "new\n" + above + "newdir/n\n" + below + "y25.file\n" + below +
                       "newdeep/moved/m\n");

  z.s.mkdir("out");
  for (const char *level : {"../l0.zor", "../l1.zor"}) {
    r = z.s.run(zortest::zor_path(), {"-xf", level, "-G"}, {.cwd = z.s / "out"});
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 1000);
    EXPECT_EQ(r.err, "");
  }
  std::string want = describe_deep(z.s / "d");
  EXPECT_NE(want.find("y25.file changed"), std::string::npos) << want;
  EXPECT_NE(want.find("y24/newdeep/moved/m m"), std::string::npos) << want;
  EXPECT_EQ(describe_deep(z.s / "out/d"), want);
  r = z.s.run(zortest::zor_path(), {"-df", "../l1.zor", "-G"}, {.cwd = z.s / "out"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 1000);
  EXPECT_EQ(r.out + r.err, "");

  // Removed once archived, as plain creation removes them.
  r = z.run({"-cf", "l2.zor", "-g", "snap2", "--remove-files", "d"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 1000);
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(z.s.exists("d"));
}

TEST(Incremental, LevelZeroAndThePaxFormat) {
  ShortZor z;
  z.s.write("d/f", "f\n");
  z.s.write("d/sub/g", "g\n");
  pause_clock();
  ASSERT_EQ(z.run({"-cf", "a.zor", "-g", "snap", "d"}).status, 0);
  // A second dump with --level=0 is a full one again.
  Result r = z.run({"-cf", "b.zor", "-g", "snap", "--level=0", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = z.run({"-tf", "b.zor"});
  EXPECT_EQ(r.out, "d/\nd/sub/\nd/f\nd/sub/g\n");
  pause_clock();
  r = z.run({"-cf", "c.zor", "-g", "snap", "d"});
  r = z.run({"-tf", "c.zor"});
  EXPECT_EQ(r.out, "d/\nd/sub/\n");

  // In the pax format the listing travels in a record.
  r = z.run({"-cf", "p.zor", "--format=posix", "-g", "psnap", "d"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = z.run({"-tvvf", "p.zor", "-G", "d/"});
  EXPECT_NE(r.out.find("d/\nY f\nD sub\n\n"), std::string::npos) << r.out;
  // Verification reads the listings back as they were stored.
  r = z.run({"-cWf", "w.zor", "-g", "wsnap", "d"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  r = z.run({"-cWf", "w.zor", "-g", "wsnap", "d"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Verified, the dump reads and writes the snapshot where it would
  // unverified: named relative to where it started, whatever -C enters,
  // and a file of that name in the -C directory is left alone.
  z.s.write("data/snap", "a file of the user's\n\0\1"s);
  z.s.write("data/d/f", "f\n");
  r = z.run({"-cWf", "c0.zor", "-g", "csnap", "-C", "data", "d"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(z.s.read("data/snap"), "a file of the user's\n\0\1"s);
  EXPECT_EQ(z.s.read("csnap").rfind("ZUB zor-1.23-2\n", 0), 0u);
  pause_clock();
  z.s.write("data/d/sub/g", "g\n");
  r = z.run({"-cWf", "c1.zor", "-g", "csnap", "-C", "data", "d"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(z.s.read("data/snap"), "a file of the user's\n\0\1"s);
  r = z.run({"-tf", "c1.zor"});
  EXPECT_EQ(r.out, "d/\nd/sub/\nd/sub/g\n");
  z.s.write("d/sub/stale", "will go");
  r = z.run({"-xf", "p.zor", "-G"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(z.s.exists("d/sub/stale"));
}

TEST(Incremental, NamesOfOneDirectoryAreMerged) {
  ShortZor z;
  z.s.write("d/sub/f", "f");
  z.s.write("d/g", "g");
  for (const auto &names : {std::vector<std::string>{"d", "./d"},
                            std::vector<std::string>{"d/sub", "d", "d/."}}) {
    std::vector<std::string> args = {"-cf", "a.zor", "-G"};
    args.insert(args.end(), names.begin(), names.end());
    Result r = z.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = z.run({"-tf", "a.zor"});
    // Each file once, under the name that survived.
    for (const char *file : {"g\n", "sub/f\n"}) {
      size_t first = r.out.find(file);
      EXPECT_NE(first, std::string::npos) << file << " in " << r.out;
      EXPECT_EQ(r.out.find(file, first + 1), std::string::npos) << file << " in " << r.out;
    }
  }
  // With no name (an empty -T list) the dump covers the working directory.
  z.s.mkdir("e");
  z.s.write("e/h", "h");
  Result r = z.s.run(zortest::zor_path(), {"-cf", "../b.zor", "-G", "-T", "/dev/null"}, {.cwd = z.s / "e"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = z.run({"-tf", "b.zor"});
  EXPECT_EQ(r.out, "./\n./h\n");
}

TEST(Incremental, SnapshotErrorsAndUsage) {
  ShortZor z;
  z.s.mkdir("d");
  z.s.write("snap", "ZUB zor-1.0-9\n");
  Result r = z.run({"-cf", "a.zor", "-g", "snap", "d"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "./zor: Unsupported incremental format version: 9\n");
  EXPECT_EQ(z.s.read("snap"), "ZUB zor-1.0-9\n");

  // A snapshot that cannot be opened: the dump goes on, nothing is written.
  r = z.run({"-cf", "a.zor", "-g", "missing/snap", "d"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: missing/snap: Cannot open: No such file or directory\n"
                   "./zor: Exiting with failure status due to previous errors\n");

  // A snapshot reached through a link is replaced where the link leads.
  z.s.mkdir("real");
  z.s.symlink("real/snap", "linked");
  ASSERT_EQ(z.run({"-cf", "/dev/null", "-g", "linked", "d"}).status, 0);
  ASSERT_EQ(z.run({"-cf", "/dev/null", "-g", "linked", "d"}).status, 0);
  struct stat st;
  ASSERT_EQ(lstat((z.s / "linked").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(z.s.read("real/snap").rfind("ZUB zor-1.23-2\n", 0), 0u);

  // A snapshot that is a device, as /dev/null often stands for one, is
  // written to, never replaced by a file.
  ASSERT_EQ(mknod((z.s / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  r = z.run({"-cf", "/dev/null", "-g", "null", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(lstat((z.s / "null").c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_EQ(st.st_rdev, makedev(1, 3));

  // A snapshot in a directory that its user may not write: the dump
  // fails, and the previous state stays whole.
  z.s.mkdir("snaps");
  ASSERT_EQ(z.run({"-cf", "/dev/null", "-g", "snaps/snap", "d"}).status, 0);
  const std::string before = z.s.read("snaps/snap");
  // Whatever the creation mask, the user may read all but write no directory.
  for (const char *name : {"", "/d", "/snaps"}) ASSERT_EQ(chmod((z.s.path() + name).c_str(), 0755), 0);
  ASSERT_EQ(chmod((z.s / "snaps/snap").c_str(), 0644), 0);
  r = z.run({"-cf", "/dev/null", "-g", "snaps/snap", "d"},
            {.as_user = zortest::unprivileged_uid()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("./zor: snaps/snap.zor"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("-0: Cannot open: Permission denied\n"), std::string::npos) << r.err;
  EXPECT_EQ(z.s.read("snaps/snap"), before);

  r = z.run({"-cf", "a.zor", "-g", "s2", "d", "-C", "d", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Using -C option inside file list is not allowed with "
                       "--listed-incremental"),
            std::string::npos)
      << r.err;
  r = z.run({"-cf", "a.zor", "-g", "s2", "-C", "d", "x", "-C", "..", "y"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Only one -C option is allowed with --listed-incremental"),
            std::string::npos)
      << r.err;
}

std::string archive(const std::vector<std::string> &members) {
  std::string a;
  for (const std::string &m : members) a += m;
  return zortest::pad_to_record(a + zortest::zero_blocks());
}

TEST(IncrementalPurge, StaysInsideTheExtractionDirectory) {
  ShortZor z;
  z.s.write("outside/keep", "must stay");
  z.s.mkdir("x");
  // A link at a directory's name is not followed.
  z.s.symlink("../outside", "x/d");
  z.archive(archive({zortest::dumpdir_member("d/", "Ynew\0\0"s)}));
  Result r = z.s.run(zortest::zor_path(), {"-xf", "../a.zor", "-G"}, {.cwd = z.s / "x"});
  EXPECT_EQ(z.s.read("outside/keep"), "must stay");
  EXPECT_NE(r.err.find("d: Not purging directory"), std::string::npos) << r.err;

  // Renames that leave the directory, or go through a link, are refused
  // whatever the listing says, and nothing of the directory is removed.
  z.s.mkdir("y/d");
  z.s.write("y/d/f", "f");
  z.s.symlink("../outside", "y/l");
  const std::string listings[] = {
      "Nf\0R/tmp\0Tz\0\0"s,
      "Nf\0Rl\0Tz\0\0"s,
      "Nf\0Rd\0Tl/d2\0\0"s,
      "Nf\0X/\0R.\0T\0R\0Tq\0\0"s,
      // A ".." after a component that does not exist yet.
      "Nf\0Rd\0Tnone/../../outside/moved\0\0"s,
      "Nf\0Xnone/../../outside\0Rd\0T\0R\0Td\0\0"s,
      "Nf\0Xl\0Rd\0T\0R\0Td\0\0"s,
  };
  // The same from the listing of a directory not there yet, or of a link
  // at its name: the renames come first there too.
  for (const char *member : {"d/", "new/", "l/"}) {
    for (const std::string &listing : listings) {
      z.archive(archive({zortest::dumpdir_member(member, listing)}));
      r = z.s.run(zortest::zor_path(), {"-xPf", "../a.zor", "-G"}, {.cwd = z.s / "y"});
      EXPECT_EQ(r.status, 2) << member << ": " << r.err;
      EXPECT_TRUE(z.s.exists("y/d/f")) << member << ": " << r.err;
      EXPECT_EQ(contents(z.s, "outside"), "keep: file must stay\n") << member << ": " << r.err;
      std::filesystem::remove(z.s / "y/new");
    }
  }

  // Renames that put a link where the directory being purged was: its
  // entries are not removed through the link.
  z.s.write("v/a/b/keep", "k");
  z.s.mkdir("v/x");
  z.s.symlink("../../outside", "v/x/b");
  z.archive(archive({zortest::dumpdir_member("a/b/", "Ra\0Tz\0Rx\0Ta\0\0"s)}));
  r = z.s.run(zortest::zor_path(), {"-xf", "../a.zor", "-G"}, {.cwd = z.s / "v"});
  EXPECT_NE(r.err.find("a/b: Not purging directory"), std::string::npos) << r.err;
  EXPECT_EQ(contents(z.s, "outside"), "keep: file must stay\n") << r.err;

  // A listing that marks an entry as a file removes what is a directory
  // now, and an entry marked as a directory that is a link now loses the
  // link alone.
  z.s.mkdir("w/d/was_file");
  z.s.write("w/d/was_file/inner", "i");
  z.s.symlink("../../outside", "w/d/sub");
  z.archive(archive({zortest::dumpdir_member("d/", "Dsub\0Ywas_file\0\0"s)}));
  r = z.s.run(zortest::zor_path(), {"-xf", "../a.zor", "-G"}, {.cwd = z.s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(z.s.exists("w/d/was_file"));
  EXPECT_FALSE(z.s.exists("w/d/sub"));
  EXPECT_EQ(z.s.read("outside/keep"), "must stay");

  // With --one-file-system nothing on another file system is purged: here
  // a tmpfs mounted inside the directory, which the listing leaves out.
  z.s.mkdir("m/d/mnt");
  z.s.write("m/d/gone", "g");
  zortest::TmpfsMount other(z.s / "m/d/mnt");
  if (!other.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  z.s.write("m/d/mnt/keep", "k");
  z.archive(archive({zortest::dumpdir_member("d/", "Ynew\0\0"s)}));
  r = z.s.run(zortest::zor_path(), {"-xf", "../a.zor", "-G", "--one-file-system"},
              {.cwd = z.s / "m"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, zortest::zor_prefix() + "d/mnt: directory is on a different device: not purging\n");
  EXPECT_FALSE(z.s.exists("m/d/gone"));
  EXPECT_EQ(z.s.read("m/d/mnt/keep"), "k");
}

TEST(IncrementalPurge, MalformedListingIsReportedAndNotUsed) {
  ShortZor z;
  z.s.write("d/f", "f");
  z.archive(archive({zortest::dumpdir_member("d/", "Ra\0\0"s)}));
  Result r = z.run({"-xf", "a.zor", "-G"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: Malformed dumpdir: expected 'T' but found end of data\n"
                   "./zor: Exiting with failure status due to previous errors\n");
  EXPECT_TRUE(z.s.exists("d/f"));

  // Data that does not end with its empty entry, in a 'D' member or a pax
  // record: reported, and the directory is not purged.
  z.s.write("d/stale", "s");
  Header dir;
  dir.name = "d/";
  dir.typeflag = '5';
  dir.mtime = 1000;
  const std::string members[] = {
      zortest::dumpdir_member("d/", "Yf\0"s),
      zortest::dumpdir_member("d/", "Yf\0Y"s),
      zortest::dumpdir_member("d/", "Yf\0\0Ystale\0\0"s),
      zortest::dumpdir_member("d/", ""),
      zortest::pax_member('x', zortest::pax_record("ZUB.dumpdir", "Yf")) + zortest::member(dir),
  };
  for (const std::string &m : members) {
    z.archive(archive({m}));
    r = z.run({"-xf", "a.zor", "-G"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "./zor: Malformed dumpdir: data does not end with an empty entry\n"
                     "./zor: Exiting with failure status due to previous errors\n");
    EXPECT_TRUE(z.s.exists("d/stale"));
  }

  // A listing cut by the end of the archive.
  Header h;
  h.name = "d/";
  h.typeflag = 'D';
  h.size = 5000;
  h.magic = zortest::Magic::zub;
  z.archive(zortest::header_block(h) + zortest::data_blocks("Yf"));
  r = z.run({"-tvvf", "a.zor", "-G"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("./zor: Unexpected EOF in archive\n"), std::string::npos) << r.err;

  // A listing of a size no directory has is refused before it is read:
  // the header says 8 GiB, the archive holds a block.
  h.size = int64_t(8) << 30;
  z.archive(archive({zortest::header_block(h) + zortest::data_blocks("Ystale\0\0"s)}));
  for (const char *op : {"-xf", "-df"}) {
    r = z.run({op, "a.zor", "-G"});
    EXPECT_EQ(r.status, 2) << op;
    EXPECT_EQ(r.err.rfind("./zor: d: Dumpdir of 8589934592 bytes exceeds the limit of 268435456 "
                          "bytes\n", 0), 0u) << op << ": " << r.err;
    EXPECT_TRUE(z.s.exists("d/stale"));
  }

  // The same with the listing there (the hole of a sparse file) and a
  // member after it: its data is skipped once, and the member after it
  // extracted.
  h.size = (int64_t(256) << 20) + 1;
  h.mtime = 1000;
  Header after;
  after.name = "d/after";
  after.mtime = 1000;
  std::string tail = zortest::member(after, "a") + zortest::zero_blocks();
  off_t at = 512 + (h.size + 511) / 512 * 512;
  tail.append(size_t((10240 - (at + off_t(tail.size())) % 10240) % 10240), '\0');
  z.archive(zortest::header_block(h));
  int fd = open((z.s / "a.zor").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), at), ssize_t(tail.size()));
  close(fd);
  r = z.run({"-xf", "a.zor", "-G"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: d: Dumpdir of 268435457 bytes exceeds the limit of 268435456 bytes\n"
                   "./zor: Exiting with failure status due to previous errors\n");
  EXPECT_EQ(z.s.read("d/after"), "a");
  EXPECT_TRUE(z.s.exists("d/stale"));
}

// A listing within the bound that does not fit in the memory the run may
// take ends the run as any memory exhaustion does: "memory exhausted",
// status 2, before anything is purged or extracted after it, whichever
// operation reads it.
TEST(IncrementalLimits, AListingBeyondTheMemoryLimitIsTheFatalEnd) {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space, so it cannot run
  // under ulimit -v: only a build without it can show this end.
  GTEST_SKIP() << "needs a build without AddressSanitizer";
#endif
  ShortZor z;
  // A listing of 255 MiB (the hole of a sparse file) under a limit of
  // 128 MiB, and a member after it.
  Header h;
  h.name = "d/";
  h.typeflag = 'D';
  h.size = int64_t(255) << 20;
  h.mtime = 1000;
  h.magic = zortest::Magic::zub;
  Header after;
  after.name = "d/after";
  std::string tail = zortest::member(after, "a") + zortest::zero_blocks();
  off_t at = 512 + h.size;
  off_t end = (at + off_t(tail.size()) + 10239) / 10240 * 10240;
  z.s.write_sparse("a.zor", end, {{0, zortest::header_block(h)}, {at, tail}});
  z.s.write("d/stale", "s");
  for (const char *op : {"-xf", "-tvvvf", "-df"}) {
    Result r = z.s.run("/bin/sh", {"-c", "ulimit -v 131072 && exec ./zor \"$0\" a.zor -G", op});
    EXPECT_EQ(r.status, 2) << op;
    EXPECT_EQ(r.err, "./zor: memory exhausted\n./zor: Error is not recoverable: exiting now\n")
        << op;
    EXPECT_TRUE(z.s.exists("d/stale")) << op;
    EXPECT_FALSE(z.s.exists("d/after")) << op;
  }
}

// A directory whose contents are outside the dump (excluded by a tag, or
// on another file system) is stored without a listing: a restore leaves
// what it holds alone rather than purging it to an empty listing.
TEST(IncrementalPurge, ContentsOutsideTheDumpAreLeftAlone) {
  bool unmounted = false;
  for (const char *option : {"--exclude-tag=TAG", "--exclude-caches", "--one-file-system"}) {
    for (const char *format : {"zub", "pax"}) {
      SCOPED_TRACE(std::string(option) + " " + format);
      ShortZor z;
      z.s.write("top/f", "f");
      z.s.mkdir("top/t");
      std::optional<zortest::TmpfsMount> other;
      if (strcmp(option, "--one-file-system") == 0) {
        other.emplace(z.s / "top/t");
        if (!other->mounted()) {
          unmounted = true;
          continue;
        }
      }
      z.s.write("top/t/TAG", "");
      z.s.write("top/t/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55");
      z.s.write("top/t/inner", "i");
      Result r = z.run({"-H", format, option, "-cf", "a.zor", "-g", "snap", "top"});
      ASSERT_EQ(r.status, 0) << r.err;
      z.s.write("out/top/t/keep", "k");
      r = z.s.run(zortest::zor_path(), {"-xf", "../a.zor", "-G"}, {.cwd = z.s / "out"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(contents(z.s, "out/top"), "f: file f\nt: dir\nt/keep: file k\n");
    }
  }

  // A deleted directory at the name of one without a listing, where no
  // directory of the dump has a listing to purge it: the restore fails on
  // it rather than keep it.
  ShortZor z;
  z.s.write("a/f1", "1");
  z.s.write("b/TAG", "");
  Result r = z.run({"--exclude-tag=TAG", "-cf", "l0.zor", "-g", "snap", "a", "b"});
  ASSERT_EQ(r.status, 0) << r.err;
  pause_clock();
  // c is made while a holds its inode, so as not to be taken for a renamed.
  z.s.write("c/n", "n");
  std::filesystem::remove_all(z.s / "a");
  ASSERT_EQ(rename((z.s / "b").c_str(), (z.s / "a").c_str()), 0);
  r = z.run({"--exclude-tag=TAG", "-cf", "l1.zor", "-g", "snap", "a", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  z.s.mkdir("out");
  r = z.s.run("../zor", {"-xf", "../l0.zor", "-G"}, {.cwd = z.s / "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = z.s.run("../zor", {"-xf", "../l1.zor", "-G"}, {.cwd = z.s / "out"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "../zor: Cannot rename `b' to `a': Directory not empty\n"
                   "../zor: Exiting with failure status due to previous errors\n");

  if (unmounted) GTEST_SKIP() << "no tmpfs can be mounted here: --one-file-system not tried";
}

// Fills DIR with COUNT hard links whose 255-byte names "xxxxxxxxxx*"
// matches: a listing of COUNT * 257 bytes, made in a fraction of a second.
// Some file systems allow a file 65000 links: each 60000 links have a file
// of their own, "seed0", "seed1" and so on.
void fill_with_long_names(const zortest::Scratch &s, const std::string &dir, int count) {
  std::string seed;
  for (int i = 0; i < count; i++) {
    if (i % 60000 == 0) {
      seed = dir + "/seed" + std::to_string(i / 60000);
      s.write(seed, "s");
    }
    char number[16];
    snprintf(number, sizeof number, "%06d", i);
    std::string name = dir + "/" + std::string(249, 'x') + number;
    ASSERT_EQ(link((s / seed).c_str(), (s / name).c_str()), 0) << name;
  }
}

// A listing larger than its member can carry (in the pax format, the
// 16 MiB of an extended header: some 65,000 entries of long names, or a
// million short ones) is reported and left out, the directory's member
// stored without it: the archive stays readable with every member in it,
// and a restore leaves that one directory's entries as it finds them.  The
// renames that would have gone with that listing go with one the restore
// meets first.
TEST(IncrementalLimits, AListingTooLargeIsLeftOut) {
  ShortZor z;
  fill_with_long_names(z.s, "top", 65300);
  z.s.write("top/f", "f");
  z.s.write("top/a/s/x", "x");
  z.s.write("top/c/y", "y");
  auto dump = [&](const std::string &archive) {
    Result r = z.run({"-H", "pax", "--exclude=xxxxxxxxxx*", "-cf", archive, "-g", "snap", "top"});
    EXPECT_EQ(r.status, 2);
    // 65300 long names, two seeds, a, c and f, and the final NUL.
    const std::string said = "./zor: top: Dumpdir of 16782124 bytes exceeds the limit of ";
    EXPECT_EQ(r.err.rfind(said, 0), 0u) << r.err;
    size_t room = strtoul(r.err.c_str() + said.size(), nullptr, 10);
    EXPECT_LT(room, 16777216u);
    EXPECT_GT(room, 16777216u - 1024);
    EXPECT_NE(r.err.find(" bytes\n./zor: Exiting with failure status due to previous errors\n"),
              std::string::npos) << r.err;
  };
  dump("l0.zor");
  pause_clock();
  ASSERT_EQ(rename((z.s / "top/a").c_str(), (z.s / "top/b").c_str()), 0);
  z.s.write("top/c/new", "n");
  dump("l1.zor");

  // Readable throughout; the directory that holds the renames comes first.
  Result r = z.run({"-tf", "l0.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "top/\ntop/a/\ntop/a/s/\ntop/c/\ntop/f\ntop/seed0\ntop/seed1\ntop/a/s/x\n"
                   "top/c/y\n");
  r = z.run({"-tvvf", "l1.zor", "-G"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("top/c/\nY new\nN y\nR top/a\nT top/b\n\n"), r.out.find('\n') - 6) << r.out;
  r = z.run({"-tf", "l1.zor"});
  EXPECT_EQ(r.out, "top/c/\ntop/\ntop/b/\ntop/b/s/\ntop/c/new\n");

  // Restored in order over what the directory holds: it is not purged, and
  // the moved directory is where it was moved with its contents.
  z.s.write("out/top/stale", "kept");
  for (const char *archive : {"../l0.zor", "../l1.zor"}) {
    r = z.s.run(zortest::zor_path(), {"-xf", archive, "-G"}, {.cwd = z.s / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(contents(z.s, "out/top"), "b: dir\nb/s: dir\nb/s/x: file x\nc: dir\nc/new: file n\n"
                                      "c/y: file y\nf: file f\nseed0: file s\nseed1: file s\n"
                                      "stale: file kept\n");

  // With no listing to carry them (the one of top too large, the moved
  // directory's contents left out by a tag), the renames are reported as
  // not recorded.
  pause_clock();
  ASSERT_EQ(rename((z.s / "top/b").c_str(), (z.s / "top/d").c_str()), 0);
  std::filesystem::remove_all(z.s / "top/c");
  z.s.write("top/d/TAG", "");
  r = z.run({"-H", "pax", "--exclude=xxxxxxxxxx*", "--exclude-tag=TAG", "-cf", "l2.zor", "-g",
             "snap", "top"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("./zor: top/d: Directory renames not recorded\n"
                        "./zor: top: Dumpdir of 16782121 bytes exceeds the limit of ", 0), 0u)
      << r.err;
}

// A rename's failure is reported with its cause, and the directory is then
// not purged; a file standing at a rename's target is removed once the
// rename is done, and not where the purge leaves files alone.
TEST(IncrementalPurge, RenamesSayWhyTheyFail) {
  struct Case {
    std::string listing;
    std::string err;  // "" for success
    std::vector<std::string> options = {};
    bool mount = false;  // a tmpfs at m, holding the file m/f
  } const cases[] = {
      {"Ra\0Tb\0"s, ""},
      {"Rnone\0Tb\0"s, "../zor: Cannot rename `none' to `b': No such file or directory\n"},
      {"Rfile\0Tb\0"s, "../zor: Cannot rename `file' to `b': Not a directory\n"},
      {"Ra\0Tfile/b\0"s, "../zor: Cannot rename `a' to `file/b': Not a directory\n"},
      {"Ra\0Tfull\0"s, "../zor: Cannot rename `a' to `full': Directory not empty\n"},
      {"Rlink/x\0Tb\0"s, "../zor: link/x: Cannot rename: name leads outside the working directory or "
                          "through a symbolic link\n"},
      {"Ra\0Tlink/b\0"s, "../zor: link/b: Cannot rename: name leads outside the working directory or "
                          "through a symbolic link\n"},
      {"Xnone\0Ra\0T\0R\0Tb\0"s, "../zor: Cannot create temporary directory using template "
                                 "`none/zor.XXXXXX': No such file or directory\n"},
      // What stands at the target, not a directory, gives way: a file, or
      // a link (not followed).
      {"Ra\0Tfile\0"s, ""},
      {"Ra\0Tlink\0"s, ""},
      // A file at a target that the rename cannot reach stays: inside the
      // rename's own source, on another file system, or there under
      // --one-file-system, where the purge leaves it too.
      {"Ra\0Ta/in_a\0"s, "../zor: Cannot rename `a' to `a/in_a': Invalid argument\n"},
      {"Ra\0Tm/f\0"s, "../zor: Cannot rename `a' to `m/f': Invalid cross-device link\n", {}, true},
      {"Ra\0Tm/f\0"s,
       "../zor: m/f: directory is on a different device: not purging\n"
       "../zor: Cannot rename `a' to `m/f': Invalid cross-device link\n",
       {"--one-file-system"}, true},
  };
  bool unmounted = false;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    ShortZor z;
    z.s.write("outside/keep", "k");
    z.s.write("x/a/in_a", "a");
    z.s.write("x/file", "f");
    z.s.write("x/full/f", "f");
    z.s.write("x/d/stale", "s");
    z.s.symlink("../outside", "x/link");
    std::optional<zortest::TmpfsMount> other;
    if (c.mount) {
      z.s.mkdir("x/m");
      other.emplace(z.s / "x/m");
      if (!other->mounted()) {
        unmounted = true;
        continue;
      }
      z.s.write("x/m/f", "on another file system");
    }
    z.archive(archive({zortest::dumpdir_member("d/", c.listing + "\0"s)}));
    std::vector<std::string> args = {"-xf", "../a.zor", "-G"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = z.s.run("../zor", args, {.cwd = z.s / "x"});
    EXPECT_EQ(contents(z.s, "outside"), "keep: file k\n");
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      std::string to = c.listing.substr(c.listing.find('T') + 1);
      EXPECT_EQ(z.s.read("x/" + to.substr(0, to.find('\0')) + "/in_a"), "a") << c.listing;
      EXPECT_FALSE(z.s.exists("x/a"));
      EXPECT_FALSE(z.s.exists("x/d/stale"));
    } else {
      EXPECT_EQ(r.status, 2) << c.listing;
      EXPECT_EQ(r.err, c.err + "../zor: Exiting with failure status due to previous errors\n")
          << c.listing;
      EXPECT_TRUE(z.s.exists("x/d/stale")) << c.listing;
      EXPECT_EQ(z.s.read("x/a/in_a"), "a");
      EXPECT_EQ(z.s.read("x/file"), "f");
      if (c.mount) {
        EXPECT_EQ(z.s.read("x/m/f"), "on another file system");
      }
      EXPECT_EQ(contents(z.s, "x/a"), "in_a: file a\n");
    }
  }
  if (unmounted) GTEST_SKIP() << "no tmpfs can be mounted here: the rows that mount one not tried";
}

}  // namespace
