// Start-up, refusal of a command line without an operation, and the end
// sequence of the archiver.
#include <gtest/gtest.h>
#include <string>

#include "tests/support/cli.h"

namespace {

using zortest::Scratch;

std::string const try_help(std::string const &zor) {
  return "Try `" + zor + " --help' or `" + zor + " --usage' for more information.\n";
}

TEST(Startup, NoOperationIsAUsageError) {
  Scratch s;
  // Started by a short name, so that the pointer to --help fits one line.
  s.symlink(zortest::zor_path(), "zor");
  std::string const zor = "./zor";
  auto r = s.run(zor, {});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, zor + ": You must specify one of the `-Acdtrux' or `--test-label'  options\n" +
                       try_help(zor));
}

}  // namespace
