// --transform on member names and link targets read from an archive: each
// kind is changed only by the expressions whose kinds include it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::Result;
using zortest::Scratch;

// Builds small archives in memory, runs the archiver on them in a scratch directory and checks how
// expressions rewrite the names it lists. One test puts a single archive through a table of
// expressions and cuts each listing down to its names before comparing; the other checks that a
// bad flag ends the run.
Header header(const std::string &name, char typeflag, const std::string &linkname = "") {
  Header h;
  h.name = name;
  h.typeflag = typeflag;
  h.linkname = linkname;
  return h;
}

// The names part of each verbose listing line, after the date and time.
std::string names_listed(const std::string &listing) {
  std::istringstream in(listing);
  std::string line, names;
  while (std::getline(in, line)) {
    size_t time = line.find(" 00:00 ");
    // The searched text is 7 characters long, so time + 7 is where the name starts. A line without
    // it is kept whole and shows up in the comparison.
    names += (time == std::string::npos ? line : line.substr(time + 7)) + "\n";
  }
  return names;
}

TEST(TransformCliTest, KindsOfNames) {
  Scratch s;
  std::string a = zortest::member(header("a/file", '0'), "x");
  a += zortest::member(header("a/hard", '1', "a/file"));
  a += zortest::member(header("a/sym", '2', "a/file"));
  zortest::write_bytes(s / "t.zor", zortest::pad_to_record(a + zortest::zero_blocks()));

  // Lower-case flags select a kind, capitals exclude it. Expressions chain: in the last case
  // a/file becomes X/file, then Yile, while X/hard has no "X/f" to match.
  const struct {
    const char *expr;
    const char *listed;
  } cases[] = {
      {"s,a/,X/,", "X/file\nX/hard link to X/file\nX/sym -> X/file\n"},
      {"flags=r;s,a/,X/,", "X/file\nX/hard link to a/file\nX/sym -> a/file\n"},
      {"s,a/,X/,H", "X/file\nX/hard link to a/file\nX/sym -> X/file\n"},
      {"s,a/,X/,S", "X/file\nX/hard link to X/file\nX/sym -> a/file\n"},
      {"flags=hs;s,a/,X/,", "a/file\na/hard link to X/file\na/sym -> X/file\n"},
      {"s,a/,X/,;s,X/f,Y,", "Yile\nX/hard link to Yile\nX/sym -> Yile\n"},
  };
  for (const auto &c : cases) {
    Result r = s.zor({"-tvf", "t.zor", "--show-transformed-names", "--transform", c.expr});
    EXPECT_EQ(r.status, 0) << c.expr << ": " << r.err;
    EXPECT_EQ(names_listed(r.out), c.listed) << c.expr;
  }
}

TEST(TransformCliTest, InvalidExpressionEndsTheRun) {
  Scratch s;
  // With no members stored, the error cannot depend on a name being transformed.
  zortest::write_bytes(s / "t.zor", zortest::pad_to_record(zortest::zero_blocks()));
  Result r = s.zor({"-tf", "t.zor", "--transform", "s/a/b/q"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(": Unknown flag in transform expression: q\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
