// The working directory's name.
#include "zub/xgetcwd.h"

#include <unistd.h>
#include <cerrno>

#include "zub/xmalloc.h"

// Lets getcwd allocate a buffer as large as the name needs.
char *xgetcwd(void) {
  char *cwd = getcwd(nullptr, 0);
  if (!cwd && errno == ENOMEM)
    xalloc_die();
  return cwd;
}
