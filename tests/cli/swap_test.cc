// zor -x while another user swaps what lies on a member's way: root
// extracts into x/, a directory owned by an unprivileged user, and at a
// known moment (a record read under -b 1 and a checkpoint action, zor's
// first open of a name held, a question of -w waiting for its answer, or
// zor stopped at a known system call) that user puts a symbolic link to
// the directory victim/ beside x/ where the extraction expects its own
// directory, or a file, or moves a directory of its own out to
// elsewhere/.  Nothing in victim/ may change, nor in what was moved out:
// contents, modes, owners, times, link counts.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"
#include "tests/support/tree_state.h"

namespace {

using namespace std::string_literals;
using zortest::Header;
using zortest::member;
using zortest::Result;
using zortest::RunOptions;
using zortest::Scratch;

constexpr auto P = zortest::zor_prefix;

// A ustar header owned by "nobody" (so that a status given to the wrong
// file shows in its owner), mode 0666 and an old time.
Header hdr(const std::string &name, char type = '0', uint64_t mode = 0666) {
  Header h;
  h.name = name;
  h.typeflag = type;
  h.mode = mode;
  h.mtime = 1000;
  h.uid = zortest::unprivileged_uid();
  h.gid = zortest::unprivileged_gid();
  h.uname = "nobody";
  return h;
}

Header link_hdr(const std::string &name, char type, const std::string &target) {
  Header h = hdr(name, type, 0777);
  h.linkname = target;
  return h;
}

Header dev_hdr(const std::string &name) {
  Header h = hdr(name, '3');
  h.devmajor = 1;
  h.devminor = 3;
  return h;
}

// What the other user does: d (the extraction's directory) becomes a link
// to victim/d, or the file f a link to the victim's file.
const char *const kSwapDir = "mv d d.moved && ln -s ../victim/d d";
const char *const kSwapFile = "mv f f.moved && ln -s ../victim/d/f f";
const char *const kSwapSource = "mv s s.moved && ln -s ../victim/d s";
// The link leads to a directory of its own beneath x/: followed, but it is
// not the directory that was made.
const char *const kSwapDirInside = "mv d d.moved && mkdir d2 && ln -s d2 d";
const char *const kSwapFileAway = "mv f f.moved && ln -s ../victim/d/none f";
// top, where an incremental restore renames and purges, becomes the other
// user's link to the victim's directory, or root's link there (made by
// zor in an earlier restore, say) moved to its name.
const char *const kSwapTop = "mv top top.moved && ln -s ../victim/d top";
const char *const kMoveRootsLink = "mv top top.moved && mv sys top";
const char *const kTopWithTarget = "mkdir top old && echo own > top/f && ln -s ../victim/d sys";

const std::string kRefused = ": Cannot follow a symbolic link on its way: it leads outside the "
                             "extraction directory\n";

struct Row {
  const char *what;
  std::vector<std::string> options;
  std::vector<std::string> members;
  // The swap is made as the block SKIP blocks into member SWAP_BEFORE is
  // read: before that member is made (SKIP 0), or, with SKIP 2, after its
  // file was opened and its first block written.
  size_t swap_before = 0;
  size_t skip = 0;
  const char *swap = nullptr;
  int status = 0;
  std::vector<std::string> err = {};  // messages expected, each after the program name
  // Made in x/ by root before the run (a shell command), when set.
  const char *setup = nullptr;
  // When set, the swap is made instead while zor's first open of HELD (a
  // name in x/) waits, or, under -w, before the answer to the question
  // ASKED (each question is answered yes).
  const char *held = nullptr;
  const char *asked = nullptr;
  // A name in x/ that must be a symbolic link after the run: the other
  // user's link, kept or backed up.
  const char *link_after = nullptr;
  // When set, the swap is made instead while zor waits at this system
  // call ("CALL:N", its Nth).
  const char *call = nullptr;
  bool no_openat2 = false;  // as on a kernel without openat2
};

// Runs zor with ARGS in DIR under -w, its questions read from its
// standard output and each answered yes on its standard input; before the
// answer to ASKED, the other user runs SWAP_SCRIPT.  The question waits
// for its answer: the window it stands in is held for the swap.
Result run_answering(const Scratch &s, const std::string &dir, std::vector<std::string> args,
                     const std::string &asked, const std::string &swap_script) {
  const std::string script =
      "rm -f ../answers ../questions && mkfifo ../answers ../questions || exit 99\n"
      "\"$0\" -w \"$@\" <../answers >../questions &\n"
      "exec 3>../answers 4<../questions\n"
      "while IFS= read -r -d '?' -u 4 question; do\n"
      "  if [ \"$question\" = \"$ASKED\" ]; then\n"
      "    setpriv --reuid=" + std::to_string(zortest::unprivileged_uid()) +
      " --regid=" + std::to_string(zortest::unprivileged_gid()) +
      " --clear-groups sh '" + swap_script + "'\n"
      "  fi\n"
      "  echo y >&3\n"
      "done\n"
      "exec 3>&-\n"
      "wait $!\n";
  args.insert(args.begin(), {"-c", script, zortest::zor_path()});
  return s.run("/bin/bash", args, RunOptions{.env = {{"ASKED", asked}}, .cwd = dir});
}

// The block at which member I of MEMBERS starts.
size_t block_of(const std::vector<std::string> &members, size_t i) {
  size_t blocks = 0;
  for (size_t m = 0; m < i; m++) blocks += members[m].size() / 512;
  return blocks;
}

// Runs each row as the table's opening tells; *UNTRIED is set when a row
// that holds an open could not be tried (no permission events here).
void check_rows(const std::vector<Row> &rows, bool *untried);

}  // namespace

