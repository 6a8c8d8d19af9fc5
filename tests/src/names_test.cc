/*
 * Checks how the names given by the user select archive members. Names are queued with
 * name_add_name or name_add_dir, name_gather turns the queue into the global list namelist, and
 * name_match then tests members against it, counts hits and changes directory where an entry asks
 * for it. The list outlives a test, so tests that build one in this process empty it again. Tests
 * that depend on options, the exit status or the working directory run in a child, mostly through
 * run_member_loop, which imitates the loop over an archive's members.
 */
#include "src/names.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "src/exit.h"
#include "src/list.h"
#include "src/zor.h"
#include "tests/src/in_child.h"
#include "tests/support/cli.h"
#include "zub/exclude.h"

namespace {

using zortest::ChildResult;
using zortest::in_child;
using zortest::Scratch;

// The option words the option parser composes: literal, anchored and
// recursive by default.
constexpr int kDefault = EXCL_ANCHORED | FNM_LEADING_DIR;
// Without this bit a name such as d* is compared literally; it is added to the other bits, not
// used in place of them.
constexpr int kWild = EXCL_WILDCARDS;

// Gathers NAMES (each with its matching flags) into a fresh list.
void gather(const std::vector<std::pair<const char *, int>> &names) {
  // Both ends of the list are reset together, so names from an earlier test cannot match.
  namelist = nametail = nullptr;
  for (const auto &n : names)
    name_add_name(n.first, n.second);
  // Names added above take effect in namelist once they are gathered.
  name_gather();
}

TEST(NamesTest, MatchingFlags) {
  // FNM_LEADING_DIR lets dir cover dir/f. Without EXCL_ANCHORED a match may also start after a
  // slash, so a/dir is selected but adir is not. FNM_FILE_NAME stops a wildcard at a slash, which
  // is why *.c then misses x/a.c when anchored and finds it when not.
  const struct {
    const char *name;
    int flags;
    const char *member;
    bool selected;
  } cases[] = {
      {"dir", kDefault, "dir", true},
      {"dir", kDefault, "dir/f", true},
      {"dir", kDefault, "dirx", false},
      {"dir", kDefault, "a/dir", false},
      {"dir", EXCL_ANCHORED, "dir/f", false},              // --no-recursion
      {"d*", kDefault, "dx", false},                       // --no-wildcards: literal
      {"d*", kDefault, "d*", true},
      {"dir", FNM_LEADING_DIR, "a/dir", true},             // --no-anchored
      {"dir", FNM_LEADING_DIR, "a/dir/f", true},
      {"dir", FNM_LEADING_DIR, "adir", false},
      {"DIR", kDefault | FNM_CASEFOLD, "dir/f", true},     // --ignore-case
      {"DIR", kDefault, "dir", false},
      {"*.c", kDefault | kWild, "a.c", true},
      {"*.c", kDefault | kWild, "x/a.c", true},            // '*' matches '/'
      {"*.c", kDefault | kWild, "a.h", false},
      {"*.c", EXCL_ANCHORED | kWild | FNM_FILE_NAME, "x/a.c", false},
      {"*.c", kWild | FNM_FILE_NAME, "x/a.c", true},       // unanchored: after a '/'
      {"d?r", kDefault | kWild, "dir/f", true},
      {"d?r", EXCL_ANCHORED | kWild | FNM_FILE_NAME, "dir/f", false},
      {"[ab].C", kDefault | kWild | FNM_CASEFOLD, "B.c", true},
      {"a\\*", kDefault | kWild, "a*", true},              // an escaped wildcard
      {"a\\*", kDefault | kWild, "ab", false},
  };
  for (const auto &c : cases) {
    gather({{c.name, c.flags}});
    EXPECT_EQ(name_match(c.member), c.selected) << c.name << " " << std::hex << c.flags
                                                << " vs " << c.member;
    // name_scan looks for the entry itself and must agree with name_match, which is called first
    // and counts the hit.
    EXPECT_EQ(name_scan(c.member) != nullptr, c.selected) << c.name << " vs " << c.member;
  }
  // An empty list selects every member, so leaving names behind would change the outcome of later
  // tests.
  namelist = nametail = nullptr;
}

TEST(NamesTest, FlagsInForceWhenEachNameWasGiven) {
  // The wildcard bit belongs to the one entry it was given with: b* matches bx, while its
  // neighbours a* and c* stay literal.
  gather({{"a*", kDefault}, {"b*", kDefault | kWild}, {"c*", kDefault}});
  EXPECT_FALSE(name_match("ax"));
  EXPECT_TRUE(name_match("bx"));
  EXPECT_FALSE(name_match("cx"));
  EXPECT_TRUE(name_match("c*"));
  namelist = nametail = nullptr;
}

TEST(NamesTest, NamesAreCleanedBeforeMatching) {
  gather({{"dir/", kDefault}, {"/", kDefault}, {"a\\tb", kDefault}});
  ASSERT_NE(namelist, nullptr);
  // The trailing slash is cut, but the root keeps its single one. In the third name the backslash
  // and t have become a tab.
  EXPECT_STREQ(namelist->name, "dir");
  EXPECT_STREQ(namelist->next->name, "/");
  EXPECT_STREQ(namelist->next->next->name, "a\tb");
  EXPECT_TRUE(name_match("dir"));
  EXPECT_TRUE(name_match("a\tb"));

  unquote_option = false;
  gather({{"a\\tb", kDefault}});
  // Can be restored at once because unquoting takes place while the names are gathered; matching
  // works on the stored name.
  unquote_option = true;
  EXPECT_FALSE(name_match("a\tb"));
  EXPECT_TRUE(name_match("a\\tb"));
  namelist = nametail = nullptr;
}

TEST(NamesTest, ADirectoryCountsOnce) {
  // found_count counts copies of the directory, not the members below it: dir makes it 1, dir/f
  // and dir/g leave it there, and a second dir makes it 2. If the directory itself is not in the
  // archive, the first member below it makes the count 1.
  gather({{"dir", kDefault}});
  EXPECT_TRUE(name_match("dir"));
  EXPECT_EQ(namelist->found_count, 1u);
  EXPECT_TRUE(name_match("dir/f"));
  EXPECT_TRUE(name_match("dir/g"));
  EXPECT_EQ(namelist->found_count, 1u);
  // A second copy of the directory member counts again.
  EXPECT_TRUE(name_match("dir"));
  EXPECT_EQ(namelist->found_count, 2u);

  gather({{"dir", kDefault}});   // the directory member itself is absent
  EXPECT_TRUE(name_match("dir/f"));
  EXPECT_TRUE(name_match("dir/g"));
  EXPECT_EQ(namelist->found_count, 1u);
  namelist = nametail = nullptr;
}

// Matches each of MEMBERS in a child and writes 1 or 0 for each, a '.'
// after each member that lets the member loop stop, then what
// names_notfound reports on standard error; the status is the exit status.
ChildResult run_member_loop(const std::function<void()> &setup,
                            const std::vector<const char *> &members) {
  return in_child([&] {
    // Options set by the caller change the child alone, so they need no reset.
    setup();
    name_gather();
    struct zor_stat_info member = {};
    for (const char *m : members) {
      printf("%d", name_match(m));
      std::string copy = m;
      // Points into copy, which lives until the end of this iteration; all_names_found has to be
      // done with it by then.
      member.file_name = copy.data();
      if (all_names_found(&member))
        printf(".");
    }
    // _exit does not flush stdio buffers, so the digits would be lost without this.
    fflush(stdout);
    names_notfound();
    // Passes zor's own exit status on as the status of the child.
    _exit(exit_status);
  });
}

// With occurrence 2 the first a is passed over, the second is selected and lets the loop stop, and
// the third is passed over again: 0, 0 for b, 1 with a dot, 0 with a dot. An archive with one copy
// counts as not found.
TEST(NamesTest, Occurrence) {
  auto setup = [] {
    occurrence_option = 2;
    name_add_name("a", kDefault);
  };
  ChildResult r = run_member_loop(setup, {"a", "b", "a", "a"});
  EXPECT_EQ(r.out, "001.0.");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  r = run_member_loop(setup, {"a", "b"});
  EXPECT_EQ(r.out, "00");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("a: Required occurrence not found in archive\n"), std::string::npos)
      << r.err;

