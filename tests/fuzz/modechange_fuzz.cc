// Mode texts come from the command line: compiling any byte string must
// either refuse it or give changes whose results stay within the
// permission bits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zub/modechange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  struct mode_change *changes = mode_compile(text.c_str());
  if (!changes)
    return 0;
  for (mode_t old : {0000, 0644, 0755, 07777, 02755}) {
    for (bool dir : {false, true}) {
      mode_t changed = 0;
      mode_t mode = mode_adjust(old, dir, 022, changes, &changed);
      if ((mode & ~07777) || (changed & ~07777))
        abort();
      // Bits outside those the changes touched keep their old values.
      if ((mode & ~changed) != (old & ~changed & 07777))
        abort();
    }
  }
  free(changes);
  return 0;
}
