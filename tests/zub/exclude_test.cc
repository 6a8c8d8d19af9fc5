/*
 * Tests exclusion lists from the matcher up to list files. The table tests build a list with
 * add_exclude and query it with excluded_file_name, or call exclude_fnmatch and the wildcard check
 * directly. The ExcludeFile tests write a temporary file and load it through add_exclude_file,
 * which hands each piece to a callback; record notes the piece and passes it on to add_exclude.
 */
#include "zub/exclude.h"

#include <gtest/gtest.h>
#include <fnmatch.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The archiver's usual options: shell patterns, unanchored, and a match of
// a directory covers what is below it.
int const defaults = EXCL_WILDCARDS | FNM_LEADING_DIR;

// One add_exclude call. Options belong to the entry, so a list can mix anchored and unanchored
// patterns.
struct Entry {
  char const *pattern;
  int options;
};

TEST(Exclude, NamesAgainstLists) {
  struct {
    std::vector<Entry> entries;
    std::vector<char const *> excluded;
    std::vector<char const *> kept;
  } const cases[] = {
      {{{"*.o", defaults}}, {"a.o", "dir/a.o", "d/e/f.o/g"}, {"a.c", "a.o.c"}},
      {{{"build", defaults}},
       {"build", "src/build", "src/build/x.c"},
       {"rebuild", "build.c", "src/rebuild"}},
      {{{"build", defaults | EXCL_ANCHORED}}, {"build", "build/x"}, {"src/build"}},
      {{{"*.o", FNM_LEADING_DIR}}, {"*.o", "d/*.o"}, {"a.o", "d/a.o"}},
      {{{"Makefile", defaults | FNM_CASEFOLD}},
       {"makefile", "MAKEFILE", "sub/MakeFile", "MAKEFILE/x"},
       {"Makefile.in"}},
      {{{"Makefile", defaults}}, {"Makefile"}, {"makefile"}},
      // An escaped wildcard makes a literal name without its escape.
      {{{"a\\*", defaults}}, {"a*", "d/a*"}, {"ab", "a\\*", "a"}},
      {{{"a\\*", FNM_LEADING_DIR}}, {"a\\*"}, {"a*"}},
      // Wildcards may cross '/' unless FNM_FILE_NAME is given.
      {{{"a*b", defaults | EXCL_ANCHORED}}, {"a/x/b"}, {"x/a/b/c/"}},
      {{{"a*b", defaults | EXCL_ANCHORED | FNM_FILE_NAME}}, {"axb", "axb/c"}, {"a/x/b"}},
      {{{"x", defaults & ~FNM_LEADING_DIR}}, {"x", "d/x"}, {"x/y"}},
      // Several entries with different options keep their own.
      {{{"one", defaults | EXCL_ANCHORED}, {"two", defaults}, {"*.tmp", defaults | EXCL_ANCHORED | FNM_FILE_NAME}},
       {"one", "two", "d/two", "a.tmp"},
       {"d/one", "d/a.tmp"}},
      // A run of slashes is not an empty component to match at.
      {{{"/x", defaults & ~FNM_LEADING_DIR}}, {"a//x"}, {"a/x"}},
      // Names to keep: everything else is excluded.
      {{{"*.c", EXCL_WILDCARDS | EXCL_INCLUDE | EXCL_ANCHORED}}, {"a.h"}, {"a.c"}},
      {{}, {}, {"anything", ""}},
  };
  // A fresh list for each case keeps patterns from leaking into the next. The label gathers the
  // patterns, so a failure names both the list and the file name.
  for (auto const &c : cases) {
    struct exclude *ex = new_exclude();
    std::string label;
    for (Entry const &e : c.entries) {
      add_exclude(ex, e.pattern, e.options);
      label += std::string(e.pattern) + " ";
    }
    for (char const *name : c.excluded) EXPECT_TRUE(excluded_file_name(ex, name)) << label << name;
    for (char const *name : c.kept) EXPECT_FALSE(excluded_file_name(ex, name)) << label << name;
    free_exclude(ex);
  }
}

