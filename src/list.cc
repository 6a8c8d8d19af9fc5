// Header codec, header reading, the shared member loop and the verbose listing.
#include "src/list.h"

#include <sys/sysmacros.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "lib/paxnames.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/misc.h"
#include "src/names.h"
#include "src/sparse.h"
#include "src/transform.h"
#include "src/warning.h"
#include "src/xheader.h"
#include "zub/closeout.h"
#include "zub/gettime.h"
#include "zub/imaxtostr.h"
#include "zub/offtostr.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

// The header layout is the archive format: every offset is fixed.
static_assert(sizeof(union block) == BLOCKSIZE);
static_assert(sizeof(struct posix_header) == 500);
static_assert(offsetof(struct posix_header, mode) == 100);
static_assert(offsetof(struct posix_header, uid) == 108);
static_assert(offsetof(struct posix_header, gid) == 116);
static_assert(offsetof(struct posix_header, size) == 124);
static_assert(offsetof(struct posix_header, mtime) == 136);
static_assert(offsetof(struct posix_header, chksum) == 148);
static_assert(offsetof(struct posix_header, typeflag) == 156);
static_assert(offsetof(struct posix_header, linkname) == 157);
static_assert(offsetof(struct posix_header, magic) == 257);
static_assert(offsetof(struct posix_header, version) == 263);
static_assert(offsetof(struct posix_header, uname) == 265);
static_assert(offsetof(struct posix_header, gname) == 297);
static_assert(offsetof(struct posix_header, devmajor) == 329);
static_assert(offsetof(struct posix_header, devminor) == 337);
static_assert(offsetof(struct posix_header, prefix) == 345);
// This view shares bytes 345 to 499 with the prefix of the posix header and with the fields of
// oldzub_header, so those bytes mean nothing until the magic has been tested, as decode_header
// does before it picks a view.
static_assert(sizeof(struct star_header) == 500);
static_assert(offsetof(struct star_header, prefix) == 345);
static_assert(offsetof(struct star_header, atime) == 476);
static_assert(offsetof(struct star_header, ctime) == 488);
static_assert(sizeof(struct sparse) == 24);
static_assert(sizeof(struct oldzub_header) == 495);
static_assert(offsetof(struct oldzub_header, atime) == 345);
static_assert(offsetof(struct oldzub_header, ctime) == 357);
static_assert(offsetof(struct oldzub_header, offset) == 369);
static_assert(offsetof(struct oldzub_header, longnames) == 381);
static_assert(offsetof(struct oldzub_header, unused_pad2) == 385);
static_assert(offsetof(struct oldzub_header, sp) == 386);
static_assert(offsetof(struct oldzub_header, isextended) == 482);
static_assert(offsetof(struct oldzub_header, realsize) == 483);
// The 504 bytes before the flag are 21 map entries of 24 bytes each. The flag says whether one
// more such block follows.
static_assert(sizeof(struct sparse_header) == 505);
static_assert(offsetof(struct sparse_header, isextended) == 504);
static_assert(sizeof(struct star_ext_header) == 505);
static_assert(offsetof(struct star_ext_header, isextended) == 504);
static_assert(sizeof(struct star_in_header) == 512);
static_assert(offsetof(struct star_in_header, prefix) == 345);
static_assert(offsetof(struct star_in_header, fill2) == 346);
static_assert(offsetof(struct star_in_header, fill3) == 347);
static_assert(offsetof(struct star_in_header, isextended) == 355);
static_assert(offsetof(struct star_in_header, sp) == 356);
static_assert(offsetof(struct star_in_header, realsize) == 452);
static_assert(offsetof(struct star_in_header, offset) == 464);
static_assert(offsetof(struct star_in_header, atime) == 476);
static_assert(offsetof(struct star_in_header, ctime) == 488);
static_assert(offsetof(struct star_in_header, mfill) == 500);
static_assert(offsetof(struct star_in_header, xmagic) == 508);

// Describes the member that read_and has reached. It is emptied before each header is read, so
// nothing that must outlive a member may be kept in it.
struct zor_stat_info current_stat_info;

// Only zeroes, without freeing, so it is meant for fresh storage. On a filled description it would
// leak the strings, for which zor_stat_destroy is the right call.
void zor_stat_init(struct zor_stat_info *st) {
  memset(st, 0, sizeof *st);
}

// Every pointer here is owned by the description. The final memset leaves it as zor_stat_init
// would, so it can be filled again or destroyed twice.
void zor_stat_destroy(struct zor_stat_info *st) {
  free(st->orig_file_name);
  free(st->file_name);
  free(st->link_name);
  free(st->uname);
  free(st->gname);
  free(st->sparse_map);
  free(st->dumpdir);
  xheader_destroy(&st->xhdr);
  memset(st, 0, sizeof *st);
}

// Set through read_header and null at the end of the archive. It points to a block that
// find_next_block returned and is never freed here.
union block *current_header;
// Set when decode_header is given its address. zor_timespec_cmp and owner_text depend on it, so
// they must run after the member has been decoded.
enum archive_format current_format;
// The pseudo-members that named the current member, each a heap copy with its header block in
// front, or null when the name came from the header. read_header frees and replaces both at each
// member.
union block *recent_long_name;
union block *recent_long_link;
// Blocks that the pseudo-member took in the archive, its header included, or 0.
// simple_print_header subtracts both counts to find where a member begins.
size_t recent_long_name_blocks;
size_t recent_long_link_blocks;
// A copy of the last global header block without its records, allocated once and then overwritten.
// print_volume_label takes its time from here.
union block *recent_global_header;

namespace {

bool is_octal_digit(char c) { return '0' <= c && c <= '7'; }

// White space as the C locale knows it: older writers pad numbers with it.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}


}  // namespace

// A header field that is filled to its last byte has no NUL, hence strnlen and the added
// terminator: a 100-byte name field holding 100 characters gives a 101-byte string. The caller
// owns the result.
char *field_copy(char const *p, size_t n) {
  size_t len = strnlen(p, n);
  char *s = static_cast<char *>(xmalloc(len + 1));
  memcpy(s, p, len);
  s[len] = '\0';
  return s;
}

// Takes ownership of VALUE, which may be null. VALUE must not be, or point into, the old string,
// because that is freed first.
void replace_string(char **target, char *value) {
  free(*target);
  *target = value;
}

// Checksums.

enum read_header zor_checksum(union block *header, bool silent) {
  // Two sums are kept because some old writers added the bytes as signed chars. The sums agree
  // unless a byte is above 127. Neither can overflow, since 512 * 255 is only 130560.
  int unsigned_sum = 0;
  int signed_sum = 0;
  for (size_t i = 0; i < BLOCKSIZE; i++) {
    unsigned_sum += static_cast<unsigned char>(header->buffer[i]);
    signed_sum += static_cast<signed char>(header->buffer[i]);
  }
  // The unsigned sum is zero only when every byte is zero. The signed sum could not tell: bytes
  // 0x01 and 0xff cancel to 0 there but add up to 256 here.
  if (unsigned_sum == 0) return HEADER_ZERO_BLOCK;

