// Member names come from archives: whatever they hold, the safe remainder
// must be relative, free of ".." components and a tail of the name.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/paxnames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = freopen("/dev/null", "w", stderr) != nullptr;
  (void)quiet;
  std::string name(reinterpret_cast<const char *>(data), size);
  name = name.c_str();  // a header field ends at its first NUL
  for (bool link_target : {false, true}) {
    const char *rest = safer_name_suffix(name.c_str(), link_target, false);
    size_t len = strlen(rest);
    bool is_tail = len <= name.size() && name.compare(name.size() - len, len, rest) == 0;
    if (len == 0 || rest[0] == '/' || contains_dot_dot(rest) ||
        !(is_tail || strcmp(rest, ".") == 0))
      abort();
  }
  for (size_t num = 1; num <= 3; num++) {
    size_t offset = stripped_prefix_len(name.c_str(), num);
    if (offset != (size_t)-1 && (offset > name.size() || name[offset] == '/')) abort();
  }
  return 0;
}
