// zor -x end to end: round trips of trees in every format, archives of
// other writers built from raw blocks, hostile member names and links,
// every policy for names that already exist, delayed directory status and
// links (also after a fatal error), and member data sent to standard
// output or to a command.

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"
#include "tests/support/tree_state.h"

namespace {

using zortest::Header;
using zortest::Magic;
using zortest::member;
using zortest::Result;
using zortest::RunOptions;
using zortest::Scratch;

// The start of the archiver's messages.
constexpr auto P = zortest::zor_prefix;

// Ends in a newline, like a message on standard error. Tests that compare whole output use it as
// it is; the hostile table cuts the newline off, because its loop adds one to each expected line.
const std::string kFailing = "Exiting with failure status due to previous errors\n";

// Describes the name itself and does not follow a symbolic link. A failed lstat is recorded as a
// test failure but does not stop the test: the caller then gets a zeroed struct, whose mode is no
// file type and whose time is 0.
struct stat lstat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Runs zor with ARGS as the unprivileged user in the directory DIR of S
// (which must exist), reading the archive a.zor beside it: DIR is opened
// to everyone, S and the archive to reading.
Result zor_as_user(const Scratch &s, const std::string &dir, std::vector<std::string> args) {
  // chmod sets these bits exactly, whatever umask was in force when the objects were made. The run
  // starts inside DIR, so ARGS must name the archive as ../a.zor.
  EXPECT_EQ(chmod((s / dir).c_str(), 0777), 0);
  EXPECT_EQ(chmod(s.path().c_str(), 0755), 0);
  EXPECT_EQ(chmod((s / "a.zor").c_str(), 0644), 0);
  return s.zor(args, RunOptions{.cwd = s / dir, .as_user = zortest::unprivileged_uid()});
}

// Anything readlink refuses, a missing name or a plain file, gives a marker text, so a comparison
// fails with something readable. readlink adds no terminating zero, which is why the string is
// built from the returned length.
std::string link_target(const std::string &path) {
  char buf[4096];
  ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string("<not a link>") : std::string(buf, size_t(n));
}

// Everything below DIR (not DIR itself) that a test may compare, as
// zortest::tree_state shows it.  The times of directories are left out
// where asked, since making anything in them changes them.
std::map<std::string, std::string> tree(const std::string &dir, bool dir_times = true) {
  return zortest::tree_state(dir, {.top = false, .dir_times = dir_times});
}

// A restored tree as it compares with the one archived: symbolic links
// keep the time they were made at.
std::map<std::string, std::string> restored_tree(const std::string &dir) {
  return zortest::tree_state(dir, {.top = false, .link_times = false});
}

// A ustar header of NAME and TYPE with MODE and mtime MTIME, owned by root.
Header hdr(const std::string &name, char type = '0', uint64_t mode = 0644, int64_t mtime = 1000) {
  Header h;
  h.name = name;
  h.typeflag = type;
  h.mode = mode;
  h.mtime = mtime;
  h.uname = "root";
  h.gname = "root";
  return h;
}

// Serves both hard links ('1') and symbolic links ('2'). For a hard link TARGET is the name of
// another member, for a symbolic link it is the text stored in the link. The time is hdr's default
// of 1000.
Header link_hdr(const std::string &name, char type, const std::string &target) {
  Header h = hdr(name, type, 0777);
  h.linkname = target;
  return h;
}

// Each string must already be a whole number of blocks, header and padded data, or the headers
// after it would not start on a block boundary. The end-of-archive blocks are added here, so
// members must not bring their own.
std::string archive(const std::vector<std::string> &members) {
  std::string a;
  for (const std::string &m : members) a += m;
  return zortest::pad_to_record(a + zortest::zero_blocks());
}

// --- Round trips -------------------------------------------------------

struct Format {
  const char *name;
  bool specials;     // FIFOs and devices can be stored
  bool nanoseconds;  // times keep their nanoseconds
};

// The flags keep out of the source tree what a format cannot store: v7 gets no FIFO or device, and
// only pax gets times with nanoseconds. The extracted tree can then be required to equal the
// source in each format.
const Format kFormats[] = {{"v7", false, false},
                           {"ustar", true, false},
                           {"zub", true, false},
                           {"oldzub", true, false},
                           {"pax", true, true}};

// A tree with every type this archiver stores, odd modes, other owners and
// old times.
void make_tree(const Scratch &s, const std::string &top, bool specials, bool nanoseconds) {
  s.mkdir(top + "/d/deep/er", 0750);
  s.write(top + "/d/plain", "plain text\n", 0640);
  s.write(top + "/d/deep/er/setuid", std::string(3000, 'x') + "end", 04755);
  s.write(top + "/empty", "", 0600);
  s.write(top + "/nobody", "owned by another user", 0664);
  // Both names share one inode, so their descriptions carry a link count of 2. The round trip must
  // bring that back and not store two separate files.
  s.link(top + "/d/plain", top + "/d/hard");
  s.symlink("deep/er/setuid", top + "/d/sym");
  s.symlink("../nowhere", top + "/dangling");
  s.mkdir(top + "/closed", 0555);
  uid_t u = zortest::unprivileged_uid();
  gid_t g = zortest::unprivileged_gid();
  EXPECT_EQ(lchown((s / (top + "/nobody")).c_str(), u, g), 0);
  EXPECT_EQ(lchown((s / (top + "/d/deep")).c_str(), u, 0), 0);
  if (specials) {
    s.mkfifo(top + "/fifo", 0620);
    EXPECT_EQ(mknod((s / (top + "/null")).c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  int i = 0;
  // Times are set last, since creating an entry changes the time of its directory. Each entry gets
  // its own value from its place in the sorted map: entry 2 has the modification time 1400002000
  // and, where nanoseconds are kept, 2007 of them. The odd 7 would be lost if times were rounded
  // to microseconds.
  for (const auto &[name, desc] : tree(s / top)) {
    (void)desc;
    s.set_times(top + "/" + name, 1500000000 + i, 1400000000 + i * 1000,
                nanoseconds ? 1000 * i + 7 : 0);
    i++;
  }
  // The top directory is missing from tree(), so it is stamped by itself. 999999999 is the largest
  // nanosecond value; rounding it up would carry into the seconds and give 1300000001.
  s.set_times(top, 1500000000, 1300000000, nanoseconds ? 999999999 : 0);
}

TEST(ExtractRoundTrip, EveryFormatRestoresTheTree) {
  ASSERT_EQ(geteuid(), 0u) << "owners and devices need root";
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.name);
    Scratch s;
    make_tree(s, "src", f.specials, f.nanoseconds);
    Result c = s.zor({"-cf", "a.zor", "--format", f.name, "src"});
    ASSERT_EQ(c.status, 0) << c.err;

    s.mkdir("out");
    Result x = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "out"});
    EXPECT_EQ(x.status, 0) << x.err;
    EXPECT_EQ(x.err, "");

    auto want = restored_tree(s / "src");
    auto got = restored_tree(s / "out/src");
    ASSERT_GE(want.size(), f.specials ? 13u : 11u);
    EXPECT_EQ(got, want);
    EXPECT_EQ(lstat_of(s / "out/src/d/plain").st_ino, lstat_of(s / "out/src/d/hard").st_ino);
    EXPECT_EQ(lstat_of(s / "out/src").st_mtim.tv_sec, 1300000000);
  }
}

// For each name below DIR, the first name (in sorted order) of the same
// inode: two trees whose names share their files alike give equal maps.
std::map<std::string, std::string> inode_classes(const std::string &dir) {
  std::map<std::string, std::string> out;
  std::map<std::pair<dev_t, ino_t>, std::string> first;
  for (const auto &[name, desc] : tree(dir)) {
    (void)desc;
    struct stat st = lstat_of(dir + "/" + name);
    out[name] = first.try_emplace({st.st_dev, st.st_ino}, name).first->second;
  }
  return out;
}

