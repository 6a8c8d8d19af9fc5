// Remembering the working directory and returning to it.
#include "zub/save-cwd.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>

#include "zub/chdir-long.h"
#include "zub/fd-safer.h"
#include "zub/xgetcwd.h"

int save_cwd(struct saved_cwd *cwd) {
  cwd->name = nullptr;
  // Close-on-exec: the commands the archiver starts must not inherit it.
  cwd->desc = fd_safer(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (cwd->desc >= 0) {
    // A descriptor moved by fd_safer is a plain duplicate.
    fcntl(cwd->desc, F_SETFD, FD_CLOEXEC);
    return 0;
  }
  cwd->name = xgetcwd();
  return cwd->name ? 0 : -1;
}

int restore_cwd(const struct saved_cwd *cwd) {
  if (cwd->desc >= 0)
    return fchdir(cwd->desc);
  return chdir_long(cwd->name);
}

void free_cwd(struct saved_cwd *cwd) {
  if (cwd->desc >= 0)
    close(cwd->desc);
  cwd->desc = -1;
  free(cwd->name);
  cwd->name = nullptr;
}
