// Restores that the build before the walk through directory descriptors
// made, made the same way: each row builds a tree and its archive,
// extracts or compares it under the conditions given (a low descriptor
// limit, a kernel without openat2), and checks what that build gave on the
// same input: every run status 0 and silent, each restored tree the same
// as the tree archived (types, modes, owners, link counts, sizes, times,
// contents and link targets).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/tree_state.h"

namespace {

using zortest::Result;
using zortest::RunOptions;
using zortest::Scratch;

// A tree as it compares with the one archived: symbolic links keep the
// time they were made at, and the formats keep whole seconds.
std::map<std::string, std::string> listing(const std::string &dir) {
  return zortest::tree_state(dir, {.link_times = false, .nanoseconds = false});
}

void sh(const Scratch &s, const std::string &commands) {
  std::string script = "cd '" + s.path() + "' && S='" + s.path() + "' && " + commands;
  ASSERT_EQ(system(script.c_str()), 0) << commands;
}

// Makes DIR/<COUNT components of LENGTH bytes>/ holding a file "f", a
// symbolic link "l" to it and a hard link "h" to it: one name longer than
// the system takes in one call, made component by component.
void make_long_names(const Scratch &s, const std::string &dir, int count, size_t length) {
  int at = open((s / dir).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  for (int i = 0; i < count; i++) {
    std::string comp = std::to_string(i) + std::string(length - std::to_string(i).size(), 'n');
    ASSERT_EQ(mkdirat(at, comp.c_str(), 0750), 0);
    int next = openat(at, comp.c_str(), O_RDONLY | O_DIRECTORY);
    close(at);
    ASSERT_GE(at = next, 0);
  }
  int fd = openat(at, "f", O_WRONLY | O_CREAT, 0640);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "long\n", 5), 5);
  close(fd);
  EXPECT_EQ(symlinkat("f", at, "l"), 0);
  EXPECT_EQ(linkat(at, "f", at, "h", 0), 0);
  close(at);
}

struct Restore {
  const char *what;
  // Makes src/ (what is archived), out/ (where it is restored) and
  // whatever else the row needs, as root in the scratch directory.
  std::function<void(const Scratch &)> setup;
  std::vector<std::string> create;  // zor's arguments in src/, writing ../a.zor
  std::vector<std::vector<std::string>> runs;  // each run in the directory IN, in turn
  std::vector<std::pair<std::string, std::string>> same;  // {archived, restored} trees
  const char *in = "out";
  // The descriptors every run may open beside those the test inherited,
  // when not as now.
  int fd_limit = 0;
  bool no_openat2 = false;
};

// The deep tree src/d/d/.../d (DEPTH directories) with a file at the bottom.
std::function<void(const Scratch &)> deep_tree(int depth) {
  return [depth](const Scratch &s) {
    std::string path = "src";
    for (int i = 0; i < depth; i++) path += "/d";
    sh(s, "mkdir -p " + path + " out && echo deep > " + path + "/f");
  };
}

// The same with, beside it, what a member may be besides a file and a
// directory: a FIFO, links that wait for the end (an absolute target, one
// that climbs), one made at once, and at the top a hard link to the file
// at the bottom; one directory of mode 750.
std::function<void(const Scratch &)> deep_tree_of_links(int depth) {
  return [depth](const Scratch &s) {
    deep_tree(depth)(s);
    std::string bottom = "src";
    for (int i = 0; i < depth; i++) bottom += "/d";
    sh(s, "mkdir src/g && echo x > src/g/x && chmod 750 src/g && mkfifo src/fifo && "
          "ln -s g src/lg && ln -s ../g src/d/up && ln -s /etc/hostname src/abs && ln " +
              bottom + "/f src/hl");
  };
}

// A tree made by DEPTH deep_tree and restored in out/ without a limit,
// archived in a.zor.
std::function<void(const Scratch &)> deep_tree_restored(int depth) {
  return [depth](const Scratch &s) {
    deep_tree(depth)(s);
    std::string zor = zortest::zor_path();
    sh(s, "'" + zor + "' -cf a.zor -C src d && cd out && '" + zor + "' -xf ../a.zor");
  };
}

const std::vector<std::string> kExtract = {"-xf", "../a.zor"};
const std::vector<std::string> kCompare = {"-df", "../a.zor"};