// Without EXCL_ANCHORED a pattern may also start after a slash, so "b" matches "a/b". With
// FNM_LEADING_DIR the match must end at the end of the name or at a slash: "src" covers "src/x"
// but not "srcx".
TEST(Exclude, LiteralMatcherWithLeadingDirAndCase) {
  struct {
    char const *pattern;
    char const *name;
    int options;
    bool matches;
  } const cases[] = {
      {"src", "src/x", FNM_LEADING_DIR | EXCL_ANCHORED, true},
      {"src", "srcx", FNM_LEADING_DIR | EXCL_ANCHORED, false},
      {"SRC", "src/x/y", FNM_LEADING_DIR | FNM_CASEFOLD | EXCL_ANCHORED, true},
      {"SRC/X", "src/x/y", FNM_LEADING_DIR | FNM_CASEFOLD | EXCL_ANCHORED, true},
      {"src/x/y", "SRC/X/Y", FNM_LEADING_DIR | FNM_CASEFOLD | EXCL_ANCHORED, true},
      {"srcx", "src/x", FNM_LEADING_DIR | FNM_CASEFOLD | EXCL_ANCHORED, false},
      {"b", "a/b", EXCL_ANCHORED, false},
      {"b", "a/b", 0, true},
      {"b*", "a/bc", EXCL_WILDCARDS, true},
      {"b*", "a/bc", EXCL_WILDCARDS | EXCL_ANCHORED, false},
  };
  for (auto const &c : cases)
    EXPECT_EQ(exclude_fnmatch(c.pattern, c.name, c.options), c.matches)
        << c.pattern << " " << c.name;
}

// A backslash hides the character after it, so a\* is literal, while in a\\* the first backslash
// hides the second and the star is still a wildcard. Under FNM_NOESCAPE the backslash hides
// nothing. A lone ] counts as a wildcard too.
TEST(Exclude, WildcardTest) {
  struct {
    char const *text;
    int options;
    bool wild;
  } const cases[] = {
      {"abc", 0, false},    {"a*", 0, true},      {"a?", 0, true},     {"[a", 0, true},
      {"a]", 0, true},      {"a\\*", 0, false},   {"a\\\\*", 0, true}, {"a\\", 0, false},
      {"a\\*", FNM_NOESCAPE, true},
  };
  for (auto const &c : cases)
    EXPECT_EQ(fnmatch_pattern_has_wildcards(c.text, c.options), c.wild) << c.text;
}

class ExcludeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // An array rather than a literal pointer, because mkstemp writes the chosen name over the X's.
    char tmpl[] = "/tmp/exclude_testXXXXXX";
    int fd = mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = tmpl;
  }
  void TearDown() override { unlink(path_.c_str()); }
  // Mode "w" truncates, so each call replaces the former text. The length is passed to fwrite
  // because the text may hold NUL bytes.
  void contents(std::string const &text) {
    FILE *f = fopen(path_.c_str(), "w");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string path_;
};

// Global because the callback's signature has no room for a pointer to the test's own data.
std::vector<std::string> added;
void record(struct exclude *ex, char const *pattern, int options) {
  added.push_back(pattern);
  add_exclude(ex, pattern, options);
}

// With '\n' as line end, trailing blanks are cut and blank lines dropped, but leading blanks stay.
// With '\0' the pieces are taken as they are, so "a ", and the empty piece between two NULs,
// survive. The last piece needs no terminator. Explicit lengths keep the string constructor from
// stopping at the first NUL.
TEST_F(ExcludeFile, Pieces) {
  struct {
    std::string text;
    char line_end;
    std::vector<std::string> pieces;
  } const cases[] = {
      {"a\nb", '\n', {"a", "b"}},
      {"foo  \n\n  \nbar\n", '\n', {"foo", "bar"}},
      {"  lead\t\n", '\n', {"  lead"}},
      {"", '\n', {}},
      {std::string("a\0\0b\0", 5), '\0', {"a", "", "b"}},
      {std::string("a \0b", 4), '\0', {"a ", "b"}},
  };
  for (auto const &c : cases) {
    contents(c.text);
    // The vector outlives each round, so pieces from the case before must go first.
    added.clear();
    struct exclude *ex = new_exclude();
    EXPECT_EQ(add_exclude_file(record, ex, path_.c_str(), defaults, c.line_end), 0);
    EXPECT_EQ(added, c.pieces);
    free_exclude(ex);
  }
}

TEST_F(ExcludeFile, EntriesExcludeAndMissingFileFails) {
  contents("*.o\nbuild  \n");
  struct exclude *ex = new_exclude();
  ASSERT_EQ(add_exclude_file(add_exclude, ex, path_.c_str(), defaults, '\n'), 0);
  EXPECT_TRUE(excluded_file_name(ex, "d/x.o"));
  EXPECT_TRUE(excluded_file_name(ex, "src/build/y"));
  // The blanks after "build" were cut on loading, so the entry is "build" and a name that really
  // ends in blanks doesn't match.
  EXPECT_FALSE(excluded_file_name(ex, "build  "));
  errno = 0;
  EXPECT_EQ(add_exclude_file(add_exclude, ex, "/nonexistent/list", defaults, '\n'), -1);
  EXPECT_EQ(errno, ENOENT);
  free_exclude(ex);
}

}  // namespace
