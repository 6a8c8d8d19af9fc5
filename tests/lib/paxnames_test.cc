/*
 * Checks how unsafe leading parts are cut from member names and link targets, how a given number
 * of leading components is measured, and how ".." components are found. It also exercises the
 * string sets, which are created on first insertion. The name-cleaning rows share state that
 * outlasts each call, so they form one sequence, while the other tests stand alone.
 */
#include "lib/paxnames.h"

#include <gtest/gtest.h>
#include <string>

#include "src/exit.h"
#include "zub/progname.h"
#include "zub/quotearg.h"

namespace {

// The prefix sets live for the whole run, so the order of these rows
// matters: each prefix is announced the first time only.
TEST(Paxnames, SaferNameSuffixAnnouncesEachPrefixOnce) {
  set_program_name("zor");
  set_quoting_style(nullptr, escape_quoting_style);  // as the archiver starts
  exit_status = 0;
  struct {
    char const *name;
    // Selects the wording and a separate record of prefixes: "/t" as a link target announces `/'
    // again although "/etc/passwd" already did so for member names.
    bool link_target;
    // Keeps the name as it is, prefix and ".." included; only an empty name is still replaced by
    // ".".
    bool absolute;
    // The cut runs through the last ".." component and the slashes after it, so "a/../b/../c"
    // leaves "c". When nothing remains, as with "a/b/..", the result is ".".
    char const *rest;
    // Empty when the same prefix was announced before, as for the second "x/../y". The empty-name
    // warning is not held back this way: it is expected for both member-name rows.
    char const *warning;
  } const cases[] = {
      {"/etc/passwd", false, false, "etc/passwd", "zor: Removing leading `/' from member names\n"},
      {"/b", false, false, "b", ""},
      {"/t", true, false, "t", "zor: Removing leading `/' from hard link targets\n"},
      {"//x", false, false, "x", "zor: Removing leading `//' from member names\n"},
      {"../x", false, false, "x", "zor: Removing leading `../' from member names\n"},
      {"x/../y", false, false, "y", "zor: Removing leading `x/../' from member names\n"},
      {"z/../y", false, false, "y", "zor: Removing leading `z/../' from member names\n"},
      {"x/../y", false, false, "y", ""},
      {"a/b/..", false, false, ".", "zor: Removing leading `a/b/..' from member names\n"},
      {"a/../b/../c", false, false, "c", "zor: Removing leading `a/../b/../' from member names\n"},
      {"a//..//c", false, false, "c", "zor: Removing leading `a//..//' from member names\n"},
      {"///", false, false, ".", "zor: Removing leading `///' from member names\n"},
      // A prefix is shown quoted, so its control bytes stay off the terminal.
      {"\033]0;t\a/../m", false, false, "m",
       "zor: Removing leading `\\033]0;t\\a/../' from member names\n"},
      {"\n/../t", true, false, "t", "zor: Removing leading `\\n/../' from hard link targets\n"},
      {"", false, false, ".", "zor: Substituting `.' for empty member name\n"},
      {"", true, false, ".", "zor: Substituting `.' for empty hard link target\n"},
      {"", false, true, ".", "zor: Substituting `.' for empty member name\n"},
      {"/etc/x", false, true, "/etc/x", ""},
      {"../up", false, true, "../up", ""},
      {"x/.../y", false, false, "x/.../y", ""},
      {"..x/y", false, false, "..x/y", ""},
      {"x/..y/z", false, false, "x/..y/z", ""},
      {"plain", false, false, "plain", ""},
  };
  for (auto const &c : cases) {
    testing::internal::CaptureStderr();
    std::string rest = safer_name_suffix(c.name, c.link_target, c.absolute);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning) << c.name;
    EXPECT_EQ(rest, c.rest) << c.name;
  }
  // Asked after the loop, when rows above have had prefixes removed.
  EXPECT_TRUE(removed_prefixes_p());
  EXPECT_EQ(exit_status, 0) << "these warnings never change the status";
}

TEST(Paxnames, StrippedPrefixLen) {
  struct {
    char const *name;
    size_t num;
    // Offset just past NUM components and the slashes after them, or (size_t)-1 when there are too
    // few. In "//a//b//c" with 2, a is at 2, b at 5 and the rest starts at 8; "a/b" with 2 fails
    // because no slash follows b.
    size_t offset;
  } const cases[] = {
      {"a/b", 1, 2},   {"/a/b", 1, 3},        {"a//b", 1, 3},   {"a/", 1, 2},
      {"a", 1, (size_t)-1}, {"a/b", 2, (size_t)-1}, {"a/b/c", 2, 4}, {"//a//b//c", 2, 8},
      {"", 1, (size_t)-1},
  };
  for (auto const &c : cases) EXPECT_EQ(stripped_prefix_len(c.name, c.num), c.offset) << c.name;
}

// Only a whole component equal to ".." counts, so "..a/b" and "a/.../b" do not match.
TEST(Paxnames, ContainsDotDot) {
  for (char const *yes : {"..", "../a", "a/..", "a//../b", "a/../b"})
    EXPECT_TRUE(contains_dot_dot(yes)) << yes;
  for (char const *no : {"...", "a..", ".a.", "", "..a/b", "a/.../b", "."})
    EXPECT_FALSE(contains_dot_dot(no)) << no;
}

TEST(Paxnames, StringSets) {
  // A null set is a valid empty one for lookup, and the first insertion allocates the table
  // through the pointer.
  Hash_table *set = nullptr;
  EXPECT_FALSE(hash_string_lookup(set, "a"));
  char const *stored = nullptr;
  EXPECT_TRUE(hash_string_insert_prefix(&set, "abcdef", 3, &stored));
  ASSERT_NE(set, nullptr);
  // The stored string is the three-byte prefix with its own terminator, not a pointer into
  // "abcdef".
  EXPECT_STREQ(stored, "abc");
  EXPECT_FALSE(hash_string_insert(&set, "abc")) << "already there";
  EXPECT_TRUE(hash_string_insert(&set, "abcdef"));
  EXPECT_TRUE(hash_string_lookup(set, "abc"));
  // Lookup compares whole strings, so a prefix of a stored entry is not found.
  EXPECT_FALSE(hash_string_lookup(set, "ab"));
}

}  // namespace