void check_restores(const std::vector<Restore> &rows) {
  for (const Restore &row : rows) {
    SCOPED_TRACE(row.what);
    Scratch s;
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    row.setup(s);
    if (::testing::Test::HasFatalFailure()) return;
    auto zor = [&](const std::vector<std::string> &args, const std::string &in) {
      std::vector<std::string> command;
      if (row.no_openat2) command = {zortest::syscall_filter_path(), "--no-openat2", "--"};
      command.push_back(zortest::zor_path());
      command.insert(command.end(), args.begin(), args.end());
      if (!row.fd_limit) {
        std::vector<std::string> rest(command.begin() + 1, command.end());
        return s.run(command[0], rest, RunOptions{.cwd = s / in});
      }
      return s.run("/bin/sh",
                   zortest::with({"-c", "ulimit -n " + std::to_string(row.fd_limit) +
                                            " && exec \"$0\" \"$@\""},
                                 command),
                   RunOptions{.cwd = s / in});
    };
    if (!row.create.empty()) {
      Result r = zor(row.create, "src");
      EXPECT_EQ(r.status, 0) << "creation\n" << r.err;
      EXPECT_EQ(r.err, "") << "creation";
    }
    for (size_t i = 0; i < row.runs.size(); i++) {
      Result r = zor(row.runs[i], row.in);
      EXPECT_EQ(r.status, 0) << "run " << i << "\n" << r.err;
      EXPECT_EQ(r.err, "") << "run " << i;
      EXPECT_EQ(r.out, "") << "run " << i;
    }
    for (const auto &[archived, restored] : row.same)
      EXPECT_EQ(zortest::tree_changes(listing(s / archived), listing(s / restored)), "") << restored;
  }
}

// Alice's home is restored by root into /var/home/alice, her link docs
// leading to realdocs in that home, once by an absolute name that passes
// root's link home -> var/home, once by a relative one that climbs out of
// her home and back in.  Both end beneath the extraction directory.
std::function<void(const Scratch &)> home_with_link(const std::string &target) {
  return [target](const Scratch &s) {
    sh(s,
       "mkdir -p src/docs/sub out/var/home/alice/realdocs && echo f > src/docs/f && "
       "echo g > src/docs/sub/g && ln -s var/home out/home && "
       "chown -R nobody out/var/home/alice && ln -s " + target +
           " out/var/home/alice/docs && chown -h nobody out/var/home/alice/docs");
  };
}

}  // namespace

TEST(Restore, UsersLinksThatEndBeneath) {
  const char *alice = "out/var/home/alice";
  std::vector<Restore> rows = {
      {"an absolute target through root's link", home_with_link("$S/out/home/alice/realdocs"),
       {"-cf", "../a.zor", "docs"}, {{"-xf", "../../../../a.zor"}},
       {{"src/docs", "out/var/home/alice/realdocs"}}, alice},
      {"a relative target out of the home and back", home_with_link("../alice/realdocs"),
       {"-cf", "../a.zor", "docs"}, {{"-xf", "../../../../a.zor"}},
       {{"src/docs", "out/var/home/alice/realdocs"}}, alice},
      {"an absolute target, no openat2", home_with_link("$S/out/home/alice/realdocs"),
       {"-cf", "../a.zor", "docs"}, {{"-xf", "../../../../a.zor"}},
       {{"src/docs", "out/var/home/alice/realdocs"}}, alice, 0, true},
      {"a relative target, no openat2", home_with_link("../alice/realdocs"),
       {"-cf", "../a.zor", "docs"}, {{"-xf", "../../../../a.zor"}},
       {{"src/docs", "out/var/home/alice/realdocs"}}, alice, 0, true},
      // Each -C directory is the root in turn: root's link in the first
      // leads into the second.
      {"-C twice, root's link from one into the other",
       [](const Scratch &s) {
         sh(s, "mkdir -p src/a/l src/b out/one out/two && echo a > src/a/l/f && echo b > src/b/g"
               " && ln -s ../two out/one/l && cp -a src/a/l want && cp -a src/b/g want/ &&"
               " touch -r src/a/l want");
       },
       {"-cf", "../a.zor", "-C", "a", "l", "-C", "../b", "g"},
       {{"-xf", "../a.zor", "-C", "one", "l", "-C", "../two", "g"}},
       {{"want", "out/two"}}},
      // Restored over an earlier restore of the same tree, with its links
      // made again.
      {"-U over an earlier restore",
       [](const Scratch &s) {
         sh(s, "mkdir -p src/t/a/b out && echo x > src/t/a/b/f && ln src/t/a/b/f src/t/h && "
               "ln -s $S/elsewhere src/t/abs && ln -s ../a/b src/t/a/up && "
               "chown -h nobody src/t/a/up");
       },
       {"-cf", "../a.zor", "t"},
       {kExtract, {"-U", "--recursive-unlink", "-xf", "../a.zor"}, kCompare},
       {{"src/t", "out/t"}}},
  };
  check_restores(rows);
}