  // The checksum was computed with the field itself counted as blanks.
  for (size_t i = 0; i < sizeof header->header.chksum; i++) {
    unsigned_sum -= static_cast<unsigned char>(header->header.chksum[i]);
    signed_sum -= static_cast<signed char>(header->header.chksum[i]);
  }
  unsigned_sum += ' ' * sizeof header->header.chksum;
  signed_sum += ' ' * sizeof header->header.chksum;

  bool ok;
  // A null type keeps from_header from printing about a bad field, and octal_only refuses the
  // base-64 and base-256 forms.
  uintmax_t recorded = from_header(header->header.chksum, sizeof header->header.chksum,
                                   nullptr, 0, INT32_MAX, true, silent, &ok);
  if (!ok) return HEADER_FAILURE;
  // The recorded value is at most INT32_MAX, so the signed comparison loses nothing. A negative
  // signed sum can never match.
  if (recorded == uintmax_t(unsigned_sum) || intmax_t(recorded) == signed_sum)
    return HEADER_SUCCESS;
  return HEADER_FAILURE;
}

// Must come after every other field is filled in, since the sum covers the whole block. It also
// marks the block as used, so the caller moves on to a new one.
union block *simple_finish_header(union block *header) {
  memset(header->header.chksum, ' ', sizeof header->header.chksum);
  unsigned sum = 0;
  for (size_t i = 0; i < BLOCKSIZE; i++) sum += static_cast<unsigned char>(header->buffer[i]);
  // Six digits and a NUL; the eighth byte keeps its blank.  The largest sum,
  // 512 * 255, needs six octal digits.
  for (int i = 5; i >= 0; i--) {
    // Digits are stored from the last to the first, with leading zeros. A sum of 4991 is 11577 in
    // octal and is stored as "011577".
    header->header.chksum[i] = char('0' + (sum & 7));
    sum >>= 3;
  }
  header->header.chksum[6] = '\0';
  set_next_block_after(header);
  return header;
}

// Numeric header fields.

static signed char base64_map[UCHAR_MAX + 1];

// Must run before from_header meets a base-64 field. Until then the map is all zeros and every
// character would count as the digit 0. read_and and test_archive_label call it first.
void base64_init(void) {
  static char const base_64_digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Digits map to 0..63, so 64 marks a character that is not one.
  memset(base64_map, 64, sizeof base64_map);
  for (int i = 0; i < 64; i++) base64_map[static_cast<unsigned char>(base_64_digits[i])] = i;
}

// After padding is skipped, the first character picks the notation: octal, signed base-64 or
// base-256. What follows the number must be a NUL, a blank or the end of the field, and the value
// is range-checked last. MINVAL is the magnitude of the lowest value allowed, so 0 forbids
// negative numbers. Failure returns UINTMAX_MAX with *OK false.
uintmax_t from_header(char const *where0, size_t digs, char const *type, uintmax_t minval,
                      uintmax_t maxval, bool octal_only, bool silent, bool *ok) {
  uintmax_t value = 0;
  bool negative = false;
  char const *where = where0;
  char const *lim = where + digs;
  // The messages name the type, so without one nothing can be said.
  bool speak = !silent && type;
  if (ok) *ok = false;

  // Older writers put a NUL in front, or pad with blanks.
  if (where != lim && *where == '\0') where++;
  for (;;) {
    // A field of blanks alone is an error, but one of NULs alone is not: the first NUL is skipped,
    // the second stops this loop, no notation matches it, and the result is 0 with *OK true.
    if (where == lim) {
      if (speak) paxerror(0, "Blanks in header where numeric %s value expected", type);
      return UINTMAX_MAX;
    }
    if (!is_blank(*where)) break;
    where++;
  }

  if (is_octal_digit(*where)) {
    char const *where1 = where;
    bool overflow = false;
    for (;;) {
      value += *where++ - '0';
      if (where == lim || !is_octal_digit(*where)) break;
      // Shifting up and back drops the top three bits, so a difference means the next digit does
      // not fit. The check comes after the break, because the last digit is not shifted.
      overflow |= value != (value << 3 >> 3);
      value <<= 3;
    }

    // Some writers store negative numbers as octal two's complement of
    // however many bits the field had room for.
    if ((overflow || maxval < value) && type && '2' <= *where1 && *where1 <= '7') {
      // The field may have had room for only part of the first digit, so its top bit is filled in
      // as a sign extension: '2' (010) becomes 6 (110).
      int digit = (*where1 - '0') | 4;
      bool neg_overflow = false;
      uintmax_t magnitude = 0;
      char const *p = where1;
      for (;;) {
        // Builds the magnitude by inverting each digit and adding one at the end. The digits 3776
        // give 0, 0, 0 and 1, then 2, so the value is -2.
        magnitude += 7 - digit;
        p++;
        if (p == where) break;
        digit = *p - '0';
        neg_overflow |= magnitude != (magnitude << 3 >> 3);
        magnitude <<= 3;
      }
      magnitude++;
      neg_overflow |= magnitude == 0;
      // The magnitude is at least 1, so with a MINVAL of 0 this reading is never taken and the
      // field stays out of range.
      if (!neg_overflow && magnitude <= minval) {
        if (!silent)
          paxwarn(0, "Archive octal value %.*s is out of %s range; assuming two's complement",
                  int(where - where1), where1, type);
        negative = true;
        overflow = false;
        value = magnitude;
      }
    }
    // Only digits that did not fit in 64 bits end here. A value that fits but exceeds MAXVAL goes
    // on to the range check at the end, which prints the limits too.
    if (overflow) {
      if (speak)
        paxerror(0, "Archive octal value %.*s is out of %s range", int(where - where1), where1,
                 type);
      return UINTMAX_MAX;
    }
  } else if (octal_only) {
    // Only plain octal text is accepted here (the checksum field).
  } else if (*where == '-' || *where == '+') {
    // One warning for the whole run, however many fields use this notation.
    static bool warned_once;
    if (!silent && !warned_once) {
      warned_once = true;
      paxwarn(0, "Archive contains obsolescent base-64 headers");
    }
    negative = *where++ == '-';
    while (where != lim) {
      int dig = base64_map[static_cast<unsigned char>(*where)];
      // The first character that is not a digit ends the number. Whether it may stand there is
      // decided by the check after the notations.
      if (dig < 0 || dig >= 64) break;
      // Tested before the shift: six more bits would push set bits off the top.
      if (value << 6 >> 6 != value) {
        if (speak) {
          std::string field(where0, digs);
          paxerror(0, "Archive signed base-64 string %s is out of %s range",
                   quote(field.c_str()), type);
        }
        return UINTMAX_MAX;
      }
      value = (value << 6) | unsigned(dig);
      where++;
    }
  } else if (*where == '\200' || *where == '\377') {
    // Base-256: big-endian two's complement, the first byte's 0x40 bit
    // being the sign.
    int signbit = *where & (1 << 6);
    // The bits a negative number must have in its top byte. The overflow test puts them back after
    // its shifts, which bring in zeros there.
    uintmax_t topbits = signbit ? ~(UINTMAX_MAX >> 8) : 0;
    // A first byte of 0xff gives 63 - 64, which wraps to all ones, the start of a negative number.
    // 0x80 gives 0.
    value = uintmax_t(*where++ & ((1 << 6) - 1)) - uintmax_t(signbit ? 64 : 0);
    while (where != lim) {
      value = (value << 8) + static_cast<unsigned char>(*where++);
      // Checks that the next byte can be shifted in without losing significant bits, so it is
      // skipped after the last byte. With the first byte 0x80 and the field ending in 01 00, the
      // value is 256.
      if (where != lim && ((value << 8 >> 8) | topbits) != value) {
        if (speak) paxerror(0, "Archive base-256 value is out of %s range", type);
        return UINTMAX_MAX;
      }
    }
    negative = signbit != 0;
    // From here on the value is a magnitude, as in the other notations. A field of 0xff bytes
    // ending in 0xfe becomes 2 and is returned as -2.
    if (negative) value = -value;
  }

  // Rejects text after the number, such as "12x", and a first character that starts no accepted
  // notation, where nothing has been consumed yet. A NUL here ends the field, whatever follows it.
  if (where != lim && *where && !is_blank(*where)) {
    if (type) {
      char buf[1000];
      // Trailing NULs only pad the field.
      while (where0 != lim && !lim[-1]) lim--;
      struct quoting_options o = {};
      set_quoting_style(&o, locale_quoting_style);
      quotearg_buffer(buf, sizeof buf, where0, size_t(lim - where0), &o);
      if (!silent)
        paxerror(0, "Archive contains %.*s where numeric %s value expected", int(sizeof buf), buf,
                 type);
    }
    return UINTMAX_MAX;
  }

  // A valid -1 comes back as UINTMAX_MAX, the same as a failure, so callers that must tell them
  // apart have to look at *OK.
  if (value <= (negative ? minval : maxval)) {
    if (ok) *ok = true;
    return negative ? -value : value;
  }

  if (speak) {
    // The extra byte leaves room in front of the digits for the minus sign, which is stored after
    // the number has been formatted.
    char minval_buf[INT_BUFSIZE_BOUND_64 + 1];
    char maxval_buf[INT_BUFSIZE_BOUND_64];
    char value_buf[INT_BUFSIZE_BOUND_64 + 1];
    char *minval_string = umaxtostr(minval, minval_buf + 1);
    char *value_string = umaxtostr(value, value_buf + 1);
    if (negative) *--value_string = '-';
    if (minval) *--minval_string = '-';
    paxerror(0, "Archive value %s is out of %s range %s..%s", value_string, type, minval_string,
             umaxtostr(maxval, maxval_buf));
  }
  return UINTMAX_MAX;
}

