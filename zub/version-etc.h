// The text printed for --version: the program and package with the
// version, the copyright line, the licence paragraph and the authors.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

// The package and version both programs report.
#define ZOR_PACKAGE "ZUB zor"
#define ZOR_VERSION "1.23"

// The copyright line of the version text, without the newline.
extern const char version_etc_copyright[];

// Prints the version text on STREAM: "COMMAND_NAME (PACKAGE) VERSION"
// (or "PACKAGE VERSION" when COMMAND_NAME is null), the copyright line,
// the licence paragraph and the line naming the N_AUTHORS AUTHORS (the
// first nine, then "others").  N_AUTHORS 0 aborts.
void version_etc_arn(FILE *stream, const char *command_name,
                     const char *package, const char *version,
                     const char *const *authors, size_t n_authors);
// version_etc_arn with AUTHORS ended by a null pointer.
void version_etc_ar(FILE *stream, const char *command_name,
                    const char *package, const char *version,
                    const char *const *authors);
// version_etc_arn with the authors taken from AUTHORS up to a null
// pointer, at most ten.
void version_etc_va(FILE *stream, const char *command_name,
                    const char *package, const char *version,
                    va_list authors);
// version_etc_va with the authors as arguments, ended by a null pointer.
void version_etc(FILE *stream, const char *command_name,
                 const char *package, const char *version,
                 /* const char *author1, ..., */ ...)
    __attribute__((sentinel));
