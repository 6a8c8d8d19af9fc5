#include "src/misc.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/warning.h"
#include "src/zor.h"
#include "tests/src/in_child.h"
#include "tests/support/cli.h"
#include "zub/backupfile.h"
#include "zub/dirchain.h"
#include "zub/xmalloc.h"

namespace {

using zortest::ChildResult;
using zortest::in_child;
using zortest::Scratch;

TEST(MiscTest, UnquoteString) {
  // Up to three octal digits form one byte: in \1234 the digits 123 give 64 + 16 + 3 = 83, 'S',
  // and the 4 stays. An unknown escape or a lone backslash at the end is kept as it is and makes
  // the result false, but the rest of the string is still converted.
  const struct {
    const char *input;
    const char *expected;
    bool ok;
  } cases[] = {
      {"plain", "plain", true},
      {"a\\012b", "a\nb", true},
      {"a\\tb", "a\tb", true},
      {"\\a\\b\\f\\n\\r\\v\\\\", "\a\b\f\n\r\v\\", true},
      {"\\?", "\177", true},
      {"\\1234", "S4", true},       // at most three octal digits
      {"\\18", "\0018", true},      // digits stop at the first non-octal one
      {"\\q", "\\q", false},
      {"x\\q\\n", "x\\q\n", false},
      {"end\\", "end\\", false},
  };
  for (const auto &c : cases) {
    std::string s = c.input;
    bool ok = unquote_string(s.data());
    // The conversion happens in place and can shorten the text while s keeps its old length, so
    // the comparison stops at the first NUL.
    EXPECT_EQ(std::string(s.c_str()), c.expected) << c.input;
    EXPECT_EQ(ok, c.ok) << c.input;
  }
}

TEST(MiscTest, CodeTimespec) {
  // The nanoseconds count upwards from the second, so {-2, 300000000} is -2 + 0.3 = -1.7 and {-1,
  // 500000000} is -0.5, whose sign no whole second carries. Nanoseconds outside 0 to 999999999 are
  // dropped. LLONG_MIN is included because its magnitude does not fit in a signed 64-bit number.
  const struct {
    time_t sec;
    long nsec;
    const char *expected;
  } cases[] = {
      {0, 0, "0"},
      {1, 500000000, "1.5"},
      {-1, 500000000, "-0.5"},
      {-2, 300000000, "-1.7"},
      {-1, 0, "-1"},
      {5, 1, "5.000000001"},
      {5, 1000000000, "5"},
      {5, -1, "5"},
      {LLONG_MAX, 999999999, "9223372036854775807.999999999"},
      {LLONG_MIN, 0, "-9223372036854775808"},
  };
  for (const auto &c : cases) {
    char buf[TIMESPEC_STRSIZE_BOUND];
    struct timespec t = {c.sec, c.nsec};
    // The text is read through the returned pointer, not from the start of buf.
    EXPECT_STREQ(code_timespec(t, buf), c.expected) << c.sec << " " << c.nsec;
  }
}

TEST(MiscTest, NameHelpers) {
  const struct {
    const char *input;
    // Trailing slashes are cut in place, but a name made of slashes alone keeps one, so the root
    // does not turn into an empty name.
    const char *expected;
  } zap[] = {{"a//", "a"}, {"/", "/"}, {"//", "/"}, {"a/b/", "a/b"}, {"", ""}};
  for (const auto &c : zap) {
    std::string s = c.input;
    EXPECT_STREQ(zap_slashes(s.data()), c.expected) << c.input;
  }

  // The result is allocated and the caller frees it. A slash goes between the parts unless the
  // directory is empty or already ends in one.
  char *n = new_name("dir", "f");
  EXPECT_STREQ(n, "dir/f");
  free(n);
  n = new_name("dir/", "f");
  EXPECT_STREQ(n, "dir/f");
  free(n);
  n = new_name("", "f");
  EXPECT_STREQ(n, "f");
  free(n);

  // Must be heap memory, because replace_prefix gets the address of the pointer and can put a
  // longer string in its place.
  char *p = xstrdup("ab/c");
  replace_prefix(&p, "ab", 2, "longer", 6);
  EXPECT_STREQ(p, "longer/c");
  replace_prefix(&p, "long", 4, "x", 1);  // not followed by '/'
  EXPECT_STREQ(p, "longer/c");
  replace_prefix(&p, "longer", 6, "", 0);
  EXPECT_STREQ(p, "/c");
  free(p);

  namebuf_t nb = namebuf_create("d");
  EXPECT_STREQ(namebuf_name(nb, "x"), "d/x");
  std::string long_name(300, 'y');
  // A long name between two short ones makes the buffer grow, and the short one after it shows
  // that nothing of the long name remains. The strings belong to nb, so they are not freed one by
  // one.
  EXPECT_EQ(namebuf_name(nb, long_name.c_str()), "d/" + long_name);
  EXPECT_STREQ(namebuf_name(nb, "z"), "d/z");
  namebuf_free(nb);
}

TEST(MiscTest, MustBeDotOrSlash) {
  // An absolute name may contain dot and double-dot parts as long as a slash follows them, so /../
  // passes and /.. does not. A relative name may contain single dots, so ../ fails.
  for (const char *yes : {"/", "//", "/./", "/../", "/.//", "", ".", "./", ".//.", "././"})
    EXPECT_TRUE(must_be_dot_or_slash(yes)) << yes;
  for (const char *no : {"/.", "/..", "/a", "..", "a", "./a", "../"})
    EXPECT_FALSE(must_be_dot_or_slash(no)) << no;
}

// The kind of file at NAME, or "" when there is none.
std::string kind(const std::string &name) {
  struct stat st;
  // lstat does not follow links, so a dangling link still counts as present. Any error gives the
  // empty string.
  if (lstat(name.c_str(), &st) != 0)
    return "";
  return S_ISDIR(st.st_mode) ? "dir" : S_ISLNK(st.st_mode) ? "link" : "file";
}

TEST(MiscTest, RemoveAnyFile) {
  Scratch s;
  s.write("f", "x");
  s.mkdir("empty");
  s.write("full/a", "1");
  s.write("full/sub/b", "2");
  s.write("outside/keep", "3");
  s.symlink(s / "outside", "full/sub/link");
  s.mkfifo("fifo");

  // The relative names need a change of directory, which in the child leaves the test process
  // where it was.
  ChildResult r = in_child([&] {
    if (chdir(s.path().c_str()) != 0)
      _exit(9);
    auto report = [](const char *name, enum remove_option option) {
      // Cleared so that a printed error code stems from this call and not from an earlier one.
      errno = 0;
      int result = remove_any_file(name, option);
      if (result == 1)
        printf("%s=1 ", name);
      else
        printf("%s=%d/%s ", name, result, errno == 0 ? "0" : strerrorname_np(errno));
    };
    report("f", ORDINARY_REMOVE_OPTION);
    report("fifo", ORDINARY_REMOVE_OPTION);
    report("empty", ORDINARY_REMOVE_OPTION);
    // The same full directory is tried three ways: ordinary removal gives 0, asking for a
    // directory gives -1, and recursive removal deletes it. The recursive call has to come last.
    report("full", ORDINARY_REMOVE_OPTION);
    report("full", WANT_DIRECTORY_REMOVE_OPTION);
    report("missing", RECURSIVE_REMOVE_OPTION);
    report("full", RECURSIVE_REMOVE_OPTION);
  });
  EXPECT_EQ(r.out,
            "f=1 fifo=1 empty=1 full=0/ENOTEMPTY full=-1/ENOTEMPTY missing=0/ENOENT full=1 ");
  EXPECT_EQ(kind(s / "f"), "");
  EXPECT_EQ(kind(s / "empty"), "");
  EXPECT_EQ(kind(s / "full"), "");
  // The tree went, not what its symbolic link pointed at.
  EXPECT_EQ(s.read("outside/keep"), "3");
}

TEST(MiscTest, RecursiveRemovalRefusesTheWorkingDirectoryAndItsAncestors) {
  Scratch s;
  s.write("top/keep", "1");
  s.write("top/cwd/keep", "2");
  s.write("top/cwd/sub/keep", "3");
  ChildResult r = in_child([&] {
    if (chdir((s / "top/cwd").c_str()) != 0)
      _exit(9);
    // Ten spellings of the working directory or one above it, relative and absolute, some through
    // sub or the parent. Each must be recognised by what it refers to, not by its text.
    for (std::string name : {std::string("."), std::string("./"), std::string(".."),
                             std::string("sub/.."), std::string("sub/."),
                             std::string("sub/../"), s / "top", s / "top/cwd", s.path(),
                             std::string("../cwd")})
      printf("%d ", remove_any_file(name.c_str(), RECURSIVE_REMOVE_OPTION));
    // A refusal must set errno to 0; starting from 1 shows that the call really does so.
    errno = 1;
    // The result is stored first because the order in which printf's arguments are evaluated is
    // unspecified, and errno could be read before the call.
    int result = remove_any_file(".", RECURSIVE_REMOVE_OPTION);
    printf("| %d/%d", result, errno);
  });
  EXPECT_EQ(r.out, "0 0 0 0 0 0 0 0 0 0 | 0/0");
  EXPECT_EQ(s.read("top/keep"), "1");
  EXPECT_EQ(s.read("top/cwd/keep"), "2");
  EXPECT_EQ(s.read("top/cwd/sub/keep"), "3");
}

// The descriptors this process has open.
int open_descriptors() {
  int n = 0;
  for (int fd = 0; fd < 4096; fd++)
    n += fcntl(fd, F_GETFD) != -1;
  return n;
}

// The descriptor limit under which this process can open just N more.
rlim_t limit_leaving(size_t n) {
  int fd = 0;
  for (size_t free_below = 0; free_below < n; fd++)
    free_below += fcntl(fd, F_GETFD) == -1;
  return rlim_t(fd);
}

// A tree far deeper than the descriptors the process may hold: removing it
// must not keep one open per level.  Each level has entries left to remove
// after the removal comes back up to it.  Under a budget set small, the
// removal stays within it and the few descriptors kept beside it (the
// limit leaves no more), finds every directory that gave its descriptor
// up again, and gives its descriptors and its share back however it ends.
TEST(MiscTest, RecursiveRemovalOfATreeDeeperThanTheDescriptorLimit) {
  const int kDepth = 200;
  const struct {
    const char *what;
    size_t budget;     // 0: as the descriptor limit gives it
    rlim_t limit;      // 0: room for the budget and 3 more
    int mount_level;   // a file system mounted at m in that level, or -1
    const char *result;
  } rows[] = {
      {"the descriptor limit", 0, 100, -1, "1/"},
      {"a budget of one directory", 1, 0, -1, "1/"},
      {"a budget of three directories", 3, 0, -1, "1/"},
      // A mount point cannot go: the removal ends far below its first
      // directories, whose descriptors were given up long before.
      {"a mount point deep in the tree", 2, 0, 150, "0/EBUSY"},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Scratch s;
    std::string dir = "deep";
    std::unique_ptr<zortest::TmpfsMount> mount;
    for (int i = 0; i < kDepth; i++) {
      s.write(dir + "/f", "f");
      s.write(dir + "/e/g", "g");
      s.write(dir + "/z/h", "h");
      if (i == row.mount_level) {
        s.mkdir(dir + "/m");
        mount = std::make_unique<zortest::TmpfsMount>(s / (dir + "/m"));
        if (!mount->mounted()) GTEST_SKIP() << "no tmpfs can be mounted here: " << row.what;
        s.write(dir + "/m/x/y", "y");
      }
      dir += "/d";
    }
    s.write("deep-beside/keep", "k");
    ChildResult r = in_child([&] {
      if (row.budget) set_dir_chain_budget(row.budget);
      rlim_t n = row.limit ? row.limit : limit_leaving(row.budget + 3);
      struct rlimit limit = {n, n};
      if (chdir(s.path().c_str()) != 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0)
        _exit(9);
      int before = open_descriptors();
      errno = 0;
      int result = remove_any_file((s / "deep").c_str(), RECURSIVE_REMOVE_OPTION);
      int error = errno;
      printf("%d/%s held %zu, %d more open", result, error == 0 ? "0" : strerrorname_np(error),
             dir_chain_held(), open_descriptors() - before);
    });
    EXPECT_EQ(r.out.substr(0, strlen(row.result)), row.result) << r.out << r.err;
    EXPECT_NE(r.out.find(" held 0, 0 more open"), std::string::npos) << r.out;
    EXPECT_EQ(s.exists("deep"), row.mount_level >= 0);
    EXPECT_EQ(s.read("deep-beside/keep"), "k");
  }
}

// A backup renames the file and remembers the pair, so that undo_last_backup can rename it back.
// Files that need no backup return true without a rename. The second backup of f is not undone,
// which is why f~ exists and f does not at the end.
TEST(MiscTest, BackupAndUndo) {
  Scratch s;
  s.write("f", "old");
  s.write("g", "g");
  s.mkdir("d");
  s.symlink("nowhere", "dangling");
  s.write("h", "h");
  s.write("h~/full", "x");   // the backup name is taken by a directory
  s.write("host:tape", "t");

  ChildResult r = in_child([&] {
    if (chdir(s.path().c_str()) != 0)
      _exit(9);
    backup_type = simple_backups;
    verbose_option = 1;
    // Sends the Renaming lines to the captured output, in order with the values printed here.
    stdlis = stdout;
    printf("f:%d\n", maybe_backup_file("f", false));
    undo_last_backup();
    printf("f:%d\n", maybe_backup_file("f", false));
    printf("missing:%d dangling:%d d:%d\n", maybe_backup_file("missing", false),
           maybe_backup_file("dangling", false), maybe_backup_file("d", false));
    // The calls just before cleared the remembered backup of f, so f~ stays in place.
    undo_last_backup();   // nothing pending
    // With the second argument true the name is that of an archive: a device and a host:file name
    // are left alone.
    printf("null:%d remote:%d\n", maybe_backup_file("/dev/null", true),
           maybe_backup_file("host:tape", true));
    backup_type = numbered_backups;
    printf("g:%d\n", maybe_backup_file("g", false));
    backup_type = simple_backups;
    // Kept in a variable because the failing call also changes exit_status, which must be read
    // after it.
    bool backed_up = maybe_backup_file("h", false);
    printf("h:%d status:%d\n", backed_up, exit_status);
    undo_last_backup();   // the failed backup left nothing pending
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Renaming `f' to `f~'\nf:1\nRenaming `f~' back to `f'\n"), 0u) << r.out;
  EXPECT_NE(r.out.find("missing:1 dangling:1 d:1\nnull:1 remote:1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("h:0 status:2\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("back to `h'"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("h: Cannot rename to `h~'"), std::string::npos) << r.err;
  EXPECT_EQ(s.read("f~"), "old");
  EXPECT_FALSE(s.exists("f"));
  EXPECT_EQ(s.read("g.~1~"), "g");
  EXPECT_EQ(s.read("h"), "h");
  EXPECT_TRUE(s.exists("dangling"));
  EXPECT_EQ(s.read("host:tape"), "t");
  struct stat st;
  ASSERT_EQ(stat("/dev/null", &st), 0);   // the device was not renamed
  EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// chdir_arg records a directory and returns its index without going there; index 0 is the starting
// directory. Names that mean the current directory reuse the last index, so three of them still
// give 1. A relative directory builds on the entry before it: b is entered by way of a.
TEST(MiscTest, WorkingDirectoryTable) {
  Scratch s;
  s.mkdir("a/b");
  s.mkdir("c");
  ChildResult r = in_child([&] {
    if (chdir(s.path().c_str()) != 0)
      _exit(9);
    std::string c = s / "c";
    // Gives the working directory relative to the scratch directory. getcwd returns a resolved
    // path, so s.path() must be resolved too, and the extra 1 skips the slash.
    auto where = [&] {
      char buf[4096];
      std::string cwd = getcwd(buf, sizeof buf);
      return cwd == s.path() ? std::string(".") : cwd.substr(s.path().size() + 1);
    };
    printf("count:%d ", chdir_count());
    int a = chdir_arg("a");
    printf("%d %d %d %d ", a, chdir_arg("./"), chdir_arg("."), chdir_arg(".//."));
    int b = chdir_arg("./b");          // relative to a
    int abs = chdir_arg(c.c_str());
    int again = chdir_arg("b");        // relative to c: missing
    printf("%d %d %d count:%d\n", b, abs, again, chdir_count());
    chdir_do(b);
    printf("%s ", where().c_str());
    chdir_do(0);
    printf("%s ", where().c_str());
    chdir_do(abs);
    printf("%s ", where().c_str());
    chdir_do(a);
    printf("%s ", where().c_str());
    chdir_do(b);
    printf("%s\n", where().c_str());
    // The next call ends the process with status 2, because c has no b in it. The missing
    // directory was accepted when it was recorded and is noticed on entry.
    fflush(stdout);
    chdir_do(again);
  });
  EXPECT_EQ(r.out, "count:0 1 1 1 1 2 3 4 count:4\na/b . c a a/b\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("b: Cannot chdir"), std::string::npos) << r.err;
}

TEST(MiscTest, RemovedFileDiagnostics) {
  ChildResult r = in_child([] {
    // Enables the warning that the first call is expected to print.
    warning_option = WARN_ALL;
    errno = ENOENT;
    file_removed_diag("gone", false, stat_diag);
    printf("%d ", exit_status);
    // Set again, since the first report may have changed errno. A file that vanished below the top
    // level gives a warning and status 1, while a vanished directory named by the user is an error
    // and raises the status to 2.
    errno = ENOENT;
    dir_removed_diag("top", true, stat_diag);
    printf("%d", exit_status);
  });
  EXPECT_EQ(r.out, "1 2");
  EXPECT_NE(r.err.find("gone: File removed before we read it"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("top: Cannot stat"), std::string::npos) << r.err;
}

TEST(MiscTest, PageAlignedAlloc) {
  void *block;
  // p is the aligned address to use, and block is what must be passed to free.
  char *p = static_cast<char *>(page_aligned_alloc(&block, 100));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % getpagesize(), 0u);
  EXPECT_GE(p, static_cast<char *>(block));
  // Touches the last of the 100 bytes, which have to fit after the alignment has moved the start.
  p[99] = 1;
  free(block);
  // An address used for arithmetic alone and not dereferenced: 64 is already aligned and stays, 65
  // is rounded up to 128.
  char *q = reinterpret_cast<char *>(64);
  EXPECT_EQ(ptr_align(q, 64), q);
  EXPECT_EQ(ptr_align(q + 1, 64), q + 64);
}

}  // namespace