gid_t gid_from_header(char const *p, size_t s, bool *ok) {
  return gid_t(from_header(p, s, "gid_t", 0, gid_t(-1), false, false, ok));
}

// A bad field comes back as uid_t(-1), the value that owner_text looks for.
uid_t uid_from_header(char const *p, size_t s, bool *ok) {
  return uid_t(from_header(p, s, "uid_t", 0, uid_t(-1), false, false, ok));
}

unsigned major_from_header(char const *p, size_t s, bool *ok) {
  return unsigned(from_header(p, s, "major_t", 0, UINT_MAX, false, false, ok));
}

unsigned minor_from_header(char const *p, size_t s, bool *ok) {
  return unsigned(from_header(p, s, "minor_t", 0, UINT_MAX, false, false, ok));
}

off_t off_from_header(char const *p, size_t s, bool *ok) {
  // Negative sizes and offsets make no sense.
  return off_t(from_header(p, s, "off_t", 0, INT64_MAX, false, false, ok));
}

size_t size_from_header(char const *p, size_t s, bool *ok) {
  return size_t(from_header(p, s, "size_t", 0, SIZE_MAX, false, false, ok));
}

time_t time_from_header(char const *p, size_t s, bool *ok) {
  // The lowest time is given as its magnitude, 2^63. Converting to unsigned before negating avoids
  // the overflow that -INT64_MIN would be.
  return time_t(from_header(p, s, "time_t", -uintmax_t(INT64_MIN), INT64_MAX, false, false, ok));
}

uintmax_t uintmax_from_header(char const *p, size_t s, bool *ok) {
  return from_header(p, s, "uintmax_t", 0, UINTMAX_MAX, false, false, ok);
}

// HBITS receives what lies above the permission bits. A field of 0100644 gives the mode 0644 and
// HBITS 0100000, which decode_header uses to tell the old format from the newer one.
mode_t mode_from_header(char const *p, size_t s, unsigned *hbits, bool *ok) {
  uintmax_t u = from_header(p, s, "mode_t", 0, mode_t(-1), false, false, ok);
  // Translated bit by bit, because the archive's mode bits are fixed by the format while the S_
  // constants belong to the system.
  mode_t mode = ((u & TSUID ? S_ISUID : 0) | (u & TSGID ? S_ISGID : 0) |
                 (u & TSVTX ? S_ISVTX : 0) | (u & TUREAD ? S_IRUSR : 0) |
                 (u & TUWRITE ? S_IWUSR : 0) | (u & TUEXEC ? S_IXUSR : 0) |
                 (u & TGREAD ? S_IRGRP : 0) | (u & TGWRITE ? S_IWGRP : 0) |
                 (u & TGEXEC ? S_IXGRP : 0) | (u & TOREAD ? S_IROTH : 0) |
                 (u & TOWRITE ? S_IWOTH : 0) | (u & TOEXEC ? S_IXOTH : 0));
  *hbits = unsigned(mode_t(u) & ~07777u);
  return mode;
}

// Header reading.

