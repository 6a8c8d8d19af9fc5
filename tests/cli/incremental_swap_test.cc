// zor -g run as root while another user changes the tree it dumps: at a
// known point of the scan (zor's open of a directory, held) or of the
// dump (a checkpoint, -b 1), the user who owns the tree puts a symbolic
// link to a directory of root's beside it where a directory of the tree
// was.  Nothing of that directory enters the archive, its listings or the
// snapshot, nothing of it is removed under --remove-files, and nothing in
// it changes: contents, modes, owners, times.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cli.h"
#include "tests/support/tree_state.h"

namespace {

using zortest::Result;
using zortest::Scratch;

constexpr auto P = zortest::zor_prefix;

const std::string kFailing = "Exiting with failure status due to previous errors\n";

struct Row {
  const char *what;
  std::string tree;  // shell commands making the tree in out/
  std::vector<std::string> options;
  bool level1;       // dumped at level 0 first, untouched
  std::string held;  // the directory of out/ whose open by zor is held while the user swaps
  int at;            // or the checkpoint (-b 1) at which the user swaps
  std::string swap;  // the user's commands, in out/
  int fd_limit;      // the descriptors zor may open, when not as now
  int status;
  std::string err;      // the messages, each after the program's prefix
  std::string members;  // the archive's member list
};

}  // namespace

