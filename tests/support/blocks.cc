#include "tests/support/blocks.h"

#include <sys/stat.h>
#include <fstream>
#include <stdexcept>

namespace zortest {

namespace {

constexpr size_t kBlock = 512;

// Text longer than WIDTH is cut silently, and text of exactly WIDTH bytes leaves no room for a
// NUL. Equal lengths go out and in, so the block keeps its size.
void put_text(std::string &block, size_t offset, const std::string &text, size_t width) {
  block.replace(offset, std::min(text.size(), width), text.substr(0, width));
}

// Octal when the value fits width-1 digits, else base-256.
std::string numeric_field(int64_t value, size_t width) {
  // Width 8 gives 21 bits, so 2097151 is the last octal value and 2097152 goes to base-256. The
  // test for 63 bits keeps the shift below within range.
  int bits = 3 * int(width - 1);
  if (value >= 0 && (bits >= 63 || uint64_t(value) < (uint64_t(1) << bits)))
    return octal_field(uint64_t(value), width);
  return base256_field(value, width);
}

uint64_t type_bits(char typeflag) {
  switch (typeflag) {
    case '5': return S_IFDIR;
    case '2': return S_IFLNK;
    case '3': return S_IFCHR;
    case '4': return S_IFBLK;
    case '6': return S_IFIFO;
    default: return S_IFREG;
  }
}

}  // namespace

std::string octal_field(uint64_t value, size_t width) {
  std::string field(width, '\0');
  // Starts at width-2, so the last byte stays NUL. High digits that do not fit are dropped.
  for (size_t i = width - 1; i-- > 0;) {
    field[i] = char('0' + (value & 7));
    value >>= 3;
  }
  return field;
}

std::string base256_field(int64_t value, size_t width) {
  std::string field(width, '\0');
  uint64_t v = uint64_t(value);
  for (size_t i = width; i-- > 1;) {
    field[i] = char(v & 0xff);
    // Negative values shift in 0xff, so bytes beyond the eighth in a 12-byte field still carry the
    // sign.
    v = value < 0 ? (v >> 8) | (uint64_t(0xff) << 56) : v >> 8;
  }
  field[0] = char(value < 0 ? 0xff : 0x80);
  return field;
}

void set_bytes(std::string &block, size_t offset, const std::string &bytes) {
  // Without this check, replace would lengthen the block when bytes run past its end.
  if (offset + bytes.size() > block.size()) throw std::out_of_range("set_bytes");
  block.replace(offset, bytes.size(), bytes);
}

void fix_checksum(std::string &block, bool signed_sum) {
  // The sum counts the checksum field itself as eight blanks, so they must be in place before the
  // loop. The eighth blank survives the 7-byte write below.
  block.replace(OFF_CHKSUM, 8, 8, ' ');
  long sum = 0;
  for (size_t i = 0; i < kBlock; i++)
    sum += signed_sum ? long(static_cast<signed char>(block[i]))
                      : long(static_cast<unsigned char>(block[i]));
  std::string digits = octal_field(uint64_t(sum) & 0777777, 7);
  block.replace(OFF_CHKSUM, 7, digits);
}

std::string header_block(const Header &h) {
  std::string b(kBlock, '\0');
  put_text(b, OFF_NAME, h.name, 100);
  uint64_t mode = h.mode;
  // A mode above 07777 already has type bits and is kept. For typeflag '5', 0755 becomes 040755.
  if (h.magic == Magic::oldzub && mode <= 07777) mode |= type_bits(h.typeflag);
  set_bytes(b, OFF_MODE, numeric_field(int64_t(mode), 8));
  set_bytes(b, OFF_UID, numeric_field(h.uid, 8));
  set_bytes(b, OFF_GID, numeric_field(h.gid, 8));
  set_bytes(b, OFF_SIZE, numeric_field(h.size, 12));
  set_bytes(b, OFF_MTIME, numeric_field(h.mtime, 12));
  b[OFF_TYPEFLAG] = h.typeflag;
  put_text(b, OFF_LINKNAME, h.linkname, 100);
  switch (h.magic) {
    case Magic::v7:
      break;
    case Magic::ustar:
    case Magic::pax:
    case Magic::star:
      // The literal is split so that the escape does not swallow the zeros, and the length keeps
      // the embedded NUL. The eight bytes fill magic and version together.
      set_bytes(b, OFF_MAGIC, std::string("ustar\0" "00", 8));
      break;
    case Magic::zub:
    case Magic::oldzub:
      set_bytes(b, OFF_MAGIC, std::string("ustar  \0", 8));
      break;
  }
  if (h.magic != Magic::v7) {
    put_text(b, OFF_UNAME, h.uname, 32);
    put_text(b, OFF_GNAME, h.gname, 32);
    set_bytes(b, OFF_DEVMAJOR, numeric_field(int64_t(h.devmajor), 8));
    set_bytes(b, OFF_DEVMINOR, numeric_field(int64_t(h.devminor), 8));
  }
  if (h.magic == Magic::star) {
    put_text(b, OFF_PREFIX, h.prefix, 130);
    // star writes its times as 11 digits and a blank.
    std::string at = octal_field(uint64_t(h.atime), 12), ct = octal_field(uint64_t(h.ctime), 12);
    at[11] = ' ';
    ct[11] = ' ';
    set_bytes(b, OFF_STAR_ATIME, at);
    set_bytes(b, OFF_STAR_CTIME, ct);
  } else if (h.magic == Magic::ustar || h.magic == Magic::pax) {
    put_text(b, OFF_PREFIX, h.prefix, 155);
  }
  // Later entries win where they overlap. Bytes aimed at the checksum field are lost, since the
  // next step rewrites it.
  for (const auto &r : h.raw) set_bytes(b, r.first, r.second);
  fix_checksum(b, h.signed_checksum);
  // Changes the last of the six digits by one, keeping it octal: 7 becomes 6, 3 becomes 4.
  if (h.wrong_checksum) b[OFF_CHKSUM + 5] = b[OFF_CHKSUM + 5] == '7' ? '6' : char(b[OFF_CHKSUM + 5] + 1);
  return b;
}

std::string data_blocks(const std::string &data) {
  std::string out = data;
  out.resize((data.size() + kBlock - 1) / kBlock * kBlock, '\0');
  return out;
}

std::string zero_blocks(size_t n) { return std::string(n * kBlock, '\0'); }

std::string member(Header h, const std::string &data) {
  // Replaces any size the caller set; a false size has to come through raw.
  h.size = int64_t(data.size());
  return header_block(h) + data_blocks(data);
}

std::string dumpdir_member(const std::string &name, const std::string &listing) {
  Header h;
  h.name = name;
  h.typeflag = 'D';
  h.mode = 0755;
  h.mtime = 1000;
  h.magic = Magic::zub;
  return member(h, listing);
}

std::string long_name_member(char type, const std::string &text, Header h) {
  h.name = "././@LongLink";
  h.typeflag = type;
  h.magic = Magic::zub;
  h.mode = 0;
  // The NUL counts towards the size, so a 512-byte text takes two data blocks.
  return member(h, text + std::string(1, '\0'));
}

std::string pax_record(const std::string &keyword, const std::string &value) {
  // LEN counts its own digits.
  size_t rest = 1 + keyword.size() + 1 + value.size() + 1;
  // Begins at the smallest possible length and grows until it agrees with itself. For path=xy,
  // rest is 9: 10 fails because 2+9 is 11, and 11 holds.
  size_t len = rest + 1;
  while (std::to_string(len).size() + rest != len) len++;
  return std::to_string(len) + " " + keyword + "=" + value + "\n";
}

std::string pax_member(char type, const std::string &records, const std::string &name) {
  Header h;
  h.name = name;
  h.typeflag = type;
  return member(h, records);
}

std::string pad_to_record(const std::string &archive, size_t blocking_factor) {
  size_t record = blocking_factor * kBlock;
  std::string out = archive;
  // Factor 20 makes 10240-byte records: 1024 bytes grow to 10240, while an exact multiple or an
  // empty archive is unchanged. The factor must not be zero.
  out.resize((archive.size() + record - 1) / record * record, '\0');
  return out;
}

Header user_header(const std::string &name, char typeflag, uint64_t mode, int64_t mtime) {
  Header h;
  h.name = name;
  h.typeflag = typeflag;
  h.mode = mode;
  h.uname = "u";
  h.gname = "g";
  h.uid = 1000;
  h.gid = 1000;
  h.mtime = mtime;
  return h;
}

void write_bytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace zortest
