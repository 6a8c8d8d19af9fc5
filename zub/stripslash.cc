// Removing trailing slashes from a file name.
#include "zub/stripslash.h"

#include "zub/dirname.h"

bool strip_trailing_slashes(char *name) {
  char *base = last_component(name);
  // A name of only slashes keeps one, which base_len leaves in place.
  if (!*base)
    base = name;
  char *base_lim = base + base_len(base);
  bool had_slash = *base_lim != '\0';
  *base_lim = '\0';
  return had_slash;
}
