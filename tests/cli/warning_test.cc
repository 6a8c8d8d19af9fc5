// --warning switches optional warnings on and off, in command-line order,
// and never changes the exit status.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

TEST(Warning, LoneZeroBlockIsOptional) {
  zortest::ShortZor z;
  // One member, then a single zero block and the end of the file.
  zortest::write_bytes(z.s / "lone.zor",
                       zortest::member({.name = "a.txt"}, "abc") + zortest::zero_blocks(1));
  std::string const warning = "./zor: A lone zero block at 3\n";
  struct {
    std::vector<std::string> options;
    std::string err;
  } const cases[] = {
      {{}, warning},
      {{"--warning=none"}, ""},
      {{"--warning=no-alone-zero-block"}, ""},
      {{"--warning=no-all", "--warning=alone"}, warning},
      {{"--warning=alone", "--warning=none"}, ""},
  };
  for (auto const &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-tf", "lone.zor"});
    auto r = z.run(args);
    std::string label = c.options.empty() ? "(defaults)" : c.options.back();
    EXPECT_EQ(r.status, 0) << label;
    EXPECT_EQ(r.out, "a.txt\n") << label;
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST(Warning, BadKeywordIsRefusedWithTheList) {
  zortest::ShortZor z;
  // "al" abbreviates both "all" and "alone-zero-block".
  auto r = z.run({"--warning=al", "-tf", "x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("./zor: ambiguous argument `al' for `--warning'\nValid arguments are:\n"
                        "  - `all'\n  - `alone-zero-block'\n",
                        0),
            0u)
      << r.err;
}

}  // namespace
