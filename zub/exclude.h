// Exclusion lists: sets of literal names and shell patterns, each with its
// own matching options, against which names are tested.
#pragma once

#include <fnmatch.h>

// Bits of the option word that lie above every fnmatch flag.
enum {
  // The pattern must match from the start of the name; without it, it may
  // also match any part of the name that follows a '/'.
  EXCL_ANCHORED = 1 << 30,
  // The entry selects names to keep instead of names to exclude.
  EXCL_INCLUDE = 1 << 29,
  // The text is a shell pattern; without it the text is compared literally.
  EXCL_WILDCARDS = 1 << 28
};

struct exclude;

// A new empty list.  Never null (xalloc_die on exhaustion).
struct exclude *new_exclude(void);
// Frees EX: its segments, literal sets and pattern arrays, but not the
// pattern texts, which belong to the callers.
void free_exclude(struct exclude *ex);

// Adds one entry with its OPTIONS.  A shell pattern (EXCL_WILDCARDS and an
// unescaped wildcard) is kept by pointer: PATTERN must live as long as EX.
// A literal name is copied, with its backslash escapes removed when
// EXCL_WILDCARDS is given and FNM_NOESCAPE is not, so "a\*" stands for "a*".
void add_exclude(struct exclude *ex, char const *pattern, int options);

// Adds every piece of FILE_NAME ("-" is standard input, left open), cut at
// LINE_END, through ADD_FUNC.  When LINE_END is white space, trailing white
// space is removed and blank pieces are skipped.  0, or -1 with errno set
// when the file could not be opened, read or closed (the text read is still
// used).  The text buffer is kept for the life of the program.
int add_exclude_file(void (*add_func)(struct exclude *, char const *, int),
                     struct exclude *ex, char const *file_name, int options,
                     char line_end);

// True when EX excludes the name F.
bool excluded_file_name(struct exclude const *ex, char const *f);

// True when PATTERN, with OPTIONS, matches F (the whole name or, unless
// EXCL_ANCHORED, any part of it that follows a '/').
bool exclude_fnmatch(char const *pattern, char const *f, int options);

// True when STR holds an unescaped '?', '*', '[' or ']' (a backslash is
// ordinary under FNM_NOESCAPE in OPTIONS).
bool fnmatch_pattern_has_wildcards(char const *str, int options);
