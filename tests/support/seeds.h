// The seeds a randomized test runs: a fixed set in CI, any others asked
// for by an environment variable when a search for failing seeds goes on.
#pragma once

#include <cstdint>
#include <vector>

namespace zortest {

// The seeds that the environment variable VARIABLE names, a comma-separated
// list of seeds and FIRST-LAST ranges ("1-8", "1,5,9-20"); FALLBACK when it
// is unset or empty.  A list that is not of that form fails the current
// test and gives no seeds.
std::vector<uint64_t> seeds_from_environment(const char *variable,
                                             const std::vector<uint64_t> &fallback);

}  // namespace zortest
