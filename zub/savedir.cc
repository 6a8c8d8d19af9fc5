// Reading whole directories into memory.
#include "zub/savedir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zub/opendir-safer.h"
#include "zub/xmalloc.h"

// Collects a directory stream into one block that doubles as names arrive, while the two wrappers
// below only open the stream and hand it over. A failed open reaches this function as a null
// stream, so the opener's errno passes through to the caller.
char *savedirstream(DIR *dirp) {
  if (!dirp)
    return nullptr;

  size_t allocated = 512;
  size_t used = 0;
  char *name_space = static_cast<char *>(xmalloc(allocated));
  int saved_errno;
  for (;;) {
    // errno tells the end of the directory (unchanged) from an error.
    errno = 0;
    struct dirent const *dp = readdir(dirp);
    if (!dp) {
      saved_errno = errno;
      break;
    }
    char const *entry = dp->d_name;
    if (entry[0] == '\0' || strcmp(entry, ".") == 0 || strcmp(entry, "..") == 0)
      continue;
    size_t entry_size = strlen(entry) + 1;
    if (used + entry_size < used)
      xalloc_die();
    // Equality also grows the block, keeping a byte for the final NUL: 500 used plus an entry of
    // 12 turns 512 into 1024.
    if (allocated <= used + entry_size) {
      do {
        if (2 * allocated < allocated)
          xalloc_die();
        allocated *= 2;
      } while (allocated <= used + entry_size);
      name_space = static_cast<char *>(xrealloc(name_space, allocated));
    }
    memcpy(name_space + used, entry, entry_size);
    used += entry_size;
  }
  name_space[used] = '\0';

  if (closedir(dirp) != 0)
    saved_errno = errno;
  if (saved_errno != 0) {
    free(name_space);
    // Set again after free, which may change errno.
    errno = saved_errno;
    return nullptr;
  }
  return name_space;
}

char *savedir(char const *dir) {
  return savedirstream(opendir_safer(dir));
}

char *fdsavedir(int fd) {
  return savedirstream(fdopendir(fd));
}
