// The name the program was started under.
#include "zub/progname.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *program_name = nullptr;

void set_program_name(const char *argv0) {
  if (argv0 == nullptr) {
    fputs("A NULL argv[0] was passed through an exec system call.\n", stderr);
    abort();
  }
  const char *slash = strrchr(argv0, '/');
  const char *base = slash ? slash + 1 : argv0;
  // A program run from a libtool build directory is known by its base name,
  // without libtool's "lt-" prefix; any other path is kept whole.
  if (base - argv0 >= 7 && strncmp(base - 7, "/.libs/", 7) == 0) {
    argv0 = base;
    if (strncmp(base, "lt-", 3) == 0) argv0 = base + 3;
  }
  program_name = argv0;
  // The C library's own messages (error, argp) use these.
  program_invocation_name = const_cast<char *>(argv0);
  const char *last = strrchr(argv0, '/');
  program_invocation_short_name = const_cast<char *>(last ? last + 1 : argv0);
}
