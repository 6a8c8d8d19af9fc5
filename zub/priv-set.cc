// Giving up and taking back the privilege of linking and unlinking directories.
#include "zub/priv-set.h"

#include <cerrno>

// This platform has no process privilege sets: the sets can never be set
// up, so every query and change fails and callers carry on as for a
// process that never held the privilege.

int priv_set_initialize(void) {
  errno = ENOTSUP;
  return -1;
}

int priv_set_ismember(const char *) {
  return priv_set_initialize();
}

int priv_set_remove(const char *) {
  return priv_set_initialize();
}

int priv_set_restore(const char *) {
  return priv_set_initialize();
}

int priv_set_remove_linkdir(void) {
  return priv_set_remove("sys_linkdir");
}

int priv_set_restore_linkdir(void) {
  return priv_set_restore("sys_linkdir");
}
