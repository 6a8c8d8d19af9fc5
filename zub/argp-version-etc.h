// The option parser's --version hook: installed with the program's
// canonical name and authors, it prints the version text of
// zub/version-etc.h for the package "ZUB zor" 1.23.
#pragma once

#include <argp.h>
#include <cstdio>

// The arguments of argp_version_setup, kept for the hook.
extern const char *program_canonical_name;
extern const char *const *program_authors;

// The authors each program names in its version text, null-terminated.
extern const char *const zor_authors[];
extern const char *const wev_authors[];

// Stores NAME and the null-terminated AUTHORS (not copied) and installs
// version_etc_hook as argp_program_version_hook.
void argp_version_setup(const char *name, const char *const *authors);

// Prints the version text of program_canonical_name on STREAM.
void version_etc_hook(FILE *stream, struct argp_state *state);
