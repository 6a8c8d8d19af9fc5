// The star sparse map: the input's first 12 bytes are the size field of a
// star 'S' header (told by its time fields and byte 475 left NUL), the next
// 130 its bytes from 345 on (prefix byte, isextended, the four map slots,
// realsize, up to the atime field); the rest follows the header as
// extension blocks and data, then a plain member.
#include "tests/fuzz/sparse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sparse_fuzz::read_old_sparse_member(data, size, 130, zortest::Magic::star);
  return 0;
}
