// Files identified by (name, inode, device), as hash-table entries.
#pragma once

#include <sys/types.h>
#include <cstddef>

struct F_triple {
  char *name;   // owned
  ino_t st_ino;
  dev_t st_dev;
};

// (hash_pjw (name) XOR inode) mod table_size.
size_t triple_hash(void const *x, size_t table_size);
// inode mod table_size.
size_t triple_hash_no_name(void const *x, size_t table_size);
// Same inode, device and file name by same_name.
bool triple_compare(void const *x, void const *y);
// Same inode, device and name by strcmp.
bool triple_compare_ino_str(void const *x, void const *y);
// Frees the name and the triple.
void triple_free(void *x);
