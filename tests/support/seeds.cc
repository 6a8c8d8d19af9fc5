#include "tests/support/seeds.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>

namespace zortest {

std::vector<uint64_t> seeds_from_environment(const char *variable,
                                             const std::vector<uint64_t> &fallback) {
  const char *spec = std::getenv(variable);
  if (!spec || !*spec) return fallback;
  std::vector<uint64_t> seeds;
  for (const char *p = spec;;) {
    char *end;
    errno = 0;
    unsigned long long first = std::strtoull(p, &end, 10), last = first;
    bool good = end != p && *p != '-' && *p != '+' && errno == 0;
    if (good && *end == '-') {
      const char *from = end + 1;
      last = std::strtoull(from, &end, 10);
      good = end != from && *from != '-' && *from != '+' && errno == 0 && last >= first;
    }
    if (!good || (*end != ',' && *end != '\0')) {
      ADD_FAILURE() << variable << "=" << spec
                    << ": not a comma-separated list of seeds and FIRST-LAST ranges";
      return {};
    }
    for (unsigned long long seed = first; seed <= last; seed++) {
      seeds.push_back(seed);
      if (seed == last) break;  // a range that ends at the largest seed
    }
    if (*end == '\0') return seeds;
    p = end + 1;
  }
}

}  // namespace zortest
