// The old sparse map: the input's first 12 bytes are the size field of a
// zub 'S' header, the next 167 its bytes from 345 on (times, offset, the
// four map slots, isextended, realsize); the rest follows the header as
// extension blocks and data, then a plain member.
#include "tests/fuzz/sparse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sparse_fuzz::read_old_sparse_member(data, size, 167, zortest::Magic::zub);
  return 0;
}
