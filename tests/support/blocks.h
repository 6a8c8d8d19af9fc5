// Builds archive fixtures from raw 512-byte blocks, so a test shows the
// bytes that matter.  Archives are plain byte strings: concatenate members,
// then end them with zero_blocks().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zortest {

// Which magic and version a header carries.
enum class Magic {
  v7,      // none (zero bytes)
  ustar,   // "ustar" NUL "00"
  pax,     // as ustar: an 'x' member in front (pax_member) makes it pax
  zub,     // "ustar  " NUL
  oldzub,  // as zub; the file-type bits are added to the mode when it has none
  star     // "ustar" NUL "00", prefix cut to 130 bytes, atime and ctime fields
};

// The fields of one header block.  Numeric fields are written as octal
// text of their width (width-1 digits and a NUL); a value that does not fit
// is written in base-256.  Use raw to overwrite any bytes afterwards.
struct Header {
  std::string name{};
  uint64_t mode = 0644;
  int64_t uid = 0;
  int64_t gid = 0;
  int64_t size = 0;
  int64_t mtime = 0;
  char typeflag = '0';
  std::string linkname{};
  Magic magic = Magic::ustar;
  std::string uname{};
  std::string gname{};
  uint64_t devmajor = 0;
  uint64_t devminor = 0;
  std::string prefix{};
  int64_t atime = 0;   // star only
  int64_t ctime = 0;   // star only
  // Bytes stored at an offset after the fields, before the checksum.
  std::vector<std::pair<size_t, std::string>> raw{};
  // The checksum: the unsigned byte sum, or the signed one, or a wrong one.
  bool signed_checksum = false;
  bool wrong_checksum = false;
};

// Field offsets of the header block, for raw.
enum : size_t {
  OFF_NAME = 0, OFF_MODE = 100, OFF_UID = 108, OFF_GID = 116, OFF_SIZE = 124,
  OFF_MTIME = 136, OFF_CHKSUM = 148, OFF_TYPEFLAG = 156, OFF_LINKNAME = 157,
  OFF_MAGIC = 257, OFF_VERSION = 263, OFF_UNAME = 265, OFF_GNAME = 297,
  OFF_DEVMAJOR = 329, OFF_DEVMINOR = 337, OFF_PREFIX = 345,
  OFF_STAR_ATIME = 476, OFF_STAR_CTIME = 488,
  OFF_OLD_ATIME = 345, OFF_OLD_CTIME = 357, OFF_OLD_OFFSET = 369,
  OFF_OLD_ISEXTENDED = 482, OFF_OLD_REALSIZE = 483
};

// The header of NAME (TYPEFLAG, MODE, modification time MTIME) owned by
// user "u" and group "g", ids 1000, as the listing tests show them.
Header user_header(const std::string &name, char typeflag, uint64_t mode, int64_t mtime);

// One 512-byte header block made of H.
std::string header_block(const Header &h);

// DATA padded with zero bytes to whole blocks ("" gives "").
std::string data_blocks(const std::string &data);

// N blocks of zero bytes.
std::string zero_blocks(size_t n = 2);

// A header (its size set to DATA's length) followed by DATA's blocks.
std::string member(Header h, const std::string &data = "");
// A 'D' member of a zub archive (mode 0755, time 1000) with LISTING as its data.
std::string dumpdir_member(const std::string &name, const std::string &listing);

// An 'L' (long name) or 'K' (long link) pseudo-member holding TEXT and its
// NUL: the fields of H (none by default) under the name "././@LongLink",
// the zub magic and mode 0.
std::string long_name_member(char type, const std::string &text, Header h = {});

// A pax record "LEN keyword=value\n".
std::string pax_record(const std::string &keyword, const std::string &value);
// An 'x' or 'g' member whose data is RECORDS.
std::string pax_member(char type, const std::string &records,
                       const std::string &name = "PaxHeaders/x");

// Octal text of WIDTH bytes: WIDTH-1 digits with leading zeros and a NUL.
std::string octal_field(uint64_t value, size_t width);
// Base-256 field of WIDTH bytes: 0x80 (or 0xFF when negative), then the
// value big-endian in two's complement.
std::string base256_field(int64_t value, size_t width);

// Overwrites bytes of BLOCK at OFFSET.
void set_bytes(std::string &block, size_t offset, const std::string &bytes);
// Recomputes the checksum field of the header BLOCK (six digits, NUL, blank).
void fix_checksum(std::string &block, bool signed_sum = false);

// ARCHIVE padded with zero blocks to a whole number of records.
std::string pad_to_record(const std::string &archive, size_t blocking_factor = 20);

// Writes BYTES to the file PATH (created or truncated).
void write_bytes(const std::string &path, const std::string &bytes);

}  // namespace zortest
