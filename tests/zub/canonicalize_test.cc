/*
 * Builds a directory of files, links and loops and resolves names in it under three modes that
 * differ in how much of a name may be missing. Each result is turned into one string, either the
 * path or the errno, so that a table can hold successes and failures alike. A second test uses
 * paths of well over a thousand bytes.
 */
#include "zub/canonicalize.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "tests/support/cli.h"
#include "zub/xgetcwd.h"

namespace {

// The canonical name, or "errno:N" on failure.
std::string canon(const std::string &name, canonicalize_mode_t mode) {
  errno = 0;
  char *r = canonicalize_filename_mode(name.c_str(), mode);
  if (!r)
    return "errno:" + std::to_string(errno);
  std::string s = r;
  free(r);
  return s;
}

std::string err(int e) { return "errno:" + std::to_string(e); }

// Enters a directory for one scope. saved is filled before the constructor body changes directory.
// Declared after the Scratch object, it is destroyed first, so the process has left the directory
// by then.
struct InDirectory {
  char *saved = xgetcwd();
  explicit InDirectory(const std::string &dir) { EXPECT_EQ(chdir(dir.c_str()), 0); }
  ~InDirectory() {
    (void) !chdir(saved);
    free(saved);
  }
};

}  // namespace

TEST(Canonicalize, ResolvesDotsSlashesAndLinks) {
  zortest::Scratch s;
  s.mkdir("x/sub");
  s.write("x/file", "");
  s.symlink("sub", "x/rel");             // relative link
  s.symlink(s / "x/file", "x/abs");      // absolute link
  s.symlink("../x/sub/..", "x/up");      // link text with dots
  s.symlink("rel", "x/chain");           // link to a link
  s.symlink("self", "x/self");           // a loop
  s.symlink("loop2", "x/loop1");
  s.symlink("loop1", "x/loop2");
  s.symlink("nowhere", "x/dangling");
  InDirectory in(s / "x");
  const std::string x = s / "x";

  // One expected result per mode. For "dangling", CAN_EXISTING fails, while the other two return
  // the link's absent target. For "a/../b", only CAN_MISSING accepts the absent a, which the dots
  // then cancel, leaving x/b.
  struct Case {
    const char *name;
    std::string existing, all_but_last, missing;
  } cases[] = {
    {"file", x + "/file", x + "/file", x + "/file"},
    {".//sub/./", x + "/sub", x + "/sub", x + "/sub"},
    {"a/../b", err(ENOENT), err(ENOENT), x + "/b"},
    {"rel", x + "/sub", x + "/sub", x + "/sub"},
    {"chain/", x + "/sub", x + "/sub", x + "/sub"},
    {"abs", x + "/file", x + "/file", x + "/file"},
    {"up", x, x, x},
    {"self", err(ELOOP), err(ELOOP), x + "/self"},
    {"loop1/f", err(ELOOP), err(ELOOP), x + "/loop1/f"},
    {"dangling", err(ENOENT), x + "/nowhere", x + "/nowhere"},
    {"newname", err(ENOENT), x + "/newname", x + "/newname"},
    {"new/name", err(ENOENT), err(ENOENT), x + "/new/name"},
    {"file/x", err(ENOTDIR), err(ENOTDIR), x + "/file/x"},
    {"file/", err(ENOTDIR), err(ENOTDIR), x + "/file"},
    {"/..", "/", "/", "/"},
    {"/../..//.", "/", "/", "/"},
    {"//", "/", "/", "/"},
    {"", err(ENOENT), err(ENOENT), err(ENOENT)},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(canon(c.name, CAN_EXISTING), c.existing) << c.name;
    EXPECT_EQ(canon(c.name, CAN_ALL_BUT_LAST), c.all_but_last) << c.name;
    EXPECT_EQ(canon(c.name, CAN_MISSING), c.missing) << c.name;
  }
  errno = 0;
  EXPECT_EQ(canonicalize_filename_mode(nullptr, CAN_MISSING), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Canonicalize, NamesLongerThanTheFirstBuffer) {
  zortest::Scratch s;
  std::string rel;
  // Twelve components of 150 bytes and eleven slashes give 1811 bytes.
  for (int i = 0; i < 12; i++)
    rel += (i ? "/" : "") + std::string(150, 'a' + i);
  s.mkdir(rel);
  s.symlink(s / rel, "deep");
  std::string link_then_dots = s / "deep" + "/.." + "/" + std::string(150, 'l');
  std::string want = s / rel;
  // The dots apply to the link's target, not to the directory holding the link, so the first
  // eleven components stay and only the last is replaced.
  want = want.substr(0, want.rfind('/')) + "/" + std::string(150, 'l');
  EXPECT_EQ(canon(link_then_dots, CAN_ALL_BUT_LAST), want);
  EXPECT_EQ(canon(s / "deep", CAN_EXISTING), s / rel);
}
