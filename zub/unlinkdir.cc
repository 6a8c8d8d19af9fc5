// Whether this process may unlink directories.
#include "zub/unlinkdir.h"

#include "zub/priv-set.h"

bool cannot_unlink_dir(void) {
  static bool initialized;
  static bool cannot;
  if (!initialized) {
    // A failed query (-1) counts as permission.
    cannot = priv_set_ismember("sys_linkdir") == 0;
    initialized = true;
  }
  return cannot;
}