TEST(IncrementalSwap, NothingOutsideTheTreeIsDumpedOrRemoved) {
  const std::string tree =
      "mkdir -p a/aaa a/sub/deeper/own && for i in 1 2 3; do echo $i > a/aaa/f$i; done && "
      "echo own > a/sub/deeper/own/g";
  // The link leads to victim/d beside out/, of the same shape as a/sub: what a dump
  // following it would take is there to take.
  const std::string swap_sub = "mv a/sub sub.moved && ln -s ../../victim/d a/sub";
  std::string deep = "a/m";
  for (int i = 0; i < 12; i++) deep += "/l" + std::to_string(i);
  const Row rows[] = {
      {"a directory swapped while another is scanned", tree, {}, false, "a/aaa", 0, swap_sub, 0,
       1, "a/sub: file changed as we read it\n",
       "a/\na/aaa/\na/aaa/f1\na/aaa/f2\na/aaa/f3\n"},
      // What was archived goes; a, holding the link, stays.
      {"a directory swapped while another is scanned, --remove-files", tree, {"--remove-files"},
       false, "a/aaa", 0, swap_sub, 0, 2,
       "a/sub: file changed as we read it\na: Cannot rmdir: Directory not empty\n" + kFailing,
       "a/\na/aaa/\na/aaa/f1\na/aaa/f2\na/aaa/f3\n"},
      {"a directory moved out while another is scanned", tree, {}, false, "a/aaa", 0,
       "mv a/sub sub.moved", 0, 1, "a/sub: Directory removed before we read it\n",
       "a/\na/aaa/\na/aaa/f1\na/aaa/f2\na/aaa/f3\n"},
      // The scan comes back to a/m through "..", to where a/m went, and
      // lists a/m/z there; the dump finds a link at a/m.
      {"a directory above swapped while deeper ones are scanned, few descriptors",
       "mkdir -p " + deep + " a/m/z/deeper/own && echo own > a/m/z/deeper/own/g", {}, false,
       deep.substr(0, deep.size() - 4), 0, "mv a/m m.moved && ln -s ../../victim/d a/m", 12, 1,
       "a/m: file changed as we read it\n", "a/\n"},
      // Level 1: the scan met a/sub; by its member a link stands there.
      // The swap is made while a's member is written, which changes a.
      {"a directory swapped for a link before its member, level 1", tree, {}, true, "", 1,
       swap_sub, 0, 1, "a: file changed as we read it\na/sub: file changed as we read it\n",
       "a/\na/aaa/\n"},
      // (A change of a directory's status is no change under
      // --remove-files, which removes its entries.)
      {"a directory swapped for a link before its member, level 1, --remove-files", tree,
       {"--remove-files"}, true, "", 1, swap_sub, 0, 2,
       "a/sub: file changed as we read it\na/aaa: Cannot rmdir: Directory not empty\n"
       "a: Cannot rmdir: Directory not empty\n" + kFailing,
       "a/\na/aaa/\n"},
  };

  uid_t user = zortest::unprivileged_uid();
  gid_t group = zortest::unprivileged_gid();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Scratch s;
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    s.mkdir("out");
    Result made = s.run("/bin/sh", {"-c", row.tree}, {.cwd = s / "out"});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(system(("chown -R " + std::to_string(user) + ":" + std::to_string(group) + " '" +
                      (s / "out") + "'")
                         .c_str()),
              0);
    // Root's own: a file only root may read, and an empty directory.
    s.mkdir("victim/d/deeper/own", 0700);
    s.mkdir("victim/d/z/deeper/own", 0700);
    s.write("victim/d/deeper/own/vsecret", "secret data", 0600);
    s.write("victim/d/z/deeper/own/vsecret", "secret data", 0600);
    s.mkdir("victim/d/deeper/vempty", 0700);
    ASSERT_EQ(chmod((s / "victim/d").c_str(), 0700), 0);
    for (const char *name : {"victim/d/deeper/own/vsecret", "victim/d/deeper/own",
                             "victim/d/deeper/vempty", "victim/d/deeper", "victim/d", "victim"})
      s.set_times(name, 100, 100);
    const auto before = zortest::tree_state(s / "victim");

    std::vector<std::string> args = {"-cf", "../x.zor", "-g", "../snap"};
    if (row.level1) {
      Result r = s.zor(zortest::with(args, {"a"}), {.cwd = s / "out"});
      ASSERT_EQ(r.status, 0) << r.err;
      // What the level-1 dump finds changed is later than the level-0 start.
      usleep(20000);
    }
    if (row.at) {
      s.write("swap.sh", "[ \"$ZOR_CHECKPOINT\" = " + std::to_string(row.at) +
                             " ] || exit 0\nexec setpriv --reuid=" + std::to_string(user) +
                             " --regid=" + std::to_string(group) + " --clear-groups sh -c '" +
                             row.swap + "'\n");
      args = zortest::with(args, {"-b", "1", "--checkpoint=1",
                                  "--checkpoint-action=exec=sh '" + (s / "swap.sh") + "'"});
    }
    args = zortest::with(zortest::with(args, row.options), {"a"});
    Result r;
    bool swapped = false;
    auto run = [&] {
      if (!row.fd_limit) return s.zor(args, {.cwd = s / "out"});
      return s.run("/bin/sh",
                   zortest::with({"-c", "ulimit -n " + std::to_string(row.fd_limit) +
                                            " && exec \"$0\" \"$@\"",
                                  zortest::zor_path()},
                                 args),
                   {.cwd = s / "out"});
    };
    if (!row.held.empty()) {
      zortest::OpenHold hold(s / ("out/" + row.held));
      if (!hold.active()) GTEST_SKIP() << "no permission events on this machine";
      std::thread holder([&] {
        swapped = hold.hold([&] {
          s.run("/bin/sh", {"-c", row.swap}, {.cwd = s / "out", .as_user = user});
        });
      });
      r = run();
      holder.join();
    } else {
      r = run();
    }
    EXPECT_EQ(zortest::tree_changes(before, zortest::tree_state(s / "victim")), "");
    // The swap was made (no row passes by missing its moment).
    struct stat st;
    EXPECT_TRUE(row.held.empty() || swapped);
    EXPECT_EQ(lstat((s / "out/sub.moved").c_str(), &st) == 0 ||
                  lstat((s / "out/m.moved").c_str(), &st) == 0,
              true);
    std::string err;
    for (size_t at = 0; at < row.err.size();) {
      size_t end = row.err.find('\n', at);
      err += P() + row.err.substr(at, end + 1 - at);
      at = end + 1;
    }
    EXPECT_EQ(r.status, row.status) << r.err;
    EXPECT_EQ(r.err, err);
    Result listed = s.zor({"-tf", "x.zor"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, row.members);
    for (const char *outside : {"vsecret", "vempty", "secret data"}) {
      EXPECT_EQ(s.read("x.zor").find(outside), std::string::npos) << outside;
      EXPECT_EQ(s.read("snap").find(outside), std::string::npos) << outside;
    }
  }
}