namespace {

// What a pseudo-member of TYPEFLAG is called in messages.
char const *pseudo_member_kind(char typeflag) {
  switch (typeflag) {
    case ZUB_LONGNAME: return "Long name";
    case ZUB_LONGLINK: return "Long link name";
    case XGLTYPE: return "Global extended header";
    default: return "Extended header";
  }
}

// Set when reading a long name met the end of the archive and said so:
// the member loop then ends there without a second message.
bool long_name_cut_reported;

// The label that the global header starting the archive gave, kept when
// the member loop read it.  A pax label is listed with the first pax
// member, and by then a volume switch inside that member's extended
// header has replaced volume_label with the next volume's.
bool archive_label_taken;
char *archive_label;

// A pending 'L' or 'K' pseudo-member of one read_header call.
struct long_entry {
  // Owned until release is called. Whatever is still held when read_header returns is freed by the
  // destructor, so a long name followed by a bad block or the end of the archive is dropped.
  union block *data = nullptr;
  size_t blocks = 0;
  ~long_entry() { free(data); }
  // A second entry of the same kind before one member replaces the first.
  void reset(union block *d, size_t b) {
    free(data);
    data = d;
    blocks = b;
  }
  // Hands the buffer to the caller and leaves null, so that the destructor does not free it too.
  union block *release() {
    union block *d = data;
    data = nullptr;
    return d;
  }
};

}  // namespace

bool pseudo_member_size_ok(const union block *header, uintmax_t size, const char *file_name) {
  if (size <= PSEUDO_MEMBER_MAX) return true;
  char size_buf[INT_BUFSIZE_BOUND_64], max_buf[INT_BUFSIZE_BOUND_64];
  paxerror(0, "%s%s%s of %s bytes exceeds the limit of %s bytes",
           file_name ? quotearg_colon(file_name) : "", file_name ? ": " : "",
           pseudo_member_kind(header->header.typeflag), umaxtostr(size, size_buf),
           umaxtostr(PSEUDO_MEMBER_MAX, max_buf));
  return false;
}

char *read_pseudo_member(union block *header, uintmax_t size, size_t *length,
                         bool *complete) {
  if (!pseudo_member_size_ok(header, size)) fatal_exit();
  // The buffer grows only as data actually arrives, so a size that the
  // archive does not back costs no memory.
  size_t capacity = 2 * BLOCKSIZE;
  char *buffer = static_cast<char *>(xmalloc(capacity));
  memcpy(buffer, header->buffer, BLOCKSIZE);
  set_next_block_after(header);
  size_t used = BLOCKSIZE;
  *complete = true;
  while (size > 0) {
    union block *data = find_next_block();
    if (!data) {
      *complete = false;
      break;
    }
    size_t chunk = available_space_after(data);
    if (chunk > size) chunk = size_t(size);
    if (capacity - used <= chunk) {
      while (capacity - used <= chunk) capacity *= 2;
      buffer = static_cast<char *>(xrealloc(buffer, capacity));
    }
    memcpy(buffer + used, data->buffer, chunk);
    used += chunk;
    size -= chunk;
    set_next_block_after(data + (chunk - 1) / BLOCKSIZE);
  }
  buffer[used] = '\0';
  *length = used;
  return buffer;
}

enum read_header read_header(union block **return_block, struct zor_stat_info *info,
                             enum read_header_mode mode) {
  long_entry next_long_name;
  long_entry next_long_link;

  for (;;) {
    union block *header = find_next_block();
    *return_block = header;
    if (!header) return HEADER_END_OF_FILE;

    enum read_header status = zor_checksum(header, false);
    if (status != HEADER_SUCCESS) return status;

    char typeflag = header->header.typeflag;
    if (typeflag == LNKTYPE) {
      info->stat.st_size = 0;
    } else {
      // A size that does not decode makes the whole header unusable: its
      // data cannot be found, let alone skipped.
      bool ok;
      off_t size = off_from_header(header->header.size, sizeof header->header.size, &ok);
      if (!ok) {
        info->stat.st_size = 0;
        return HEADER_FAILURE;
      }
      info->stat.st_size = size;
    }

    if (typeflag == ZUB_LONGNAME || typeflag == ZUB_LONGLINK || typeflag == XHDTYPE ||
        typeflag == XGLTYPE || typeflag == SOLARIS_XHDTYPE) {
      if (mode == read_header_x_raw) return HEADER_SUCCESS_EXTENDED;

      if (typeflag == ZUB_LONGNAME || typeflag == ZUB_LONGLINK) {
        uintmax_t size = uintmax_t(info->stat.st_size);
        size_t length;
        bool complete;
        char *data = read_pseudo_member(header, size, &length, &complete);
        // A truncated name is used as far as it came; the next read meets
        // the end of the archive.
        if (!complete) {
          paxerror(0, "Unexpected EOF in archive");
          long_name_cut_reported = true;
        }
        size_t blocks = size_t(size / BLOCKSIZE + (size % BLOCKSIZE != 0)) + 1;
        long_entry &entry = typeflag == ZUB_LONGNAME ? next_long_name : next_long_link;
        entry.reset(reinterpret_cast<union block *>(data), blocks);
      } else if (typeflag == XGLTYPE) {
        if (!recent_global_header)
          recent_global_header = static_cast<union block *>(xmalloc(sizeof *recent_global_header));
        memcpy(recent_global_header, header, sizeof *recent_global_header);
        struct xheader global = {};
        xheader_read(&global, header, info->stat.st_size);
        xheader_decode_global(&global);
        xheader_destroy(&global);
        if (mode == read_header_auto && !archive_label_taken) {
          archive_label_taken = true;
          archive_label = volume_label ? xstrdup(volume_label) : nullptr;
        }
        if (mode == read_header_x_global) return HEADER_SUCCESS_EXTENDED;
      } else {
        // 'x' or 'X': the raw records go with the member description, for
        // decode_header to apply.
        xheader_read(&info->xhdr, header, info->stat.st_size);
      }
      continue;
    }

    // The member's own header.
    char *name;
    free(recent_long_name);
    if (next_long_name.data) {
      name = xstrdup(next_long_name.data->buffer + BLOCKSIZE);
      recent_long_name_blocks = next_long_name.blocks;
      recent_long_name = next_long_name.release();
    } else {
      struct posix_header const *h = &header->header;
      if (h->prefix[0] && strcmp(h->magic, TMAGIC) == 0) {
        size_t plen = strnlen(h->prefix, sizeof h->prefix);
        size_t nlen = strnlen(h->name, sizeof h->name);
        name = static_cast<char *>(xmalloc(plen + 1 + nlen + 1));
        memcpy(name, h->prefix, plen);
        name[plen] = '/';
        memcpy(name + plen + 1, h->name, nlen);
        name[plen + 1 + nlen] = '\0';
      } else {
        name = field_copy(h->name, sizeof h->name);
      }
      recent_long_name = nullptr;
      recent_long_name_blocks = 0;
    }
    replace_string(&info->orig_file_name, name);
    char *file_name = xstrdup(name);
    size_t len = strlen(file_name);
    // Trailing slashes only mark a directory; the first byte stays.
    bool slashes = false;
    while (len > 1 && file_name[len - 1] == '/') {
      file_name[--len] = '\0';
      slashes = true;
    }
    replace_string(&info->file_name, file_name);
    info->had_trailing_slash = slashes;

    free(recent_long_link);
    if (next_long_link.data) {
      replace_string(&info->link_name, xstrdup(next_long_link.data->buffer + BLOCKSIZE));
      recent_long_link_blocks = next_long_link.blocks;
      recent_long_link = next_long_link.release();
    } else {
      replace_string(&info->link_name,
                     field_copy(header->header.linkname, sizeof header->header.linkname));
      recent_long_link = nullptr;
      recent_long_link_blocks = 0;
    }
    // Members are selected by name before they are decoded: the names
    // that pax records give count already.
    xheader_decode_names(info);
    return HEADER_SUCCESS;
  }
}

