// Sets of files identified by (name, inode, device), in hash tables of
// F_triple entries made with triple_hash, triple_compare_ino_str and
// triple_free.
#pragma once

#include <sys/stat.h>

#include "zub/hash.h"

// Records (file, st's inode, st's device) in set; nothing when set is null.
// Memory exhaustion ends the program.
void record_file(Hash_table *set, char const *file, struct stat const *st);

// True when set is not null and holds (file, st's inode, st's device).
bool seen_file(Hash_table const *set, char const *file, struct stat const *st);
