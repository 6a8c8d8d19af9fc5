// The end-to-end harness itself: a sanitizer report from a program it runs,
// or from anything that program starts, fails the test even when the
// program's own status and output look fine.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/support/cli.h"

namespace {

using zortest::Result;
using zortest::Scratch;

Result run_shell(const Scratch &dir, const std::string &script) {
  return dir.run("/bin/sh", {"-c", script});
}

TEST(Harness, ReportOnStandardErrorFailsTheTest) {
  Scratch dir;
  EXPECT_NONFATAL_FAILURE(
      run_shell(dir, "echo 'x.cc:1:2: runtime error: signed integer overflow' >&2"),
      "sanitizer report");
}

TEST(Harness, ReportFileOfAGrandchildFailsTheTest) {
  // The report goes where the sanitizer options point, from a process two
  // levels down whose standard error is closed.
  Scratch dir;
  const char *script =
      "sh -c 'exec 2>&-; p=${ASAN_OPTIONS##*log_path=}; "
      "echo \"==7==ERROR: AddressSanitizer: heap-use-after-free\" > \"$p.7\"'";
  Result r;
  EXPECT_NONFATAL_FAILURE(r = run_shell(dir, script), "heap-use-after-free");
  EXPECT_EQ(r.status, 0);
}

TEST(Harness, CleanRunPasses) {
  Scratch dir;
  Result r = run_shell(dir, "echo fine; echo 'runtime is fine' >&2");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "fine\n");
}

}  // namespace