TEST(Restore, DeepTreesUnderLowDescriptorLimits) {
  // Root's link out/sys leads to sys/ beside out/, by an absolute name.
  auto through_link = [](int depth) {
    return [depth](const Scratch &s) {
      deep_tree(depth)(s);
      sh(s, "mkdir sys && ln -s $S/sys out/sys");
    };
  };
  std::vector<Restore> rows = {
      {"100 deep under 64", deep_tree(100), {"-cf", "../a.zor", "d"}, {kExtract, kCompare},
       {{"src/d", "out/d"}}, "out", 64},
      {"100 deep under 64, no openat2", deep_tree(100), {"-cf", "../a.zor", "d"},
       {kExtract, kCompare}, {{"src/d", "out/d"}}, "out", 64, true},
      {"1,100 deep under 1024", deep_tree(1100), {"-cf", "../a.zor", "d"}, {kExtract, kCompare},
       {{"src/d", "out/d"}}, "out", 1024},
      {"1,100 deep under 1024, no openat2", deep_tree(1100), {"-cf", "../a.zor", "d"},
       {kExtract, kCompare}, {{"src/d", "out/d"}}, "out", 1024, true},
      {"1,000 deep through root's absolute link, under 64", through_link(1000),
       {"-cf", "../a.zor", "--transform=s,^,sys/,", "d"}, {kExtract, kCompare},
       {{"src/d", "sys/d"}}, "out", 64},
      {"the same, no openat2", through_link(1000),
       {"-cf", "../a.zor", "--transform=s,^,sys/,", "d"}, {kExtract, kCompare},
       {{"src/d", "sys/d"}}, "out", 64, true},
      // The lowest limits, where a nested member has beside the standard
      // three and the archive only its directory and itself; -d reads by
      // name, with one fewer.
      {"100 deep under 6", deep_tree(100), {"-cf", "../a.zor", "d"}, {kExtract, kCompare},
       {{"src/d", "out/d"}}, "out", 6},
      {"100 deep under 6, no openat2", deep_tree(100), {"-cf", "../a.zor", "d"},
       {kExtract, kCompare}, {{"src/d", "out/d"}}, "out", 6, true},
      {"100 deep, -C twice, under 6",
       [](const Scratch &s) {
         deep_tree(100)(s);
         sh(s, "mkdir -p out/one/two");
       },
       {"-cf", "../a.zor", "d"},
       {{"-xf", "../a.zor", "-C", "one", "-C", "two"},
        {"-df", "../a.zor", "-C", "one", "-C", "two"}},
       {{"src/d", "out/one/two/d"}}, "out", 6},
      {"1,000 deep through root's absolute link, under 6", through_link(1000),
       {"-cf", "../a.zor", "--transform=s,^,sys/,", "d"}, {kExtract, kCompare},
       {{"src/d", "sys/d"}}, "out", 6},
      {"the same, no openat2, under 6", through_link(1000),
       {"-cf", "../a.zor", "--transform=s,^,sys/,", "d"}, {kExtract, kCompare},
       {{"src/d", "sys/d"}}, "out", 6, true},
      {"-U --recursive-unlink over an earlier restore, under 6", deep_tree(100),
       {"-cf", "../a.zor", "d"},
       {kExtract, {"-U", "--recursive-unlink", "-xf", "../a.zor"}, kCompare},
       {{"src/d", "out/d"}}, "out", 6},
      {"-d under 5", deep_tree_restored(100), {}, {kCompare}, {{"src/d", "out/d"}}, "out", 5},
      {"links, a FIFO and a hard link, 40 deep, under 6", deep_tree_of_links(40),
       {"-cf", "../a.zor", "."}, {kExtract, kCompare}, {{"src", "out"}}, "out", 6},
      // Walked, a hard link to a nested name holds that name's directory
      // beside the two of the walk to its own.
      {"the same, no openat2, under 7", deep_tree_of_links(40), {"-cf", "../a.zor", "."},
       {kExtract, kCompare}, {{"src", "out"}}, "out", 7, true},
  };
  check_restores(rows);
}

// A name of 4,427 bytes (43 components of 102 bytes, and the last).
TEST(Restore, NamesLongerThanPathMax) {
  auto long_names = [](const Scratch &s) {
    sh(s, "mkdir -p src out");
    make_long_names(s, "src", 43, 102);
  };
  std::vector<Restore> rows = {
      {"-x, -d", long_names, {"-cf", "../a.zor", "."}, {kExtract, kCompare},
       {{"src", "out"}}},
      {"-x, -d, no openat2", long_names, {"-cf", "../a.zor", "."}, {kExtract, kCompare},
       {{"src", "out"}}, "out", 0, true},
      {"-cW", long_names, {"-cWf", "../a.zor", "."}, {kExtract}, {{"src", "out"}}},
  };
  check_restores(rows);
}
