/*
 * Checks the option text of subcommands, the totals request raised by a signal, and the message
 * and exit status of the fatal paths. The fatal cases are death tests, so the exit happens in a
 * child process and the remaining tests still run.
 */
#include "src/run.h"

#include <gtest/gtest.h>
#include <csignal>

#include "src/exit.h"
#include "zub/progname.h"

namespace {

TEST(Run, SubcommandLetters) {
  struct {
    enum subcommand sub;
    char const *text;
  } const cases[] = {
      {UNKNOWN_SUBCOMMAND, "unknown?"}, {APPEND_SUBCOMMAND, "-r"}, {CAT_SUBCOMMAND, "-A"},
      {CREATE_SUBCOMMAND, "-c"},        {DELETE_SUBCOMMAND, "-D"}, {DIFF_SUBCOMMAND, "-d"},
      {EXTRACT_SUBCOMMAND, "-x"},       {LIST_SUBCOMMAND, "-t"},   {UPDATE_SUBCOMMAND, "-u"},
      {TEST_LABEL_SUBCOMMAND, "--test-label"},
  };
  for (auto const &c : cases) EXPECT_STREQ(subcommand_string(c.sub), c.text);
  // The empty pattern matches any stderr text, so only the death itself is checked.
  EXPECT_DEATH(subcommand_string(static_cast<enum subcommand>(10)), "");
}

TEST(Run, TotalsSignalOnlyNotesTheRequest) {
  EXPECT_FALSE(take_totals_request());
  // Both spellings, with and without the SIG prefix, are accepted. The handlers must be installed
  // before the first raise, because the default action of these signals ends the process.
  set_stat_signal("USR1");
  set_stat_signal("SIGUSR2");
  raise(SIGUSR1);
  raise(SIGUSR1);
  EXPECT_TRUE(take_totals_request());
  EXPECT_FALSE(take_totals_request()) << "one request per batch of signals";
  raise(SIGUSR2);
  EXPECT_TRUE(take_totals_request());
  // The handler stays installed for later deliveries.
  raise(SIGUSR1);
  EXPECT_TRUE(take_totals_request());
}

TEST(Run, UnknownSignalNamesAreFatal) {
  set_program_name("zor");
  EXPECT_EXIT(set_stat_signal("SIGTERM"), testing::ExitedWithCode(2),
              "^zor: Unknown signal name: SIGTERM\nzor: Error is not recoverable: exiting now\n$");
  EXPECT_EXIT(set_stat_signal("usr1"), testing::ExitedWithCode(2), "Unknown signal name: usr1")
      << "case matters";
}

TEST(Run, UsagePointsAtHelpAndExitsWithTheStatus) {
  set_program_name("./zor");
  EXPECT_EXIT(usage(64), testing::ExitedWithCode(64),
              "^Try `./zor --help' or `./zor --usage' for more information.\n$");
}

}  // namespace
