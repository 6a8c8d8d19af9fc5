// Safe member names: leading slashes and everything up to the last ".."
// component are removed from names written to or read from an archive,
// and small sets of strings remember what was removed.
#pragma once

#include <cstddef>

#include "zub/hash.h"

// Inserts a heap copy of the first LEN bytes of STRING (all of it when LEN
// is 0) into the set *TABLE, creating the set when *TABLE is null.  True
// when the copy was new; it is then given back through RETURN_PREFIX when
// that is not null.  Runs out of memory through xalloc_die.
bool hash_string_insert_prefix(Hash_table **table, char const *string, size_t len,
                               char const **return_prefix);
// The same with the whole string and no copy given back.
bool hash_string_insert(Hash_table **table, char const *string);
// True when TABLE exists and holds STRING.
bool hash_string_lookup(Hash_table const *table, char const *string);

// True when any prefix was removed from a member name or a hard-link
// target so far in this run.
bool removed_prefixes_p(void);

// The safe remainder of FILE_NAME: a pointer into it, or to a constant "."
// when nothing remains.  Unless ABSOLUTE_NAMES, each distinct prefix removed
// is announced once per run and per kind (member names, or hard-link targets
// when LINK_TARGET) with "Removing leading `%s' from ...", the prefix quoted
// in the default style (slot 0).  An empty name
// gives "." with "Substituting `.' for empty member name" (or "... hard link
// target").
char *safer_name_suffix(char const *file_name, bool link_target, bool absolute_names);

// Offset in FILE_NAME of what follows its first NUM components (NUM >= 1),
// past the slashes that follow them; (size_t) -1 when it has fewer.
size_t stripped_prefix_len(char const *file_name, size_t num);

// True when some component of NAME is exactly "..".
bool contains_dot_dot(char const *name);
