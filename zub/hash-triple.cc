// Files identified by name, inode and device, as hash-table entries.
#include "zub/hash-triple.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zub/hash-pjw.h"
#include "zub/same.h"

// Hashes, compares and frees F_triple entries through untyped pointers, as a hash table hands them
// over. Both comparators test the numbers before the names, so the costlier name test runs only
// for the same inode and device.
size_t triple_hash(void const *x, size_t table_size) {
  const struct F_triple *p = static_cast<const struct F_triple *>(x);
  uint64_t tmp = hash_pjw(p->name, table_size);
  tmp ^= p->st_ino;
  return tmp % table_size;
}

// Different names of one inode share a bucket here, so the comparator has to tell them apart.
size_t triple_hash_no_name(void const *x, size_t table_size) {
  const struct F_triple *p = static_cast<const struct F_triple *>(x);
  return p->st_ino % table_size;
}

bool triple_compare(void const *x, void const *y) {
  const struct F_triple *a = static_cast<const struct F_triple *>(x);
  const struct F_triple *b = static_cast<const struct F_triple *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && same_name(a->name, b->name);
}

bool triple_compare_ino_str(void const *x, void const *y) {
  const struct F_triple *a = static_cast<const struct F_triple *>(x);
  const struct F_triple *b = static_cast<const struct F_triple *>(y);
  return a->st_ino == b->st_ino && a->st_dev == b->st_dev && strcmp(a->name, b->name) == 0;
}

// The name goes first, because its pointer is read from the triple.
void triple_free(void *x) {
  struct F_triple *a = static_cast<struct F_triple *>(x);
  free(a->name);
  free(a);
}
