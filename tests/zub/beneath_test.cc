#include "zub/beneath.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cli.h"
#include "zub/dirchain.h"

namespace {

using zortest::Scratch;

// The tree the names are resolved in: the root r/ and, beside it, the
// directory victim/ that no refused name may reach.  Links are owned by
// root (trusted while the test runs as root) unless marked as owned by
// "other", a user that is neither the test's nor root.
constexpr uid_t kOther = 54321;

struct Tree {
  Scratch s;
  Tree() {
    s.mkdir("r/d/e");
    s.mkdir("victim/v");
    s.write("r/f", "file");
    link("d", "r/in", kOther);
    link(s / "r/d", "r/abs_in", kOther);
    link("in/e", "r/chain", kOther);
    link("../victim", "r/out", kOther);
    link(s / "victim", "r/abs_out", kOther);
    link("../victim", "r/mine", 0);
    link("mine/v", "r/via_mine", kOther);
    link("../r/d", "r/round", kOther);
    link("loop2", "r/loop1", kOther);
    link("loop1", "r/loop2", kOther);
    link("../../victim", "r/d/up_out", kOther);
    link("../e", "r/d/e/up_in", kOther);
    // Root's link beside r/, which another user's absolute link passes.
    link("r", "alias", 0);
    link(s / "alias/d", "r/via_alias", kOther);
  }
  void link(const std::string &target, const std::string &name, uid_t owner) const {
    s.symlink(target, name);
    EXPECT_EQ(lchown((s / name).c_str(), owner, owner), 0);
  }
  // Which directory of the tree FD is, as a name relative to the scratch
  // directory, or "?".
  std::string which(int fd, const std::vector<std::string> &more = {}) const {
    struct stat st;
    if (fstat(fd, &st) != 0) return "?";
    std::vector<std::string> names = {"r", "r/d", "r/d/e", "victim", "victim/v"};
    names.insert(names.end(), more.begin(), more.end());
    for (const std::string &name : names) {
      struct stat at;
      if (stat((s / name).c_str(), &at) == 0 && at.st_dev == st.st_dev && at.st_ino == st.st_ino)
        return name;
    }
    return "?";
  }
};

std::string errno_name(int e) {
  switch (e) {
    case ENOENT: return "ENOENT";
    case ENOTDIR: return "ENOTDIR";
    case ELOOP: return "ELOOP";
    case BENEATH_REFUSED: return "refused";
    default: return std::to_string(e);
  }
}

// What resolving NAME's parent beneath r/ gives: "DIR LAST" or the errno.
std::string parent_of(const Tree &t, const char *name, bool confined) {
  unique_fd root(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY));
  std::string last;
  unique_fd parent = open_parent_beneath(root.get(), name, &last, confined);
  if (!parent) return errno_name(errno);
  return t.which(parent.get()) + " " + last;
}

struct ParentCase {
  const char *name;
  const char *want;
  bool confined = true;
};

const ParentCase kParentCases[] = {
    {"x", "r x"},
    {"d/e/x", "r/d/e x"},
    {"d//e///x", "r/d/e x"},
    {"./d/./e/x", "r/d/e x"},
    {"d/e/x/", "r/d/e x"},
    {"d/e/", "r/d e"},
    {"d/e/.", "r/d/e ."},
    {"", "r ."},
    {".", "r ."},
    {"d/../d/e/x", "r/d/e x"},
    // Links beneath the root are followed whoever owns them.
    {"in/e/x", "r/d/e x"},
    {"abs_in/x", "r/d x"},
    {"chain/x", "r/d/e x"},
    {"d/e/up_in/x", "r/d/e x"},
    // A link owned by root (the user running this) leads anywhere.
    {"mine/v/x", "victim/v x"},
    // A link of another user's that leads outside is refused, also when
    // it passes a trusted link or comes back in on its way.
    {"out/x", "refused"},
    {"abs_out/x", "refused"},
    {"d/up_out/x", "refused"},
    {"via_mine/x", "refused"},
    // One that leaves the root on its way and ends beneath it is followed.
    {"round/x", "r/d x"},
    {"via_alias/x", "r/d x"},
    {"../x", "refused"},
    {"d/../../victim/x", "refused"},
    {"loop1/x", "ELOOP"},
    {"f/x", "ENOTDIR"},
    {"nope/x", "ENOENT"},
    // Without confinement, and for an absolute name, names go where the
    // system takes them.
    {"out/v/x", "victim/v x", false},
    {"../victim/x", "victim x", false},
};

