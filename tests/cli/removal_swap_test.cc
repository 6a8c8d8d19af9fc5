// Recursive removal raced by another user: the -G purge and
// --recursive-unlink, while the user who owns the extraction directory
// swaps the directories being emptied for links to a tree beside it.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"
#include "tests/support/tree_state.h"

namespace {

using namespace std::string_literals;
using zortest::Header;
using zortest::Result;
using zortest::ShortZor;

// Another user who swaps each directory of a list for a symbolic link to
// a directory of the same shape elsewhere, and back, all of them in turn,
// without pause, until the object goes.  Each swap is one exchange of
// the directory with a link kept aside, so that its name never stands
// empty.  It starts at the first line written to the FIFO GO and answers
// each line written there with one on the FIFO ACK, once it has swapped
// them all at least once more: a checkpoint action that writes to GO and
// reads ACK goes on only while the swaps are under way.
class Swapper {
 public:
  struct Swap {
    std::string dir, aside, target;
  };
  Swapper(const std::string &go, const std::string &ack, const std::vector<Swap> &swaps) {
    // Both are opened here for reading and writing, so that opening them
    // never waits for the other end.
    go_ = open(go.c_str(), O_RDWR | O_CLOEXEC);
    ack_ = open(ack.c_str(), O_RDWR | O_CLOEXEC);
    int ready[2];
    if (go_ < 0 || ack_ < 0 || pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ > 0) {
      close(ready[1]);
      char c;
      started_ = read(ready[0], &c, 1) == 1;
      close(ready[0]);
      return;
    }
    if (pid_ < 0) return;
    char c;
    if (setgroups(0, nullptr) != 0 || setgid(zortest::unprivileged_gid()) != 0 ||
        setuid(zortest::unprivileged_uid()) != 0)
      _exit(99);
    for (const Swap &swap : swaps)
      if (symlink(swap.target.c_str(), swap.aside.c_str()) != 0) _exit(98);
    if (write(ready[1], "r", 1) != 1 || read(go_, &c, 1) != 1 ||
        fcntl(go_, F_SETFL, O_NONBLOCK) != 0)
      _exit(97);
    int asked = 1;
    for (;;) {
      for (int twice = 0; twice < 2; twice++)
        for (const Swap &swap : swaps) {
          if (renameat2(AT_FDCWD, swap.dir.c_str(), AT_FDCWD, swap.aside.c_str(),
                        RENAME_EXCHANGE) == 0)
            continue;
          // The link was removed where it stood: the directory goes back,
          // and a new link aside.  The swapper never stops answering.
          struct stat st;
          if (lstat(swap.aside.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            rename(swap.aside.c_str(), swap.dir.c_str());
          if (lstat(swap.aside.c_str(), &st) != 0)
            (void)!symlink(swap.target.c_str(), swap.aside.c_str());
        }
      for (; asked > 0; asked--) (void)!write(ack_, "\n", 1);
      while (read(go_, &c, 1) == 1) asked += c == '\n';
    }
  }
  ~Swapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (go_ >= 0) close(go_);
    if (ack_ >= 0) close(ack_);
  }
  Swapper(const Swapper &) = delete;
  Swapper &operator=(const Swapper &) = delete;
  // False when the swapper could not be made or take the user's ids.
  bool started() const { return started_; }

 private:
  int go_ = -1;
  int ack_ = -1;
  pid_t pid_ = -1;
  bool started_ = false;
};

// The -G purge and --recursive-unlink, raced by another user who owns the
// extraction directory and swaps the directories being emptied for links
// to a tree beside it: what is removed is only ever what the directory
// held, and the other tree stays as it was.  The swaps are under way from
// the archive's first record on; whether one falls inside a removal is a
// race, so each case runs a fixed number of times.
TEST(RemovalSwap, ADirectorySwappedWhileEmptiedIsNotFollowed) {
  ASSERT_EQ(geteuid(), 0u) << "the restore runs as root, the swapper as another user";
  // The removal follows the reading of the archive's second record: the
  // listing of d, or the header of d/junk after the one of d/first.
  Header junk;
  junk.name = "d/junk/";
  junk.typeflag = '5';
  junk.mode = 0755;
  junk.mtime = 1000;
  Header first;
  first.name = "d/first";
  first.mtime = 1000;
  // Deep below junk and under a low descriptor limit, the directories
  // swapped are emptied while those above them have given their
  // descriptors up: the removal finds them again through ".." of the one
  // below, or by name from the nearest one still open.
  std::string deep;
  for (int i = 0; i < 20; i++) deep += "a/";
  const struct {
    const char *name;
    std::string archive;
    std::vector<std::string> options;
    std::string above = "";  // the directories between junk and those swapped
    int fd_limit = 0;        // ulimit -n for the run, or none
  } cases[] = {
      {"-G purge", zortest::dumpdir_member("d/", "Nkeep\0\0"s), {"-G"}},
      {"--recursive-unlink", zortest::member(first) + zortest::member(junk), {"--recursive-unlink"}},
      {"-G purge deep under ulimit -n 16", zortest::dumpdir_member("d/", "Nkeep\0\0"s), {"-G"},
       deep, 16},
      {"--recursive-unlink deep under ulimit -n 16", zortest::member(first) + zortest::member(junk),
       {"--recursive-unlink"}, deep, 16},
  };
  const int kRuns = 10, kDirs = 4, kFiles = 40;
  for (const auto &c : cases) {
    for (int run = 0; run < kRuns; run++) {
      SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
      ShortZor z;
      ASSERT_EQ(chmod(z.s.path().c_str(), 0755), 0);
      // The tree to empty is x/d/junk; the victim has the same shape, so
      // that any name followed through a link finds something to remove.
      // The links are kept aside out of the tree.
      std::vector<Swapper::Swap> swaps;
      for (int k = 0; k < kDirs; k++) {
        const std::string sub = "junk/" + c.above + "s" + std::to_string(k);
        for (int f = 0; f < kFiles; f++) {
          const std::string file = sub + "/f" + std::to_string(f);
          z.s.write("x/d/" + file, "junk");
          z.s.write("victim/" + file, "victim's " + file, 0600);
        }
        swaps.push_back({z.s / ("x/d/" + sub), z.s / ("x/link" + std::to_string(k)),
                         z.s / ("victim/" + sub)});
      }
      z.s.write("x/d/keep", "k");
      const auto before = zortest::tree_state(z.s / "victim");
      for (const auto &entry : std::filesystem::recursive_directory_iterator(z.s / "x"))
        ASSERT_EQ(lchown(entry.path().c_str(), zortest::unprivileged_uid(),
                         zortest::unprivileged_gid()), 0);
      ASSERT_EQ(lchown((z.s / "x").c_str(), zortest::unprivileged_uid(),
                       zortest::unprivileged_gid()), 0);
      ASSERT_EQ(mkfifo((z.s / "go").c_str(), 0600), 0);
      ASSERT_EQ(mkfifo((z.s / "ack").c_str(), 0600), 0);
      z.archive(zortest::pad_to_record(c.archive + zortest::zero_blocks(), 1));
      Result r;
      {
        Swapper swapper(z.s / "go", z.s / "ack", swaps);
        ASSERT_TRUE(swapper.started());
        std::vector<std::string> args =
            zortest::with({zortest::zor_path(), "-xf", "../a.zor", "-b", "1", "--checkpoint=2",
                           "--checkpoint-action=exec=echo >> " + (z.s / "go") +
                               "; read answer < " + (z.s / "ack")},
                          c.options);
        std::string limit = c.fd_limit ? "ulimit -n " + std::to_string(c.fd_limit) + " && " : "";
        r = z.s.run("/bin/sh", zortest::with({"-c", limit + "exec \"$0\" \"$@\""}, args),
                    {.cwd = z.s / "x"});
      }
      // The swaps may leave a removal unfinished (status 2), never more.
      EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status << ": " << r.err;
      EXPECT_EQ(zortest::tree_changes(before, zortest::tree_state(z.s / "victim")), "") << r.err;
      EXPECT_EQ(z.s.read("x/d/keep"), "k");
    }
  }
}


}  // namespace
