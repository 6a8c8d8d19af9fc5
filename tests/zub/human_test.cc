/*
 * Checks the conversion of byte counts into readable sizes and the parsing of block size
 * specifications. Most tests build a table of cases and hand it to one checker, which formats each
 * number into a guarded buffer and compares the text. The texts depend on the process locale, so
 * the plain tests select the C locale first, while a fixture compiles locales of its own and goes
 * back to C afterwards. The specification test also depends on environment variables, so it clears
 * them before it starts.
 */
#include "zub/human.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tests/support/cli.h"

namespace {

// The amount shown is n * from / to: 5 blocks of size 1 in units of 2 make 2.5, which becomes 3
// when rounded up.
struct Case {
  uintmax_t n;
  int opts;
  uintmax_t from, to;
  const char *want;
};

void check(const Case *cases, size_t count) {
  for (size_t i = 0; i < count; i++) {
    const Case &c = cases[i];
    // Guard bytes on both sides catch writes outside the documented size.
    char buf[LONGEST_HUMAN_READABLE + 1 + 2];
    memset(buf, '#', sizeof buf);
    // The text need not start at the beginning of the buffer, so the returned pointer is what gets
    // compared.
    char *p = human_readable(c.n, buf + 1, c.opts, c.from, c.to);
    EXPECT_STREQ(p, c.want) << "n=" << c.n << " opts=" << c.opts << " from="
                            << c.from << " to=" << c.to;
    EXPECT_EQ(buf[0], '#');
    EXPECT_EQ(buf[sizeof buf - 1], '#');
  }
}

// What the archiver's totals use.
const int kTotals = hr_round_up | hr_autoscale | hr_base_1024 | hr_si_prefix |
                    hr_byte_suffix;
// The rounding mode sits in the two low bits, which have to be cleared first; adding a mode with
// "or" alone could blend two of them.
const int kDown = (kTotals & ~3) | hr_round_down;
const int kNearest = (kTotals & ~3) | hr_round_nearest;

}  // namespace