// Makes every openat2 call of the calling process fail with ENOSYS, as on
// a kernel without it.
bool disable_openat2() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {sizeof filter / sizeof filter[0], filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
    return false;
  struct open_how how {};
  return syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how) < 0 && errno == ENOSYS;
}

// Runs BODY in a child (after SETUP there) and returns the lines it wrote
// to the pipe it is given, or "setup failed".
std::string in_child(const std::function<bool()> &setup,
                     const std::function<std::string()> &body) {
  int p[2];
  if (pipe(p) != 0) return "no pipe";
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    std::string out = setup() ? body() : "setup failed";
    (void) !write(p[1], out.data(), out.size());
    _exit(0);
  }
  close(p[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(p[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

std::string all_parents(const Tree &t) {
  std::string out;
  for (const ParentCase &c : kParentCases)
    out += std::string(c.name) + " -> " + parent_of(t, c.name, c.confined) + "\n";
  return out;
}

std::string wanted_parents() {
  std::string out;
  for (const ParentCase &c : kParentCases) out += std::string(c.name) + " -> " + c.want + "\n";
  return out;
}

}  // namespace

TEST(Beneath, ParentsResolveByTheRuleForLinks) {
  Tree t;
  EXPECT_EQ(all_parents(t), wanted_parents());
}

// The walk of the program's own gives the answers the kernel's gives.
TEST(Beneath, ParentsResolveTheSameWithoutOpenat2) {
  Tree t;
  EXPECT_EQ(in_child(disable_openat2, [&] { return all_parents(t); }), wanted_parents());
}

// Run by another user, that user's links are the trusted ones and root's
// stay trusted; links of a third user are judged by where they lead.
TEST(Beneath, LinksOfTheUserRunningItAreFollowed) {
  Tree t;
  uid_t user = zortest::unprivileged_uid();
  t.link("../victim", "r/users", user);
  ASSERT_EQ(chmod(t.s.path().c_str(), 0755), 0);
  auto as_user = [&] { return setgid(zortest::unprivileged_gid()) == 0 && setuid(user) == 0; };
  auto body = [&] {
    return parent_of(t, "users/v/x", true) + "," + parent_of(t, "mine/v/x", true) + "," +
           parent_of(t, "out/x", true) + "," + parent_of(t, "in/x", true);
  };
  std::string want = "victim/v x,victim/v x,refused,r/d x";
  EXPECT_EQ(in_child(as_user, body), want);
  EXPECT_EQ(in_child([&] { return as_user() && disable_openat2(); }, body), want);
}

TEST(Beneath, DirectoryItselfFollowsAFinalLinkByTheSameRule) {
  Tree t;
  unique_fd root(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY));
  struct Case {
    const char *name;
    const char *want;
  } cases[] = {
      {"d/e", "r/d/e"}, {"in", "r/d"},       {"mine", "victim"}, {"", "r"},
      {".", "r"},       {"out", "refused"}, {"f", "ENOTDIR"},  {"nope", "ENOENT"},
  };
  for (const Case &c : cases) {
    unique_fd fd = open_directory_beneath(root.get(), c.name);
    EXPECT_EQ(fd ? t.which(fd.get()) : errno_name(errno), c.want) << c.name;
  }
  unique_fd fd = open_directory_beneath(root.get(), "out", false);
  EXPECT_EQ(t.which(fd.get()), "victim");
}

// AT_FDCWD as the root: the working directory, with or without openat2.
TEST(Beneath, TheWorkingDirectoryAsTheRoot) {
  Tree t;
  auto body = [&] {
    if (chdir((t.s / "r").c_str()) != 0) return std::string("no chdir");
    std::string out, last;
    for (const char *name : {"x", "d/e/x", "in/x", "out/x"}) {
      unique_fd fd = open_parent_beneath(AT_FDCWD, name, &last);
      out += (fd ? t.which(fd.get()) + " " + last : errno_name(errno)) + ",";
    }
    for (const char *name : {"", "d", "out"}) {
      unique_fd fd = open_directory_beneath(AT_FDCWD, name);
      out += (fd ? t.which(fd.get()) : errno_name(errno)) + ",";
    }
    return out;
  };
  std::string want = "r x,r/d/e x,r/d x,refused,r,r/d,refused,";
  EXPECT_EQ(in_child([] { return true; }, body), want);
  EXPECT_EQ(in_child(disable_openat2, body), want);
}

// The working directory as the root of a beneath_root holds no descriptor:
// under a limit that leaves two free, each name of a row (each asked for
// twice, as extraction does, so that the walk keeps its directories, some
// through root's link out of the root) has its parent and one descriptor
// more, those the walk kept given back once at most.  A name of one
// component has the root itself for its parent, held by nobody.
TEST(Beneath, TheWorkingDirectoryAsTheRootWithinTwoDescriptors) {
  auto body = [] {
    Tree t;
    t.s.mkdir("r/d/e/k/k/k/k/k/k");
    t.s.mkdir("victim/v/k/k/k");
    if (chdir((t.s / "r").c_str()) != 0) return std::string("no chdir");
    int free_fds = 0, limit = 0;
    while (free_fds < 2)
      if (fcntl(limit++, F_GETFD) == -1) free_fds++;
    struct rlimit was, low = {rlim_t(limit), 0};
    if (getrlimit(RLIMIT_NOFILE, &was) != 0) return std::string("no limit");
    low.rlim_max = was.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) return std::string("no limit");
    beneath_root root;
    root.reset_to_working_directory(true);
    std::string out, last;
    unique_fd held;
    out += root.hold_parent("x", &last, &held) == AT_FDCWD && !held ? "root," : "not root,";
    for (const char *name : {"d/e/k/k/k/k/k/k/x", "d/e/x", "mine/v/k/k/k/x", "d/e/k/k/k/x",
                             "mine/v/x", "in/e/k/x"}) {
      const std::string out_of_fds = errno_name(EMFILE);
      std::string got = out_of_fds;
      for (int tries = 0; tries < 2 && got == out_of_fds; tries++) {
        for (int again = 0; again < 2; again++) {
          int fd = root.parent(name, &last);
          unique_fd member(fd < 0 ? -1 : openat(fd, ".", O_PATH | O_CLOEXEC));
          got = fd < 0 ? errno_name(errno) : member ? "ok" : errno_name(errno);
          if (got != "ok") break;
        }
        if (got == out_of_fds && !root.give_back()) break;
      }
      out += got + ",";
    }
    setrlimit(RLIMIT_NOFILE, &was);
    return out;
  };
  std::string want = "root,ok,ok,ok,ok,ok,ok,";
  EXPECT_EQ(in_child([] { return true; }, body), want);
  EXPECT_EQ(in_child(disable_openat2, body), want);
}

TEST(Beneath, OpenDirectoryAtFollowsOnlyWhenAsked) {
  Tree t;
  unique_fd r(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY));
  unique_fd not_followed = open_directory_at(r.get(), "in", dir_use::base);
  EXPECT_FALSE(not_followed);
  EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << errno;
  unique_fd followed = open_directory_at(r.get(), "in", dir_use::base, true);
  EXPECT_EQ(t.which(followed.get()), "r/d");
  EXPECT_FALSE(open_directory_at(r.get(), "f", dir_use::base));
  EXPECT_EQ(errno, ENOTDIR);

  // Only the listing form can be read; both serve as the base of *at calls.
  char buf[4096];
  EXPECT_LT(syscall(SYS_getdents64, followed.get(), buf, sizeof buf), 0);
  unique_fd listing = open_directory_at(r.get(), "d", dir_use::listing);
  ASSERT_TRUE(listing);
  EXPECT_GT(syscall(SYS_getdents64, listing.get(), buf, sizeof buf), 0);
  struct stat st;
  EXPECT_EQ(fstatat(followed.get(), "e", &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(fcntl(listing.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST(Beneath, UniqueFdOwnsOneDescriptor) {
  int fd = open("/", O_PATH);
  ASSERT_GE(fd, 0);
  unique_fd a(fd);
  EXPECT_TRUE(a);
  unique_fd b(std::move(a));
  EXPECT_FALSE(a);
  EXPECT_EQ(b.get(), fd);
  a = std::move(b);
  EXPECT_EQ(a.get(), fd);
  int released = a.release();
  EXPECT_FALSE(a);
  EXPECT_GE(fcntl(released, F_GETFD), 0);  // still open
  {
    unique_fd c(released);
    errno = ENOENT;
    c.reset();
    EXPECT_EQ(errno, ENOENT);  // closing keeps errno
  }
  EXPECT_EQ(fcntl(released, F_GETFD), -1);  // closed with its owner
}

// A link that leads outside is followed only where no other user could
// have placed it: the link root's (the user running this), and every
// directory from the root down to it root's and writable by no one else,
// but for a sticky one, which keeps others off the directories they do not
// own and cannot write (they may move in links, and directories they can
// write).
TEST(Beneath, LinksLeadOutsideOnlyFromWhereNoOtherUserCouldHavePlacedThem) {
  Tree t;
  auto dir = [&](const std::string &name, uid_t owner, mode_t mode) {
    t.s.mkdir(name);
    EXPECT_EQ(chown((t.s / name).c_str(), owner, owner), 0);
    EXPECT_EQ(chmod((t.s / name).c_str(), mode), 0);
  };
  dir("r/o", kOther, 0755);
  dir("r/o/p", 0, 0755);
  dir("r/w", 0, 0777);
  dir("r/g", 0, 0775);
  dir("r/t", 0, 01777);
  dir("r/t/od", kOther, 0755);
  dir("r/t/rd", 0, 0755);
  dir("r/t/wd", 0, 01777);
  dir("r/t/wd/rd", 0, 0755);
  dir("q", kOther, 0755);  // a second root, of another user's
  dir("q/sub", 0, 0755);
  t.link(t.s / "victim", "r/o/root_link", 0);
  t.link(t.s / "victim", "r/o/p/root_link", 0);
  t.link(t.s / "victim", "r/w/root_link", 0);
  t.link(t.s / "victim", "r/g/root_link", 0);
  t.link(t.s / "victim", "r/t/root_link", 0);
  t.link(t.s / "victim", "r/t/other_link", kOther);
  t.link(t.s / "victim", "r/t/od/root_link", 0);
  t.link(t.s / "victim", "r/t/rd/root_link", 0);
  t.link(t.s / "victim", "r/t/wd/rd/root_link", 0);
  t.link(t.s / "victim", "r/d/root_link", 0);
  t.link("d", "r/to_d", kOther);      // another user's, where it cannot be changed
  t.link("../d", "r/o/to_d", kOther);  // and where it can
  t.link(t.s / "victim", "q/root_link", 0);
  t.link(t.s / "victim", "q/sub/root_link", 0);
  struct Case {
    const char *root;
    const char *name;
    const char *want;  // the parent, or the link named by the refusal
  } cases[] = {
      {"r", "mine/v/x", "victim/v x"},
      {"r", "d/root_link/x", "victim x"},
      {"r", "o/root_link/x", "refused o/root_link"},
      {"r", "o/p/root_link/x", "refused o/p/root_link"},
      {"r", "w/root_link/x", "refused w/root_link"},
      {"r", "g/root_link/x", "refused g/root_link"},
      // A link in a sticky directory may have been moved in by another.
      {"r", "t/root_link/v/x", "refused t/root_link"},
      {"r", "t/rd/root_link/x", "victim x"},
      // So may a directory that others may write, whoever owns it.
      {"r", "t/wd/rd/root_link/x", "refused t/wd/rd/root_link"},
      {"r", "t/other_link/x", "refused t/other_link"},
      {"r", "t/od/root_link/x", "refused t/od/root_link"},
      // Reached through another user's link: trusted when that link could
      // not have been put there by that user, refused when it could.
      {"r", "to_d/root_link/x", "victim x"},
      {"r", "o/to_d/root_link/x", "refused o/to_d/root_link"},
      // The extraction directory itself is the first on the way.
      {"q", "root_link/x", "refused root_link"},
      {"q", "sub/root_link/x", "refused sub/root_link"},
  };
  auto all = [&] {
    std::string out;
    for (const Case &c : cases) {
      beneath_root root;
      root.reset(unique_fd(open((t.s / c.root).c_str(), O_PATH | O_DIRECTORY)), true);
      std::string last;
      int fd = root.parent(c.name, &last);
      std::string got;
      if (fd >= 0)
        got = t.which(fd) + " " + last;
      else if (errno == BENEATH_REFUSED)
        got = "refused " + std::string(c.name, root.refused_length());
      else
        got = errno_name(errno);
      out += std::string(c.root) + ": " + c.name + " -> " + got + "\n";
    }
    return out;
  };
  std::string want;
  for (const Case &c : cases) want += std::string(c.root) + ": " + c.name + " -> " + c.want + "\n";
  EXPECT_EQ(all(), want);
  EXPECT_EQ(in_child(disable_openat2, all), want);
}

// Names in a row start from where the last one led only as far as nobody
// else could have changed the way since: a directory of another user's is
// walked again, and so is one whose owner or mode this program changed
// (changed()).
TEST(Beneath, RootWalksAgainWhatAnotherUserCouldHaveMoved) {
  auto body = [] {
    Tree t;
    t.s.mkdir("victim/v/od/e");
    t.s.mkdir("victim/v/rd/e");
    std::string out;
    auto note = [&](int fd, const std::string &last) {
      out += (fd >= 0 ? t.which(fd, {"victim/v/od/e", "victim/v/od/e2", "victim/v/rd/e",
                                     "victim/v/rd/e2"}) + " " + last
                      : errno_name(errno)) +
             "\n";
    };
    auto replace_e = [&](const std::string &dir) {
      std::string e = t.s / (dir + "/e");
      return rename(e.c_str(), (e + "2").c_str()) == 0 && ::mkdir(e.c_str(), 0755) == 0;
    };
    beneath_root root;
    root.reset(unique_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY)), true);
    std::string last;
    // Plain names (another user's directory d).
    EXPECT_EQ(chown((t.s / "r/d").c_str(), kOther, kOther), 0);
    note(root.parent("d/e/a", &last), last);
    rename((t.s / "r/d/e").c_str(), (t.s / "r/d/moved").c_str());
    note(root.parent("d/e/b", &last), last);
    rename((t.s / "r/d/moved").c_str(), (t.s / "r/d/e").c_str());
    // Through root's link (walked here): a directory of another user's.
    EXPECT_EQ(chown((t.s / "victim/v/od").c_str(), kOther, kOther), 0);
    note(root.parent("mine/v/od/e/a", &last), last);
    if (!replace_e("victim/v/od")) return std::string("no move");
    note(root.parent("mine/v/od/e/b", &last), last);
    // One of root's, given away by this program.
    note(root.parent("mine/v/rd/e/a", &last), last);
    struct stat rd;
    EXPECT_EQ(lstat((t.s / "victim/v/rd").c_str(), &rd), 0);
    EXPECT_EQ(chown((t.s / "victim/v/rd").c_str(), kOther, kOther), 0);
    root.changed(rd);
    if (!replace_e("victim/v/rd")) return std::string("no move");
    note(root.parent("mine/v/rd/e/b", &last), last);
    root.forget();
    note(root.parent("mine/v/rd/e2/c", &last), last);

    root.reset(unique_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY)), false);
    note(root.parent("out/v/x", &last), last);
    return out;
  };
  std::string want =
      "r/d/e a\nENOENT\n"
      "victim/v/od/e a\nvictim/v/od/e b\n"
      "victim/v/rd/e a\nvictim/v/rd/e b\nvictim/v/rd/e2 c\n"
      "victim/v x\n";
  EXPECT_EQ(in_child([] { return true; }, body), want);
  EXPECT_EQ(in_child(disable_openat2, body), want);
}

// The names creation archives are resolved however long, links and all:
// here 30 components of 200 bytes, with another user's link that stays
// beneath at the 10th and root's that leads out at the 25th.
TEST(Beneath, NamesLongerThanTheSystemTakesInOneCall) {
  auto body = [] {
    Tree t;
    const std::string comp(200, 'c');
    unique_fd at(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY));
    std::string deep, via_in, via_out;
    for (int i = 1; i <= 30; i++) {
      if (mkdirat(at.get(), comp.c_str(), 0755) != 0) return std::string("no mkdir");
      at = unique_fd(openat(at.get(), comp.c_str(), O_PATH | O_DIRECTORY));
      deep += comp + "/";
      via_in += i == 10 ? "in/" : comp + "/";
      if (i == 10 && (symlinkat(("../" + comp).c_str(), at.get(), "in") != 0 ||
                      fchownat(at.get(), "in", kOther, kOther, AT_SYMLINK_NOFOLLOW) != 0))
        return std::string("no link");
      if (i == 25) {
        via_out = deep + "out/v/";
        if (symlinkat((t.s / "victim").c_str(), at.get(), "out") != 0)
          return std::string("no link");
      }
    }
    // via_in is comp^9/in/comp^20: "in" (in comp^10) stands for comp^10.
    via_in = deep.substr(0, 9 * (comp.size() + 1)) + comp + "/in/" +
             deep.substr(10 * (comp.size() + 1));
    struct stat bottom;
    if (fstat(at.get(), &bottom) != 0) return std::string("no stat");
    auto what = [&](int fd, const std::string &last) {
      struct stat st;
      if (fd < 0) return errno_name(errno);
      if (fstat(fd, &st) == 0 && st.st_dev == bottom.st_dev && st.st_ino == bottom.st_ino)
        return "bottom " + last;
      return t.which(fd) + " " + last;
    };
    unique_fd root_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY));
    std::string out, last;
    for (const std::string &name : {deep + "x", via_in + "x", via_out + "x"}) {
      unique_fd p = open_parent_beneath(root_fd.get(), name.c_str(), &last);
      out += what(p.get(), last) + ",";
      p = open_parent_beneath(root_fd.get(), name.c_str(), &last, false);
      out += what(p.get(), last) + ",";
    }
    beneath_root root;
    root.reset(unique_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY)), true);
    for (const std::string &name : {deep + "x", via_in + "y", via_out + "z", deep + "w"})
      out += what(root.parent(name.c_str(), &last), last) + ",";
    return out;
  };
  std::string want =
      "bottom x,bottom x,bottom x,bottom x,victim/v x,victim/v x,"
      "bottom x,bottom y,victim/v z,bottom w,";
  EXPECT_EQ(in_child([] { return true; }, body), want);
  EXPECT_EQ(in_child(disable_openat2, body), want);
}