// The links between names, and the times of the directories that hold
// them, come back as they were, however the names reached the archive.
TEST(ExtractRoundTrip, HardLinksAndDirectoryTimesComeBack) {
  // top/g and top/sub/f are one file.
  auto linked_in_sub = [](const Scratch &s) {
    s.write("top/g", "one file, two names");
    s.mkdir("top/sub");
    s.link("top/g", "top/sub/f");
  };
  // A symbolic link made only at the end (its target has ".."), and a hard
  // link to it in another directory, made at the end with it.
  auto link_to_delayed_symlink = [](const Scratch &s) {
    s.write("top/x", "x");
    s.mkdir("top/a");
    s.mkdir("top/b");
    s.symlink("../x", "top/a/s");
    s.link("top/a/s", "top/b/h");
  };
  auto sparse_with_link = [](const Scratch &s) {
    s.write_sparse("top/f6", 300000, {{0, "head"}, {200000, "middle"}, {299990, "tail"}});
    s.link("top/f6", "top/g");
  };
  struct Case {
    const char *what;
    void (*make)(const Scratch &);
    std::vector<std::string> create;   // after -cf a.zor
    std::vector<std::string> extract;  // after -xf ../a.zor
  } const cases[] = {
      {"an operand given twice", linked_in_sub, {"top", "top/sub"}, {}},
      // top/sub/f is met again under its own name: were it a link to
      // itself, the backup would take the name from under the link.
      {"an operand inside the next, backed up", linked_in_sub, {"top/sub", "top"}, {"--backup"}},
      {"an operand given twice, access times put back",
       linked_in_sub,
       {"--atime-preserve=replace", "top", "top/sub"},
       {}},
      {"a hard link to a delayed symbolic link", link_to_delayed_symlink, {"-H", "pax", "top"}, {}},
      {"verified, sparse, renamed",
       sparse_with_link,
       {"-H", "pax", "-S", "-W", "--transform=s,^top/,top/pre-,", "top"},
       {"--transform=s,^top/pre-,top/,"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.mkdir("top");
    c.make(s);
    int i = 0;
    for (const auto &[name, desc] : tree(s / "top")) {
      (void)desc;
      s.set_times("top/" + name, 1500000000 + i, 1400000000 + i * 1000);
      i++;
    }
    s.set_times("top", 1500000000, 1300000000);

    Result r = s.zor(zortest::with({"-cf", "a.zor"}, c.create));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    s.mkdir("out");
    r = s.zor(zortest::with({"-xf", "../a.zor"}, c.extract), RunOptions{.cwd = s / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    auto want = restored_tree(s / "top");
    auto got = restored_tree(s / "out/top");
    EXPECT_EQ(got, want);
    EXPECT_EQ(inode_classes(s / "out/top"), inode_classes(s / "top"));
    EXPECT_EQ(lstat_of(s / "out/top").st_mtim.tv_sec, 1300000000);
  }
}

// The overwrite policies, as the option that picks each.
const std::vector<std::vector<std::string>> kPolicies = {
    {}, {"-U"}, {"--recursive-unlink"}, {"--backup"}, {"-k"}, {"--overwrite"},
    {"--keep-newer-files"}};

// Whether each line of TEXT holds one of PIECES.
bool each_line_holds_one_of(const std::string &text, const std::vector<std::string> &pieces) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    bool known = false;
    for (const std::string &p : pieces) known = known || line.find(p) != std::string::npos;
    if (!known) return false;
    start = end + 1;
  }
  return true;
}

// The tree below DIR and which names share a file, backups left out (and
// so the link counts, which count them).
std::pair<std::map<std::string, std::string>, std::map<std::string, std::string>>
restored(const std::string &dir) {
  auto names = zortest::tree_state(dir, {.top = false, .link_counts = false, .dir_times = false});
  auto classes = inode_classes(dir);
  for (auto *m : {&names, &classes})
    std::erase_if(*m, [](const auto &entry) { return entry.first.back() == '~'; });
  return {names, classes};
}

// How POLICY (one of kPolicies) runs in a trace.
std::string policy_name(const std::vector<std::string> &policy, bool over_restore) {
  return (policy.empty() ? "default" : policy[0]) +
         (over_restore ? ", over an earlier restore" : "");
}

// Extracts ../a.zor with POLICY in S's directory "out", made afresh, and
// there once without options first when OVER_RESTORE.
Result extract_with(const Scratch &s, const std::vector<std::string> &policy,
                    bool over_restore) {
  std::filesystem::remove_all(s / "out");
  s.mkdir("out");
  if (over_restore) {
    Result first = s.zor({"-xf", "../a.zor"}, {.cwd = s / "out"});
    EXPECT_EQ(first.status, 0) << "the earlier restore\n" << first.err;
  }
  return s.zor(zortest::with({"-xf", "../a.zor"}, policy), {.cwd = s / "out"});
}

// A file met again under a name already archived (an operand given twice,
// or inside another) comes back whole with its names linked, under every
// overwrite policy, into an empty directory and over an earlier restore.
// a/b, a/f and a/g are one file; a/s has one name.
TEST(ExtractRoundTrip, FileMetAgainComesBackUnderEveryPolicy) {
  Scratch s;
  s.write("a/f", "one file, three names");
  s.link("a/f", "a/g");
  s.link("a/f", "a/b");
  s.write("a/s", "single");
  for (const std::string name : {"a/f", "a/g", "a/b", "a/s"}) s.set_times(name, 1000, 2000);
  const auto want = restored(s / "a");

  struct Case {
    std::vector<std::string> operands;
    // A directory member comes again for a directory filled before.
    bool directory_again;
  } const cases[] = {
      {{"a", "a"}, true},
      {{"./a", "a"}, true},
      {{"a/b", "a"}, true},
      {{"a", "a/f"}, false},
  };
  for (const Case &c : cases) {
    Result r = s.zor(zortest::with({"-cf", "a.zor"}, c.operands));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto &policy : kPolicies) {
      for (bool over_restore : {false, true}) {
        SCOPED_TRACE(c.operands[0] + " " + c.operands[1] + ", " +
                     policy_name(policy, over_restore));
        std::string out = s / "out";
        r = extract_with(s, policy, over_restore);

        bool unlink_first = !policy.empty() && policy[0] == "-U";
        bool recursive = !policy.empty() && policy[0] == "--recursive-unlink";
        if (recursive && c.directory_again) {
          // The second directory member empties what the first pass
          // restored: what the second pass holds comes back, the names
          // it links to the first pass's copy do not.  Not silently.
          EXPECT_EQ(r.status, 2);
          EXPECT_TRUE(each_line_holds_one_of(
              r.err, {": Cannot hard link to ", "Exiting with failure status"}))
              << r.err;
          EXPECT_TRUE(s.exists("out/a/s") && s.read("out/a/s") == "single");
          continue;
        }
        if (unlink_first && (c.directory_again || over_restore)) {
          // A directory that holds entries is not unlinked, and says so.
          EXPECT_EQ(r.status, 2);
          EXPECT_TRUE(each_line_holds_one_of(
              r.err, {"a: Cannot unlink: Directory not empty", "Exiting with failure status"}))
              << r.err;
        } else {
          EXPECT_EQ(r.status, 0) << r.err;
          EXPECT_TRUE(each_line_holds_one_of(r.err, {" is newer or same age"})) << r.err;
        }
        EXPECT_EQ(restored(out + "/a"), want);
      }
    }
  }
}

// An archive that holds a link to its own name, as earlier versions made
// them: the file stays in place under every policy, however the name is
// spelt, and the names linked to it after still find it.
TEST(ExtractRoundTrip, LinkToItsOwnNameLeavesTheFileInPlace) {
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({member(hdr("a/f"), "data"),
                                             member(link_hdr("a/f", '1', "a/f")),
                                             member(link_hdr("a/./f", '1', "a/f")),
                                             member(link_hdr("a/g", '1', "a//f"))}));
  for (const auto &policy : kPolicies) {
    for (bool over_restore : {false, true}) {
      SCOPED_TRACE(policy_name(policy, over_restore));
      std::string out = s / "out";
      Result r = extract_with(s, policy, over_restore);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(each_line_holds_one_of(r.err, {" is newer or same age"})) << r.err;
      EXPECT_TRUE(s.exists("out/a/f") && s.exists("out/a/g"));
      if (!s.exists("out/a/f") || !s.exists("out/a/g")) continue;
      EXPECT_EQ(s.read("out/a/f"), "data");
      EXPECT_EQ(lstat_of(out + "/a/f").st_ino, lstat_of(out + "/a/g").st_ino);
    }
  }
}

TEST(ExtractRoundTrip, UnprivilegedUserGetsOwnFilesAndMaskedModes) {
  Scratch s;
  s.mkdir("src/ro", 0555);
  s.write("src/ro/f", "inside a closed directory", 0644);
  s.write("src/x", "setuid", 04755);
  s.set_times("src/ro", 1000, 2000000000 - 5, 0);
  s.set_times("src/ro/f", 1000, 1234567, 0);
  Result c = s.zor({"-cf", "a.zor", "src/ro", "src/x"});
  ASSERT_EQ(c.status, 0) << c.err;
  s.mkdir("out", 0777);

  // Root may write into a directory of mode 0555, so only a run as another user shows that the
  // archived mode is held back until src/ro/f has been made inside.
  Result x = zor_as_user(s, "out", {"-xf", "../a.zor"});
  EXPECT_EQ(x.status, 0) << x.err;
  // The directory was writable while its file went in; at the end it has
  // its archived mode and time.
  struct stat ro = lstat_of(s / "out/src/ro");
  EXPECT_EQ(ro.st_mode & 07777, 0555u);
  EXPECT_EQ(ro.st_mtim.tv_sec, 2000000000 - 5);
  EXPECT_EQ(ro.st_uid, zortest::unprivileged_uid());
  EXPECT_EQ(s.read("out/src/ro/f"), "inside a closed directory");
  EXPECT_EQ(lstat_of(s / "out/src/ro/f").st_mtim.tv_sec, 1234567);
  // No set-id bit without --same-permissions.
  EXPECT_EQ(lstat_of(s / "out/src/x").st_mode & 07000, 0u);
  EXPECT_EQ(lstat_of(s / "out/src/x").st_uid, zortest::unprivileged_uid());
}