TEST(HumanReadable, TotalsStyleInTheCLocale) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  // One decimal is shown for scaled values below 10, so 10240 is "10KiB". Rounding up turns 1025 /
  // 1024 = 1.001 into 1.1, and 1536000 / 1048576 = 1.46 into 1.5, where rounding down gives 1.4.
  // 1048575 bytes are just under 1024 KiB: rounded down they stay 1023KiB, rounded up they reach
  // the next unit.
  const Case cases[] = {
      {0, kTotals, 1, 1, "0B"},
      {999, kTotals, 1, 1, "999B"},
      {1023, kTotals, 1, 1, "1023B"},
      {1024, kTotals, 1, 1, "1.0KiB"},
      {1025, kTotals, 1, 1, "1.1KiB"},
      {10240, kTotals, 1, 1, "10KiB"},
      {1536000, kTotals, 1, 1, "1.5MiB"},
      {1048575, kTotals, 1, 1, "1.0MiB"},   // carries into the next power
      {10485759, kTotals, 1, 1, "10MiB"},
      {UINTMAX_MAX, kTotals, 1, 1, "16EiB"},
      {1048575, kDown, 1, 1, "1023KiB"},
      {1536000, kDown, 1, 1, "1.4MiB"},
      {1025, kNearest, 1, 1, "1.0KiB"},
      {1024, kTotals | hr_drop_point_zero, 1, 1, "1KiB"},
      {1048575, kTotals | hr_drop_point_zero, 1, 1, "1MiB"},
      {1536, kTotals | hr_drop_point_zero, 1, 1, "1.5KiB"},
      // Blocks of 512 bytes scale exactly before autoscaling.
      {3, kTotals, 512, 1, "1.5KiB"},
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST(HumanReadable, BasesRoundingAndFixedUnits) {
  ASSERT_NE(setlocale(LC_ALL, "C"), nullptr);
  // Without hr_base_1024 the powers are those of 1000, so 1023 becomes 1.023 and rounds up to
  // "1.1k".
  const int si = hr_autoscale | hr_si_prefix;
  // Rounding to nearest settles ties towards the even digit: 5 / 2 = 2.5 gives 2, but 7 / 2 = 3.5
  // gives 4. With no options the result rounds up. For 1000 blocks of 3 in units of 2 the amount
  // is 1500, and 1500 / 1024 = 1.46 shows as 1.5KiB.
  const Case cases[] = {
      {1023, si, 1, 1, "1.1k"},
      {1536000, si, 1, 1, "1.6M"},
      {999, si, 1, 1, "999"},
      {1000, si | hr_byte_suffix, 1, 1, "1.0kB"},
      {999999, si, 1, 1, "1.0M"},
      // Plain conversion between block sizes, each rounding.
      {5, 0, 1, 2, "3"},
      {5, hr_round_nearest, 1, 2, "2"},
      {7, hr_round_nearest, 1, 2, "4"},
      {5, hr_round_down, 1, 2, "2"},
      {4, 0, 1, 2, "2"},
      {5, 0, 2, 1, "10"},
      // A fixed unit names the power of to_block_size.
      {1536, hr_si_prefix | hr_byte_suffix | hr_base_1024 | hr_space_before_unit,
       1, 1024, "2 KiB"},
      {1536, hr_si_prefix | hr_byte_suffix | hr_space_before_unit, 1, 1, "1536 B"},
      {7, hr_si_prefix | hr_space_before_unit, 1, 1, "7"},
      {3, hr_si_prefix, 1, 1000000, "1M"},
      // Sizes that do not divide each other use floating arithmetic.
      {10, 0, 3, 2, "15"},
      {10, hr_round_down, 2, 3, "6"},
      {10, 0, 2, 3, "7"},
      {1000, kTotals, 3, 2, "1.5KiB"},
      {1000, kTotals | hr_drop_point_zero, 3, 2, "1.5KiB"},
      // A product beyond 64 bits is still shown in full, to the precision
      // of long double.
      {UINTMAX_MAX, 0, UINTMAX_MAX, 1, "340282366920938463426481119284349108224"},
      {UINTMAX_MAX, kTotals, UINTMAX_MAX, 1, "281474976710656YiB"},
      // A huge divisor does not overflow the tenths.
      {UINTMAX_MAX, 0, 1, UINTMAX_MAX / 3 * 2, "2"},
      {UINTMAX_MAX, hr_round_down, 1, uintmax_t(1) << 63, "1"},
      // The unit of a huge to_block_size: the power after 10^18 or 2^60.
      {1, hr_si_prefix, 1, UINTMAX_MAX, "1Z"},
      {1, hr_si_prefix | hr_base_1024, 1, UINTMAX_MAX, "1Z"},
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

// Compiles a locale with only numeric conventions into a scratch directory
// (localedef is part of the C library's tools) and switches LC_NUMERIC to it.
class GroupedLocale : public testing::Test {
 protected:
  // Holds both the locale source and the compiled result; LOCPATH points here while a test runs.
  zortest::Scratch scratch;
  // The point and separator are passed in localedef's <Uxxxx> notation, and grouping as the bare
  // list of group sizes, such as 3;2.
  void use(const char *name, const char *point, const char *sep, const char *grouping) {
    // The stream is a temporary that closes at the end of this statement, so the source is
    // complete before localedef reads it.
    std::ofstream(scratch / "src") << "LC_NUMERIC\ndecimal_point \"" << point
                                   << "\"\nthousands_sep \"" << sep
                                   << "\"\ngrouping " << grouping
                                   << "\nEND LC_NUMERIC\n";
    std::string cmd = "localedef -c -i '" + (scratch / "src") + "' '" +
                      (scratch / name) + "' >/dev/null 2>&1";
    // system returns a wait status, with the exit code in its second byte.
    ASSERT_LE(system(cmd.c_str()) >> 8, 1) << cmd;   // 1: warnings only
    // This has to come before setlocale, which looks up the name in that directory.
    setenv("LOCPATH", scratch.path().c_str(), 1);
    ASSERT_NE(setlocale(LC_NUMERIC, name), nullptr) << name;
  }
  // This body runs before the scratch member is destroyed, so the locale is given up while its
  // directory object still exists.
  ~GroupedLocale() override {
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
  }
};

TEST_F(GroupedLocale, ThousandsGroupsAndDecimalPoint) {
  // U+002E is the full stop and U+002C the comma; a single group size of 3 repeats to the left.
  use("grouped", "<U002E>", "<U002C>", "3");
  const Case cases[] = {
      {1234567, hr_group_digits, 1, 1, "1,234,567"},
      {123, hr_group_digits, 1, 1, "123"},
      {1234, 0, 1, 1, "1234"},
      {UINTMAX_MAX, hr_group_digits, 1, 1, "18,446,744,073,709,551,615"},
      // The unit stays after the grouped digits; a fraction is not grouped.
      {1234567, hr_group_digits | hr_si_prefix | hr_byte_suffix, 1, 1, "1,234,567B"},
      {1536, kTotals | hr_group_digits, 1, 1, "1.5KiB"},
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(GroupedLocale, RepeatedLastGroupAndLocalePoint) {
  // Point and comma change roles here. The rightmost group has three digits and the last size, 2,
  // repeats: 123456789 becomes 12.34.56.789.
  use("indian", "<U002C>", "<U002E>", "3;2");
  const Case cases[] = {
      {1234567, hr_group_digits, 1, 1, "12.34.567"},
      {123456789, hr_group_digits, 1, 1, "12.34.56.789"},
      {1536, kTotals, 1, 1, "1,5KiB"},
      {1048575, kTotals, 1, 1, "1,0MiB"},
      {1000, kTotals, 3, 2, "1,5KiB"},
  };
  check(cases, sizeof cases / sizeof cases[0]);
}

TEST(HumanOptions, BlockSizeSpecifications) {
  // A null specification falls back on these variables, so values from the caller's environment
  // would alter the first case.
  unsetenv("BLOCK_SIZE");
  unsetenv("BLOCKSIZE");
  unsetenv("POSIXLY_CORRECT");
  // A leading quote asks for digit grouping. A bare unit such as KiB also turns on the options
  // that print it, whereas '1K only sets the size. Outputs are set on errors too: "0" falls back
  // to 1024 and "12x" keeps the 12.
  struct { const char *spec; strtol_error e; uintmax_t size; int opts; } cases[] = {
      {nullptr, LONGINT_OK, 1024, 0},
      {"human-readable", LONGINT_OK, 1, hr_autoscale | hr_si_prefix | hr_base_1024},
      {"si", LONGINT_OK, 1, hr_autoscale | hr_si_prefix},
      {"'h", LONGINT_OK, 1,
       hr_group_digits | hr_autoscale | hr_si_prefix | hr_base_1024},
      {"4096", LONGINT_OK, 4096, 0},
      {"'1K", LONGINT_OK, 1024, hr_group_digits},
      {"KiB", LONGINT_OK, 1024, hr_si_prefix | hr_byte_suffix | hr_base_1024},
      {"MB", LONGINT_OK, 1000000, hr_si_prefix | hr_byte_suffix},
      {"K", LONGINT_OK, 1024, hr_si_prefix | hr_base_1024},
      {"0", LONGINT_INVALID, 1024, 0},
      {"12x", LONGINT_INVALID_SUFFIX_CHAR, 12, 0},
      {"bogus", LONGINT_INVALID, 1024, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.spec ? c.spec : "(null)");
    // No case expects -1 or a size of 0, so an output left unwritten would be noticed.
    int opts = -1;
    uintmax_t size = 0;
    EXPECT_EQ(human_options(c.spec, &opts, &size), c.e);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(opts, c.opts);
  }
  setenv("BLOCKSIZE", "si", 1);
  int opts;
  uintmax_t size;
  EXPECT_EQ(human_options(nullptr, &opts, &size), LONGINT_OK);
  EXPECT_EQ(size, 1u);
  // BLOCKSIZE is still set to "si" at this point, so a result of 2048 shows that BLOCK_SIZE takes
  // precedence.
  setenv("BLOCK_SIZE", "2K", 1);
  EXPECT_EQ(human_options(nullptr, &opts, &size), LONGINT_OK);
  EXPECT_EQ(size, 2048u);
  unsetenv("BLOCK_SIZE");
  unsetenv("BLOCKSIZE");
  // With both size variables cleared, POSIXLY_CORRECT changes the default from 1024 to 512.
  setenv("POSIXLY_CORRECT", "1", 1);
  EXPECT_EQ(human_options(nullptr, &opts, &size), LONGINT_OK);
  EXPECT_EQ(size, 512u);
  unsetenv("POSIXLY_CORRECT");
}
