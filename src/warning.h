// Optional warnings: categories switched on and off by --warning, one bit of
// warning_option (declared in src/zor.h) each.
#pragma once

#include "lib/paxerror.h"
#include "src/zor.h"

enum {
  WARN_ALONE_ZERO_BLOCK   = 0x00001,
  WARN_BAD_DUMPDIR        = 0x00002,
  WARN_CACHEDIR           = 0x00004,
  WARN_CONTIGUOUS_CAST    = 0x00008,
  WARN_FILE_CHANGED       = 0x00010,
  WARN_FILE_IGNORED       = 0x00020,
  WARN_FILE_REMOVED       = 0x00040,
  WARN_FILE_SHRANK        = 0x00080,
  WARN_FILE_UNCHANGED     = 0x00100,
  WARN_FILENAME_WITH_NULS = 0x00200,
  WARN_IGNORE_ARCHIVE     = 0x00400,
  WARN_IGNORE_NEWER       = 0x00800,
  WARN_NEW_DIRECTORY      = 0x01000,
  WARN_RENAME_DIRECTORY   = 0x02000,
  WARN_SYMLINK_CAST       = 0x04000,
  WARN_TIMESTAMP          = 0x08000,
  WARN_UNKNOWN_CAST       = 0x10000,
  WARN_UNKNOWN_KEYWORD    = 0x20000,
  WARN_XDEV               = 0x40000,
  // Every category but the two that only -v turns on.
  WARN_ALL                = (int)0xffffcfff,
  // What each -v adds to warning_option.
  WARN_VERBOSE_WARNINGS   = WARN_NEW_DIRECTORY | WARN_RENAME_DIRECTORY
};

// The keywords of --warning, ended by a null pointer, and their bit sets.
extern char const *const warning_args[];
extern int const warning_types[];

// Applies one --warning keyword: "none" clears every bit, "no-KEYWORD"
// clears the keyword's bits, any other keyword (or unambiguous
// abbreviation) adds them.  An invalid or ambiguous keyword is reported
// with the list of valid ones and ends the run with status 2.
void set_warning_option(char const *arg);

// True when every bit of OPT is on in warning_option.
inline bool warning_enabled(int opt) { return (warning_option & opt) == opt; }

// Prints a warning (no error number) when category OPT is on.  Never
// changes the exit status.
void warnopt(int opt, char const *format, ...)
    __attribute__((format(printf, 2, 3)));

// Like warnopt, but the arguments (quoting, say) are not even evaluated
// when the category is off.
#define WARNOPT(opt, ...)                        \
  do {                                           \
    if (warning_enabled(opt)) paxwarn(0, __VA_ARGS__); \
  } while (0)
