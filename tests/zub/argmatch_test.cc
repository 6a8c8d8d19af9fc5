/*
 * Looks up abbreviated keywords in a small table of synonyms and checks the index, the reverse
 * lookup, the text of the diagnosis and the exit on failure. The cases share method_args and
 * method_vals, and pass the values along so that an abbreviation matching several names is
 * accepted when those names mean the same. The program name is set before a diagnosis is compared,
 * because it starts each error line.
 */
#include "zub/argmatch.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

#include "zub/exitfail.h"
#include "zub/progname.h"

namespace {

// The backup methods: synonyms side by side.
enum method { none, simple, existing, numbered };
// Parallel to method_vals: the name at index i has the value at index i, so an insertion must go
// into both at the same place. The null ends the names and has no value.
char const *const method_args[] = {"none", "off", "simple", "never", "existing",
                                   "nil", "numbered", "t", nullptr};
method const method_vals[] = {none, none, simple, simple,
                              existing, existing, numbered, numbered};

}  // namespace

TEST(Argmatch, ExactAbbreviatedAmbiguousAndUnknown) {
  // want is an index into method_args, -1 for no match or -2 for an ambiguous one. "ne" fits only
  // "never", giving 3, while "n" fits names with different values.
  struct { const char *arg; ptrdiff_t want; } cases[] = {
      {"off", 1}, {"nu", 6}, {"nev", 3}, {"si", 2}, {"ne", 3}, {"t", 7},
      {"existing", 4}, {"ex", 4},
      {"n", -2},          // none, never, nil, numbered differ
      {"", -2},
      {"nonex", -1}, {"offf", -1}, {"x", -1},
  };
  for (auto &c : cases)
    EXPECT_EQ(ARGMATCH(c.arg, method_args, method_vals), c.want) << c.arg;

  // An exact match wins even after an abbreviation matched before it.
  char const *const words[] = {"ab", "a", nullptr};
  EXPECT_EQ(argmatch("a", words, nullptr, 0), 1);
  // Without values any two abbreviation matches are ambiguous.
  EXPECT_EQ(argmatch("o", method_args, nullptr, 0), 1);
  EXPECT_EQ(argmatch("n", method_args, nullptr, 0), -2);
  // Synonyms all abbreviated at once are not.
  int const same[] = {7, 7, 7};
  char const *const three[] = {"abc", "abd", "abe", nullptr};
  EXPECT_EQ(argmatch("", three, same, sizeof same[0]), 0);
  char const *const one[] = {"only", nullptr};
  EXPECT_EQ(argmatch("", one, nullptr, 0), 0);
}

TEST(Argmatch, ToArgument) {
  method m = existing;
  EXPECT_STREQ(ARGMATCH_TO_ARGUMENT(&m, method_args, method_vals), "existing");
  int other = 42;
  EXPECT_EQ(argmatch_to_argument(&other, method_args, method_vals, sizeof other),
            nullptr);
}

TEST(Argmatch, DiagnosisText) {
  set_program_name("zor");
  testing::internal::CaptureStderr();
  argmatch_invalid("--backup", "n", -2);
  argmatch_invalid("--backup", "it's", -1);
  argmatch_valid(method_args, method_vals, sizeof method_vals[0]);
  // Neighbouring names with equal values share a line, and the quote inside it's is escaped.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zor: ambiguous argument `n' for `--backup'\n"
            "zor: invalid argument `it\\'s' for `--backup'\n"
            "Valid arguments are:\n"
            "  - `none', `off'\n"
            "  - `simple', `never'\n"
            "  - `existing', `nil'\n"
            "  - `numbered', `t'\n");
}

TEST(ArgmatchDeathTest, FailedLookupDiagnosesAndExits) {
  set_program_name("zor");
  exit_failure = 2;
  EXPECT_EXIT(XARGMATCH("--backup", "bogus", method_args, method_vals),
              testing::ExitedWithCode(2),
              "zor: invalid argument `bogus' for `--backup'\nValid arguments are:\n"
              "  - `none', `off'\n");
  EXPECT_EQ(XARGMATCH("--backup", "numb", method_args, method_vals), numbered);

  // An exit function that returns leaves the caller with -1.
  static int calls;
  // A static needs no capture, so the lambda below can still convert to a plain function pointer.
  calls = 0;
  testing::internal::CaptureStderr();
  EXPECT_EQ(__xargmatch_internal("ctx", "q", method_args, method_vals,
                                 sizeof method_vals[0], [] { calls++; }),
            -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
}
