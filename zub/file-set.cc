// Sets of files identified by name, inode and device.
#include "zub/file-set.h"

#include <cstdlib>

#include "zub/hash-triple.h"
#include "zub/xmalloc.h"

void record_file(Hash_table *set, char const *file, struct stat const *st) {
  if (!set)
    return;
  struct F_triple *ent = static_cast<struct F_triple *>(xmalloc(sizeof *ent));
  // The entry owns this copy, so the caller may reuse file afterwards.
  ent->name = xstrdup(file);
  ent->st_ino = st->st_ino;
  ent->st_dev = st->st_dev;
  // Null means memory ran out; a pointer other than ent is the equal entry already in the set,
  // which stays.
  struct F_triple *stored = static_cast<struct F_triple *>(hash_insert(set, ent));
  if (!stored)
    xalloc_die();
  if (stored != ent)
    triple_free(ent);  // already recorded
}

bool seen_file(Hash_table const *set, char const *file, struct stat const *st) {
  if (!set)
    return false;
  struct F_triple probe;
  // The probe only borrows the name during the lookup, so nothing is copied or freed.
  probe.name = const_cast<char *>(file);
  probe.st_ino = st->st_ino;
  probe.st_dev = st->st_dev;
  return hash_lookup(set, &probe) != nullptr;
}
