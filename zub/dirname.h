// Splitting slash-separated file names: last component and directory part.
// Names are byte strings with '/' as the only separator.
#pragma once

#include <cstddef>

#include "zub/stripslash.h"

// Pointer into name to its last component, trailing slashes included
// ("a/b/" gives "b/"); the empty string at the end for "" or only slashes.
char *last_component(char const *name);

// Length of name without trailing slashes, at least 1 for a non-empty name.
size_t base_len(char const *name);

// Length of the directory part of name: "/a" gives 1, "a/b//c" gives 3, a
// single component 0.
size_t dir_len(char const *name);

// A heap copy of the directory part of name, or "." when it is empty; null
// when memory runs out.
char *mdir_name(char const *name);

// As mdir_name, but memory exhaustion ends the program.
char *dir_name(char const *name);
