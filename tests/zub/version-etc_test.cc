#include "zub/argp-version-etc.h"
#include "zub/version-etc.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

namespace {

// PRINT is a plain function pointer, so a lambda passed here cannot capture, and its data travels
// through ARG. The stream must be closed before text and size are read, since closing brings them
// up to date; the buffer is then ours to free.
std::string capture(void (*print)(FILE *, const void *), const void *arg) {
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  print(f, arg);
  fclose(f);
  std::string r(text, size);
  free(text);
  return r;
}

// The line naming the authors: everything after the blank line.
std::string authors_line(const std::string &text) {
  size_t blank = text.find("\n\n");
  return blank == std::string::npos ? "" : text.substr(blank + 2);
}

}  // namespace

TEST(VersionEtc, FirstLinesAndLayout) {
  std::string text = capture(
      [](FILE *f, const void *) {
        version_etc(f, "zor", ZOR_PACKAGE, ZOR_VERSION, "A", "B", nullptr);
      },
      nullptr);
  EXPECT_EQ(text.substr(0, text.find('\n')), "zor (ZUB zor) 1.23");
  // Then the copyright line, a three-line licence, a blank line, authors.
  EXPECT_EQ(text.substr(text.find('\n') + 1).rfind(version_etc_copyright, 0), 0u);
  int lines_before_blank = 0;
  for (size_t i = 0; i < text.find("\n\n") + 1; i++) lines_before_blank += text[i] == '\n';
  EXPECT_EQ(lines_before_blank, 5);
  EXPECT_EQ(authors_line(text), "Written by A and B.\n");

  text = capture(
      [](FILE *f, const void *) {
        // A null command name leaves just the package and version on the first line.
        version_etc(f, nullptr, "pkg", "9", "A", nullptr);
      },
      nullptr);
  EXPECT_EQ(text.substr(0, text.find('\n')), "pkg 9");
}

TEST(VersionEtc, AuthorLinesByCount) {
  static const char *const names[] = {"A", "B", "C", "D", "E", "F",
                                      "G", "H", "I", "J", "K"};
  // Indexed by author count, so entry 0 is unused. From ten authors on, the names after the ninth
  // become "others", which makes the last two entries equal.
  const char *want[] = {
      nullptr,
      "Written by A.\n",
      "Written by A and B.\n",
      "Written by A, B, and C.\n",
      "Written by A, B, C,\nand D.\n",
      "Written by A, B, C,\nD, and E.\n",
      "Written by A, B, C,\nD, E, and F.\n",
      "Written by A, B, C,\nD, E, F, and G.\n",
      "Written by A, B, C,\nD, E, F, G,\nand H.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, and I.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
      "Written by A, B, C,\nD, E, F, G,\nH, I, and others.\n",
  };
  for (size_t n = 1; n <= 11; n++) {
    SCOPED_TRACE(n);
    std::string text = capture(
        [](FILE *f, const void *count) {
          version_etc_arn(f, "x", "p", "1", names, *static_cast<const size_t *>(count));
        },
        &n);
    EXPECT_EQ(authors_line(text), want[n]);
  }
}

TEST(VersionEtcDeathTest, NoAuthorsAborts) {
  EXPECT_DEATH(version_etc_arn(stderr, "x", "p", "1", nullptr, 0), "");
}

TEST(ArgpVersionSetup, InstallsTheHookWithTheProgramsAuthors) {
  argp_version_setup("wev", wev_authors);
  ASSERT_EQ(argp_program_version_hook, version_etc_hook);
  std::string text = capture(
      [](FILE *f, const void *) { argp_program_version_hook(f, nullptr); }, nullptr);
  EXPECT_EQ(text.substr(0, text.find('\n')), "wev (ZUB zor) 1.23");
  EXPECT_EQ(authors_line(text), "Written by the zor developers.\n");

  // A second setup replaces the name and authors that the installed hook prints.
  argp_version_setup("zor", zor_authors);
  text = capture(
      [](FILE *f, const void *) { argp_program_version_hook(f, nullptr); }, nullptr);
  EXPECT_EQ(text.substr(0, text.find('\n')), "zor (ZUB zor) 1.23");
  // Names are left open here; two or more authors are enough to give " and ".
  EXPECT_EQ(authors_line(text).rfind("Written by ", 0), 0u);
  EXPECT_NE(authors_line(text).find(" and "), std::string::npos);
}