// Header decoding.

namespace {

// Made safe and stripped as KIND asks; a pointer into FILE_NAME or a
// constant.
char *decode_xform(char *file_name, void *data) {
  // DATA is the address of the kind that transform_member_name was given.
  int kind = *static_cast<int *>(data);
  switch (kind) {
    case XFORM_KIND_SYMLINK:
      // A symbolic link's target is the link's own business.
      return file_name;
    case XFORM_KIND_REGULAR:
      file_name = safer_name_suffix(file_name, false, absolute_names_option);
      break;
    case XFORM_KIND_HARDLINK:
      // The target of a hard link names another member, so it is stripped like a member name.
      // Otherwise the two would no longer match after extraction.
      file_name = safer_name_suffix(file_name, true, absolute_names_option);
      break;
  }
  if (strip_name_components) {
    size_t prefix_len = stripped_prefix_len(file_name, strip_name_components);
    // A name with too few components is stripped to the empty string.
    if (prefix_len == size_t(-1)) prefix_len = strlen(file_name);
    file_name += prefix_len;
  }
  return file_name;
}

// A 12-byte field that starts with an octal digit and ends in a blank.
bool star_time_field(char const *p) { return is_octal_digit(p[0]) && p[11] == ' '; }

}  // namespace

bool transform_member_name(char **name, int kind) {
  return transform_name_fp(name, kind, decode_xform, &kind);
}

// Completes what read_header began and relies on its size, names and extended records. The order
// matters: header fields first, then the pax records that override them, then the look-up of owner
// names, the sparse test, and the name transformations last.
void decode_header(union block *header, struct zor_stat_info *stat_info,
                   enum archive_format *format_pointer, bool do_user_group) {
  struct posix_header const *h = &header->header;
  enum archive_format format;
  unsigned hbits;
  mode_t mode = mode_from_header(h->mode, sizeof h->mode, &hbits);

  if (strcmp(h->magic, TMAGIC) == 0) {
    // Byte 130 is the last of the shorter star prefix, just before the two times. A longer ustar
    // prefix runs through these bytes, so all three tests must hold before they are read as times.
    if (header->star_header.prefix[130] == 0 && star_time_field(header->star_header.atime) &&
        star_time_field(header->star_header.ctime))
      format = STAR_FORMAT;
    else if (stat_info->xhdr.size)
      format = POSIX_FORMAT;
    else
      format = USTAR_FORMAT;
  } else if (strcmp(h->magic, OLDZUB_MAGIC) == 0) {
    format = hbits ? OLDZUB_FORMAT : ZUB_FORMAT;
  } else {
    format = V7_FORMAT;
  }
  *format_pointer = format;

  // Holds permission bits only. The kind of file has to be taken from the type flag.
  stat_info->stat.st_mode = mode;
  stat_info->mtime.tv_sec = time_from_header(h->mtime, sizeof h->mtime);
  stat_info->mtime.tv_nsec = 0;
  // An empty field becomes null, which makes the look-up and the listing fall back on the number.
  replace_string(&stat_info->uname, h->uname[0] ? field_copy(h->uname, sizeof h->uname) : nullptr);
  replace_string(&stat_info->gname, h->gname[0] ? field_copy(h->gname, sizeof h->gname) : nullptr);

  if (format == OLDZUB_FORMAT && incremental_option) {
    stat_info->atime.tv_sec =
        time_from_header(header->oldzub_header.atime, sizeof header->oldzub_header.atime);
    stat_info->ctime.tv_sec =
        time_from_header(header->oldzub_header.ctime, sizeof header->oldzub_header.ctime);
    stat_info->atime.tv_nsec = stat_info->ctime.tv_nsec = 0;
  } else if (format == STAR_FORMAT) {
    stat_info->atime.tv_sec =
        time_from_header(header->star_header.atime, sizeof header->star_header.atime);
    stat_info->ctime.tv_sec =
        time_from_header(header->star_header.ctime, sizeof header->star_header.ctime);
    stat_info->atime.tv_nsec = stat_info->ctime.tv_nsec = 0;
  } else {
    // Formats without these times get the start of the run, which pax records may still replace
    // below.
    stat_info->atime = stat_info->ctime = start_time;
  }

  if (format == V7_FORMAT) {
    stat_info->stat.st_uid = uid_from_header(h->uid, sizeof h->uid);
    stat_info->stat.st_gid = gid_from_header(h->gid, sizeof h->gid);
    stat_info->stat.st_rdev = 0;
  } else {
    // The numeric fields first, whatever the flag: pax records may replace
    // them, and the listing shows what the member then holds.  The names
    // are looked up once the records are applied.  Without the look-up (the
    // listing, skipping) a bad field is not reported here.
    stat_info->stat.st_uid = uid_t(
        from_header(h->uid, sizeof h->uid, "uid_t", 0, uid_t(-1), false, !do_user_group));
    stat_info->stat.st_gid = gid_t(
        from_header(h->gid, sizeof h->gid, "gid_t", 0, gid_t(-1), false, !do_user_group));
    // The device numbers are read for these two types alone, so a bad field in another member is
    // not reported.
    if (h->typeflag == CHRTYPE || h->typeflag == BLKTYPE)
      stat_info->stat.st_rdev = makedev(major_from_header(h->devmajor, sizeof h->devmajor),
                                        minor_from_header(h->devminor, sizeof h->devminor));
    else
      stat_info->stat.st_rdev = 0;
  }

  // Pax records may replace the size; the header's value stays the
  // archive size.
  off_t archive_file_size = stat_info->stat.st_size;
  xheader_decode(stat_info);
  stat_info->archive_file_size = archive_file_size;

  if (format != V7_FORMAT && do_user_group && !numeric_owner_option) {
    uid_t uid;
    gid_t gid;
    // A name that is unknown on this system leaves the numeric id in place.
    if (stat_info->uname && *stat_info->uname && uname_to_uid(stat_info->uname, &uid))
      stat_info->stat.st_uid = uid;
    if (stat_info->gname && *stat_info->gname && gname_to_gid(stat_info->gname, &gid))
      stat_info->stat.st_gid = gid;
  }

  // A member whose sparse map cannot be set up is treated as an ordinary one. skip_member allows
  // for that case.
  stat_info->is_sparse = sparse_member_p(stat_info) && sparse_fixup_header(stat_info);
  // The type letter counts only in the two formats that define it. A listing already present in
  // the description marks the member in any format.
  if (!stat_info->is_sparse &&
      (((format == ZUB_FORMAT || format == OLDZUB_FORMAT) && h->typeflag == ZUB_DUMPDIR) ||
       stat_info->dumpdir))
    stat_info->is_dumpdir = true;

  // orig_file_name is left untouched, so the listing can show either form.
  if (stat_info->file_name) transform_member_name(&stat_info->file_name, XFORM_KIND_REGULAR);
  if (stat_info->link_name) {
    if (h->typeflag == LNKTYPE)
      transform_member_name(&stat_info->link_name, XFORM_KIND_HARDLINK);
    else if (h->typeflag == SYMTYPE)
      transform_member_name(&stat_info->link_name, XFORM_KIND_SYMLINK);
  }
}

