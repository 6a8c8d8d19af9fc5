#include "zub/beneath.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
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
  }
  void link(const std::string &target, const std::string &name, uid_t owner) const {
    s.symlink(target, name);
    EXPECT_EQ(lchown((s / name).c_str(), owner, owner), 0);
  }
  // Which directory of the tree FD is, as a name relative to the scratch
  // directory, or "?".
  std::string which(int fd) const {
    struct stat st;
    if (fstat(fd, &st) != 0) return "?";
    for (const char *name : {"r", "r/d", "r/d/e", "victim", "victim/v"}) {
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
    {"round/x", "refused"},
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

TEST(Beneath, RootKeepsTheLastParentUntilForgotten) {
  Tree t;
  beneath_root root;
  root.reset(unique_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY)), true);
  std::string last;
  EXPECT_EQ(root.parent("x", &last), root.fd());
  EXPECT_EQ(last, "x");
  int first = root.parent("d/e/a", &last);
  ASSERT_GE(first, 0);
  EXPECT_EQ(t.which(first), "r/d/e");
  EXPECT_EQ(root.parent("d/e/b", &last), first);
  EXPECT_EQ(last, "b");
  EXPECT_EQ(root.parent("out/x", &last), -1);
  EXPECT_EQ(errno, BENEATH_REFUSED);
  int again = root.parent("d/e/c", &last);
  EXPECT_EQ(t.which(again), "r/d/e");

  // A kept parent stays the directory it was, whatever took its name.
  ASSERT_EQ(rename((t.s / "r/d/e").c_str(), (t.s / "r/moved").c_str()), 0);
  EXPECT_EQ(root.parent("d/e/c", &last), again);
  root.forget();
  EXPECT_EQ(root.parent("d/e/c", &last), -1);
  EXPECT_EQ(errno, ENOENT);

  root.reset(unique_fd(open((t.s / "r").c_str(), O_PATH | O_DIRECTORY)), false);
  EXPECT_EQ(t.which(root.parent("out/v/x", &last)), "victim/v");
}
