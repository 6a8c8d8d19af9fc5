// Splitting file names into last component and directory part.
#include "zub/dirname.h"

#include <cstdlib>
#include <cstring>

#include "zub/xmalloc.h"

// Splits names by scanning for slashes, without asking the file system; dir_len measures up to
// where last_component points, and mdir_name copies that many bytes.
char *last_component(char const *name) {
  char const *base = name;
  while (*base == '/')
    base++;
  bool last_was_slash = false;
  for (char const *p = base; *p; p++) {
    if (*p == '/') {
      last_was_slash = true;
    } else if (last_was_slash) {
      // Only a non-slash after a slash starts a component, so trailing slashes leave base alone.
      base = p;
      last_was_slash = false;
    }
  }
  return const_cast<char *>(base);
}

size_t base_len(char const *name) {
  size_t len = strlen(name);
  while (len > 1 && name[len - 1] == '/')
    len--;
  return len;
}

size_t dir_len(char const *name) {
  // Protects the root slash from the trimming below: "//a" goes from 2 to 1, not 0, which
  // mdir_name would turn into ".".
  size_t prefix_length = name[0] == '/' ? 1 : 0;
  size_t length = last_component(name) - name;
  while (length > prefix_length && name[length - 1] == '/')
    length--;
  return length;
}

char *mdir_name(char const *name) {
  size_t length = dir_len(name);
  bool append_dot = length == 0;
  char *dir = static_cast<char *>(malloc(length + append_dot + 1));
  if (!dir)
    return nullptr;
  memcpy(dir, name, length);
  if (append_dot)
    dir[length++] = '.';
  dir[length] = '\0';
  return dir;
}

char *dir_name(char const *name) {
  char *result = mdir_name(name);
  if (!result)
    xalloc_die();
  return result;
}
