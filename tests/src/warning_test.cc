#include "src/warning.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "zub/exitfail.h"
#include "zub/progname.h"

namespace {

// The categories that are on as the archiver starts, as it holds them.
int const initial_warnings = warning_option;

TEST(Warning, KeywordsAppliedInOrder) {
  struct {
    int start;
    std::vector<char const *> keywords;
    int result;
  } const cases[] = {
      // At the start every category is on but the two that -v adds.
      {initial_warnings, {"all"}, initial_warnings},
      {initial_warnings, {"no-new-directory", "no-rename-directory"}, initial_warnings},
      {initial_warnings, {"none"}, 0},
      {initial_warnings, {"no-all", "timestamp"}, WARN_TIMESTAMP},
      // "all" leaves the two verbose-only categories alone.
      {initial_warnings | WARN_VERBOSE_WARNINGS, {"no-all"}, WARN_VERBOSE_WARNINGS},
      {initial_warnings, {"new-directory"}, initial_warnings | WARN_NEW_DIRECTORY},
      {initial_warnings | WARN_VERBOSE_WARNINGS, {"no-new-directory"},
       initial_warnings | WARN_RENAME_DIRECTORY},
      {0, {"xd"}, WARN_XDEV},
      {0, {"all"}, initial_warnings},
      {0, {"alone"}, WARN_ALONE_ZERO_BLOCK},
      {initial_warnings, {"no-file-ch", "no-unknown-k"},
       initial_warnings & ~WARN_FILE_CHANGED & ~WARN_UNKNOWN_KEYWORD},
      {WARN_XDEV, {"none", "bad-dumpdir"}, WARN_BAD_DUMPDIR},
  };
  for (auto const &c : cases) {
    warning_option = c.start;
    std::string trail;
    for (char const *k : c.keywords) {
      set_warning_option(k);
      trail += std::string(k) + " ";
    }
    EXPECT_EQ(warning_option, c.result) << trail;
  }
}

TEST(Warning, BadKeywordsEndTheRun) {
  set_program_name("zor");
  exit_failure = 2;
  // "al" could be "all" or "alone-zero-block"; "no-" abbreviates everything.
  EXPECT_EXIT(set_warning_option("al"), testing::ExitedWithCode(2),
              "zor: ambiguous argument .al. for .--warning.\nValid arguments are:");
  // The prefix is taken off before the lookup, so the message quotes an empty argument. The dots
  // in the patterns stand for whatever quote characters are used.
  EXPECT_EXIT(set_warning_option("no-"), testing::ExitedWithCode(2),
              "zor: ambiguous argument .. for .--warning.\nValid arguments are:");
  EXPECT_EXIT(set_warning_option("no-such"), testing::ExitedWithCode(2),
              "zor: invalid argument .such. for .--warning.\nValid arguments are:");
}

TEST(Warning, OptionalWarningsAreGatedByTheirCategory) {
  set_program_name("zor");
  warning_option = initial_warnings;
  int evaluated = 0;
  // Counts its calls to show that WARNOPT tests the category before evaluating its arguments: of
  // the two uses below, only the one for WARN_TIMESTAMP runs it.
  auto name = [&] { evaluated++; return "x"; };
  testing::internal::CaptureStderr();
  WARNOPT(WARN_NEW_DIRECTORY, "%s: Directory is new", name());
  warnopt(WARN_RENAME_DIRECTORY, "%s: Directory has been renamed", "y");
  WARNOPT(WARN_TIMESTAMP, "%s: stamp", name());
  warnopt(WARN_XDEV, "%s: other fs", "z");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "zor: x: stamp\nzor: z: other fs\n");
  EXPECT_EQ(evaluated, 1) << "a category that is off does not even quote its arguments";
}

}  // namespace
