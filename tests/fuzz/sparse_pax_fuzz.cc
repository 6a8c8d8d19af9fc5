// The pax 1.0 map, which stands in the member's data: the input's first
// line is the member's archived size in decimal, the rest is its data (map
// text, then the regions), followed by a plain member.  The real size is
// 1 GiB.
#include "tests/fuzz/sparse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  size_t nl = in.find('\n');
  uint64_t member_size = 0;
  if (nl != std::string::npos && nl < 20) member_size = strtoull(in.substr(0, nl).c_str(), nullptr, 10);
  std::string rest = nl == std::string::npos ? in : in.substr(nl + 1);
  std::string records = zortest::pax_record("ZUB.sparse.major", "1") +
                        zortest::pax_record("ZUB.sparse.minor", "0") +
                        zortest::pax_record("ZUB.sparse.name", "s") +
                        zortest::pax_record("ZUB.sparse.realsize", "1073741824");
  std::string archive =
      sparse_fuzz::header("x", 'x', records.size(), zortest::Magic::ustar) +
      zortest::data_blocks(records) +
      sparse_fuzz::header("stand-in", '0', member_size, zortest::Magic::ustar) + rest +
      sparse_fuzz::header("next", '0', 0, zortest::Magic::ustar) + zortest::zero_blocks();
  sparse_fuzz::read_archive(archive);
  return 0;
}
