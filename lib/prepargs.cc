// Options from an environment variable, split into words in front of the command line.
#include "lib/prepargs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "zub/xmalloc.h"

int prepend_args(const char *options, char *buf, char **argv) {
  const char *o = options;
  char *b = buf;
  int n = 0;

  for (;;) {
    while (isspace((unsigned char)*o)) o++;
    if (!*o) return n;
    if (argv) argv[n] = b;
    n++;
    do {
      // A backslash keeps the next character, blanks included; one at the
      // very end of the text is an ordinary character.
      if ((*b = *o++) == '\\' && *o) *b = *o++;
      b++;
    } while (*o && !isspace((unsigned char)*o));
    *b++ = '\0';
  }
}

void prepend_default_options(const char *options, int *pargc, char ***pargv) {
  if (!options) return;
  char *buf = (char *)xmalloc(strlen(options) + 1);
  int prepended = prepend_args(options, buf, nullptr);
  if (prepended == 0) {
    free(buf);
    return;
  }
  int argc = *pargc;
  char *const *argv = *pargv;
  char **pp = (char **)xmalloc((prepended + argc + 1) * sizeof *pp);
  *pargv = pp;
  *pargc = prepended + argc;
  *pp++ = *argv++;
  pp += prepend_args(options, buf, pp);
  while ((*pp++ = *argv++)) continue;
}