TEST(ExtractRoundTrip, OwnerAndModeOptions) {
  ASSERT_EQ(geteuid(), 0u);
  Scratch s;
  s.write("src/f", "data", 0757);
  uid_t u = zortest::unprivileged_uid();
  ASSERT_EQ(chown((s / "src/f").c_str(), u, zortest::unprivileged_gid()), 0);
  s.set_times("src/f", 1000, 5000, 0);
  ASSERT_EQ(s.zor({"-cf", "a.zor", "src"}).status, 0);

  // The file is stored with mode 0757 and extracted under umask 022. By default root gets the
  // stored mode; --no-same-permissions applies the umask, and 0757 without the bits of 022 is
  // 0755. With --no-same-owner the file belongs to uid 0, the user running the command.
  struct Case {
    std::vector<std::string> opts;
    uid_t uid;
    mode_t mode;
    time_t mtime;  // 0: now
  } cases[] = {
      {{}, u, 0757, 5000},
      {{"--no-same-owner"}, 0, 0757, 5000},
      {{"--no-same-permissions"}, u, 0755, 5000},
      {{"-m"}, u, 0757, 0},
      {{"--strip-components=1"}, u, 0757, 5000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.opts.empty() ? "default" : c.opts[0]);
    Scratch o;
    std::vector<std::string> args{"-xf", s / "a.zor"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    // The word after the script becomes $0, so "$@" begins with the path of the archiver and exec
    // replaces the shell by it. The arguments travel as separate words and need no quoting. The
    // shell is there to set the umask for this one run.
    std::vector<std::string> sh{"-c", "umask 022 && exec \"$@\"", "sh", zortest::zor_path()};
    sh.insert(sh.end(), args.begin(), args.end());
    Result r = o.run("/bin/sh", sh);
    ASSERT_EQ(r.status, 0) << r.err;
    // Stripping one component turns src/f into f, so this case finds its file in the top of the
    // scratch directory.
    std::string name = c.opts.size() && c.opts[0].rfind("--strip", 0) == 0 ? "f" : "src/f";
    struct stat st = lstat_of(o / name);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    // With -m the file has the time of extraction, which cannot be known in advance. It is enough
    // that it lies far above the stored 5000.
    if (c.mtime)
      EXPECT_EQ(st.st_mtim.tv_sec, c.mtime);
    else
      EXPECT_GT(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(o.read(name), "data");
  }
}

// --- Archives of other writers ----------------------------------------

TEST(ExtractFixtures, MembersOfEveryHeaderKind) {
  Header v7 = hdr("v7file", '\0', 0600, 111);
  v7.magic = Magic::v7;
  v7.uname = v7.gname = "";
  // The type byte is zero, as for a v7 file; the slash at the end of the name is what makes this
  // member a directory.
  Header v7dir = hdr("v7dir/", '\0', 0711, 222);
  v7dir.magic = Magic::v7;
  Header star = hdr("file", '0', 0644, 333);
  star.magic = Magic::star;
  star.prefix = "starprefix";
  star.atime = 444;
  star.ctime = 555;
  Header zub = hdr("zubfile", '0', 0640, 666);
  zub.magic = Magic::zub;
  Header cont = hdr("contiguous", '7', 0644, 777);
  Header unknown = hdr("odd", 'Z', 0644, 888);
  Header vol = hdr("Volume label", 'V', 0, 999);
  // The name stays empty here because the long-name member placed just before this one supplies
  // it.
  Header longnamed = hdr("", '0', 0644, 1111);
  // 150 + 1 + 120 = 271 characters. The last component alone is longer than the 100-byte name
  // field, so no split between prefix and name could hold it.
  std::string long_name = std::string(150, 'n') + "/" + std::string(120, 'm');

  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({
      member(vol),
      member(v7, "seven"),
      member(v7dir),
      member(star, "star data"),
      member(zub, "zub data"),
      member(cont, "contiguous data"),
      member(unknown, "odd data"),
      zortest::long_name_member('L', long_name),
      member(longnamed, "long"),
      member(hdr("after"), "after"),
  }));
  s.mkdir("out");
  Result x = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "out"});
  EXPECT_EQ(x.status, 0) << x.err;
  // The whole text is compared, so these two notices must be the only ones: the volume label, both
  // v7 members, the star prefix and the long name are handled silently. Neither notice changes the
  // status, which stays 0.
  EXPECT_EQ(x.err, P() + "Extracting contiguous files as regular files\n" + P() +
                       "odd: Unknown file type `Z', extracted as normal file\n");
  EXPECT_EQ(s.read("out/v7file"), "seven");
  EXPECT_EQ(lstat_of(s / "out/v7file").st_mtim.tv_sec, 111);
  EXPECT_TRUE(S_ISDIR(lstat_of(s / "out/v7dir").st_mode));
  EXPECT_EQ(lstat_of(s / "out/v7dir").st_mode & 07777, 0711u);
  EXPECT_EQ(lstat_of(s / "out/v7dir").st_mtim.tv_sec, 222);
  EXPECT_EQ(s.read("out/starprefix/file"), "star data");
  EXPECT_EQ(s.read("out/zubfile"), "zub data");
  EXPECT_EQ(s.read("out/contiguous"), "contiguous data");
  EXPECT_EQ(s.read("out/odd"), "odd data");
  EXPECT_EQ(s.read("out/" + long_name), "long");
  EXPECT_EQ(s.read("out/after"), "after");
  // A volume label is a header that names the archive, so no file may appear for it.
  EXPECT_FALSE(s.exists("out/Volume label"));
}

TEST(ExtractFixtures, DataOfRefusedAndDatalessMembersIsSkipped) {
  // The data of a refused member looks like a header; it must not be
  // taken for one.
  std::string fake = zortest::header_block(hdr("planted", '0', 0644));
  Header cont = hdr("part", 'M', 0644);
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({member(cont, fake), member(link_hdr("sym", '2', "next"), fake),
                                             member(hdr("fifo", '6'), fake), member(hdr("next"), "next")}));
  s.mkdir("out");
  Result x = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "out"});
  // The failure comes from the continued member alone. The symbolic link and the FIFO also claim a
  // block of data, which is passed over without a message, as the exact comparison of the error
  // text shows.
  EXPECT_EQ(x.status, 2);
  EXPECT_EQ(link_target(s / "out/sym"), "next");
  EXPECT_TRUE(S_ISFIFO(lstat_of(s / "out/fifo").st_mode));
  EXPECT_EQ(x.err, P() + "part: Cannot extract -- file is continued from another volume\n" + P() +
                       kFailing);
  EXPECT_FALSE(s.exists("out/planted"));
  EXPECT_FALSE(s.exists("out/part"));
  EXPECT_EQ(s.read("out/next"), "next");
}