int zor_timespec_cmp(struct timespec a, struct timespec b) {
  // Other formats are compared in whole seconds: 10.9 and 10.2 are equal there but differ in a
  // POSIX archive.
  if (current_format != POSIX_FORMAT) a.tv_nsec = b.tv_nsec = 0;
  return timespec_cmp(a, b);
}

// The member loop.

namespace {

// A block number as unsigned decimal, as listings show them.
char const *block_text(off_t ordinal, char *buf) { return umaxtostr(uintmax_t(ordinal), buf); }

// Runs before decode_header, so the time must be taken from the raw header here. A member exactly
// as old as the limit is kept.
bool member_selected(void) {
  if (!name_match(current_stat_info.file_name)) return false;
  if (newer_mtime_given()) {
    current_stat_info.mtime.tv_sec =
        time_from_header(current_header->header.mtime, sizeof current_header->header.mtime);
    current_stat_info.mtime.tv_nsec = 0;
    if (timespec_cmp(current_stat_info.mtime, newer_mtime_option) < 0) return false;
  }
  return !excluded_name(current_stat_info.file_name);
}

}  // namespace

void read_and(void (*do_something)(void)) {
  enum read_header status = HEADER_STILL_UNREAD;
  enum read_header prev_status;
  char buf[INT_BUFSIZE_BOUND_64];
  // With --ignore-zeros the archive ends at the end of the input, which
  // must then follow a zero block.
  bool after_zero_block = false;
  long_name_cut_reported = false;

  base64_init();
  name_gather();
  open_archive(ACCESS_READ);
  for (;;) {
    prev_status = status;
    zor_stat_destroy(&current_stat_info);
    status = read_header(&current_header, &current_stat_info, read_header_auto);
    bool done = false;
    bool zero_block = false;
    switch (status) {
      case HEADER_STILL_UNREAD:
      case HEADER_SUCCESS_EXTENDED:
        abort();

      case HEADER_SUCCESS:
        if (member_selected()) {
          do_something();
          break;
        }
        switch (current_header->header.typeflag) {
          case ZUB_VOLHDR:
          case ZUB_MULTIVOL:
            do_something();
            break;
          case DIRTYPE:
            if (show_omitted_dirs_option)
              paxwarn(0, "%s: Omitting", quotearg_colon(current_stat_info.file_name));
            [[fallthrough]];
          default:
            decode_header(current_header, &current_stat_info, &current_format, false);
            skip_member();
            break;
        }
        break;

      case HEADER_ZERO_BLOCK:
        if (block_number_option)
          fprintf(stdlis, "block %s: ** Block of NULs **\n",
                  block_text(current_block_ordinal(), buf));
        set_next_block_after(current_header);
        if (!ignore_zeros_option) {
          // The end marker is two zero blocks; one alone is suspicious but
          // ends the archive all the same.
          status = read_header(&current_header, &current_stat_info, read_header_auto);
          if (status != HEADER_ZERO_BLOCK)
            WARNOPT(WARN_ALONE_ZERO_BLOCK, "A lone zero block at %s",
                    block_text(current_block_ordinal(), buf));
          done = true;
          break;
        }
        status = prev_status;
        zero_block = true;
        break;

      case HEADER_END_OF_FILE:
        if (block_number_option)
          fprintf(stdlis, "block %s: ** End of File **\n",
                  block_text(current_block_ordinal(), buf));
        // Input that stops before the end-of-archive blocks has lost what
        // followed: members, or the rest of a header.  An archive file with
        // no block at all was reported when it was opened; what comes
        // through a decompressor is first seen here.
        if (current_block_ordinal() == 0) {
          if (use_compress_program_option && prev_status == HEADER_STILL_UNREAD)
            paxerror(0, "This does not look like a zor archive");
        } else if (!long_name_cut_reported &&
                   (!after_zero_block || archive_ended_inside_block()))
          paxerror(0, "Unexpected EOF in archive");
        done = true;
        break;

      case HEADER_FAILURE: {
        // The bad block is the current one until it is marked used.
        off_t bad_block = current_block_ordinal();
        set_next_block_after(current_header);
        switch (prev_status) {
          case HEADER_STILL_UNREAD:
            paxerror(0, "This does not look like a zor archive");
            [[fallthrough]];
          case HEADER_ZERO_BLOCK:
          case HEADER_SUCCESS:
            if (block_number_option) {
              fprintf(stdlis, "block %s: ", block_text(bad_block, buf));
              close_stdout_flush(stdlis);
            }
            paxerror(0, "Skipping to next header");
            break;
          case HEADER_END_OF_FILE:
          case HEADER_FAILURE:
            // One message for a run of bad blocks.
            break;
          case HEADER_SUCCESS_EXTENDED:
            abort();
        }
        break;
      }
    }
    if (done) break;
    after_zero_block = zero_block;
    if (all_names_found(&current_stat_info)) break;
  }
  close_archive();
  names_notfound();
}

namespace {

// Passes over the extension blocks that follow the old sparse header
// HEADER (already used), each saying whether another follows.
void skip_old_sparse_extensions(union block *header) {
  // The flag byte belongs to the old header layout. With another magic it would be part of
  // something else.
  if (strcmp(header->header.magic, OLDZUB_MAGIC) != 0) return;
  // With the header's flag set, the first extension's set and the second's clear, exactly two
  // blocks are passed.
  bool more = header->oldzub_header.isextended != 0;
  while (more) {
    union block *ext = find_next_block();
    if (!ext) paxfatal(0, "Unexpected EOF in archive");
    more = ext->sparse_header.isextended != 0;
    set_next_block_after(ext);
  }
}

}  // namespace

