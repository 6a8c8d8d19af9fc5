// A string hash for hash tables.
#include "zub/hash-pjw.h"

#include <cstdint>

#include "zub/hash.h"

size_t hash_pjw(const void *x, size_t tablesize) {
  uint32_t h = 0;
  for (const signed char *s = static_cast<const signed char *>(x); *s; s++)
    h = uint32_t(*s) + rotl32(h, 9);
  return h % tablesize;
}