// However deep the name, the walk holds no more descriptors than its share
// of the limit (here 16 of 32, for names 300 deep through root's link).
TEST(Beneath, DeepNamesWithinTheDescriptorLimit) {
  auto walk = [](const Tree &t) {
    unique_fd at(open((t.s / "victim/v").c_str(), O_PATH | O_DIRECTORY));
    beneath_root root;
    root.reset(unique_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY)), true);
    std::string out, last;
    std::string name = "mine/v";
    for (int i = 0; i < 300; i++) {
      if (mkdirat(at.get(), "d", 0755) != 0) return std::string("no mkdir");
      at = unique_fd(openat(at.get(), "d", O_PATH | O_DIRECTORY));
      name += "/d";
      int fd = root.parent((name + "/x").c_str(), &last);
      struct stat a, b;
      if (fd < 0 || fstat(fd, &a) != 0 || fstat(at.get(), &b) != 0 || a.st_ino != b.st_ino)
        return "level " + std::to_string(i) + ": " + errno_name(errno);
      if (dir_chain_held() > dir_chain_budget()) return "held " + std::to_string(dir_chain_held());
    }
    // Back up, each level from the one below.
    for (int i = 0; i < 300; i++) {
      name.resize(name.size() - 2);
      if (root.parent((name + "/x").c_str(), &last) < 0) return "up " + std::to_string(i);
      if (dir_chain_held() > dir_chain_budget()) return "held " + std::to_string(dir_chain_held());
    }
    return std::string("ok");
  };
  auto body = [&] {
    Tree t;
    struct rlimit was, limit;
    if (getrlimit(RLIMIT_NOFILE, &was) != 0) return std::string("no limit");
    limit = {32, was.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::string("no limit");
    // The share the budget takes of that limit (this process may have
    // fixed it under another limit before).
    set_dir_chain_budget(16);
    std::string out = walk(t);
    // The tree is removed under the limit of before.
    setrlimit(RLIMIT_NOFILE, &was);
    return out;
  };
  EXPECT_EQ(in_child([] { return true; }, body), "ok");
  EXPECT_EQ(in_child(disable_openat2, body), "ok");
}
