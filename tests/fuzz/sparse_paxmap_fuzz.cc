// The pax 0.0 and 0.1 maps, which stand in extended-header records: the
// input is the records of a member's 'x' header; the member holds 4096
// bytes of data and a plain member follows.
#include "tests/fuzz/sparse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string records(reinterpret_cast<const char *>(data), size);
  std::string archive =
      sparse_fuzz::header("x", 'x', records.size(), zortest::Magic::ustar) +
      zortest::data_blocks(records) + sparse_fuzz::header("s", '0', 4096, zortest::Magic::ustar) +
      std::string(4096, 'd') + sparse_fuzz::header("next", '0', 0, zortest::Magic::ustar) +
      zortest::zero_blocks();
  sparse_fuzz::read_archive(archive);
  return 0;
}
