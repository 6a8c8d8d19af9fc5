// The star sparse map: the input's first 12 bytes are the size field of a
// star 'S' header, the next 130 its bytes from 345 on (prefix byte,
// isextended, the four map slots, realsize, up to the atime field); the
// rest follows the header as extension blocks and data, then a plain
// member.
#include "tests/fuzz/sparse_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string in(reinterpret_cast<const char *>(data), size);
  std::string size_field = in.substr(0, 12);
  std::string tail = in.size() > 12 ? in.substr(12, 130) : "";
  std::string rest = in.size() > 142 ? in.substr(142) : "";
  // Star is told by its time fields and byte 475 left NUL.
  std::string times = sparse_fuzz::octal(1700000000, 12) + sparse_fuzz::octal(1700000000, 12);
  times[11] = ' ';
  times[23] = ' ';
  std::string h = sparse_fuzz::header("s", 'S', 0, std::string("ustar\0" "00", 8), tail, 345);
  h.replace(124, size_field.size(), size_field);
  h[475] = '\0';
  h.replace(476, 24, times);
  // The checksum again, over the fields as given.
  sparse_fuzz::set_checksum(h);
  sparse_fuzz::read_archive(h + rest + sparse_fuzz::header("next", '0', 0, "ustar") +
                            std::string(1024, '\0'));
  return 0;
}
