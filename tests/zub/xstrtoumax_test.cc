/*
 * Checks xstrtoumax by its result code, the number it stores and the place where it stops reading.
 * The table test runs base 10 texts against several suffix lists and goes through the same
 * comparisons for each row, starting from a fresh sentinel so that an unwanted store shows up. A
 * separate test covers other bases and a null end pointer, which the table leaves out.
 */
#include "zub/xstrtoumax.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// No row's text parses to this number, so finding it after the call means that nothing was stored.
const uintmax_t kUntouched = 4242;

struct Case {
  const char *text;
  const char *suffixes;
  strtol_error error;
  uintmax_t value;   // kUntouched: nothing may be stored
  size_t end;        // offset of *ptr after the call, for successful reads
};

// Being listed is not enough for a letter to be accepted: the rows "1e" and "1p" expect a refusal
// although both letters are here, while "1k" passes.
const char kBlockSuffixes[] = "eEgGkKmMpPtTyYzZ0";

}  // namespace

TEST(Xstrtoumax, Table) {
  // A suffix without digits counts as one unit, so "K" gives 1024. 15E is 15 * 2^60 and fits in 64
  // bits; 16E would be 2^64 and saturates.
  const Case cases[] = {
      // No suffixes allowed: any letter after the number is refused.
      {"20", "", LONGINT_OK, 20, 2},
      {"20k", "", LONGINT_INVALID_SUFFIX_CHAR, 20, 2},
      {"", "", LONGINT_INVALID, kUntouched, 0},
      {"k", "", LONGINT_INVALID, kUntouched, 0},
      {"-1", "", LONGINT_INVALID, kUntouched, 0},
      {"  \t-0", "", LONGINT_INVALID, kUntouched, 0},
      {"  +7", "", LONGINT_OK, 7, 4},
      {"18446744073709551615", "", LONGINT_OK, UINTMAX_MAX, 20},
      {"18446744073709551616", "", LONGINT_OVERFLOW, UINTMAX_MAX, 20},
      // The block-size suffixes, with the second-suffix flag '0'.
      {"1K", kBlockSuffixes, LONGINT_OK, 1024, 2},
      {"1KiB", kBlockSuffixes, LONGINT_OK, 1024, 4},
      {"1KB", kBlockSuffixes, LONGINT_OK, 1000, 3},
      {"1KD", kBlockSuffixes, LONGINT_OK, 1000, 3},
      {"2M", kBlockSuffixes, LONGINT_OK, 2097152, 2},
      {"1MB", kBlockSuffixes, LONGINT_OK, 1000000, 3},
      {"K", kBlockSuffixes, LONGINT_OK, 1024, 1},
      {"1Kx", kBlockSuffixes, LONGINT_INVALID_SUFFIX_CHAR, 1024, 2},
      {"1Ki", kBlockSuffixes, LONGINT_INVALID_SUFFIX_CHAR, 1024, 2},
      {"1k", kBlockSuffixes, LONGINT_OK, 1024, 2},
      {"3G", kBlockSuffixes, LONGINT_OK, 3221225472u, 2},
      {"1T", kBlockSuffixes, LONGINT_OK, 1099511627776u, 2},
      {"1e", kBlockSuffixes, LONGINT_INVALID_SUFFIX_CHAR, 1, 1},
      {"1p", kBlockSuffixes, LONGINT_INVALID_SUFFIX_CHAR, 1, 1},
      {"1x", kBlockSuffixes, LONGINT_INVALID_SUFFIX_CHAR, 1, 1},
      {"15E", kBlockSuffixes, LONGINT_OK, 15ull << 60, 3},
      {"16E", kBlockSuffixes, LONGINT_OVERFLOW, UINTMAX_MAX, 3},
      {"1Y", kBlockSuffixes, LONGINT_OVERFLOW, UINTMAX_MAX, 2},
      // Too large already, and scaling keeps it saturated.
      {"99999999999999999999K", kBlockSuffixes, LONGINT_OVERFLOW, UINTMAX_MAX, 21},
      {"99999999999999999999Kz", kBlockSuffixes,
       LONGINT_INVALID_SUFFIX_CHAR_WITH_OVERFLOW, UINTMAX_MAX, 21},
      // Without the '0' flag a B after the letter is just trailing text.
      {"1KB", "kKB", LONGINT_INVALID_SUFFIX_CHAR, 1024, 2},
      {"3b", "bBcw", LONGINT_OK, 1536, 2},
      {"3B", "bBcw", LONGINT_OK, 3072, 2},
      {"3c", "bBcw", LONGINT_OK, 3, 2},
      {"3w", "bBcw", LONGINT_OK, 6, 2},
      // Null suffixes: trailing text is the caller's business.
      {"12abc", nullptr, LONGINT_OK, 12, 2},
      {"abc", nullptr, LONGINT_INVALID, kUntouched, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\" suffixes " +
                 (c.suffixes ? c.suffixes : "(null)"));
    uintmax_t value = kUntouched;
    char *end = nullptr;
    strtol_error e = xstrtoumax(c.text, &end, 10, &value, c.suffixes);
    EXPECT_EQ(e, c.error);
    EXPECT_EQ(value, c.value);
    // The offset is compared for suffix errors and overflows too: "1Ki" must stop at 2, just after
    // the K. For LONGINT_INVALID it is not looked at, so the 0 in those rows is a filler.
    if (e != LONGINT_INVALID) {
      EXPECT_EQ(static_cast<size_t>(end - c.text), c.end);
    }
  }
}

TEST(Xstrtoumax, BasesAndNullEndPointer) {
  uintmax_t value = 0;
  // Base 0 lets the prefix decide: 0x1f is 16 + 15 = 31 and 017 is octal, 8 + 7 = 15. In base 10
  // the leading zero means nothing.
  EXPECT_EQ(xstrtoumax("0x1f", nullptr, 0, &value, nullptr), LONGINT_OK);
  EXPECT_EQ(value, 31u);
  EXPECT_EQ(xstrtoumax("017", nullptr, 0, &value, ""), LONGINT_OK);
  EXPECT_EQ(value, 15u);
  EXPECT_EQ(xstrtoumax("017", nullptr, 10, &value, ""), LONGINT_OK);
  EXPECT_EQ(value, 17u);
  EXPECT_EQ(xstrtoumax("zz", nullptr, 36, &value, ""), LONGINT_OK);
  EXPECT_EQ(value, 35u * 36 + 35);
}
