// The option parser's --version hook.
#include "zub/argp-version-etc.h"

#include "zub/version-etc.h"

// Keeps a program's name and authors for the version hook, which the option parser calls with only
// a stream and its own state; argp_version_setup must run before parsing, as both pointers start
// out null.
const char *program_canonical_name = nullptr;
const char *const *program_authors = nullptr;

const char *const zor_authors[] = {"the zor developers",
                                   "the zor contributors", nullptr};
const char *const wev_authors[] = {"the zor developers", nullptr};

void version_etc_hook(FILE *stream, struct argp_state *) {
  version_etc_ar(stream, program_canonical_name, ZOR_PACKAGE, ZOR_VERSION,
                 program_authors);
}

void argp_version_setup(const char *name, const char *const *authors) {
  program_canonical_name = name;
  program_authors = authors;
  argp_program_version_hook = version_etc_hook;
}
