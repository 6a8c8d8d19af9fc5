/*
 * Checks that the process-wide exit status climbs but does not drop: a lower status raised later
 * leaves it alone, an error reported after differences lifts it to failure, and pax_exit ends the
 * process with the value it holds. The status is shared state, so each test sets it before use.
 */
#include "src/exit.h"

#include <gtest/gtest.h>
#include <vector>

#include "lib/paxerror.h"
#include "zub/progname.h"

namespace {

TEST(ExitStatus, OnlyRises) {
  struct {
    std::vector<int> raises;
    int final_status;
  } const cases[] = {
      {{}, ZOREXIT_SUCCESS},
      {{ZOREXIT_DIFFERS}, ZOREXIT_DIFFERS},
      {{ZOREXIT_FAILURE, ZOREXIT_DIFFERS}, ZOREXIT_FAILURE},
      {{ZOREXIT_DIFFERS, ZOREXIT_SUCCESS}, ZOREXIT_DIFFERS},
      {{ZOREXIT_DIFFERS, ZOREXIT_FAILURE, ZOREXIT_SUCCESS}, ZOREXIT_FAILURE},
  };
  for (auto const &c : cases) {
    exit_status = ZOREXIT_SUCCESS;
    for (int s : c.raises) set_exit_status(s);
    EXPECT_EQ(exit_status, c.final_status);
  }
}

TEST(ExitStatus, AnErrorAfterDifferencesIsFailure) {
  set_program_name("zor");
  exit_status = ZOREXIT_SUCCESS;
  set_exit_status(ZOREXIT_DIFFERS);
  testing::internal::CaptureStderr();
  paxerror(0, "trouble");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(exit_status, ZOREXIT_FAILURE);
}

TEST(ExitStatus, PaxExitEndsWithTheStatus) {
  // The assignment runs in the death test's child, so the parent's status stays as it was.
  EXPECT_EXIT((exit_status = ZOREXIT_DIFFERS, pax_exit()), testing::ExitedWithCode(1), "");
}

}  // namespace