TEST(ExtractSwap, NothingBesideTheExtractionDirectoryChanges) {
  const std::string dir = member(hdr("d/", '5', 0755));
  const std::string two_blocks(600, 'e');
  Header older_f = hdr("f");
  older_f.mtime = 50;
  std::vector<Row> rows = {
      {"file", {}, {dir, member(hdr("d/f"), "evil")}, 1, 0, kSwapDir, 2,
       {"d" + kRefused}},
      {"file, --overwrite", {"--overwrite"}, {dir, member(hdr("d/f"), "evil")}, 1, 0,
       kSwapDir, 2, {"d" + kRefused}},
      {"file, -U", {"-U"}, {dir, member(hdr("d/f"), "evil")}, 1, 0, kSwapDir, 2,
       {"d" + kRefused}},
      {"file, --keep-old-files", {"--keep-old-files"}, {dir, member(hdr("d/new"), "evil")},
       1, 0, kSwapDir, 2, {"d" + kRefused}},
      {"file, --keep-newer-files", {"--keep-newer-files"}, {dir, member(hdr("d/new"), "evil")},
       1, 0, kSwapDir, 2, {"d" + kRefused}},
      {"file, --no-overwrite-dir", {"--no-overwrite-dir"}, {dir, member(hdr("d/new"), "evil")},
       1, 0, kSwapDir, 2, {"d" + kRefused}},
      {"file, --backup", {"--backup"}, {dir, member(hdr("d/f"), "evil")}, 1, 0,
       kSwapDir, 2, {"d" + kRefused}},
      {"directory", {}, {dir, member(hdr("d/sub/", '5', 0777))}, 1, 0, kSwapDir, 2,
       {"d" + kRefused}},
      {"symbolic link", {}, {dir, member(link_hdr("d/l", '2', "f"))}, 1, 0, kSwapDir, 2,
       {"d" + kRefused}},
      {"FIFO", {}, {dir, member(hdr("d/p", '6'))}, 1, 0, kSwapDir, 2,
       {"d" + kRefused}},
      {"device", {}, {dir, member(dev_hdr("d/c"))}, 1, 0, kSwapDir, 2,
       {"d" + kRefused}},
      {"hard link, its new name", {}, {dir, member(hdr("top"), "top"), member(link_hdr("d/h", '1', "top"))},
       2, 0, kSwapDir, 2, {"d" + kRefused}},
      // A link to a file in a directory the other user cannot read would
      // hand that user the file.
      {"hard link, its target", {},
       {member(hdr("s/", '5', 0755)), member(hdr("s/f"), "own"), member(link_hdr("h", '1', "s/f"))},
       2, 0, kSwapSource, 2, {"s" + kRefused}},
      // The file is open: its status goes to it, wherever its name leads.
      {"status after the data", {}, {member(hdr("f"), two_blocks)}, 0, 2, kSwapFile, 0, {}},
      {"status after the data, --overwrite", {"--overwrite"}, {member(hdr("f"), two_blocks)}, 0,
       2, kSwapFile, 0, {}},
      {"a directory's delayed status", {}, {dir, member(hdr("d/f"), "f"), member(hdr("g"), "g")},
       2, 0, kSwapDir, 2, {"d" + kRefused}},
      {"a directory's delayed status, link beneath", {},
       {dir, member(hdr("d/f"), "f"), member(hdr("g"), "g")}, 2, 0, kSwapDirInside, 2,
       {"d: Directory renamed before its status could be extracted\n"}},
      // The member is older than the victim's file, which the other user
      // cannot read: were the link at its name followed, whether f is kept,
      // or backed up, would tell that file's time or that it is there.
      {"--keep-newer-files, a link at the name to a file",
       {"--keep-newer-files"}, {member(older_f, "old"), member(older_f, "new")}, 1, 0, kSwapFile, 0,
       {"Current `f' is newer or same age\n"}, nullptr, nullptr, nullptr, "f"},
      {"--keep-newer-files, a link at the name to nothing",
       {"--keep-newer-files"}, {member(older_f, "old"), member(older_f, "new")}, 1, 0, kSwapFileAway,
       0, {"Current `f' is newer or same age\n"}, nullptr, nullptr, nullptr, "f"},
      {"--backup, a link at the name to a file", {"--backup"},
       {member(older_f, "old"), member(older_f, "new")}, 1, 0, kSwapFile, 0, {}, nullptr, nullptr,
       nullptr, "f~"},
      {"--backup, a link at the name to nothing", {"--backup"},
       {member(older_f, "old"), member(older_f, "new")}, 1, 0, kSwapFileAway, 0, {}, nullptr,
       nullptr, nullptr, "f~"},
      // The rename record of the listing moves old to top/f, where a file
      // stands, which is set aside, and removed once the rename is done
      // (put back when it fails).  The swap is made while the question of
      // -w about it waits: all three act in the top that was walked, moved
      // aside by then.
      {"a rename's target set aside and removed, its directory swapped for a link", {"-G"},
       {zortest::dumpdir_member("top/", "Df\0Rold\0Ttop/f\0\0"s)}, 0, 0, kSwapTop, 2,
       {"top: Not purging directory: not a directory inside the working directory\n",
        "top" + kRefused},
       kTopWithTarget, nullptr, "delete `top/f'"},
      // The link is root's (zor's own from an earlier restore), moved into
      // the way; --keep-old-files leaves the directory member alone after
      // the purge, so that the row holds the purge alone to account.
      {"a rename's target set aside and removed, root's link moved to its directory's name",
       {"-G", "--keep-old-files"},
       {zortest::dumpdir_member("top/", "Df\0Rold\0Ttop/f\0\0"s)}, 0, 0, kMoveRootsLink, 0,
       {"top: Not purging directory: not a directory inside the working directory\n"},
       kTopWithTarget, nullptr, "delete `top/f'"},
      // The purge lists top, which its listing does not name f in, while
      // root's link is moved to top's name.
      {"the purge lists the directory it removes from", {"-G", "--keep-old-files"},
       {zortest::dumpdir_member("top/", "Nkeep\0\0"s)}, 0, 0, kMoveRootsLink, 0, {},
       kTopWithTarget, "top"},
  };

  bool untried = false;
  check_rows(rows, &untried);
  if (untried) GTEST_SKIP() << "no permission events on this machine: the rows that hold an open not tried";
}