TEST(ExtractFixtures, TimeStampsThatCannotBeRight) {
  // 8000000000 does not fit in 32 bits but is below 8 to the 11th power, 8589934592, so eleven
  // octal digits still hold it.
  Header future = hdr("future", '0', 0644, 8000000000);
  Header negative = hdr("negative", '0', 0644, -5);
  negative.magic = Magic::zub;
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({member(hdr("zero", '0', 0644, 0), "0"),
                                             member(future, "f"), member(negative, "n")}));
  s.mkdir("w");
  Result r = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0);
  // The expected text stops at "is " because the number of seconds that follows depends on the
  // clock at the time of the run. The rest is searched for from the fixed words after that number.
  std::string head = P() + "zero: implausibly old time stamp 1970-01-01 00:00:00\n" + P() +
                     "future: time stamp 2223-07-06 14:13:20 is ";
  EXPECT_EQ(r.err.substr(0, head.size()), head) << r.err;
  EXPECT_NE(r.err.find(" s in the future\n" + P() +
                       "negative: implausibly old time stamp 1969-12-31 23:59:55\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(lstat_of(s / "w/future").st_mtim.tv_sec, 8000000000);
  EXPECT_EQ(lstat_of(s / "w/negative").st_mtim.tv_sec, -5);
  // The category can be switched off.
  r = s.zor({"-xf", "../a.zor", "--warning=no-timestamp"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.err, "");
}

TEST(ExtractFixtures, NoSetIdBitsWithoutTheOwner) {
  Header h = hdr("setuid", '0', 04755);
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({member(h, "#!/bin/sh\n")}));
  s.mkdir("w", 0777);
  // -p asks for the exact mode, but an ordinary user cannot give the file to uid 0. Restoring the
  // set-id bit anyway would make the program run as the wrong user, so 04755 must come out as
  // 0755.
  Result r = zor_as_user(s, "w", {"-xpf", "../a.zor", "--same-owner"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find(P() + "setuid: Cannot change ownership to uid 0, gid 0: Operation not permitted\n"), 0u)
      << r.err;
  EXPECT_EQ(lstat_of(s / "w/setuid").st_mode & 07777, 0755u);
  // With the owner set, the bits are restored.
  r = s.zor({"-xpf", "../a.zor", "--overwrite"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Changing the owner of an executable file clears its set-id bits. Mode 04755 together with uid
  // 0 is therefore reached only when the mode is applied after the owner.
  EXPECT_EQ(lstat_of(s / "w/setuid").st_mode & 07777, 04755u);
  EXPECT_EQ(lstat_of(s / "w/setuid").st_uid, 0u);
}

TEST(ExtractFixtures, PaxRecordsOverrideTheHeader) {
  Scratch s;
  // 204 characters, too long for the header's name field. The header that follows says "short",
  // and a file of that name would mean that the path record had been ignored.
  std::string name = "pax/" + std::string(200, 'p');
  // Without owner names the ids are taken as they are.
  Header plain = hdr("short");
  plain.uname = plain.gname = "";
  zortest::write_bytes(s / "a.zor",
                       archive({zortest::pax_member('x', zortest::pax_record("path", name) +
                                                             zortest::pax_record("mtime", "1234.000000005") +
                                                             zortest::pax_record("uid", "4321")),
                                member(plain, "pax data"),
                                zortest::pax_member('x', zortest::pax_record("linkpath", "/pax/target")),
                                member(link_hdr("sym", '2', "short-target"))}));
  s.mkdir("w");
  Result r = s.zor({"-xf", "../a.zor", "-P"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("w/" + name), "pax data");
  struct stat st = lstat_of(s / ("w/" + name));
  // The digits after the point are a decimal fraction: .000000005 is 5 nanoseconds. Reading them
  // without their leading zeros would give a different time.
  EXPECT_EQ(st.st_mtim.tv_sec, 1234);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_FALSE(s.exists("w/short"));
  EXPECT_EQ(link_target(s / "w/sym"), "/pax/target");
}

// --- Hostile archives ----------------------------------------------------

// Each case extracts into x/, next to the sibling sib/ and the file victim
// in the scratch directory, which must stay exactly as they were.
TEST(ExtractHostile, NothingOutsideTheExtractionDirectoryChanges) {
  // Paths in the table depend on the scratch directory, so it is built at run time. Lines in err
  // have neither the message prefix nor a newline and need only occur somewhere in the output. An
  // empty inside checks nothing within x/; what lies outside is compared in each case.
  struct Case {
    const char *what;
    std::vector<std::string> members;  // filled below, per scratch path
    std::vector<std::string> err;      // lines expected on standard error
    int status;
    std::map<std::string, std::string> inside;  // name in x/ -> "file:DATA" or "link:TARGET"
  };
  Scratch s;
  s.mkdir("sib");
  s.write("sib/f", "sibling");
  s.write("victim", "victim");
  std::string abs_sib = s / "sib";
  std::string evil = "evil";

  // Names lose everything up to their last "..": a/../../sib/f becomes sib/f inside x/. Links that
  // lead upward or are absolute are not put in place until the end, and what stands there
  // meanwhile is no directory. A later member that goes through one therefore fails with "Not a
  // directory", while the finished link still appears in x/ afterwards.
  std::vector<Case> cases = {
      {"dot-dot prefix",
       {member(hdr("../victim"), evil)},
       {"Removing leading `../' from member names"},
       0,
       {{"victim", "file:evil"}}},
      {"absolute name",
       {member(hdr(abs_sib + "/f"), evil)},
       {"Removing leading `/' from member names"},
       0,
       {{abs_sib.substr(1) + "/f", "file:evil"}}},
      {"dot-dot inside",
       {member(hdr("a/../../sib/f"), evil)},
       {"Removing leading `a/../../' from member names"},
       0,
       {{"sib/f", "file:evil"}}},
      {"symlink to parent, then a member through it",
       {member(link_hdr("l", '2', "..")), member(hdr("l/sib/f"), evil),
        member(hdr("l/victim"), evil)},
       {"l/sib/f: Cannot open: Not a directory", "l/victim: Cannot open: Not a directory",
        kFailing.substr(0, kFailing.size() - 1)},
       2,
       {{"l", "link:.."}}},
      {"symlink to an absolute directory, then a member through it",
       {member(link_hdr("l", '2', abs_sib)), member(hdr("l/f"), evil)},
       {"l/f: Cannot open: Not a directory", kFailing.substr(0, kFailing.size() - 1)},
       2,
       {{"l", "link:" + abs_sib}}},
      {"chain of symlinks ending outside",
       {member(link_hdr("a", '2', "b")), member(link_hdr("b", '2', "..")),
        member(hdr("a/victim"), evil)},
       {"a/victim: Cannot open: Not a directory", kFailing.substr(0, kFailing.size() - 1)},
       2,
       {{"a", "link:b"}, {"b", "link:.."}}},
      {"hard link to the parent's file",
       {member(link_hdr("h", '1', "../victim"))},
       {"Removing leading `../' from hard link targets",
        "h: Cannot hard link to `victim': No such file or directory",
        kFailing.substr(0, kFailing.size() - 1)},
       2,
       {}},
      {"directory, then a symlink of the same name, then a member through it",
       {member(hdr("d/", '5', 0755)), member(link_hdr("d", '2', "..")),
        member(hdr("d/victim"), evil)},
       {"d/victim: Cannot open: Not a directory", kFailing.substr(0, kFailing.size() - 1)},
       2,
       {{"d", "link:.."}}},
      {"symlink, then a hard link through it",
       {member(link_hdr("l", '2', abs_sib)), member(link_hdr("h", '1', "l/f")),
        member(hdr("h"), evil)},
       {"h: Cannot hard link to `l/f': Not a directory", kFailing.substr(0, kFailing.size() - 1)},
       2,
       {{"l", "link:" + abs_sib}, {"h", "file:evil"}}},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The scratch directory is shared by all cases, so x/ is rebuilt to keep the files of one case
    // from influencing the next.
    ASSERT_EQ(system(("rm -rf '" + (s / "x") + "'").c_str()), 0);
    s.mkdir("x");
    zortest::write_bytes(s / "a.zor", archive(c.members));
    // Taken after a.zor is written, so the archive counts as unchanged. x is still empty here,
    // which is why erasing its single entry is enough; afterwards the entries below it have to be
    // filtered out too.
    auto before = tree(s.path(), false);
    before.erase("x");

    Result r = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "x"});
    auto after = tree(s.path(), false);
    for (auto it = after.begin(); it != after.end();)
      it = it->first == "x" || it->first.rfind("x/", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);
    EXPECT_EQ(s.read("sib/f"), "sibling");
    EXPECT_EQ(s.read("victim"), "victim");
    // A hard link made to victim from inside x/ would leave its contents alone but raise this
    // count to 2, and a later write through that link would reach the file.
    EXPECT_EQ(lstat_of(s / "victim").st_nlink, 1u);

    for (const std::string &line : c.err)
      EXPECT_NE(r.err.find(P() + line + "\n"), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const auto &[name, want] : c.inside) {
      std::string p = s / ("x/" + name);
      // Both marks, "file:" and "link:", are five characters long, so the same substr(5) yields
      // the expected contents or target.
      if (want.rfind("file:", 0) == 0)
        EXPECT_EQ(s.read("x/" + name), want.substr(5)) << name;
      else
        EXPECT_EQ(link_target(p), want.substr(5)) << name;
    }
  }
}

TEST(ExtractHostile, AbsoluteNamesOptionWritesWhereTheNameSays) {
  // With -P the name is used as stored, and the link to ".." is a real link as soon as it is
  // extracted. The member l/through then goes through it and lands beside x/, which is what this
  // option permits and the cases above forbid.
  Scratch s;
  s.mkdir("x");
  std::string target = s / "elsewhere/f";
  zortest::write_bytes(s / "a.zor", archive({member(hdr(target), "placed"),
                                             member(link_hdr("l", '2', "..")),
                                             member(hdr("l/through"), "through")}));
  Result r = s.zor({"-xPf", "../a.zor"}, RunOptions{.cwd = s / "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("elsewhere/f"), "placed");
  EXPECT_EQ(s.read("through"), "through");
}

// A removed prefix and an unknown type byte are archive bytes too: they
// reach standard error escaped like any name, never as control bytes.
TEST(ExtractHostile, ControlBytesInWarningsAreEscaped) {
  Scratch s;
  s.mkdir("x");
  zortest::write_bytes(s / "a.zor", archive({member(hdr("\033[2J/../a"), "a"),
                                             member(link_hdr("h", '1', "\a/../a")),
                                             member(hdr("odd", '\001'), "odd")}));
  Result r = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, P() + "Removing leading `\\033[2J/../' from member names\n" + P() +
                       "Removing leading `\\a/../' from hard link targets\n" + P() +
                       "odd: Unknown file type `\\001', extracted as normal file\n");
  // With its prefix removed the link target is "a", which is also what remains of the first
  // member's name. The hard link therefore succeeds, and reading it gives that member's data.
  EXPECT_EQ(s.read("x/h"), "a");
  EXPECT_EQ(s.read("x/odd"), "odd");
}

// --- Names that already exist ----------------------------------------------

// What NAME in DIR is now: "file:DATA", "link:TARGET", "dir" or
// "dir+keep" (a directory holding "keep"), "fifo", "device", "socket", or
// "none".  Nothing but a regular file is opened.
std::string what_is(const std::string &dir, const std::string &name) {
  struct stat st;
  std::string p = dir + "/" + name;
  if (lstat(p.c_str(), &st) != 0) return "none";
  if (S_ISLNK(st.st_mode)) return "link:" + link_target(p);
  if (S_ISDIR(st.st_mode)) return access((p + "/keep").c_str(), F_OK) == 0 ? "dir+keep" : "dir";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
  if (S_ISSOCK(st.st_mode)) return "socket";
  FILE *f = fopen(p.c_str(), "rb");
  // At most 64 bytes are reported, so the expected text for a longer file is its first 64 bytes.
  // The sparse fixture relies on this.
  char buf[64] = {};
  size_t n = f ? fread(buf, 1, sizeof buf, f) : 0;
  if (f) fclose(f);
  return "file:" + std::string(buf, n);
}

enum Existing { kFile, kSymlink, kDirSymlink, kDanglingSymlink, kEmptyDir, kFullDir };

// Makes the old object N in W (and the symlink's target t).
void make_existing(const Scratch &s, Existing e) {
  switch (e) {
    case kFile: s.write("w/n", "old"); break;
    case kSymlink: s.write("w/t", "tgt"); s.symlink("t", "w/n"); break;
    case kDirSymlink: s.mkdir("w/t"); s.symlink("t", "w/n"); break;
    case kDanglingSymlink: s.symlink("t", "w/n"); break;
    case kEmptyDir: s.mkdir("w/n"); break;
    case kFullDir: s.mkdir("w/n"); s.write("w/n/keep", ""); break;
  }
}

// Runs zor as root and as an unprivileged user over the work directory w.
Result extract_as(const Scratch &s, bool unprivileged, std::vector<std::string> args) {
  RunOptions o{.cwd = s / "w"};
  if (unprivileged) {
    o.as_user = zortest::unprivileged_uid();
    // The old objects were made by root. They are handed to the user so that the outcome depends
    // on the policy under test and not on missing permission to replace them.
    EXPECT_EQ(system(("chown -R " + std::to_string(zortest::unprivileged_uid()) + " '" + (s / "w") + "'").c_str()), 0);
    EXPECT_EQ(chmod(s.path().c_str(), 0755), 0);
  }
  return s.zor(args, o);
}

TEST(ExtractPolicies, FileMemberOverEveryKindOfOldObject) {
  struct Case {
    const char *policy;  // "" for the default
    Existing existing;
    const char *result;  // what w/n is afterwards
    const char *target;  // what w/t holds afterwards (symlink cases)
    int status;
    const char *err;     // a line expected on standard error, or ""
  } cases[] = {
      {"", kFile, "file:new", "", 0, ""},
      {"", kSymlink, "file:new", "file:tgt", 0, ""},
      {"", kEmptyDir, "file:new", "", 0, ""},
      {"", kFullDir, "dir+keep", "", 2, "n: Cannot open: File exists"},
      {"--overwrite", kFile, "file:new", "", 0, ""},
      // A symbolic link is replaced, never written through.
      {"--overwrite", kSymlink, "file:new", "file:tgt", 0, ""},
      {"--overwrite", kDirSymlink, "file:new", "dir", 0, ""},
      {"--overwrite", kDanglingSymlink, "file:new", "none", 0, ""},
      {"--overwrite", kEmptyDir, "dir", "", 2, "n: Cannot open: Is a directory"},
      {"--no-overwrite-dir", kFile, "file:new", "", 0, ""},
      {"--unlink-first", kSymlink, "file:new", "file:tgt", 0, ""},
      {"--unlink-first", kEmptyDir, "file:new", "", 0, ""},
      {"--unlink-first", kFullDir, "dir+keep", "", 2, "n: Cannot unlink: Directory not empty"},
      {"--recursive-unlink", kFullDir, "file:new", "", 0, ""},
      {"--keep-old-files", kFile, "file:old", "", 0, ""},
      {"--keep-old-files", kSymlink, "link:t", "file:tgt", 0, ""},
      {"--keep-old-files", kEmptyDir, "dir", "", 0, ""},
      {"--keep-newer-files", kFile, "file:old", "", 0, "Current `n' is newer or same age"},
      {"--keep-newer-files", kSymlink, "link:t", "file:tgt", 0, "Current `n' is newer or same age"},
      {"--keep-newer-files", kEmptyDir, "file:new", "", 0, ""},
  };
  for (bool unprivileged : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(unprivileged ? "unprivileged " : "root ") + c.policy + " " +
                   std::to_string(c.existing));
      Scratch s;
      zortest::write_bytes(s / "a.zor", archive({member(hdr("n", '0', 0644, 1000), "new"),
                                                 member(hdr("after"), "after")}));
      make_existing(s, c.existing);
      // A second name keeps the old file's inode from being reused.
      if (c.existing == kFile) s.link("w/n", "hold");
      std::vector<std::string> args{"-xf", "../a.zor"};
      if (*c.policy) args.push_back(c.policy);
      Result r = extract_as(s, unprivileged, args);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (*c.err) {
        EXPECT_EQ(r.err.find(P() + c.err + "\n"), 0u) << r.err;
      } else if (c.status == 0) {
        EXPECT_EQ(r.err, "");
      }
      EXPECT_EQ(what_is(s / "w", "n"), c.result);
      if (*c.target) {
        EXPECT_EQ(what_is(s / "w", "t"), c.target);
      }
      // Overwriting writes in place; every other replacement is a new file.
      if (c.existing == kFile) {
        EXPECT_EQ(s.read("hold"), std::string(c.policy) == "--overwrite" ? "new" : "old");
      }
      EXPECT_EQ(s.read("w/after"), "after");
    }
  }
}

TEST(ExtractPolicies, DirectoryMemberOverAnOldDirectoryOrFile) {
  // The member has mode 0700 and time 1000, and old directories are set to 0755, so the mode
  // afterwards tells whose status won. With --no-overwrite-dir a directory holding something keeps
  // its own, while an empty one gets the archived status. A mode of 0 means that the result is no
  // directory and its status is not checked.
  struct Case {
    const char *policy;
    Existing existing;
    const char *result;
    mode_t mode;   // of w/n afterwards, for directories
    int status;
  } cases[] = {
      {"", kFullDir, "dir+keep", 0700, 0},
      {"--overwrite-dir", kFullDir, "dir+keep", 0700, 0},
      {"--overwrite", kFullDir, "dir+keep", 0700, 0},
      {"--no-overwrite-dir", kFullDir, "dir+keep", 0755, 0},
      {"--no-overwrite-dir", kEmptyDir, "dir", 0700, 0},
      {"--keep-old-files", kFullDir, "dir+keep", 0755, 0},
      {"--keep-newer-files", kFullDir, "dir+keep", 0755, 0},
      {"--unlink-first", kFullDir, "dir+keep", 0755, 2},
      {"--recursive-unlink", kFullDir, "dir", 0700, 0},
      {"", kFile, "dir", 0700, 0},
      {"--keep-old-files", kFile, "file:old", 0, 0},
      {"", kSymlink, "dir", 0700, 0},
  };
  for (bool unprivileged : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(unprivileged ? "unprivileged " : "root ") + c.policy + " " +
                   std::to_string(c.existing));
      Scratch s;
      zortest::write_bytes(s / "a.zor", archive({member(hdr("n/", '5', 0700, 1000))}));
      make_existing(s, c.existing);
      if (c.existing == kSymlink) {
        // A link to a file is no directory: it is replaced.
        ASSERT_EQ(unlink((s / "w/n").c_str()), 0);
        s.symlink("t", "w/n");
      }
      if (c.existing == kFullDir || c.existing == kEmptyDir) {
        ASSERT_EQ(chmod((s / "w/n").c_str(), 0755), 0);
      }
      std::vector<std::string> args{"-xf", "../a.zor"};
      if (*c.policy) args.push_back(c.policy);
      Result r = extract_as(s, unprivileged, args);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(what_is(s / "w", "n"), c.result);
      if (c.mode) {
        struct stat st = lstat_of(s / "w/n");
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        // Mode and time must go together: a directory with the archived 0700 has the archived time
        // as well, and one left at 0755 has kept its own.
        EXPECT_EQ(st.st_mtim.tv_sec == 1000, c.mode == 0700);
      }
      if (c.status == 2) {
        EXPECT_EQ(r.err, P() + "n: Cannot unlink: Directory not empty\n" + P() + kFailing);
      }
    }
  }
}