void skip_member(void) {
  if (current_stat_info.skipped) return;
  char typeflag = current_header->header.typeflag;
  set_next_block_after(current_header);
  // The sparse engine reports its data from where the data starts.
  if (current_stat_info.is_sparse) {
    sparse_skip_file(&current_stat_info);
  } else {
    // The extension blocks of an 'S' header not taken as sparse (between
    // the header and the data, outside its size) are passed over, so that
    // the walk stays on the headers.
    if (typeflag == ZUB_SPARSE) skip_old_sparse_extensions(current_header);
    mv_begin(&current_stat_info);
    if (typeflag != DIRTYPE) skip_file(current_stat_info.stat.st_size);
  }
  mv_end();
}

void skip_file(off_t size) {
  if (seekable_archive && size > 0) {
    off_t nblk = seek_archive(size);
    if (nblk >= 0)
      size -= nblk * BLOCKSIZE;
    else
      seekable_archive = false;
  }
  mv_size_left(size);
  while (size > 0) {
    union block *x = find_next_block();
    if (!x) paxfatal(0, "Unexpected EOF in archive");
    // Whole blocks of the current record at a time.
    size_t blocks = available_space_after(x) / BLOCKSIZE;
    uintmax_t wanted = uintmax_t(size / BLOCKSIZE + (size % BLOCKSIZE != 0));
    if (blocks > wanted) blocks = size_t(wanted);
    set_next_block_after(x + blocks - 1);
    size -= off_t(blocks) * BLOCKSIZE;
    mv_size_left(size < 0 ? 0 : size);
  }
}

namespace {

// The label matches the names given, or, with -M, does so without its
// " Volume N" suffix.
bool label_matches_names(const char *label) {
  if (name_match(label)) return true;
  if (!multi_volume_option) return false;
  // Heap memory, or null when there is no suffix to drop.
  char *stripped = drop_volume_label_suffix(label);
  bool matched = stripped && name_match(stripped);
  free(stripped);
  return matched;
}

}  // namespace

void test_archive_label(void) {
  base64_init();
  name_gather();
  open_archive(ACCESS_READ);
  // Only the first member header is examined. A label may also have been set while it was read, so
  // the check below does not depend on the type flag.
  if (read_header(&current_header, &current_stat_info, read_header_auto) == HEADER_SUCCESS) {
    decode_header(current_header, &current_stat_info, &current_format, false);
    if (current_header->header.typeflag == ZUB_VOLHDR)
      replace_string(&volume_label,
                     field_copy(current_header->header.name, sizeof current_header->header.name));
    if (volume_label && label_matches_names(volume_label) && verbose_option)
      print_volume_label();
  }
  close_archive();
  names_notfound();
}

// Verbose listing.

namespace {

// Widths of the owner/group/size column and of the date column; they only
// grow, so that later lines stay aligned with the widest seen so far.
int ugswidth = 19;
// Starts at the length of "YYYY-MM-DD HH:MM".
int datewidth = 16;
// Set by whichever prints the label first, print_header or a label member in the verbose listing,
// so that print_header does not add it again.
bool volume_label_printed;

// The owner (or group) text of a listing line: the name from the archive,
// or ID, the id the member description holds (the header's field, or the
// pax record that replaced it).  An unreadable field decodes to -1: the
// field FIELD of SIZE bytes is then read again, to report it.
char const *owner_text(char const *name, uintmax_t id, char const *field, size_t size,
                       bool is_uid, char *buf, int slot) {
  // The slot keeps the owner and group apart, as both quoted strings are in use in the same output
  // call.
  if (name && *name && current_format != V7_FORMAT && !numeric_owner_option)
    return quotearg_n(slot, name);
  // decode_header was silent about the bad field because the listing asks for no look-up. The
  // second reading only produces the message, and its result is not used.
  if (id == uintmax_t(uid_t(-1))) {
    if (is_uid)
      uid_from_header(field, size);
    else
      gid_from_header(field, size);
  }
  return umaxtostr(id, buf);
}

}  // namespace

void print_header(struct zor_stat_info *st, union block *blk, off_t block_ordinal) {
  if (current_format == POSIX_FORMAT && !volume_label_printed &&
      (archive_label_taken ? archive_label : volume_label)) {
    print_volume_label();
    volume_label_printed = true;
  }
  simple_print_header(st, blk, block_ordinal);
}