// A link owned by root (as an earlier extraction of a system tree leaves
// them) is no safer than the directory it stands in: the other user can
// move it onto a member's way.  And a directory kept from one member to the
// next is not the one to use once the other user has moved it out.
TEST(ExtractSwap, RootsLinksAndKeptDirectoriesMovedByAnotherUser) {
  const std::string dir = member(hdr("d/", '5', 0755));
  Header root_link = link_hdr("s", '2', "../victim/d");
  root_link.uid = root_link.gid = 0;
  root_link.uname = "root";
  Header setuid = hdr("d/b", '0', 04755);
  setuid.uid = setuid.gid = 0;
  setuid.uname = "root";
  const char *const roots_link = "ln -s ../victim/d sys";
  const std::string users_dir = "mkdir d && chown " + std::to_string(zortest::unprivileged_uid()) +
                                ":" + std::to_string(zortest::unprivileged_gid()) + " d";
  const char *const move_out = "mv d ../elsewhere/d && cp -a ../elsewhere/d ../elsewhere/d.at-swap";
  std::vector<Row> rows = {
      {"root's link moved onto a directory member's name before the run", {},
       {dir, member(hdr("d/f"), "evil"), member(link_hdr("h", '1', "d/f"))}, 0, 0, "mv sys d", 2,
       {"d" + kRefused}, roots_link},
      // e/x comes between, so that d/g is not made in a parent kept from d/f.
      {"root's link moved into the way mid-run", {},
       {dir, member(hdr("d/f"), "f"), member(hdr("e/x"), "x"), member(hdr("d/g"), "evil")}, 3, 0,
       "mv d d.moved && mv sys d", 2, {"d" + kRefused}, roots_link},
      {"the same through the component walk", {},
       {dir, member(hdr("d/f"), "f"), member(hdr("e/x"), "x"), member(hdr("d/g"), "evil")}, 3, 0,
       "mv d d.moved && mv sys d", 2, {"d" + kRefused}, roots_link, nullptr, nullptr, nullptr,
       nullptr, true},
      // Three links wait for the end (their targets have "..", or are
      // such a link): s, made first there, then d/f, and h as a second
      // name of d/f.  While zor removes h's placeholder (its third
      // removal), s is moved onto the way to d/f.
      {"the link made at the end for one member, moved into another's way", {},
       {dir, member(link_hdr("h", '2', "../t")), member(link_hdr("d/f", '1', "h")),
        member(root_link)},
       0, 0, "mv d d.moved && mv s d", 2, {"d" + kRefused}, nullptr, nullptr, nullptr, nullptr,
       "unlinkat:3"},
      {"the kept parent moved out", {}, {member(hdr("d/a"), "a"), member(setuid, "evil")}, 1, 0,
       move_out, 0, {}, users_dir.c_str()},
      {"the same through the component walk", {},
       {member(hdr("d/a"), "a"), member(setuid, "evil")}, 1, 0, move_out, 0, {},
       users_dir.c_str(), nullptr, nullptr, nullptr, nullptr, true},
  };
  bool untried = false;
  check_rows(rows, &untried);
}