TEST(ExtractPolicies, KeptFilesAreNeverBackedUp) {
  // The order of the three runs matters. The first two must leave "old" in place without making
  // n~, so that the third, which does replace the file, has the old contents to back up.
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({member(hdr("n", '0', 0644, 1000), "new")}));
  s.write("w/n", "old");
  Result r = s.zor({"-xf", "../a.zor", "--backup", "--keep-newer-files"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(what_is(s / "w", "n"), "file:old");
  EXPECT_FALSE(s.exists("w/n~"));
  r = s.zor({"-xf", "../a.zor", "--backup", "-k"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(what_is(s / "w", "n"), "file:old");
  EXPECT_FALSE(s.exists("w/n~"));
  // Replaced, the old file is kept under its backup name.
  r = s.zor({"-xf", "../a.zor", "--backup"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(what_is(s / "w", "n"), "file:new");
  EXPECT_EQ(what_is(s / "w", "n~"), "file:old");
}

// A tree 300 directories deep where a member goes, removed by
// --recursive-unlink (with -U, and without it), and one in a directory
// that the -G purge empties of what its listing does not name, under
// descriptor limits well below the tree's depth, down to the lowest (the
// standard three, the archive and the two directories the removal stands
// in and opens; for the purge, the directory it lists too): the removal
// holds only a share of the limit, whatever the depth, and is complete.  Each level holds a file beside the
// directory below it, and the bottom a link leading out of the tree, which
// goes alone.
TEST(ExtractPolicies, DeepTreesAreRemovedUnderLowDescriptorLimits) {
  constexpr int kDepth = 300;
  const struct {
    const char *what;
    std::string archive;
    std::vector<std::string> options;
    const char *tree;    // the tree to remove, below w
    const char *after;   // what stands at its name afterwards
    int lowest;          // the lowest limit tried
  } rows[] = {
      {"-U --recursive-unlink", archive({member(hdr("n"), "new")}), {"-U", "--recursive-unlink"},
       "n", "file:new", 6},
      {"--recursive-unlink", archive({member(hdr("n"), "new")}), {"--recursive-unlink"}, "n",
       "file:new", 6},
      {"-U --recursive-unlink, nested", archive({member(hdr("d/n"), "new")}),
       {"-U", "--recursive-unlink"}, "d/n", "file:new", 6},
      {"-G purge", archive({zortest::dumpdir_member("d/", std::string("Nkeep\0\0", 7))}), {"-G"},
       "d/deep", "none", 7},
  };
  for (const auto &row : rows) {
    for (int limit : {row.lowest, 40, 48, 64, 72}) {
      SCOPED_TRACE(std::string(row.what) + " under ulimit -n " + std::to_string(limit));
      Scratch s;
      zortest::write_bytes(s / "a.zor", row.archive);
      s.write("outside/keep", "outside");
      s.write("w/d/keep", "kept");
      std::string level = std::string("w/") + row.tree;
      for (int i = 0; i < kDepth; i++, level += "/d") s.write(level + "/z", "z");
      s.symlink(s / "outside", level + "/out");
      std::string ulimit = "ulimit -n " + std::to_string(limit);
      Result r = s.run("/bin/sh",
                       zortest::with({"-c", ulimit + " && exec \"$0\" \"$@\"",
                                      zortest::zor_path(), "-xf", "../a.zor"},
                                     row.options),
                       RunOptions{.cwd = s / "w"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(what_is(s / "w", row.tree), row.after);
      EXPECT_EQ(s.read("w/d/keep"), "kept");
      EXPECT_EQ(s.read("outside/keep"), "outside");
    }
  }
}

// --- Hostile fixtures: what -x reads and where it writes ------------------

// The names that -t lists for the archive a.zor, without trailing slashes.
std::set<std::string> listed_names(const Scratch &s) {
  Result r = s.zor({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A set, because two members may share a name: the fixture with a FIFO and then a file, both
  // called f, is listed twice but leaves one object on disk.
  std::set<std::string> names;
  size_t start = 0;
  // Takes one line at a time; text after the last newline would be ignored. Slashes at the end are
  // dropped since tree() gives directories without them, but a name that is just "/" stays whole.
  for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string name = r.out.substr(start, nl - start);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    names.insert(name);
  }
  return names;
}

std::set<std::string> names_below(const std::string &dir) {
  std::set<std::string> names;
  for (const auto &[name, desc] : tree(dir)) names.insert(name);
  return names;
}

// A header block that must never be taken for one: the data of a member
// that the extractor might otherwise read as the next header.
std::string planted_header() { return zortest::header_block(hdr("planted")); }

// An old-style sparse member "s" of five 512-byte regions of "x", one
// every 1024 bytes: four in the header, the fifth in an extension block.
// The fifth region's data is a planted header.
std::string old_sparse_member() {
  Header h = hdr("s", 'S');
  h.magic = Magic::zub;
  // The size counts stored data, 5 * 512 = 2560 bytes, and not the extension block. A reader that
  // took the extension for data would finish one block early and meet the planted header as the
  // next member.
  h.size = 5 * 512;
  // Each entry is 24 bytes, a 12-byte offset followed by a 12-byte length, so the four begin at
  // 386, 410, 434 and 458 and describe regions at 0, 1024, 2048 and 3072.
  for (int i = 0; i < 4; i++)
    h.raw.push_back({386 + 24 * i, zortest::octal_field(1024 * i, 12) + zortest::octal_field(512, 12)});
  h.raw.push_back({zortest::OFF_OLD_ISEXTENDED, "\1"});
  // The file's length with its holes: the last region starts at 4096 and has 512 bytes, which
  // makes 4608, against 2560 bytes stored.
  h.raw.push_back({zortest::OFF_OLD_REALSIZE, zortest::octal_field(4 * 1024 + 512, 12)});
  std::string extension(512, '\0');
  // The fifth region, at 4 * 1024 = 4096. The rest of the block stays zero, so it holds no further
  // entry and announces no further extension.
  zortest::set_bytes(extension, 0, zortest::octal_field(4096, 12) + zortest::octal_field(512, 12));
  return zortest::header_block(h) + extension + std::string(4 * 512, 'x') + planted_header();
}


// Binds a socket at PATH, left behind when the descriptor is closed.
void make_socket(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero,
  // which is already there because addr starts zeroed. A failed ASSERT returns from this function
  // only; the calling test goes on.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  memcpy(addr.sun_path, path.c_str(), path.size());
  EXPECT_EQ(bind(fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr), 0) << path;
  close(fd);
}

// A symbolic link that stands on a member's way before extraction starts
// is followed where it leads beneath the extraction directory, or when root
// (here the user running zor) owns it, wherever it leads; one of another
// user's that leads outside is refused (the message names the link),
// unless -P takes names as they stand.
TEST(ExtractHostile, LinksAlreadyOnTheWay) {
  constexpr uid_t kOther = 54321;
  struct Case {
    const char *what;
    const char *target;  // of the link x/l
    uid_t owner;
    std::vector<std::string> options;
    std::vector<std::string> members;
    int status;
    const char *err;                                 // expected standard error, after the name
    std::map<std::string, std::string> afterwards;   // name in the scratch directory -> what_is
    bool sub_status = false;  // x/sub took the directory member's mode and time
  };
  std::string refused = ": Cannot follow a symbolic link on its way: it leads outside the "
                        "extraction directory\n";
  std::vector<Case> cases = {
      {"a link to a directory beneath, reused for a directory member", "sub", kOther, {},
       {member(hdr("l/", '5', 0700, 1000)), member(hdr("l/f"), "in")}, 0, "",
       {{"x/l", "link:sub"}, {"x/sub/f", "file:in"}, {"sib", "dir"}}, true},
      {"a link of root's that leads outside", "../sib", 0, {}, {member(hdr("l/f"), "out")}, 0, "",
       {{"sib/f", "file:out"}}},
      {"a link of another user's that leads outside", "../sib", kOther, {},
       {member(hdr("l/f"), "out")}, 2, "l", {{"sib/f", "none"}}},
      {"the same, as a directory member", "../sib", kOther, {}, {member(hdr("l/", '5', 0700, 1000))},
       2, "l", {{"x/l", "link:../sib"}}},
      {"the same under -P", "../sib", kOther, {"-P"}, {member(hdr("l/f"), "out")}, 0, "",
       {{"sib/f", "file:out"}}},
      // --backup leaves alone a link that a directory member goes on
      // through, as it leaves a directory; any other link at a member's
      // name is moved aside as a link, wherever it points.
      {"a link to a directory beneath, reused under --backup", "sub", kOther, {"--backup"},
       {member(hdr("l/", '5', 0700, 1000)), member(hdr("l/f"), "in")}, 0, "",
       {{"x/l", "link:sub"}, {"x/sub/f", "file:in"}, {"x/l~", "none"}}, true},
      {"a link of root's that leads outside, reused under --backup", "../sib", 0, {"--backup"},
       {member(hdr("l/", '5', 0700, 1000)), member(hdr("l/f"), "out")}, 0, "",
       {{"x/l", "link:../sib"}, {"sib/f", "file:out"}, {"x/l~", "none"}}},
      {"a link of another user's that leads outside, a directory member under --backup",
       "../sib", kOther, {"--backup"}, {member(hdr("l/", '5', 0700, 1000))}, 0, "",
       {{"x/l", "dir"}, {"x/l~", "link:../sib"}}},
      {"a link to a directory, a file member under --backup", "sub", 0, {"--backup"},
       {member(hdr("l"), "file")}, 0, "", {{"x/l", "file:file"}, {"x/l~", "link:sub"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch s;
    s.mkdir("x/sub");
    s.mkdir("sib");
    s.symlink(c.target, "x/l");
    ASSERT_EQ(lchown((s / "x/l").c_str(), c.owner, c.owner), 0);
    zortest::write_bytes(s / "a.zor", archive(c.members));
    std::vector<std::string> args{"-xf", "../a.zor"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = s.zor(args, RunOptions{.cwd = s / "x"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, *c.err ? P() + c.err + refused + P() + kFailing : "");
    for (const auto &[name, want] : c.afterwards) EXPECT_EQ(what_is(s.path(), name), want) << name;
    if (c.sub_status) {
      struct stat st = lstat_of(s / "x/sub");
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_mtim.tv_sec, 1000);
    }
  }
}

// Each fixture is extracted into w/.  Whatever it holds, -x consumes the
// blocks that -t consumes, so the names it makes are the names -t lists
// (less those refused), and it writes member data only into regular files.
TEST(ExtractHostile, FixturesAreReadAsListedAndWrittenOnlyIntoRegularFiles) {
  ASSERT_EQ(geteuid(), 0u) << "device nodes need root";
  Header chr = hdr("f", '3', 0666);
  chr.devmajor = 1;
  chr.devminor = 3;  // the null device: data written into it is lost
  Header h = link_hdr("h", '1', "target");
  struct Case {
    const char *what;
    std::string archive;
    std::vector<std::string> opts;
    // Objects in w/ (and beside it) before extraction.
    void (*setup)(const Scratch &);
    std::map<std::string, std::string> made;  // name (from w/) -> what_is
    std::set<std::string> refused;            // listed, but not made
    std::string err;                          // standard error, after the prefix
    int status;
  } cases[] = {
      {"a FIFO, then a file of the same name, with --overwrite",
       archive({member(hdr("f", '6')), member(hdr("f"), "data")}),
       {"--overwrite"}, nullptr, {{"f", "file:data"}}, {}, "", 0},
      {"a device, then a file of the same name, with --overwrite",
       archive({member(chr), member(hdr("f"), "data")}),
       {"--overwrite"}, nullptr, {{"f", "file:data"}}, {}, "", 0},
      {"a socket at the name, with --overwrite",
       archive({member(hdr("f"), "data")}), {"--overwrite"},
       [](const Scratch &s) { make_socket(s / "w/f"); }, {{"f", "file:data"}}, {}, "", 0},
      {"a symbolic link to a FIFO at the name, with --overwrite",
       archive({member(hdr("f"), "data")}), {"--overwrite"},
       [](const Scratch &s) {
         s.mkfifo("fifo");
         s.symlink("../fifo", "w/f");
       },
       {{"f", "file:data"}, {"../fifo", "fifo"}}, {}, "", 0},
      {"a symbolic link out of the directory at the name, with --overwrite",
       archive({member(hdr("f"), "data")}), {"--overwrite"},
       [](const Scratch &s) {
         s.write("victim", "victim");
         s.symlink("../victim", "w/f");
       },
       {{"f", "file:data"}, {"../victim", "file:victim"}}, {}, "", 0},
      {"a regular member whose name ends in a slash, with data",
       archive({member(hdr("d/"), planted_header()), member(hdr("after"), "after")}),
       {}, nullptr, {{"d", "dir"}, {"after", "file:after"}}, {}, "", 0},
      {"a hard link with a pax size",
       archive({member(hdr("target"), "t"), zortest::pax_member('x', zortest::pax_record("size", "512")),
                zortest::header_block(h) + planted_header(), member(hdr("after"), "after")}),
       {}, nullptr, {{"h", "file:t"}, {"after", "file:after"}}, {}, "", 0},
      // Restored hole for hole; its last region (which looks like a header)
      // is data.
      {"an old-style sparse member with an extension block",
       archive({old_sparse_member(), member(hdr("after"), "after")}), {}, nullptr,
       {{"s", "file:" + std::string(64, 'x')}, {"after", "file:after"}}, {}, "", 0},
  };
  // With ZOR_WRITE_SEEDS=DIR the fixtures are also written there, as
  // seeds of the archive fuzz targets (see damaged_test.cc).
  const char *seeds = getenv("ZOR_WRITE_SEEDS");
  int row = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (seeds)
      zortest::write_bytes(std::string(seeds) + "/extract_hostile_" + std::to_string(row++),
                           c.archive);
    Scratch s;
    zortest::write_bytes(s / "a.zor", c.archive);
    s.mkdir("w");
    if (c.setup) c.setup(s);
    std::set<std::string> expected = names_below(s / "w");
    for (const std::string &name : listed_names(s))
      if (!c.refused.count(name)) expected.insert(name);

    std::vector<std::string> args{"-xf", "../a.zor"};
    args.insert(args.end(), c.opts.begin(), c.opts.end());
    Result r = s.zor(args, RunOptions{.cwd = s / "w", .timeout_seconds = 20});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.err.empty() ? "" : P() + c.err + P() + kFailing);
    EXPECT_EQ(names_below(s / "w"), expected);
    for (const auto &[name, want] : c.made) EXPECT_EQ(what_is(s / "w", name), want) << name;
  }
}

TEST(ExtractHostile, AParentDirectoryThatCannotBeMadeIsNamed) {
  Scratch s;
  // 300 characters exceed the usual limit of 255 for one file name, so this directory cannot be
  // made even where its parent is writable.
  std::string too_long(300, 'n');
  zortest::write_bytes(s / "a.zor", archive({member(hdr("ro/newdir/f"), "f"),
                                             zortest::long_name_member('L', "deep/" + too_long + "/f"),
                                             member(hdr(""), "g"), member(hdr("after"), "after")}));
  s.mkdir("w", 0777);
  // Belongs to root and is closed to writing, so the user cannot make newdir in it. Root would not
  // be stopped, which is why the extraction runs unprivileged.
  s.mkdir("w/ro", 0555);
  Result r = zor_as_user(s, "w", {"-xf", "../a.zor"});
  EXPECT_EQ(r.status, 2);
  // The first missing directory of deep/.../f is made; the next is not.
  EXPECT_EQ(r.err, P() + "ro/newdir: Cannot mkdir: Permission denied\n" + P() + "deep/" + too_long +
                       ": Cannot mkdir: File name too long\n" + P() + kFailing);
  EXPECT_EQ(what_is(s / "w", "after"), "file:after");
  EXPECT_EQ(what_is(s / "w", "deep"), "dir");
}

// --- Delayed directory status and links -----------------------------------

TEST(ExtractDelayed, DirectoryStatusWaitsForItsContentsAndLinks) {
  // Both ways must end in the same tree. The member top lies outside d, so the reader has left
  // that directory before the archive ends, while the links in d are still pending.
  for (bool delay_option : {false, true}) {
    SCOPED_TRACE(delay_option ? "--delay-directory-restore" : "default");
    Scratch s;
    zortest::write_bytes(s / "a.zor", archive({
        member(hdr("d/", '5', 0555, 1111)),
        member(hdr("d/sub/", '5', 0700, 2222)),
        member(hdr("d/sub/f", '0', 0644, 3333), "in sub"),
        member(link_hdr("d/abs", '2', "/nowhere/at/all")),
        member(link_hdr("d/up", '2', "../d/sub/f")),
        member(link_hdr("d/h1", '1', "d/up")),
        member(link_hdr("d/h2", '1', "d/up")),
        member(hdr("d/g", '0', 0644, 4444), "g"),
        member(hdr("top", '0', 0644, 5555), "top"),
    }));
    s.mkdir("w");
    std::vector<std::string> args{"-xf", "../a.zor"};
    if (delay_option) args.push_back("--delay-directory-restore");
    Result r = s.zor(args, RunOptions{.cwd = s / "w"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat d = lstat_of(s / "w/d");
    EXPECT_EQ(d.st_mode & 07777, 0555u);
    // Making d/sub and d/g, and putting the pending links in place, all change the time of d. The
    // archived 1111 survives only if it is applied after the last of them.
    EXPECT_EQ(d.st_mtim.tv_sec, 1111);
    EXPECT_EQ(lstat_of(s / "w/d/sub").st_mtim.tv_sec, 2222);
    EXPECT_EQ(lstat_of(s / "w/d/sub").st_mode & 07777, 0700u);
    EXPECT_EQ(link_target(s / "w/d/abs"), "/nowhere/at/all");
    EXPECT_EQ(link_target(s / "w/d/up"), "../d/sub/f");
    // Names linked to a pending symbolic link become links to it.
    EXPECT_EQ(link_target(s / "w/d/h1"), "../d/sub/f");
    EXPECT_EQ(lstat_of(s / "w/d/h1").st_ino, lstat_of(s / "w/d/up").st_ino);
    EXPECT_EQ(lstat_of(s / "w/d/h2").st_ino, lstat_of(s / "w/d/up").st_ino);
    // The target is taken from the link's own directory, w/d, so ../d/sub/f leads back to
    // w/d/sub/f.
    EXPECT_EQ(s.read("w/d/up"), "in sub");
  }
}

TEST(ExtractDelayed, ReplacedPlaceholderGetsNoLink) {
  Scratch s;
  // An absolute target is one that is held back until the end. The file of the same name takes the
  // place of whatever stands in for the link, and the pending link must then be dropped instead of
  // being laid over the file.
  zortest::write_bytes(s / "a.zor", archive({member(link_hdr("l", '2', "/etc")),
                                             member(hdr("l"), "a file now")}));
  s.mkdir("w");
  Result r = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(what_is(s / "w", "l"), "file:a file now");
}

TEST(ExtractDelayed, FatalErrorStillAppliesDirectoryStatusAndLinks) {
  Scratch s;
  // Data that does not compress, so that cutting the compressed archive
  // cuts the member.
  std::string noise;
  // A linear congruential generator with a fixed start, so each run has the same bytes. Unsigned
  // arithmetic wraps around by definition, and the top byte is used because the low bits of such a
  // generator repeat after a short time.
  uint32_t x = 12345;
  for (int i = 0; i < 400000; i++) {
    x = x * 1103515245 + 12345;
    noise += char(x >> 24);
  }
  zortest::write_bytes(s / "a.zor", archive({
      member(hdr("d/", '5', 0750, 1111)),
      member(link_hdr("d/l", '2', "/somewhere")),
      member(hdr("d/big", '0', 0644, 2222), noise),
      member(hdr("d/never"), "never"),
  }));
  // 400000 bytes of noise stay far larger than 150000 after compression, so the cut falls inside
  // d/big, after d and its link have been read. -n leaves name and time out of the gzip header.
  // The status of a pipeline is that of head, so gzip being stopped by the closed pipe does not
  // matter.
  ASSERT_EQ(system(("gzip -n < '" + (s / "a.zor") + "' | head -c 150000 > '" + (s / "a.tgz") + "'").c_str()), 0);
  s.mkdir("w");
  Result r = s.zor({"-xzf", "../a.tgz"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(P() + "Unexpected EOF in archive\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(P() + "Error is not recoverable: exiting now\n"), std::string::npos) << r.err;
  EXPECT_EQ(link_target(s / "w/d/l"), "/somewhere");
  struct stat d = lstat_of(s / "w/d");
  EXPECT_EQ(d.st_mtim.tv_sec, 1111);
  EXPECT_EQ(d.st_mode & 07777, 0750u);
  // The file cut short does not get the archived time.
  EXPECT_NE(lstat_of(s / "w/d/big").st_mtim.tv_sec, 2222);
  EXPECT_FALSE(s.exists("w/d/never"));
}

TEST(ExtractDelayed, ShortWriteLeavesTheTimeAlone) {
  ASSERT_EQ(geteuid(), 0u);
  Scratch s;
  s.mkdir("w");
  // The archive lies outside w/, so the 16k limit bears on the extracted files alone, and 200000
  // bytes cannot fit. Where mounting is not permitted the test is skipped.
  if (mount("none", (s / "w").c_str(), "tmpfs", 0, "size=16k") != 0) GTEST_SKIP() << "no tmpfs";
  // The destructor unmounts even when the test returns early. It is declared after the scratch
  // directory and so runs before that directory is destroyed.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{s / "w"};
  zortest::write_bytes(s / "a.zor", archive({member(hdr("big", '0', 0644, 2222), std::string(200000, 'b')),
                                             member(hdr("small", '0', 0644, 3333), "")}));
  Result r = s.zor({"-xf", "../a.zor"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find(P() + "big: Wrote only "), 0u) << r.err;
  EXPECT_NE(lstat_of(s / "w/big").st_mtim.tv_sec, 2222);
  // An empty file needs no data space, so it can be completed on the full file system and gets its
  // archived time. The failure of big does not carry over to it.
  EXPECT_EQ(lstat_of(s / "w/small").st_mtim.tv_sec, 3333);
}

TEST(ExtractDelayed, PendingWorkIsAppliedInItsOwnDirectory) {
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({
      member(hdr("a/", '5', 0700, 1111)),
      member(hdr("a/f"), "f"),
      member(link_hdr("a/l", '2', "/abs")),
      member(hdr("b/", '5', 0750, 2222)),
      member(hdr("b/f"), "f"),
  }));
  s.mkdir("w");
  s.mkdir("one");
  s.mkdir("two");
  // Each -C applies to the names after it. The pending status of a and its absolute link belong to
  // "one", even though the run has moved on to "two" by the time b is extracted.
  Result r = s.zor({"-xf", "../a.zor", "-C", s / "one", "a", "-C", s / "two", "b"},
                   RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lstat_of(s / "one/a").st_mtim.tv_sec, 1111);
  EXPECT_EQ(lstat_of(s / "one/a").st_mode & 07777, 0700u);
  EXPECT_EQ(link_target(s / "one/a/l"), "/abs");
  EXPECT_EQ(lstat_of(s / "two/b").st_mtim.tv_sec, 2222);
  EXPECT_EQ(tree(s / "w").size(), 0u);
  EXPECT_FALSE(s.exists("two/a"));
  EXPECT_FALSE(s.exists("one/b"));
}

TEST(ExtractFixtures, InteractiveAnswersChooseTheMembers) {
  Scratch s;
  zortest::write_bytes(s / "a.zor", archive({member(hdr("yes"), "1"), member(hdr("no"), "2"),
                                             member(hdr("again"), "3")}));
  s.mkdir("w");
  // Two answers for three members: y takes the first, n refuses the second, and the third question
  // meets the end of the input.
  RunOptions o{.input = "y\nn\n", .cwd = s / "w"};
  Result r = s.zor({"-xwf", "../a.zor"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  // Once the answers have ended, every question is answered no.
  EXPECT_EQ(what_is(s / "w", "yes"), "file:1");
  EXPECT_EQ(what_is(s / "w", "no"), "none");
  EXPECT_EQ(what_is(s / "w", "again"), "none");
}

// --- Member data elsewhere --------------------------------------------------

std::string some_members() {
  // Five members, of which two carry data, d/a with 6 bytes and d/b with 7. The directory and both
  // links have none, so they must add nothing to standard output and start no command.
  return archive({member(hdr("d/", '5', 0755)), member(hdr("d/a"), "first\n"),
                  member(link_hdr("d/l", '2', "a")), member(link_hdr("d/h", '1', "d/a")),
                  member(hdr("d/b", '0', 0600, 1234), "second\n")});
}

TEST(ExtractElsewhere, ToStdoutWritesOnlyMemberData) {
  Scratch s;
  zortest::write_bytes(s / "a.zor", some_members());
  s.mkdir("w");
  Result r = s.zor({"-xOf", "../a.zor"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "first\nsecond\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(tree(s / "w").size(), 0u);
  // The listing does not mix with the data.
  r = s.zor({"-xvOf", "../a.zor"}, RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.out, "first\nsecond\n");
  // Names go to standard error when the data takes standard output. All five members are listed,
  // including the three that produce no data.
  EXPECT_EQ(r.err, "d/\nd/a\nd/l\nd/h\nd/b\n");
}

TEST(ExtractElsewhere, ToCommandRunsPerFileWithTheMemberEnvironment) {
  Scratch s;
  zortest::write_bytes(s / "a.zor", some_members());
  s.mkdir("w");
  std::string log = s / "log";
  // The log has an absolute path because the command is started while the archiver works in w/,
  // and >> gathers the lines of separate runs. $(cat) reads the member from standard input and
  // drops its last newline, so a size of 6 stands beside the five letters of "first".
  Result r = s.zor({"-xf", "../a.zor", "--to-command",
                    "echo \"$ZOR_FILENAME $ZOR_FILETYPE $ZOR_SIZE $ZOR_MODE $ZOR_MTIME $(cat)\" >> " + log},
                   RunOptions{.cwd = s / "w"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.read("log"), "d/a f 6 0100644 1000 first\nd/b f 7 0100600 1234 second\n");
  EXPECT_EQ(tree(s / "w").size(), 0u);

  // A failing command is an error; the data of each member is still used up.
  r = s.zor({"-xf", "../a.zor", "--to-command", "exit 3"}, RunOptions{.cwd = s / "w"});
  // The archiver reports its own status 2 and does not pass on the 3 of the command. That command
  // never reads its input, so the run must also cope with data nobody takes.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(tree(s / "w").size(), 0u);
}

}  // namespace