  // The loop may stop after a directory member, but not after a member
  // below it: more of them may follow.
  r = run_member_loop(
      [] {
        occurrence_option = 1;
        name_add_name("d", kDefault);
      },
      {"d", "d/f"});
  EXPECT_EQ(r.out, "1.1");
}

TEST(NamesTest, NotFoundMessages) {
  ChildResult r = run_member_loop(
      [] {
        // Turns on the advice about wildcards; the name x* was given without them and is therefore
        // compared literally.
        warn_regex_usage = true;
        name_add_name("found", kDefault);
        name_add_name("lost", kDefault);
        name_add_name("x*", kDefault);
        name_add_name("y\\*", kDefault);
      },
      {"found"});
  EXPECT_EQ(r.status, 2);
  const std::string pattern_warnings =
      ": Pattern matching characters used in file names\n";
  size_t lost = r.err.find("lost: Not found in archive\n");
  size_t warn = r.err.find(pattern_warnings);
  size_t hint = r.err.find(
      ": Use --wildcards to enable pattern matching, or --no-wildcards to suppress this warning\n");
  size_t star = r.err.find("x*: Not found in archive\n");
  EXPECT_NE(lost, std::string::npos) << r.err;
  // The two warnings come directly before the first unmatched name that holds an active wildcard,
  // so they stand after lost and before x*.
  EXPECT_TRUE(lost < warn && warn < hint && hint < star) << r.err;
  // An escaped wildcard is not a pattern character: one pair of warnings.
  EXPECT_EQ(r.err.find(pattern_warnings, warn + 1), std::string::npos) << r.err;
  // The name is searched for in two pieces, because quoting may change how many backslashes are
  // printed between y and the star.
  size_t escaped = r.err.find("y\\");
  EXPECT_NE(escaped, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("*: Not found in archive\n", escaped), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("found: Not found"), std::string::npos) << r.err;

  // No names: every member is selected and nothing is reported.
  r = run_member_loop([] {}, {"a", "b/c"});
  // There are no dots either: without names the loop has no reason to stop early.
  EXPECT_EQ(r.out, "11");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// The list is walked forwards once, alongside the archive. The last b is not selected because the
// current name is z by then, although b was found earlier. z and y are never reached, so both are
// reported, in list order.
TEST(NamesTest, SameOrder) {
  auto setup = [] {
    same_order_option = true;
    name_add_name("b", kDefault);
    name_add_name("d", kDefault);
    name_add_name("z", kDefault);
    name_add_name("y", kDefault);
  };
  // "a" precedes the current name; after "d" the list waits for "z".
  ChildResult r = run_member_loop(setup, {"a", "b", "c", "d", "e", "b"});
  EXPECT_EQ(r.out, "010100");
  EXPECT_EQ(r.status, 2);
  size_t z = r.err.find("z: Not found in archive\n");
  size_t y = r.err.find("y: Not found in archive\n");
  EXPECT_NE(z, std::string::npos) << r.err;
  EXPECT_NE(y, std::string::npos) << r.err;
  EXPECT_LT(z, y);
  EXPECT_EQ(r.err.find("b: Not found"), std::string::npos) << r.err;
}

TEST(NamesTest, StartingFile) {
  ChildResult r = run_member_loop(
      [] {
        starting_file_option = true;
        // Until b turns up, nothing is selected; from then on everything is, including the second
        // a, although the first was skipped.
        addname("b", 0, true, nullptr);
      },
      {"a", "b", "c", "a"});
  EXPECT_EQ(r.out, "0111");
  EXPECT_EQ(r.status, 0);
}

// The working directory, relative to the scratch directory S.
std::string where(const Scratch &s) {
  // getcwd returns a resolved path, so the comparison needs the scratch path in resolved form. The
  // working directory must be the scratch directory or lie below it.
  char buf[PATH_MAX];
  std::string cwd = getcwd(buf, sizeof buf);
  return cwd == s.path() ? "." : cwd.substr(s.path().size() + 1);
}

TEST(NamesTest, ChangeDirectoryEntries) {
  Scratch s;
  s.mkdir("a/b");
  ChildResult r = in_child([&] {
    if (chdir(s.path().c_str()) != 0)
      _exit(9);
    name_add_dir("a");
    name_add_name("x", kDefault);
    name_add_dir("b");   // relative to a
    name_add_name("y", kDefault);
    name_gather();
    // A match also moves into the directory that was in force for the name: y leads to a/b, and x
    // goes back to a. q matches nothing and therefore leaves the process in a.
    for (const char *member : {"y", "x", "q"}) {
      // Matched in a separate statement because the order of printf's arguments is unspecified,
      // and where() has to run after the change of directory.
      bool selected = name_match(member);
      printf("%d %s ", selected, where(s).c_str());
    }
  });
  EXPECT_EQ(r.out, "1 a/b 1 a 0 a ") << r.err;

  // A -C with no name after it: every member is taken inside it.
  r = in_child([&] {
    if (chdir(s.path().c_str()) != 0)
      _exit(9);
    name_add_dir("a");
    name_gather();
    for (const char *member : {"m", "n/o"}) {
      bool selected = name_match(member);
      printf("%d %s ", selected, where(s).c_str());
    }
  });
  EXPECT_EQ(r.out, "1 a 1 a ") << r.err;
}

TEST(NamesTest, NameFromList) {
  gather({{"a", kDefault}, {"b", kDefault}});
  // Hands out the list entries themselves, not copies, and marks each as found; past the last
  // entry it returns a null pointer.
  struct name *first = name_from_list();
  struct name *second = name_from_list();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(first->name, "a");
  EXPECT_STREQ(second->name, "b");
  EXPECT_EQ(name_from_list(), nullptr);
  blank_name_list();
  // blank_name_list starts the walk again at the first entry. The count is 1 and not 2 afterwards,
  // so it also cleared the earlier marks.
  EXPECT_EQ(name_from_list(), first);
  EXPECT_EQ(first->found_count, 1u);
  blank_name_list();
  namelist = nametail = nullptr;
}

TEST(NamesTest, IndividualFilesAreLookedUpInTheirDirectory) {
  Scratch s;
  s.write("f", "");
  s.mkdir("d");
  s.write("sub/g", "");
  ChildResult r = in_child([&] {
    if (chdir(s.path().c_str()) != 0)
      _exit(9);
    // Set in the child before the names are gathered.
    incremental_option = true;
    name_add_name("f", kDefault);
    name_add_name("d", kDefault);
    name_add_name("g", kDefault);     // not here, but in sub
    name_add_dir("sub");
    name_add_name("g", kDefault);
    name_gather();
    // f is a plain file and counts, d is a directory and does not. g does not exist in the
    // starting directory, but its second entry is looked up in sub and found there. A name that
    // was not given at all is no individual file.
    printf("%d%d%d%d", is_individual_file("f"), is_individual_file("d"),
           is_individual_file("g"), is_individual_file("missing"));
  });
  EXPECT_EQ(r.out, "1010") << r.err;
}

// Needs root and nobody to exist on the host, and the id 4000000000 to have no name. An id without
// a name yields an empty string, not a null pointer, and that string is freed like the others.
TEST(NamesTest, OwnerNames) {
  char *name;
  uid_to_uname(0, &name);
  EXPECT_STREQ(name, "root");
  free(name);
  gid_to_gname(0, &name);
  EXPECT_STREQ(name, "root");
  free(name);
  for (int i = 0; i < 2; i++) {   // the second time from the caches
    uid_to_uname(4000000000u, &name);
    EXPECT_STREQ(name, "");
    free(name);
    gid_to_gname(4000000000u, &name);
    EXPECT_STREQ(name, "");
    free(name);
    // Starts at 7 so that the 0 expected for root must have been written by the lookup.
    uid_t uid = 7;
    gid_t gid = 7;
    EXPECT_EQ(uname_to_uid("root", &uid), 1);
    EXPECT_EQ(uid, 0u);
    EXPECT_EQ(gname_to_gid("root", &gid), 1);
    EXPECT_EQ(gid, 0u);
    EXPECT_EQ(uname_to_uid("no-such-user-here", &uid), 0);
    EXPECT_EQ(gname_to_gid("no-such-group-here", &gid), 0);
    EXPECT_EQ(uname_to_uid("nobody", &uid), 1);
    EXPECT_EQ(uid, zortest::unprivileged_uid());
    // Converts the number back, so the two directions must agree on nobody.
    uid_to_uname(uid, &name);
    EXPECT_STREQ(name, "nobody");
    free(name);
  }
}

}  // namespace