namespace {

void check_rows(const std::vector<Row> &rows, bool *untried) {
  Scratch s;
  ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
  uid_t user = zortest::unprivileged_uid();
  gid_t group = zortest::unprivileged_gid();
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(system(("rm -rf '" + (s / "x") + "' '" + (s / "victim") + "' '" + (s / "elsewhere") +
                      "'").c_str()),
              0);
    s.mkdir("x");
    ASSERT_EQ(chown((s / "x").c_str(), user, group), 0);
    s.mkdir("elsewhere");
    ASSERT_EQ(chown((s / "elsewhere").c_str(), user, group), 0);
    s.mkdir("victim/d", 0700);
    s.write("victim/d/f", "secret", 0600);
    s.set_times("victim/d/f", 100, 100);
    s.set_times("victim/d", 200, 200);
    s.set_times("victim", 300, 300);
    const auto before = zortest::tree_state(s / "victim");

    if (row.setup) {
      ASSERT_EQ(system(("cd '" + (s / "x") + "' && " + row.setup).c_str()), 0);
    }

    std::string archive;
    for (const std::string &m : row.members) archive += m;
    zortest::write_bytes(s / "a.zor", zortest::pad_to_record(archive + zortest::zero_blocks(), 1));
    // The mark tells that the whole swap was made.
    s.write("swap.sh", std::string("cd '") + (s / "x") + "' && " + row.swap + " && : > .swapped\n");
    const std::string as_user = "setpriv --reuid=" + std::to_string(user) + " --regid=" +
                                std::to_string(group) + " --clear-groups sh '" + (s / "swap.sh") +
                                "'";
    std::vector<std::string> args = {"-xf", "../a.zor", "-b", "1"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    std::vector<std::string> filter;  // the options of the syscall filter, when it runs zor
    if (row.call) filter.push_back("--hold=" + std::string(row.call) + ":" + as_user);
    if (row.no_openat2) filter.push_back("--no-openat2");
    auto run = [&](const std::vector<std::string> &zor_args) {
      if (filter.empty()) return s.zor(zor_args, RunOptions{.cwd = s / "x"});
      return s.run(zortest::syscall_filter_path(),
                   zortest::with(zortest::with(filter, {"--", zortest::zor_path()}), zor_args),
                   RunOptions{.cwd = s / "x"});
    };
    Result r;
    if (row.held) {
      zortest::OpenHold hold(s / ("x/" + std::string(row.held)));
      if (!hold.active()) {
        *untried = true;
        continue;
      }
      bool held = false;
      std::thread holder([&] {
        held = hold.hold([&] { s.run("/bin/sh", {s / "swap.sh"}, {.as_user = user}); });
      });
      r = s.zor(args, RunOptions{.cwd = s / "x"});
      holder.join();
      EXPECT_TRUE(held) << "zor never opened " << row.held;
    } else if (row.asked) {
      r = run_answering(s, s / "x", args, row.asked, s / "swap.sh");
    } else if (row.call) {
      r = run(args);
    } else {
      std::string action =
          "exec=if [ \"$ZOR_CHECKPOINT\" = " +
          std::to_string(block_of(row.members, row.swap_before) + row.skip + 1) + " ]; then " +
          as_user + "; fi";
      r = run(zortest::with(args, {"--checkpoint=1", "--checkpoint-action=" + action}));
    }

    EXPECT_EQ(zortest::tree_changes(before, zortest::tree_state(s / "victim")), "");
    // A directory moved out is as it was when it went.
    if (s.exists("elsewhere/d.at-swap")) {
      EXPECT_EQ(zortest::tree_changes(zortest::tree_state(s / "elsewhere/d.at-swap"),
                                      zortest::tree_state(s / "elsewhere/d")),
                "");
    }
    if (row.link_after) {
      struct stat st;
      EXPECT_TRUE(lstat((s / ("x/" + std::string(row.link_after))).c_str(), &st) == 0 &&
                  S_ISLNK(st.st_mode))
          << row.link_after;
    }
    EXPECT_EQ(r.status, row.status) << r.err;
    for (const std::string &line : row.err)
      EXPECT_NE(r.err.find(P() + line), std::string::npos) << line << "\n" << r.err;
    if (row.err.empty()) {
      EXPECT_EQ(r.err, "");
    }
    // The swap was made (no row passes by missing its moment).
    EXPECT_TRUE(s.exists("x/.swapped")) << r.err;
  }
}

}  // namespace