void simple_print_header(struct zor_stat_info *st, union block *blk, off_t block_ordinal) {
  char const *temp_name;
  if (show_transformed_names_option)
    temp_name = st->file_name ? st->file_name : st->orig_file_name;
  else
    temp_name = st->orig_file_name ? st->orig_file_name : st->file_name;
  if (!temp_name) temp_name = "";

  if (block_number_option) {
    char buf[INT_BUFSIZE_BOUND_64];
    if (block_ordinal < 0) block_ordinal = current_block_ordinal();
    block_ordinal -= off_t(recent_long_name_blocks);
    block_ordinal -= off_t(recent_long_link_blocks);
    fprintf(stdlis, "block %s: ", block_text(block_ordinal, buf));
  }

  if (verbose_option <= 1) {
    fprintf(stdlis, "%s\n", quotearg(temp_name));
    close_stdout_flush(stdlis);
    return;
  }

  char typeflag = blk->header.typeflag;
  char modes[11];
  switch (typeflag) {
    case ZUB_VOLHDR:
      volume_label_printed = true;
      modes[0] = 'V';
      break;
    case ZUB_MULTIVOL:
      modes[0] = 'M';
      break;
    case ZUB_LONGNAME:
    case ZUB_LONGLINK:
      modes[0] = 'L';
      paxerror(0, "Unexpected long name header");
      break;
    case ZUB_SPARSE:
    case REGTYPE:
    case AREGTYPE: {
      size_t len = strlen(temp_name);
      modes[0] = len && temp_name[len - 1] == '/' ? 'd' : '-';
      break;
    }
    case LNKTYPE: modes[0] = 'h'; break;
    case ZUB_DUMPDIR:
    case DIRTYPE: modes[0] = 'd'; break;
    case SYMTYPE: modes[0] = 'l'; break;
    case BLKTYPE: modes[0] = 'b'; break;
    case CHRTYPE: modes[0] = 'c'; break;
    case FIFOTYPE: modes[0] = 'p'; break;
    case CONTTYPE: modes[0] = 'C'; break;
    default: modes[0] = '?'; break;
  }
  pax_decode_mode(st->stat.st_mode, modes + 1);

  char const *time_stamp = zortime(st->mtime, false);
  int time_stamp_len = int(strlen(time_stamp));
  if (datewidth < time_stamp_len) datewidth = time_stamp_len;

  char uform[INT_BUFSIZE_BOUND_64], gform[INT_BUFSIZE_BOUND_64];
  char const *user = owner_text(st->uname, st->stat.st_uid, blk->header.uid,
                                sizeof blk->header.uid, true, uform, 1);
  char const *group = owner_text(st->gname, st->stat.st_gid, blk->header.gid,
                                 sizeof blk->header.gid, false, gform, 2);

  char size[2 * INT_BUFSIZE_BOUND_64 + 1];
  char numbuf[INT_BUFSIZE_BOUND_64];
  if (typeflag == CHRTYPE || typeflag == BLKTYPE) {
    strcpy(size, umaxtostr(major(st->stat.st_rdev), numbuf));
    strcat(size, ",");
    strcat(size, umaxtostr(minor(st->stat.st_rdev), numbuf));
  } else {
    strcpy(size, umaxtostr(uintmax_t(st->stat.st_size), numbuf));
  }

  size_t ulen = strlen(user), glen = strlen(group), slen = strlen(size);
  size_t pad = ulen + glen + slen + 2;
  if (size_t(ugswidth) < pad) ugswidth = int(pad);

  fprintf(stdlis, "%s %s/%s %*s %-*s", modes, user, group, int(size_t(ugswidth) - pad + slen),
          size, datewidth, time_stamp);
  fprintf(stdlis, " %s", quotearg(temp_name));

  switch (typeflag) {
    case LNKTYPE:
      fprintf(stdlis, " link to %s\n", quotearg(st->link_name ? st->link_name : ""));
      break;
    case SYMTYPE:
      fprintf(stdlis, " -> %s\n", quotearg(st->link_name ? st->link_name : ""));
      break;
    default: {
      char type_string[2] = {typeflag, '\0'};
      fprintf(stdlis, " unknown file type %s\n", quote(type_string));
      break;
    }
    case AREGTYPE:
    case REGTYPE:
    case ZUB_SPARSE:
    case CHRTYPE:
    case BLKTYPE:
    case DIRTYPE:
    case FIFOTYPE:
    case CONTTYPE:
    case ZUB_DUMPDIR:
      putc('\n', stdlis);
      break;
    case ZUB_LONGLINK:
      fprintf(stdlis, "--Long Link--\n");
      break;
    case ZUB_LONGNAME:
      fprintf(stdlis, "--Long Name--\n");
      break;
    case ZUB_VOLHDR:
      fprintf(stdlis, "--Volume Header--\n");
      break;
    case ZUB_MULTIVOL:
      fprintf(stdlis, "--Continued at byte %s--\n",
              umaxtostr(uintmax_from_header(blk->oldzub_header.offset,
                                            sizeof blk->oldzub_header.offset),
                        numbuf));
      break;
  }
  close_stdout_flush(stdlis);
}

void print_volume_label(void) {
  struct zor_stat_info vstat;
  union block vblk;
  enum archive_format dummy;

  memset(&vblk, 0, sizeof vblk);
  vblk.header.typeflag = ZUB_VOLHDR;
  if (recent_global_header)
    memcpy(vblk.header.mtime, recent_global_header->header.mtime, sizeof vblk.header.mtime);
  zor_stat_init(&vstat);
  decode_header(&vblk, &vstat, &dummy, false);
  const char *label = archive_label_taken ? archive_label : volume_label;
  replace_string(&vstat.file_name, xstrdup(label ? label : ""));
  simple_print_header(&vstat, &vblk, 0);
  zor_stat_destroy(&vstat);
}

void print_for_mkdir(char *dirname, size_t length, mode_t mode) {
  if (verbose_option <= 1) return;
  char modes[11];
  modes[0] = 'd';
  pax_decode_mode(mode, modes + 1);
  if (block_number_option) {
    char buf[INT_BUFSIZE_BOUND_64];
    fprintf(stdlis, "block %s: ", block_text(current_block_ordinal(), buf));
  }
  // The whole quoted name: quoting may make it longer than LENGTH.
  fprintf(stdlis, "%s %*s %s\n", modes, ugswidth + 1 + datewidth, "Creating directory:",
          quotearg_n_mem(0, dirname, length));
}

void list_archive(void) {
  // Taken before decoding, so the number stays that of the header even if more blocks are read
  // meanwhile.
  off_t block_ordinal = current_block_ordinal();
  decode_header(current_header, &current_stat_info, &current_format, false);
  if (verbose_option) print_header(&current_stat_info, current_header, block_ordinal);
  // is_dumpdir may have to read the listing from the archive, so this must come before skip_member
  // passes over the data.
  if (incremental_option && verbose_option > 2 && is_dumpdir(&current_stat_info))
    list_dumpdir(current_stat_info.dumpdir, dumpdir_size(current_stat_info.dumpdir));
  skip_member();
}

char const *zortime(struct timespec t, bool full_time) {
  // Shared by all calls: each result is valid only until the next one.
  static char buffer[37 + 24];
  time_t s = t.tv_sec;
  int ns = int(t.tv_nsec);
  // Null when the year does not fit in a struct tm, which leads to the plain seconds below.
  struct tm *tm = utc_option ? gmtime(&s) : localtime(&s);
  if (tm) {
    if (full_time) {
      snprintf(buffer, sizeof buffer, "%04ld-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900L,
               tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);
      code_ns_fraction(ns, buffer + strlen(buffer));
    } else {
      snprintf(buffer, sizeof buffer, "%04ld-%02d-%02d %02d:%02d", tm->tm_year + 1900L,
               tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min);
    }
    return buffer;
  }

  // The time cannot be broken down: seconds, the fraction counting up from
  // the second before.
  if (s < 0 && ns) {
    // The nanoseconds count forward from the second, so -2 s with 250000000 ns is -1.75: the
    // seconds become -1 and the fraction 750000000.
    s++;
    ns = 1000000000 - ns;
  }
  char numbuf[INT_BUFSIZE_BOUND_64 + 1];
  // Negated as unsigned, so the lowest time does not overflow.
  char *p = umaxtostr(s < 0 ? -uintmax_t(s) : uintmax_t(s), numbuf + 1);
  // After the step above, -1 s and 500000000 ns have become 0 s. The sign must then come from the
  // original value to give -0.5.
  if (s < 0 || (s == 0 && t.tv_sec < 0)) *--p = '-';
  if (full_time) {
    snprintf(buffer, sizeof buffer, "%s", p);
    code_ns_fraction(ns, buffer + strlen(buffer));
  } else {
    snprintf(buffer, sizeof buffer, "%6s", p);
  }
  return buffer;
}
