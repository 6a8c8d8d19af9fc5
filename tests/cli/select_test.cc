// Selecting members by name: the matching options in force when each name
// is given, names never found, --occurrence, --starting-file, --same-order;
// leaving members out with --exclude, -X and the built-in lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::Result;
using zortest::Scratch;

// The defaults give a plain file that its owner may write; a directory needs its mode and type '5'
// passed as well as the trailing slash in its name.
Header header(const std::string &name, uint64_t mode = 0644, char typeflag = '0') {
  Header h;
  h.name = name;
  h.mode = mode;
  h.typeflag = typeflag;
  return h;
}

// dir/, dir/f, a.c, x/a.c, a.c again (mode 0600), and a name with a tab.
std::string fixture() {
  // The order matters to the cases: dir comes before a.c, and x/a.c lies between the two copies of
  // a.c, which differ in mode and data.
  std::string a;
  a += zortest::member(header("dir/", 0755, '5'));
  a += zortest::member(header("dir/f"), "f");
  a += zortest::member(header("a.c"), "1");
  a += zortest::member(header("x/a.c"), "2");
  a += zortest::member(header("a.c", 0600), "3");
  a += zortest::member(header("t\tb"), "4");
  return zortest::pad_to_record(a + zortest::zero_blocks());
}

TEST(SelectTest, ByName) {
  Scratch s;
  zortest::write_bytes(s / "t.zor", fixture());
  // With --no-anchored a match may start after a slash, so a.c finds x/a.c. A * crosses slashes
  // until --no-wildcards-match-slash. Under --same-order, dir is already past once a.c has been
  // reached, so it counts as not found. There are two copies of a.c, so --occurrence=3 selects
  // none.
  const struct {
    std::vector<std::string> args;
    // Listed in the order of the archive, whatever the order of the names. The tab in the last
    // name is shown as \t.
    const char *listed;
    int status;
    const char *err;   // expected in standard error, "" for nothing at all
  } cases[] = {
      {{}, "dir/\ndir/f\na.c\nx/a.c\na.c\nt\\tb\n", 0, ""},
      {{"dir"}, "dir/\ndir/f\n", 0, ""},
      {{"dir/"}, "dir/\ndir/f\n", 0, ""},
      {{"--no-recursion", "dir"}, "dir/\n", 0, ""},
      {{"a.c"}, "a.c\na.c\n", 0, ""},
      {{"--no-anchored", "a.c"}, "a.c\nx/a.c\na.c\n", 0, ""},
      {{"--wildcards", "*.c"}, "a.c\nx/a.c\na.c\n", 0, ""},
      {{"--wildcards", "--no-wildcards-match-slash", "*.c"}, "a.c\na.c\n", 0, ""},
      {{"--wildcards", "--no-wildcards-match-slash", "--no-anchored", "*.c"},
       "a.c\nx/a.c\na.c\n", 0, ""},
      {{"--ignore-case", "A.C", "DIR"}, "dir/\ndir/f\na.c\na.c\n", 0, ""},
      {{"t\\tb"}, "t\\tb\n", 0, ""},
      {{"--no-unquote", "t\\tb"}, "", 2, ": t\\\\tb: Not found in archive\n"},
      // Each name takes the options in force where it stands.
      {{"--wildcards", "d*", "--no-wildcards", "*.c"}, "dir/\ndir/f\n", 2,
       ": *.c: Not found in archive\n"},
      {{"--starting-file=x/a.c"}, "x/a.c\na.c\nt\\tb\n", 0, ""},
      {{"--same-order", "a.c", "dir"}, "a.c\n", 2, ": dir: Not found in archive\n"},
      {{"--occurrence=3", "a.c"}, "", 2,
       ": a.c: Required occurrence not found in archive\n"},
      {{"nope", "dir"}, "dir/\ndir/f\n", 2, ": nope: Not found in archive\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-tf", "t.zor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = s.zor(args);
    std::string what = c.args.empty() ? "(no names)" : c.args.back();
    EXPECT_EQ(r.out, c.listed) << what;
    EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
    // An empty expectation is strict: nothing at all may be printed. Otherwise the text may stand
    // anywhere, since the program name comes before it and other messages may follow.
    if (*c.err)
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    else
      EXPECT_EQ(r.err, "") << what;
  }
}

TEST(SelectTest, OccurrenceSelectsTheNthCopy) {
  Scratch s;
  zortest::write_bytes(s / "t.zor", fixture());
  Result r = s.zor({"-tvf", "t.zor", "--occurrence=2", "a.c"});
  EXPECT_EQ(r.status, 0) << r.err;
  // rfind with position 0 tests a prefix. Mode 0600 marks the second copy; the first would start
  // with -rw-r--r--.
  EXPECT_EQ(r.out.rfind("-rw------- ", 0), 0u) << r.out;
  // The first newline is the last character, so there is exactly one line. Empty output would pass
  // this check, as both sides become the largest size_t; the prefix check above rules that out.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
}

TEST(SelectTest, PatternCharactersWithoutWildcardOptions) {
  Scratch s;
  zortest::write_bytes(s / "t.zor", fixture());
  Result r = s.zor({"-tf", "t.zor", "*.c"});
  EXPECT_EQ(r.status, 2);
  size_t warn = r.err.find(": Pattern matching characters used in file names\n");
  size_t hint = r.err.find(
      ": Use --wildcards to enable pattern matching, or --no-wildcards to suppress this warning\n");
  size_t missing = r.err.find(": *.c: Not found in archive\n");
  EXPECT_NE(warn, std::string::npos) << r.err;
  // npos is the largest size_t, so strictly rising positions with a last one that was found mean
  // that all three messages are there, in this order.
  EXPECT_TRUE(warn < hint && hint < missing && missing != std::string::npos) << r.err;

  // Either option silences the warning.
  r = s.zor({"-tf", "t.zor", "--no-wildcards", "*.c"});
  // The status stays 2: without wildcards *.c is a plain name, and no member is called that.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.find("Pattern matching"), std::string::npos) << r.err;
}

// Plain members whose names the exclusion cases tell apart.
std::string exclusion_fixture() {
  // The names come in near pairs: rebuild and build.c against the directory build, "a*" against
  // ab, so a pattern that matches too much or too little changes the listing.
  std::string a;
  for (const char *name : {"a.o", "src/b.o", "build/x", "src/build/y", "rebuild", "build.c",
                           "foo~", ".#lock", "#auto#", "CVS/Entries", "src/.git/config",
                           ".gitignore", "a*", "ab", "Makefile", "keep.c"})
    a += zortest::member(header(name), "x");
  return zortest::pad_to_record(a + zortest::zero_blocks());
}

TEST(SelectTest, Exclusions) {
  Scratch s;
  zortest::write_bytes(s / "t.zor", exclusion_fixture());
  // Blank lines and trailing blanks do not count; the last line needs no newline.
  s.write("ex.lst", "*.o  \n\n   \nfoo~");
  // The table below keeps pointers into this string, so it must outlive the loop and must not be
  // modified.
  const std::string all =
      "a.o src/b.o build/x src/build/y rebuild build.c foo~ .#lock #auto# CVS/Entries "
      "src/.git/config .gitignore a* ab Makefile keep.c ";
  // Unlike selected names, exclusions are unanchored and use wildcards by default: *.o also drops
  // src/b.o, and build drops src/build/y but not rebuild. With --no-wildcards, a* drops just the
  // member of that name and keeps ab. A pattern that matches nothing is no error.
  const struct {
    std::vector<std::string> args;
    const char *listed;  // names left, each followed by a blank
  } cases[] = {
      {{}, all.c_str()},
      {{"--exclude=*.o"},
       "build/x src/build/y rebuild build.c foo~ .#lock #auto# CVS/Entries src/.git/config "
       ".gitignore a* ab Makefile keep.c "},
      // A directory name leaves out everything below it, at any depth.
      {{"--exclude=build"},
       "a.o src/b.o rebuild build.c foo~ .#lock #auto# CVS/Entries src/.git/config "
       ".gitignore a* ab Makefile keep.c "},
      {{"--anchored", "--exclude=build"},
       "a.o src/b.o src/build/y rebuild build.c foo~ .#lock #auto# CVS/Entries "
       "src/.git/config .gitignore a* ab Makefile keep.c "},
      {{"--no-wildcards", "--exclude=*.o"}, all.c_str()},
      {{"--no-wildcards", "--exclude=a*"},
       "a.o src/b.o build/x src/build/y rebuild build.c foo~ .#lock #auto# CVS/Entries "
       "src/.git/config .gitignore ab Makefile keep.c "},
      // An escaped wildcard names the character itself.
      {{"--exclude=a\\*"},
       "a.o src/b.o build/x src/build/y rebuild build.c foo~ .#lock #auto# CVS/Entries "
       "src/.git/config .gitignore ab Makefile keep.c "},
      {{"--ignore-case", "--exclude=makefile", "--exclude=KEEP.C"},
       "a.o src/b.o build/x src/build/y rebuild build.c foo~ .#lock #auto# CVS/Entries "
       "src/.git/config .gitignore a* ab "},
      {{"--exclude-backups"},
       "a.o src/b.o build/x src/build/y rebuild build.c CVS/Entries src/.git/config "
       ".gitignore a* ab Makefile keep.c "},
      {{"-X", "ex.lst"},
       "build/x src/build/y rebuild build.c .#lock #auto# CVS/Entries src/.git/config "
       ".gitignore a* ab Makefile keep.c "},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-tf", "t.zor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = s.zor(args);
    std::string what = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, 0) << what << ": " << r.err;
    std::string listed = r.out;
    // Newlines become blanks so that the output can be compared with the one-line lists of the
    // table.
    for (char &ch : listed)
      if (ch == '\n') ch = ' ';
    EXPECT_EQ(listed, c.listed) << what;
  }

  // -X - reads the patterns from standard input.
  zortest::RunOptions in;
  in.input = "*.o\nbuild\n";
  Result r = s.zor({"-tf", "t.zor", "-X", "-"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find(".o\n"), std::string::npos) << r.out;
  // The slash matters: "build/" appears in build/x and src/build/y, while rebuild and build.c do
  // not contain it and may stay.
  EXPECT_EQ(r.out.find("build/"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rebuild\n"), std::string::npos) << r.out;

  // At creation the version-control and backup lists leave out whole
  // directories and the files they name, wherever they are.
  for (const char *name : {"tree/CVS/Entries", "tree/src/.git/config", "tree/src/.svn/x",
                           "tree/.gitignore", "tree/_darcs/d", "tree/{arch}/a", "tree/keep.c",
                           "tree/src/keep~", "tree/.#lock", "tree/src/#auto#"})
    s.write(name, "x");
  r = s.zor({"-cf", "vcs.zor", "--exclude-vcs", "--exclude-backups", "tree"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = s.zor({"-tf", "vcs.zor"});
  std::vector<std::string> members;
  // Cuts one name per newline; END is the newline's position, and the search goes on just after
  // it. Text without a closing newline would not be counted.
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
    members.push_back(r.out.substr(start, end - start));
  // Files are archived in the order the directory yields them, which is not fixed, so the names
  // are sorted before comparing.
  std::sort(members.begin(), members.end());
  // tree/src/ stays as an empty directory: .git, .svn, keep~ and #auto# below it are all left out,
  // but no pattern names src itself.
  EXPECT_EQ(members, (std::vector<std::string>{"tree/", "tree/keep.c", "tree/src/"})) << r.out;

  // A missing exclude file ends the run before the archive is read.
  r = s.zor({"-tf", "t.zor", "-X", "missing.lst"});
  EXPECT_EQ(r.status, 2);
  // Empty output shows that the run stopped before it listed a single member.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(": missing.lst: No such file or directory\n"), std::string::npos) << r.err;
}

}  // namespace
