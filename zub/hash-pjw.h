// A string hash for hash tables.
#pragma once

#include <cstddef>

// The bytes of x (as signed chars) folded into a 32-bit word rotated left
// by 9 bits at each step, modulo tablesize.
size_t hash_pjw(const void *x, size_t tablesize);
