// Archive creation: numeric field encoders, header writing, the create
// operation, the hard-link table and the exclusion tags.

#include "src/create.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lib/paxerror.h"
#include "lib/paxnames.h"
#include "src/buffer.h"
#include "src/compare.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/names.h"
#include "src/sparse.h"
#include "src/system.h"
#include "src/transform.h"
#include "src/unlink.h"
#include "src/utf8.h"
#include "src/warning.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/areadlink-with-size.h"
#include "zub/beneath.h"
#include "zub/dirchain.h"
#include "zub/gettime.h"
#include "zub/hash.h"
#include "zub/modechange.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/safe-read.h"
#include "zub/savedir.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

// Numeric header fields.

namespace {

constexpr int LG_8 = 3;
constexpr int LG_256 = 8;

// The largest value N digits of base 2^LG can hold, saturated to 64 bits.
constexpr uintmax_t max_val_with_digits(size_t digits, int lg) {
  return digits * lg < 64 ? (uintmax_t(1) << (digits * lg)) - 1 : UINTMAX_MAX;
}

bool zub_format_p() {
  return archive_format == ZUB_FORMAT || archive_format == OLDZUB_FORMAT;
}

// Writes VALUE as exactly SIZE octal digits, least significant last.
void to_octal(uintmax_t value, char *where, size_t size) {
  size_t i = size;
  do {
    where[--i] = char('0' + (value & 7));
    value >>= LG_8;
  } while (i);
}

// Writes SIZE bytes of VALUE big-endian; a negative value is filled with
// 0xFF bytes once its own bytes are used up.
void to_base256(bool negative, uintmax_t value, char *where, size_t size) {
  uintmax_t v = value;
  uintmax_t propagated_sign_bits = negative ? ~(UINTMAX_MAX >> LG_256) : 0;
  size_t i = size;
  do {
    where[--i] = char(v & 0xff);
    v = propagated_sign_bits | (v >> LG_256);
  } while (i);
}

// VALUE (two's complement when NEGATIVE) as signed decimal text.
std::string signed_text(bool negative, uintmax_t value) {
  char buf[INT_BUFSIZE_BOUND_64];
  if (!negative) return umaxtostr(value, buf);
  return std::string("-") + umaxtostr(-value, buf);
}

bool to_chars(bool negative, uintmax_t value, size_t valsize,
              uintmax_t (*substitute)(bool *), char *where, size_t size,
              const char *type);

// A value that no form of the field can hold: the substitute with a
// warning, or the error.
bool to_chars_subst(bool negative, bool zub_format, uintmax_t value,
                    uintmax_t (*substitute)(bool *), char *where, size_t size,
                    const char *type) {
  uintmax_t maxval = zub_format ? max_val_with_digits(size - 1, LG_256)
                                : max_val_with_digits(size - 1, LG_8);
  char maxbuf[INT_BUFSIZE_BOUND_64];
  std::string minval_string = "0";
  if (zub_format) {
    char minbuf[INT_BUFSIZE_BOUND_64];
    uintmax_t m = maxval == UINTMAX_MAX ? maxval / 2 + 1 : maxval + 1;
    minval_string = std::string("-") + umaxtostr(m, minbuf);
  }
  std::string value_string = signed_text(negative, value);
  const char *maxval_string = umaxtostr(maxval, maxbuf);

  if (substitute) {
    bool negsub;
    uintmax_t sub = substitute(&negsub);
    // Only the zub format may hold a negative substitute as such; elsewhere
    // its bits within the field's range stand for it.
    bool s = negsub && archive_format == ZUB_FORMAT;
    uintmax_t subval = s ? sub : sub & maxval;
    std::string subtext = signed_text(s, subval);
    paxwarn(0, "value %s out of %s range %s..%s; substituting %s", value_string.c_str(),
            type, minval_string.c_str(), maxval_string, subtext.c_str());
    return to_chars(s, subval, sizeof subval, nullptr, where, size, type);
  }
  paxerror(0, "value %s out of %s range %s..%s", value_string.c_str(), type,
           minval_string.c_str(), maxval_string);
  return false;
}

// Stores VALUE (two's complement when NEGATIVE; VALSIZE bytes wide in its
// own type) into the field WHERE of SIZE bytes.
bool to_chars(bool negative, uintmax_t value, size_t valsize,
              uintmax_t (*substitute)(bool *), char *where, size_t size,
              const char *type) {
  bool zub_format = zub_format_p();
  if (!negative && value <= max_val_with_digits(size - 1, LG_8)) {
    where[size - 1] = '\0';
    to_octal(value, where, size - 1);
    return true;
  }
  if (zub_format) {
    if ((negative ? ~value : value) <= max_val_with_digits(size - 1, LG_256)) {
      where[0] = char(negative ? 0xff : 0x80);
      to_base256(negative, value, where + 1, size - 1);
      return true;
    }
    if (negative && valsize * CHAR_BIT <= (size - 1) * LG_8) {
      static bool warned_once;
      if (!warned_once) {
        warned_once = true;
        paxwarn(0, "Generating negative octal headers");
      }
      where[size - 1] = '\0';
      to_octal(value & max_val_with_digits(valsize * CHAR_BIT, 1), where, size - 1);
      return true;
    }
  } else {
    substitute = nullptr;
  }
  return to_chars_subst(negative, zub_format, value, substitute, where, size, type);
}

// The id of "nobody" as LOOKUP finds it, looked up once per kind of id; -2
// when there is none.
template <typename Id, int (*lookup)(const char *, Id *)>
uintmax_t nobody_substitute(bool *negative) {
  static Id id_nobody;
  static bool looked_up;
  static bool found;
  if (!looked_up) {
    looked_up = true;
    found = lookup("nobody", &id_nobody) != 0;
  }
  *negative = !found;
  return found ? uintmax_t(id_nobody) : uintmax_t(-2);
}

// Signed values travel as their two's complement.
template <typename T>
bool signed_to_chars(T v, char *p, size_t s, const char *type) {
  return to_chars(v < 0, uintmax_t(v), sizeof v, nullptr, p, s, type);
}

}  // namespace

bool gid_to_chars(gid_t v, char *p, size_t s) {
  return to_chars(false, uintmax_t(v), sizeof v, nobody_substitute<gid_t, gname_to_gid>, p, s,
                  "gid_t");
}

bool uid_to_chars(uid_t v, char *p, size_t s) {
  return to_chars(false, uintmax_t(v), sizeof v, nobody_substitute<uid_t, uname_to_uid>, p, s,
                  "uid_t");
}

bool major_to_chars(unsigned v, char *p, size_t s) {
  return to_chars(false, v, sizeof v, nullptr, p, s, "major_t");
}

bool minor_to_chars(unsigned v, char *p, size_t s) {
  return to_chars(false, v, sizeof v, nullptr, p, s, "minor_t");
}

bool mode_to_chars(mode_t v, char *p, size_t s) {
  // The stored bits have fixed values; map this system's bits onto them.
  unsigned u = ((v & S_ISUID) ? TSUID : 0) | ((v & S_ISGID) ? TSGID : 0) |
               ((v & S_ISVTX) ? TSVTX : 0) | ((v & S_IRUSR) ? TUREAD : 0) |
               ((v & S_IWUSR) ? TUWRITE : 0) | ((v & S_IXUSR) ? TUEXEC : 0) |
               ((v & S_IRGRP) ? TGREAD : 0) | ((v & S_IWGRP) ? TGWRITE : 0) |
               ((v & S_IXGRP) ? TGEXEC : 0) | ((v & S_IROTH) ? TOREAD : 0) |
               ((v & S_IWOTH) ? TOWRITE : 0) | ((v & S_IXOTH) ? TOEXEC : 0);
  if (archive_format != POSIX_FORMAT && archive_format != USTAR_FORMAT &&
      archive_format != ZUB_FORMAT)
    u |= v & ~mode_t(07777);
  return to_chars(false, u, sizeof v, nullptr, p, s, "mode_t");
}

bool off_to_chars(off_t v, char *p, size_t s) { return signed_to_chars(v, p, s, "off_t"); }

bool size_to_chars(size_t v, char *p, size_t s) {
  return to_chars(false, v, sizeof v, nullptr, p, s, "size_t");
}

bool time_to_chars(time_t v, char *p, size_t s) { return signed_to_chars(v, p, s, "time_t"); }

bool uintmax_to_chars(uintmax_t v, char *p, size_t s) {
  return to_chars(false, v, sizeof v, nullptr, p, s, "uintmax_t");
}

void zor_copy_str(char *dst, const char *src, size_t len) {
  for (size_t i = 0; i < len; i++)
    if (!(dst[i] = src[i])) break;
}

void zor_name_copy_str(char *dst, const char *src, size_t len) {
  zor_copy_str(dst, src, len);
  if (archive_format == OLDZUB_FORMAT) dst[len - 1] = 0;
}

void string_to_chars(const char *str, char *p, size_t s) {
  zor_copy_str(p, str, s);
  p[s - 1] = '\0';
}

// Header writing.

namespace {

// Octal fields beyond this value need a pax record in POSIX archives.
constexpr uintmax_t MAXOCTAL7 = 07777777;
constexpr uintmax_t MAXOCTAL11 = 077777777777;

// The name of the file ST in messages about its member.
const char *member_file_name(const struct zor_stat_info *st) {
  return st->orig_file_name ? st->orig_file_name : st->file_name;
}

// Bytes a name or link name may have in its 100-byte field.
size_t name_field_limit() {
  return archive_format == OLDZUB_FORMAT ? NAME_FIELD_SIZE - 1 : NAME_FIELD_SIZE;
}

// Records a pax keyword for ST, written in front of its header by
// write_extended.  Always true: a record cannot fail to be stored.
bool pax_store(const char *keyword, struct zor_stat_info *st, void const *data) {
  xheader_store(keyword, st, data);
  return true;
}

// Writes a long-name pseudo-member of type TYPE holding P.
void write_zub_long_link(struct zor_stat_info *st, const char *p, char type) {
  size_t size = strlen(p) + 1;
  union block *header = start_private_header("././@LongLink", size, time(nullptr));
  memcpy(header->header.mode, "0000000", 8);
  memcpy(header->header.uid, "0000000", 8);
  memcpy(header->header.gid, "0000000", 8);
  memcpy(header->header.mtime, "00000000000", 12);
  memset(header->header.devmajor, 0, sizeof header->header.devmajor);
  memset(header->header.devminor, 0, sizeof header->header.devminor);
  memcpy(header->header.magic, OLDZUB_MAGIC, sizeof header->header.magic + sizeof header->header.version);
  char *name = nullptr;
  uid_to_uname(0, &name);
  string_to_chars(name, header->header.uname, sizeof header->header.uname);
  free(name);
  name = nullptr;
  gid_to_gname(0, &name);
  string_to_chars(name, header->header.gname, sizeof header->header.gname);
  free(name);
  header->header.typeflag = type;
  finish_header(st, header, -1);

  union block *blk = find_next_block();
  while (size > available_space_after(blk)) {
    size_t n = available_space_after(blk);
    memcpy(blk->buffer, p, n);
    p += n;
    size -= n;
    set_next_block_after(blk + (n - 1) / BLOCKSIZE);
    blk = find_next_block();
  }
  memcpy(blk->buffer, p, size);
  memset(blk->buffer + size, 0, available_space_after(blk) - size);
  set_next_block_after(blk + (size - 1) / BLOCKSIZE);
}

union block *write_short_name(struct zor_stat_info *st) {
  union block *header = find_next_block();
  memset(header->buffer, 0, sizeof header->buffer);
  zor_name_copy_str(header->header.name, st->file_name, NAME_FIELD_SIZE);
  return header;
}

// How the name of a member is stored.
enum name_form {
  name_short,       // in the name field
  name_pax,         // a "path" record, the name cut to the field
  name_long_link,   // an 'L' member in front
  name_ustar_split  // split into prefix and name
};

// Chooses how ST's name is stored, giving the refusal messages of names
// the format cannot hold (false).  Nothing is written here, so a refused
// member leaves no trace in the archive.
bool choose_name_form(struct zor_stat_info *st, enum name_form *form) {
  const char *name = st->file_name;
  size_t length = strlen(name);
  if (archive_format == POSIX_FORMAT && !string_ascii_p(name)) {
    *form = name_pax;
    return true;
  }
  if (length <= name_field_limit()) {
    *form = name_short;
    return true;
  }
  switch (archive_format) {
    case V7_FORMAT:
      paxerror(0, "%s: file name is too long (max %d); not dumped", quotearg_colon(name),
               NAME_FIELD_SIZE - 1);
      return false;
    case OLDZUB_FORMAT:
    case ZUB_FORMAT:
      // The 'L' member holds the name and its NUL; no reader takes one
      // above PSEUDO_MEMBER_MAX (only a transformation makes such names).
      // The file's own name is shown: the member's would fill the screen.
      if (length >= PSEUDO_MEMBER_MAX) {
        paxerror(0, "%s: file name is too long (max %d); not dumped",
                 quotearg_colon(member_file_name(st)), int(PSEUDO_MEMBER_MAX - 1));
        return false;
      }
      *form = name_long_link;
      return true;
    case POSIX_FORMAT:
      *form = name_pax;
      return true;
    default:
      break;
  }
  if (length > PREFIX_FIELD_SIZE + NAME_FIELD_SIZE + 1) {
    paxerror(0, "%s: file name is too long (max %d); not dumped", quotearg_colon(name),
             PREFIX_FIELD_SIZE + NAME_FIELD_SIZE + 1);
    return false;
  }
  size_t i = split_long_name(name, length);
  if (i == 0 || length - i - 1 > NAME_FIELD_SIZE || length - i - 1 == 0) {
    paxerror(0, "%s: file name is too long (cannot be split); not dumped", quotearg_colon(name));
    return false;
  }
  *form = name_ustar_split;
  return true;
}

// Writes what FORM needs in front of the header and returns the zeroed
// header block holding the name.
union block *write_header_name(struct zor_stat_info *st, enum name_form form) {
  if (form == name_long_link) write_zub_long_link(st, st->file_name, ZUB_LONGNAME);
  if (form != name_ustar_split) return write_short_name(st);
  const char *name = st->file_name;
  size_t length = strlen(name);
  size_t i = split_long_name(name, length);
  union block *header = find_next_block();
  memset(header->buffer, 0, sizeof header->buffer);
  memcpy(header->header.prefix, name, i);
  memcpy(header->header.name, name + i + 1, length - i - 1);
  return header;
}

// Stores VALUE in FIELD through TO_CHARS; in POSIX archives a value above
// MAX goes into the pax record KEYWORD instead and the field holds 0.
// False after an error.
template <typename T, size_t N>
bool store_field(bool posix, T value, uintmax_t max, const char *keyword,
                 struct zor_stat_info *st, bool (*to_chars)(T, char *, size_t), char (&field)[N]) {
  if (posix && uintmax_t(value) > max) {
    if (!pax_store(keyword, st, nullptr)) return false;
    value = 0;
  }
  return to_chars(value, field, N);
}

// Fills every field of HEADER but the name, prefix, typeflag and link
// name; false after an error.
bool fill_header_fields(struct zor_stat_info *st, union block *header) {
  bool posix = archive_format == POSIX_FORMAT;
  struct posix_header *h = &header->header;

  if (owner_option != uid_t(-1)) st->stat.st_uid = owner_option;
  if (group_option != gid_t(-1)) st->stat.st_gid = group_option;
  if (mode_option)
    st->stat.st_mode = (st->stat.st_mode & S_IFMT) |
                       mode_adjust(st->stat.st_mode, S_ISDIR(st->stat.st_mode), initial_umask,
                                   mode_option, nullptr);

  mode_t mode = st->stat.st_mode;
  if (archive_format == V7_FORMAT || archive_format == USTAR_FORMAT) mode &= 07777;
  if (!mode_to_chars(mode, h->mode, sizeof h->mode)) return false;

  if (!store_field(posix, st->stat.st_uid, MAXOCTAL7, "uid", st, uid_to_chars, h->uid) ||
      !store_field(posix, st->stat.st_gid, MAXOCTAL7, "gid", st, gid_to_chars, h->gid) ||
      !store_field(posix, st->stat.st_size, MAXOCTAL11, "size", st, off_to_chars, h->size))
    return false;

  struct timespec mtime = set_mtime_option ? mtime_option : st->mtime;
  if (posix) {
    if (uintmax_t(mtime.tv_sec) > MAXOCTAL11 || mtime.tv_nsec != 0)
      if (!pax_store("mtime", st, &mtime)) return false;
    if (uintmax_t(mtime.tv_sec) > MAXOCTAL11) mtime.tv_sec = 0;
  }
  if (!time_to_chars(mtime.tv_sec, h->mtime, sizeof h->mtime)) return false;

  if (S_ISCHR(st->stat.st_mode) || S_ISBLK(st->stat.st_mode)) {
    unsigned devmajor = major(st->stat.st_rdev);
    unsigned devminor = minor(st->stat.st_rdev);
    if (!store_field(posix, devmajor, MAXOCTAL7, "devmajor", st, major_to_chars, h->devmajor) ||
        !store_field(posix, devminor, MAXOCTAL7, "devminor", st, minor_to_chars, h->devminor))
      return false;
  } else if (!zub_format_p()) {
    if (!major_to_chars(0, h->devmajor, sizeof h->devmajor) ||
        !minor_to_chars(0, h->devminor, sizeof h->devminor))
      return false;
  }

  if (posix) {
    if (!pax_store("atime", st, nullptr) || !pax_store("ctime", st, nullptr)) return false;
  } else if (incremental_option && zub_format_p()) {
    time_to_chars(st->atime.tv_sec, header->oldzub_header.atime,
                  sizeof header->oldzub_header.atime);
    time_to_chars(st->ctime.tv_sec, header->oldzub_header.ctime,
                  sizeof header->oldzub_header.ctime);
  }

  h->typeflag = archive_format == V7_FORMAT ? AREGTYPE : REGTYPE;

  switch (archive_format) {
    case V7_FORMAT:
      break;
    case OLDZUB_FORMAT:
    case ZUB_FORMAT:
      memcpy(h->magic, OLDZUB_MAGIC, sizeof h->magic + sizeof h->version);
      break;
    default:
      memcpy(h->magic, TMAGIC, TMAGLEN);
      memcpy(h->version, TVERSION, TVERSLEN);
      break;
  }

  if (archive_format != V7_FORMAT && !numeric_owner_option) {
    uid_to_uname(st->stat.st_uid, &st->uname);
    gid_to_gname(st->stat.st_gid, &st->gname);
    if (posix) {
      if ((strlen(st->uname) >= UNAME_FIELD_SIZE || !string_ascii_p(st->uname)) &&
          !pax_store("uname", st, nullptr))
        return false;
      if ((strlen(st->gname) >= GNAME_FIELD_SIZE || !string_ascii_p(st->gname)) &&
          !pax_store("gname", st, nullptr))
        return false;
    }
    string_to_chars(st->uname, h->uname, sizeof h->uname);
    string_to_chars(st->gname, h->gname, sizeof h->gname);
  }
  return true;
}

// Whether the records stored for ST so far make an extended header that a
// reader takes (PSEUDO_MEMBER_MAX at most, as the keyword:=value settings
// will make it); otherwise "%s: Extended header of %s bytes exceeds the
// limit of %s bytes" is an error.  Whatever makes it that large (a sparse
// map, a transformed name), a member behind a header no reader takes would
// make the rest of the archive unreadable.
bool extended_header_fits(const struct zor_stat_info *st) {
  if (archive_format != POSIX_FORMAT || !st->xhdr.stk) return true;
  uintmax_t size = xheader_finished_size(&st->xhdr);
  if (size <= PSEUDO_MEMBER_MAX) return true;
  char size_buf[INT_BUFSIZE_BOUND_64], max_buf[INT_BUFSIZE_BOUND_64];
  paxerror(0, "%s: Extended header of %s bytes exceeds the limit of %s bytes",
           quotearg_colon(member_file_name(st)), umaxtostr(size, size_buf),
           umaxtostr(PSEUDO_MEMBER_MAX, max_buf));
  return false;
}

}  // namespace

uintmax_t dumpdir_room(const struct zor_stat_info *st) {
  if (archive_format != POSIX_FORMAT) return DUMPDIR_MAX;
  // Without a header yet, its other records (name, times, owner) are
  // given room far beyond what they take.
  constexpr uintmax_t other_records_reserve = uintmax_t(64) << 10;
  struct xheader none = {};
  uintmax_t others = st ? xheader_finished_size(&st->xhdr)
                        : xheader_finished_size(&none) + other_records_reserve;
  static const char keyword[] = "ZUB.dumpdir";
  if (others + xheader_record_size(keyword, 0) > PSEUDO_MEMBER_MAX) return 0;
  uintmax_t left = PSEUDO_MEMBER_MAX - others;
  // The record's length field takes at most as many digits as LEFT has.
  uintmax_t room = left - (sizeof keyword - 1) - 3 - decimal_digits(left);
  while (xheader_record_size(keyword, room + 1) <= left) room++;
  return room;
}

size_t split_long_name(const char *name, size_t length) {
  if (length > PREFIX_FIELD_SIZE + 1)
    length = PREFIX_FIELD_SIZE + 1;
  else if (length > 0 && name[length - 1] == '/')
    length--;
  size_t i;
  for (i = length - 1; i > 0; i--)
    if (name[i] == '/') break;
  return i;
}

union block *start_header(struct zor_stat_info *st) {
  if (archive_format == STAR_FORMAT || archive_format == DEFAULT_FORMAT)
    paxfatal(0, "Cannot write archives in the %s format",
             archive_format_string(archive_format));

  enum name_form form;
  if (!choose_name_form(st, &form)) return nullptr;
  if (form == name_pax && !pax_store("path", st, nullptr)) return nullptr;

  // Every field is encoded before any block is taken, so that a value the
  // format cannot hold leaves no long-name member behind.
  union block fields;
  memset(&fields, 0, sizeof fields);
  if (!fill_header_fields(st, &fields) || !extended_header_fits(st)) {
    // Records kept for a refused header must not reach the next one.
    xheader_destroy(&st->xhdr);
    return nullptr;
  }

  union block *header = write_header_name(st, form);
  size_t from = offsetof(struct posix_header, mode);
  size_t to = offsetof(struct posix_header, linkname);
  memcpy(header->buffer + from, fields.buffer + from, to - from);
  from = offsetof(struct posix_header, magic);
  to = offsetof(struct posix_header, prefix);
  memcpy(header->buffer + from, fields.buffer + from, to - from);
  if (zub_format_p()) {
    // These formats have no prefix; its room holds the incremental times.
    memcpy(header->oldzub_header.atime, fields.oldzub_header.atime,
           sizeof fields.oldzub_header.atime + sizeof fields.oldzub_header.ctime);
  }
  return header;
}

namespace {

// Headers of members (not of pseudo-members) written so far.
uintmax_t members_finished;

}  // namespace

void finish_header(struct zor_stat_info *st, union block *header, off_t block_ordinal) {
  char type = header->header.typeflag;
  if (type != ZUB_LONGLINK && type != ZUB_LONGNAME && type != XHDTYPE && type != XGLTYPE)
    members_finished++;
  if (verbose_option && type != ZUB_LONGLINK && type != ZUB_LONGNAME && type != XHDTYPE &&
      type != XGLTYPE) {
    current_format = archive_format;
    print_header(st, header, block_ordinal);
  }
  header = write_extended(false, st, header);
  simple_finish_header(header);
  // The header is the block just used.
  if (verify_option) verify_note_member(st, type, current_block_ordinal() - 1);
}

union block *write_extended(bool global, struct zor_stat_info *st, union block *header) {
  if (!st->xhdr.stk || st->xhdr.buffer) return header;
  xheader_finish(&st->xhdr);
  // HEADER is the block the extended member's own header will take, so
  // it is kept aside and put back in the block after the records.
  union block saved;
  memcpy(&saved, header, sizeof saved);
  char *name = global ? xheader_ghdr_name() : xheader_xhdr_name(st);
  time_t t = global ? time(nullptr) : st->stat.st_mtime;
  // Only the records date the member exactly: a time the octal field of the
  // extended header cannot hold is written there as 0, as in the member's
  // own header, rather than refused.
  if (uintmax_t(t) > MAXOCTAL11) t = 0;
  xheader_write(global ? XGLTYPE : XHDTYPE, name, t, &st->xhdr);
  free(name);
  header = find_next_block();
  memcpy(header, &saved, sizeof saved);
  return header;
}

union block *start_private_header(const char *name, size_t size, time_t t) {
  union block *header = find_next_block();
  memset(header->buffer, 0, sizeof header->buffer);
  zor_name_copy_str(header->header.name, name, NAME_FIELD_SIZE);
  off_to_chars(off_t(size), header->header.size, sizeof header->header.size);
  time_to_chars(t, header->header.mtime, sizeof header->header.mtime);
  mode_to_chars(S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH, header->header.mode,
                sizeof header->header.mode);
  // The owner of a pseudo-member is only the archiver's: ids the octal
  // fields cannot hold are written as 0 rather than refused.
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (!zub_format_p()) {
    if (uid > MAXOCTAL7) uid = 0;
    if (gid > MAXOCTAL7) gid = 0;
  }
  uid_to_chars(uid, header->header.uid, sizeof header->header.uid);
  gid_to_chars(gid, header->header.gid, sizeof header->header.gid);
  major_to_chars(0, header->header.devmajor, sizeof header->header.devmajor);
  minor_to_chars(0, header->header.devminor, sizeof header->header.devminor);
  memcpy(header->header.magic, TMAGIC, TMAGLEN);
  memcpy(header->header.version, TVERSION, TVERSLEN);
  return header;
}

bool write_long_link(struct zor_stat_info *st) {
  switch (archive_format) {
    case OLDZUB_FORMAT:
    case ZUB_FORMAT:
      // As for long names: no reader takes a 'K' member above
      // PSEUDO_MEMBER_MAX, and the message names the link, not its target.
      if (strlen(st->link_name) >= PSEUDO_MEMBER_MAX) {
        paxerror(0, "%s: link name is too long; not dumped", quotearg_colon(member_file_name(st)));
        return false;
      }
      write_zub_long_link(st, st->link_name, ZUB_LONGLINK);
      return true;
    case POSIX_FORMAT:
      return pax_store("linkpath", st, nullptr);
    default:
      paxerror(0, "%s: link name is too long; not dumped", quotearg_colon(st->link_name));
      return false;
  }
}

void pad_archive(off_t size_left) {
  while (size_left > 0) {
    mv_size_left(size_left);
    union block *blk = find_next_block();
    memset(blk->buffer, 0, BLOCKSIZE);
    set_next_block_after(blk);
    size_left -= BLOCKSIZE;
  }
}

void write_eot(void) {
  union block *pointer = find_next_block();
  memset(pointer->buffer, 0, BLOCKSIZE);
  set_next_block_after(pointer);
  pointer = find_next_block();
  memset(pointer->buffer, 0, available_space_after(pointer));
  set_next_block_after(pointer);
}

// Exclusion tags.

namespace {

struct exclusion_tag {
  const char *name;
  size_t length;
  enum exclusion_tag_type type;
  bool (*predicate)(int dirfd, const char *name);
  struct exclusion_tag *next;
};

struct exclusion_tag *exclusion_tags;

// The --exclude-tag* and --exclude-caches* options, in command-line order,
// registered once before the first directory is examined.
void register_pending_exclusion_tags() {
  static bool registered;
  if (registered) return;
  registered = true;
  for (const pending_exclusion_tag &tag : pending_exclusion_tags)
    add_exclusion_tag(tag.name, static_cast<enum exclusion_tag_type>(tag.type),
                      tag.cachedir ? cachedir_file_p : nullptr);
}

}  // namespace

void add_exclusion_tag(const char *name, enum exclusion_tag_type type,
                       bool (*predicate)(int dirfd, const char *name)) {
  struct exclusion_tag *tag = static_cast<struct exclusion_tag *>(xmalloc(sizeof *tag));
  tag->next = exclusion_tags;
  tag->name = name;
  tag->type = type;
  tag->predicate = predicate;
  tag->length = strlen(name);
  exclusion_tags = tag;
}

void exclusion_tag_warning(const char *dirname, const char *tagname, const char *message) {
  if (verbose_option)
    WARNOPT(WARN_CACHEDIR, "%s: contains a cache directory tag %s; %s", quotearg_colon(dirname),
            quotearg_n(1, tagname), message);
}

enum exclusion_tag_type check_exclusion_tags(int dirfd, const char **tag_file_name) {
  register_pending_exclusion_tags();
  for (struct exclusion_tag *tag = exclusion_tags; tag; tag = tag->next) {
    if (faccessat(dirfd, tag->name, F_OK, 0) == 0 &&
        (!tag->predicate || tag->predicate(dirfd, tag->name))) {
      if (tag_file_name) *tag_file_name = tag->name;
      return tag->type;
    }
  }
  return exclusion_tag_none;
}

bool cachedir_file_p(int dirfd, const char *name) {
  static const char signature[] = "Signature: 8a477f597d28d172789f06886806bc55";
  enum { SIGNATURE_LEN = sizeof signature - 1 };
  // A FIFO or device of that name must neither block nor be opened.
  struct stat st;
  if (fstatat(dirfd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  // A link to the tag counts; put in its place, a link to a device does
  // not, and is not opened.
  int fd = open_data_at(dirfd, name, true);
  if (fd < 0) return false;
  char buf[SIGNATURE_LEN];
  bool tagged = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                safe_read(fd, buf, SIGNATURE_LEN) == SIGNATURE_LEN &&
                memcmp(buf, signature, SIGNATURE_LEN) == 0;
  close(fd);
  return tagged;
}

// Hard links.

namespace {

struct link {
  dev_t dev;
  ino_t ino;
  // The file as archived: a file met on its inode is taken for it only
  // while these are unchanged.
  struct timespec ctime;  // its change time
  mode_t type;            // its file type
  off_t size;             // a regular file's size
  nlink_t nlink;          // links not archived yet
  off_t ordinal;          // a block of its member, for verification
  char name[];            // the first name archived, as a hard-link target
};

Hash_table *link_table;

size_t hash_link(void const *entry, size_t n_buckets) {
  struct link const *l = static_cast<struct link const *>(entry);
  return (uintmax_t(l->dev) ^ uintmax_t(l->ino)) % n_buckets;
}

bool compare_links(void const *a, void const *b) {
  struct link const *la = static_cast<struct link const *>(a);
  struct link const *lb = static_cast<struct link const *>(b);
  return la->dev == lb->dev && la->ino == lb->ino;
}

// Whether FOUND, a file on the inode of ENTRY, is still the file archived.
// A new file on the inode of one removed meanwhile has a change time of
// its own (its making, or the linking of its names), whether or not every
// name of the old file had been archived; the same file changed since (a
// name added or removed by another, its owner or mode changed) is stored
// with its data too, as it is now.
bool still_archived(struct link const &entry, struct stat const &found) {
  return (found.st_mode & S_IFMT) == entry.type &&
         (!S_ISREG(found.st_mode) || found.st_size == entry.size) &&
         timespec_cmp(get_stat_ctime(&found), entry.ctime) == 0;
}

// Whether member names A and B name one member: equal but for "."
// components and repeated slashes.  A link to its own name would have
// extraction remove the name (under --unlink-first or --backup) before
// linking it to what is no longer there.
bool same_member_name(const char *a, const char *b) {
  auto skip = [](const char *p) {
    for (;;) {
      while (*p == '/') p++;
      if (p[0] == '.' && (p[1] == '/' || !p[1]))
        p++;
      else
        return p;
    }
  };
  // A leading slash is kept by -P: "/a" and "a" are two members.
  if ((*a == '/') != (*b == '/')) return false;
  for (a = skip(a), b = skip(b); *a || *b; a = skip(a), b = skip(b)) {
    while (*a && *a != '/' && *a == *b) a++, b++;
    if ((*a && *a != '/') || (*b && *b != '/')) return false;
  }
  return true;
}

}  // namespace

bool dump_hard_link(struct zor_stat_info *st) {
  if (!link_table || (st->stat.st_nlink <= 1 && !remove_files_option)) return false;
  // The status as found, before the header changes its size.
  const struct stat found = st->stat;
  struct link lp;
  lp.dev = st->stat.st_dev;
  lp.ino = st->stat.st_ino;
  struct link *duplicate = static_cast<struct link *>(hash_lookup(link_table, &lp));
  if (!duplicate || !still_archived(*duplicate, found)) return false;

  const char *link_name = safer_name_suffix(duplicate->name, true, absolute_names_option);
  // Met again under the name it was archived under (an operand given
  // twice, or inside another): its member is in the archive already, and
  // this name was counted then.
  if (same_member_name(link_name, st->file_name)) return true;
  off_t block_ordinal = current_block_ordinal();
  assign_string(&st->link_name, link_name);
  if (strlen(link_name) > name_field_limit() && !write_long_link(st)) return true;
  st->stat.st_size = 0;
  union block *blk = start_header(st);
  if (!blk) return false;
  zor_copy_str(blk->header.linkname, link_name, NAME_FIELD_SIZE);
  blk->header.typeflag = LNKTYPE;
  finish_header(st, blk, block_ordinal);
  if (verify_option) verify_note_link_target(duplicate->ordinal);
  if (duplicate->nlink) duplicate->nlink--;
  return true;
}

void file_count_links(struct zor_stat_info *st) {
  if (hard_dereference_option || st->stat.st_nlink <= 1) return;
  char *linkname = xstrdup(st->orig_file_name);
  transform_name(&linkname, XFORM_KIND_HARDLINK);
  size_t len = strlen(linkname);
  struct link *lp = static_cast<struct link *>(xmalloc(offsetof(struct link, name) + len + 1));
  lp->dev = st->stat.st_dev;
  lp->ino = st->stat.st_ino;
  lp->ctime = st->ctime;
  lp->type = st->stat.st_mode & S_IFMT;
  // Compared for a regular file only: a symbolic link's has been cleared
  // for its header by now.
  lp->size = st->stat.st_size;
  lp->nlink = st->stat.st_nlink;
  // Its member is written whole by now: the block before the next is its.
  lp->ordinal = current_block_ordinal() - 1;
  memcpy(lp->name, linkname, len + 1);
  free(linkname);
  if (!link_table && !(link_table = hash_initialize(0, nullptr, hash_link, compare_links, nullptr)))
    xalloc_die();
  struct link *inserted = static_cast<struct link *>(hash_insert(link_table, lp));
  if (!inserted) xalloc_die();
  if (inserted != lp) {
    // A reused inode, or a file changed since its entry was made, that
    // dump_hard_link did not link: the file as archived now takes its place.
    hash_delete(link_table, inserted);
    free(inserted);
    if (hash_insert(link_table, lp) != lp) xalloc_die();
  }
  lp->nlink--;
}

namespace {

// Takes again the change time of the multiply-linked file FOUND, just
// archived, after this run changed it (its access time put back), so that
// the file met again is still known as the same.  FD is a descriptor of it.
void retake_link_ctime(const struct stat &found, int fd) {
  if (!link_table || found.st_nlink <= 1) return;
  struct link key;
  key.dev = found.st_dev;
  key.ino = found.st_ino;
  struct link *entry = static_cast<struct link *>(hash_lookup(link_table, &key));
  struct stat now;
  if (entry && fstat(fd, &now) == 0) entry->ctime = get_stat_ctime(&now);
}

}  // namespace

void follow_link_removal(const struct stat *before, const struct stat *after) {
  if (!link_table) return;
  struct link key;
  key.dev = before->st_dev;
  key.ino = before->st_ino;
  struct link *entry = static_cast<struct link *>(hash_lookup(link_table, &key));
  if (entry && still_archived(*entry, *before)) entry->ctime = get_stat_ctime(after);
}

void check_links(void) {
  if (!link_table) return;
  for (void *p = hash_get_first(link_table); p; p = hash_get_next(link_table, p)) {
    struct link *lp = static_cast<struct link *>(p);
    if (lp->nlink) paxwarn(0, "Missing links to %s.", quote(lp->name));
  }
}

// Creation.

void unknown_file_error(const char *p) {
  WARNOPT(WARN_FILE_IGNORED, "%s: Unknown file type; file ignored", quotearg_colon(p));
  if (!ignore_failed_read_option) set_exit_status(ZOREXIT_FAILURE);
}

void ensure_slash(char **pstr) {
  char *s = *pstr;
  size_t len = strlen(s);
  while (len > 0 && s[len - 1] == '/') len--;
  if (len == 0) {
    // Only slashes: one of them stays.
    if (!*s) s = *pstr = static_cast<char *>(xrealloc(s, 2));
    s[0] = '/';
    s[1] = '\0';
    return;
  }
  if (s[len] != '/') s = *pstr = static_cast<char *>(xrealloc(s, len + 2));
  s[len] = '/';
  s[len + 1] = '\0';
}

namespace {

// The directory record of the name-list entry being dumped when it is the
// directory ST, or null.
struct directory *incremental_record(struct zor_stat_info *st) {
  if (!zub_list_name || !zub_list_name->directory) return nullptr;
  std::string name = st->orig_file_name;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  std::string listed = zub_list_name->name;
  while (listed.size() > 1 && listed.back() == '/') listed.pop_back();
  return name == listed ? zub_list_name->directory : nullptr;
}

// The listing to store with the member of the directory ST, which the
// incremental scan listed in RECORD, or null for none.  A directory none
// of whose entries is in the dump's scope (its contents excluded by a
// tag, or on another file system) has none: an empty listing would have
// the restore remove whatever the directory holds then.  A listing that
// no reader would take with this member ("%s: Dumpdir of %s bytes exceeds
// the limit of %s bytes", an error) is not stored either: a restore then
// leaves the directory's entries as it finds them, and the entries the
// dump archives are still in it.
const char *listing_to_store(struct zor_stat_info *st, struct directory *record) {
  const char *listing = directory_contents(record);
  if (!listing) return nullptr;
  uintmax_t size = dumpdir_size(listing), room = dumpdir_room(st);
  if (size <= room) return listing;
  std::string name = st->orig_file_name;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  char size_buf[INT_BUFSIZE_BOUND_64], room_buf[INT_BUFSIZE_BOUND_64];
  paxerror(0, "%s: Dumpdir of %s bytes exceeds the limit of %s bytes",
           quotearg_colon(name.c_str()), umaxtostr(size, size_buf), umaxtostr(room, room_buf));
  // The renames went with a listing that was expected to fit with room to
  // spare; only records of a size no directory's header has break that.
  if (dumpdir_has_renames(listing))
    paxerror(0, "%s: Directory renames not recorded", quotearg_colon(name.c_str()));
  return nullptr;
}

// Finishes the directory header BLK of ST (started at HEADER_ORDINAL),
// which the incremental scan listed in RECORD: with its listing in a
// "ZUB.dumpdir" record in the POSIX format, else as a 'D' member's data;
// as a plain directory when it has no listing to store.
void dump_dumpdir(struct zor_stat_info *st, union block *blk, off_t header_ordinal,
                  struct directory *record) {
  const char *listing = listing_to_store(st, record);
  blk->header.typeflag = listing && archive_format != POSIX_FORMAT ? ZUB_DUMPDIR : DIRTYPE;
  if (!listing || archive_format == POSIX_FORMAT) {
    if (listing) xheader_store("ZUB.dumpdir", st, listing);
    finish_header(st, blk, header_ordinal);
    return;
  }
  // The ordinal of the 'D' header itself, after any long-name blocks.
  off_t block_ordinal = current_block_ordinal();
  size_t total = dumpdir_size(listing);
  off_to_chars(off_t(total), blk->header.size, sizeof blk->header.size);
  finish_header(st, blk, block_ordinal);
  mv_begin(st);
  mv_total_size(off_t(total));
  size_t size_left = total;
  const char *p = listing;
  while (size_left > 0) {
    mv_size_left(off_t(size_left));
    union block *data = find_next_block();
    size_t bufsize = available_space_after(data);
    if (size_left < bufsize) {
      bufsize = size_left;
      size_t tail = bufsize % BLOCKSIZE;
      if (tail) memset(data->buffer + bufsize, 0, BLOCKSIZE - tail);
    }
    memcpy(data->buffer, p, bufsize);
    p += bufsize;
    size_left -= bufsize;
    set_next_block_after(data + (bufsize - 1) / BLOCKSIZE);
  }
  mv_end();
}

bool thin_file_p(struct zor_stat_info *st) {
  off_t units = st->stat.st_size / 512 + (st->stat.st_size % 512 != 0);
  return st->stat.st_blocks < units;
}

// The walk.  Every object below a name of the command line is examined
// and opened relative to a descriptor of the directory whose listing
// named it, without following a symbolic link at its name (unless -h),
// and a directory is descended only when what was opened is what was
// examined: a directory that a link takes the place of while it is read
// leads nowhere outside the tree.  The directories the walk stands in are
// a dir_chain, held within the descriptors the process may open, and
// found again on the way back even when one of them has moved.  What the
// walk keeps of each level is on the heap, not in nested calls, so that
// no depth of tree exhausts the stack, and the names of the levels share
// one buffer, so that memory grows with the depth, not its square.

// Where the walk finds the object it archives: the entry NAME of the
// innermost directory of CHAIN, or with no CHAIN the name as given,
// relative to the working directory.
struct place {
  dir_chain *chain;
  const char *name;
  // With no CHAIN, under --remove-files: where the name's directory was
  // before the walk examined the name.
  const removal_origin *origin = nullptr;
};

// The descriptor to examine PLACE's name relative to; -1, errno set to
// why, when its directory cannot be found again.
int place_fd(const place &where) { return where.chain ? where.chain->fd() : AT_FDCWD; }

bool same_inode(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void report_changed(const char *name) {
  WARNOPT(WARN_FILE_CHANGED, "%s: file changed as we read it", quotearg_colon(name));
  set_exit_status(ZOREXIT_DIFFERS);
}

// Queues P, archived as ARCHIVED from WHERE, for removal there.
void queue_removal(const char *p, bool is_dir, const struct stat *archived, const place &where) {
  removal_origin origin;
  if (where.chain && where.chain->depth()) {
    const dir_chain &chain = *where.chain;
    const struct stat &dir = chain.status(chain.depth() - 1);
    origin.dir_known = true;
    origin.dir_dev = dir.st_dev;
    origin.dir_ino = dir.st_ino;
    origin.dirfd = where.chain->fd();
    origin.base = where.name;
    // Names below a directory are its name followed by the components
    // the walk descended: the first directory's name is what it was given.
    origin.given = chain.name(0).size();
  } else if (where.origin) {
    origin = *where.origin;
  }
  queue_deferred_unlink(p, is_dir, archived, origin);
}

// Opens the directory WHERE names for reading, as the walk does.
// *FOLLOWED: a symbolic link at the name was followed to it (-h).
unique_fd open_walk_directory(const place &where, bool *followed) {
  *followed = false;
  int dirfd = place_fd(where);
  if (dirfd == -1) return unique_fd();
  int extra = atime_preserve_option == system_atime_preserve ? O_NOATIME : 0;
  auto open = [&](bool follow) {
    unique_fd fd = open_directory_at(dirfd, where.name, dir_use::listing, follow, extra);
    // O_NOATIME is for the file's owner (or the privileged) only.
    if (!fd && extra && errno == EPERM)
      fd = open_directory_at(dirfd, where.name, dir_use::listing, follow);
    return fd;
  };
  unique_fd fd = open(false);
  // Tried without following first, so that the walk knows whether it
  // came through a link: the ".." of a directory reached so leads
  // elsewhere than to the directory that holds the link.
  if (!fd && dereference_option && (errno == ELOOP || errno == ENOTDIR)) {
    fd = open(true);
    *followed = bool(fd);
  }
  return fd;
}

// The checks made once the object P, found at WHERE and examined as
// FOUND, is archived, its data read through FD (-1 when it was not
// opened, and for a directory, whose descriptor the walk has left by
// then): a file changed meanwhile is reported, and under
// --atime-preserve=replace its times are put back, through a descriptor
// of the file examined.  True when what was archived is what is there
// now, its status then in *FINAL_STAT.
bool archived_unchanged(const char *p, bool top_level, bool is_dir, int fd, const place &where,
                        const struct stat &found, struct stat *final_stat) {
  int dirfd = place_fd(where);
  // The directory it was found in cannot be found again: its remaining
  // entries say so.
  if (dirfd == -1) return false;
  int stat_flags = dereference_option ? 0 : AT_SYMLINK_NOFOLLOW;
  unique_fd examined;
  if (fd < 0 && atime_preserve_option == replace_atime_preserve) {
    // What is at the name now is taken without opening it, checked below
    // to be what was archived, and its times go back through it.
    examined = unique_fd(
        openat(dirfd, where.name, O_PATH | O_CLOEXEC | (dereference_option ? 0 : O_NOFOLLOW)));
    fd = examined.get();
  }
  // A directory is looked at again by its name: a link in its place now
  // is a change.
  if ((fd < 0 ? fstatat(dirfd, where.name, final_stat, stat_flags) : fstat(fd, final_stat)) != 0) {
    file_removed_diag(p, top_level, stat_diag);
    return false;
  }
  bool ctime_changed = timespec_cmp(get_stat_ctime(final_stat), get_stat_ctime(&found)) != 0 ||
                       !same_inode(*final_stat, found);
  // Removing a directory's entries changes its ctime.
  if (is_dir && remove_files_option) ctime_changed = false;
  if (ctime_changed || found.st_size < final_stat->st_size) {
    // What was archived is not what is there now: keep the file.
    report_changed(p);
    return false;
  }
  if (atime_preserve_option == replace_atime_preserve) {
    struct timespec restore_times[2] = {get_stat_atime(&found), get_stat_mtime(&found)};
    if (set_file_atime(fd, p, restore_times) != 0) {
      utime_error(p);
    } else {
      if (!is_dir) retake_link_ctime(found, fd);
      // Setting the times changes the change time.
      (void)fstat(fd, final_stat);
    }
  }
  return true;
}

// One walk: the object named at a place and, when it is a directory,
// everything below it.
class walk {
 public:
  // A walk of the object named at WHERE: the directories it enters go on
  // WHERE's chain, below those it holds, or on a chain of the walk's own
  // that starts from the working directory.
  explicit walk(const place &where)
      : chain_(where.chain ? *where.chain : own_), top_(where), base_depth_(chain_.depth()) {}
  // Archives the object P (named at the place given) and everything below
  // it, as dump_file tells.
  void run(const char *p, bool top_level, dev_t parent_device);

 private:
  struct free_listing {
    void operator()(char *listing) const { free(listing); }
  };
  // A directory whose member is written and whose entries are being
  // archived: the innermost directory of the chain, but for the levels
  // below it.
  struct level {
    place where;          // where it was found
    size_t name_length;   // of its name, '/'-ended, at the start of names_
    bool top_level;
    struct stat found;    // as examined
    std::unique_ptr<char, free_listing> listing;  // the entries to archive
    const char *next;     // the next of them
  };

  // Archives the object P found at WHERE: false when that is done, true
  // when it is a directory entered, the innermost level now, whose
  // entries are to be archived before it is left.
  bool visit(struct zor_stat_info *st, const char *p, bool top_level, dev_t parent_device,
             const place &where);
  // The directory ST (examined, not yet opened) at WHERE: its member, and
  // a level for its entries (none when they are not to be archived).
  // False when it is not entered: not opened, not read, left out by a tag,
  // or one the walk stands in already.
  bool enter(struct zor_stat_info *st, const char *p, bool top_level, dev_t parent_device,
             const place &where);
  // The regular file ST at WHERE.
  void dump_regular(struct zor_stat_info *st, const char *p, bool top_level, const place &where);
  // Leaves the innermost level, its entries archived: the checks made
  // once a directory is archived.
  void leave();
  // The name of level I in messages.
  std::string level_name(size_t i) const;
  // The name in messages of the directory of the chain with device DEV
  // and inode INO.
  std::string ancestor_name(dev_t dev, ino_t ino) const;
  // The directory holding what was archived last, for
  // update_parent_directory: the innermost of the chain, or found by name.
  int parent_fd() { return chain_.depth() ? chain_.fd() : AT_FDCWD; }

  dir_chain own_{AT_FDCWD, dir_use::base};
  dir_chain &chain_;
  const place top_;
  const size_t base_depth_;  // the directories of the chain that are not the walk's
  std::string top_name_;     // P as given to run
  std::string names_;        // the innermost level's name, then the entry's
  std::vector<level> levels_;
};

void walk::run(const char *p, bool top_level, dev_t parent_device) {
  top_name_ = p;
  struct zor_stat_info st;
  zor_stat_init(&st);
  bool entered = visit(&st, p, top_level, parent_device, top_);
  zor_stat_destroy(&st);
  if (!entered && listed_incremental_option) update_parent_directory(p, parent_fd());
  while (!levels_.empty()) {
    level &dir = levels_.back();
    if (!*dir.next) {
      leave();
      continue;
    }
    const char *entry = dir.next;
    dir.next += strlen(entry) + 1;
    names_.resize(dir.name_length);
    names_ += entry;
    if (excluded_name(names_.c_str())) continue;
    zor_stat_init(&st);
    // The entries of a directory that cannot be found again are each
    // reported as stat reports the reason.
    entered = visit(&st, names_.c_str(), false, dir.found.st_dev, {&chain_, entry});
    zor_stat_destroy(&st);
    if (!entered && listed_incremental_option) update_parent_directory(names_.c_str(), parent_fd());
  }
}

bool walk::visit(struct zor_stat_info *st, const char *p, bool top_level, dev_t parent_device,
                 const place &where) {
  off_t block_ordinal = -1;
  if (interactive_option && !confirm("add", p)) return false;

  assign_string(&st->orig_file_name, p);
  assign_string(&st->file_name, safer_name_suffix(p, false, absolute_names_option));
  transform_name(&st->file_name, XFORM_KIND_REGULAR);

  int stat_flags = dereference_option ? 0 : AT_SYMLINK_NOFOLLOW;
  int dirfd = place_fd(where);
  if (dirfd == -1 || fstatat(dirfd, where.name, &st->stat, stat_flags) != 0) {
    file_removed_diag(p, top_level, stat_diag);
    return false;
  }
  // At the name of a directory the incremental scan listed, only that
  // directory is archived: a file or link put in its place, or another
  // directory, would be stored with the listing and entries of the one
  // listed.  It is left to the next level.
  if (struct directory *record = incremental_option ? incremental_record(st) : nullptr) {
    if (!S_ISDIR(st->stat.st_mode) || st->stat.st_dev != record->found_device_number ||
        st->stat.st_ino != record->found_inode_number) {
      report_changed(p);
      return false;
    }
  }
  st->archive_file_size = st->stat.st_size;
  st->atime = st->stat.st_atim;
  st->mtime = st->stat.st_mtim;
  st->ctime = st->stat.st_ctim;
  // What is archived, as the deferred removal will find it again.
  const struct stat found = st->stat;

  bool is_dir = S_ISDIR(st->stat.st_mode);
  if ((!incremental_option || is_individual_file(p)) && !is_dir &&
      timespec_cmp(st->mtime, newer_mtime_option) < 0 &&
      (!after_date_option || timespec_cmp(st->ctime, newer_mtime_option) < 0)) {
    if (!incremental_option && verbose_option)
      WARNOPT(WARN_FILE_UNCHANGED, "%s: file is unchanged; not dumped", quotearg_colon(p));
    return false;
  }

  if (sys_file_is_archive(st)) {
    WARNOPT(WARN_IGNORE_ARCHIVE, "%s: file is the archive; not dumped", quotearg_colon(p));
    return false;
  }

  if (!is_dir) {
    uintmax_t before = members_finished;
    if (dump_hard_link(st)) {
      // Nothing was written when its long link name was refused.
      if (remove_files_option && members_finished != before)
        queue_removal(p, false, &found, where);
      return false;
    }
  }

  if (is_dir) return enter(st, p, top_level, parent_device, where);

  if (S_ISREG(st->stat.st_mode)) {
    dump_regular(st, p, top_level, where);
    return false;
  }

  if (S_ISLNK(st->stat.st_mode)) {
    // The status's size is only a hint: the target is read whole.
    char *buffer = areadlinkat_with_size(place_fd(where), where.name, size_t(st->stat.st_size));
    if (!buffer) {
      if (errno == ENOMEM) xalloc_die();
      file_removed_diag(p, top_level, readlink_diag);
      return false;
    }
    free(st->link_name);
    st->link_name = buffer;
    transform_name(&st->link_name, XFORM_KIND_SYMLINK);
    if (strlen(st->link_name) > name_field_limit() && !write_long_link(st)) return false;
    block_ordinal = current_block_ordinal();
    st->stat.st_size = 0;
    union block *header = start_header(st);
    if (!header) return false;
    zor_copy_str(header->header.linkname, st->link_name, NAME_FIELD_SIZE);
    header->header.typeflag = SYMTYPE;
    finish_header(st, header, block_ordinal);
    if (remove_files_option) queue_removal(p, false, &found, where);
    file_count_links(st);
    return false;
  }

  char type;
  if (S_ISCHR(st->stat.st_mode)) {
    type = CHRTYPE;
  } else if (S_ISBLK(st->stat.st_mode)) {
    type = BLKTYPE;
  } else if (S_ISFIFO(st->stat.st_mode)) {
    type = FIFOTYPE;
  } else if (S_ISSOCK(st->stat.st_mode)) {
    WARNOPT(WARN_FILE_IGNORED, "%s: socket ignored", quotearg_colon(p));
    return false;
  } else {
    unknown_file_error(p);
    return false;
  }

  if (archive_format == V7_FORMAT) {
    unknown_file_error(p);
    return false;
  }
  block_ordinal = current_block_ordinal();
  st->stat.st_size = 0;
  union block *header = start_header(st);
  if (!header) return false;
  header->header.typeflag = type;
  // start_header has stored the device numbers of a device.
  finish_header(st, header, block_ordinal);
  if (remove_files_option) queue_removal(p, false, &found, where);
  return false;
}

void walk::dump_regular(struct zor_stat_info *st, const char *p, bool top_level,
                        const place &where) {
  const struct stat found = st->stat;
  unique_fd file;
  if (file_dumpable_p(st)) {
    int dirfd = place_fd(where);
    file = unique_fd(dirfd == -1 ? -1 : open_for_reading_at(dirfd, where.name, false));
    if (!file) {
      file_removed_diag(p, top_level, open_diag);
      return;
    }
  }
  struct stat final_stat = found;
  // What was opened must be what was examined: the name may have been
  // given to another file since, even one on the same inode number (a FIFO
  // or device among them, opened without waiting and never read).
  if (file && (fstat(file.get(), &final_stat) != 0 || !same_inode(final_stat, found) ||
               !S_ISREG(final_stat.st_mode))) {
    report_changed(p);
    return;
  }
  int fd = file.get();
  // A thin file is stored sparse where the format allows it.
  enum dump_status status = fd >= 0 && sparse_option && thin_file_p(st)
                                ? sparse_dump_file(fd, st)
                                : dump_status_not_implemented;
  if (status == dump_status_not_implemented) status = dump_regular_file(fd, st);
  switch (status) {
    case dump_status_ok:
    case dump_status_short:
      mv_end();
      file_count_links(st);
      break;
    case dump_status_fail:
    case dump_status_not_implemented:
      break;
  }
  bool ok = status == dump_status_ok &&
            archived_unchanged(p, top_level, false, fd, where, found, &final_stat);
  if (file && close(file.release()) != 0) {
    close_diag(p);
    ok = false;
  }
  if (ok && remove_files_option) queue_removal(p, false, &final_stat, where);
}

bool walk::enter(struct zor_stat_info *st, const char *p, bool top_level, dev_t parent_device,
                 const place &where) {
  // Followed links (-h) and mounts can lead back to a directory the walk
  // stands in, whose tree would then have no end.
  if (chain_.holds(st->stat.st_dev, st->stat.st_ino)) {
    paxerror(0, "%s: leads back to its ancestor %s; not dumped", quotearg_colon(p),
             quote_n(1, ancestor_name(st->stat.st_dev, st->stat.st_ino).c_str()));
    return false;
  }
  const struct stat found = st->stat;
  bool followed;
  unique_fd fd = open_walk_directory(where, &followed);
  if (!fd) {
    file_removed_diag(p, top_level, open_diag);
    return false;
  }
  // What was opened must be what was examined: the name may have been
  // given to another file since.
  struct stat now;
  if (fstat(fd.get(), &now) != 0 || !same_inode(now, found)) {
    report_changed(p);
    return false;
  }
  ensure_slash(&st->orig_file_name);
  ensure_slash(&st->file_name);
  // Entered before anything else is opened in it, so that the directory
  // above gives up its descriptor first when the budget is spent.
  chain_.push(std::move(fd), found, where.name, followed);
  const char *tag_file_name = nullptr;
  enum exclusion_tag_type tag = check_exclusion_tags(chain_.fd(), &tag_file_name);
  if (tag == exclusion_tag_all) {
    exclusion_tag_warning(st->orig_file_name, tag_file_name, "directory not dumped");
    chain_.pop();
    return false;
  }
  // The incremental scan has read a directory it listed: its listing is
  // the record's.
  struct directory *record = incremental_option ? incremental_record(st) : nullptr;
  char *listing = nullptr;
  if (!record && !(listing = savedir_at(chain_.fd()))) {
    savedir_diag(st->orig_file_name);
    chain_.pop();
    return false;
  }
  std::unique_ptr<char, free_listing> entries(listing);

  // The member.
  off_t block_ordinal = current_block_ordinal();
  st->stat.st_size = 0;
  union block *blk = start_header(st);
  if (!blk) {
    // Not archived (its name refused, say): neither are its entries, and
    // it is not removed, even empty.
    chain_.pop();
    return false;
  }
  bool descend = recursion_option;
  if (record) {
    dump_dumpdir(st, blk, block_ordinal, record);
    descend = false;
  } else {
    // A directory the incremental scan did not list is archived as in
    // plain mode: an empty listing would make extraction purge it.
    blk->header.typeflag = DIRTYPE;
    finish_header(st, blk, block_ordinal);
  }

  if (descend && one_file_system_option && !top_level && parent_device != found.st_dev) {
    if (verbose_option)
      WARNOPT(WARN_XDEV, "%s: file is on a different filesystem; not dumped",
              quotearg_colon(st->orig_file_name));
    descend = false;
  }
  if (descend) {
    switch (tag) {
      case exclusion_tag_none:
      case exclusion_tag_all:
        break;
      case exclusion_tag_contents: {
        exclusion_tag_warning(st->orig_file_name, tag_file_name, "contents not dumped");
        // The tag file is the one entry archived.
        size_t length = strlen(tag_file_name);
        entries.reset(static_cast<char *>(xmalloc(length + 2)));
        memcpy(entries.get(), tag_file_name, length + 1);
        entries.get()[length + 1] = '\0';
        break;
      }
      case exclusion_tag_under:
        exclusion_tag_warning(st->orig_file_name, tag_file_name, "contents not dumped");
        descend = false;
        break;
    }
  }
  // A directory with no entries to archive is left at once, with the
  // checks made after its entries.
  if (!descend) entries.reset();
  names_.assign(st->orig_file_name);
  const char *first = entries ? entries.get() : "";
  levels_.push_back({where, names_.size(), top_level, found, std::move(entries), first});
  return true;
}

std::string walk::level_name(size_t i) const {
  // A name given is shown as given, a name found in a listing without the
  // slash a directory's member has.
  if (i == 0) return top_name_;
  return names_.substr(0, levels_[i].name_length - 1);
}

std::string walk::ancestor_name(dev_t dev, ino_t ino) const {
  for (size_t i = 0; i < levels_.size(); i++)
    if (levels_[i].found.st_dev == dev && levels_[i].found.st_ino == ino) return level_name(i);
  // One of the directories the chain held before the walk.
  std::string name;
  for (size_t i = 0; i < base_depth_; i++) {
    if (!name.empty() && name.back() != '/') name += '/';
    name += chain_.name(i);
    const struct stat &st = chain_.status(i);
    if (st.st_dev == dev && st.st_ino == ino) break;
  }
  return name;
}

void walk::leave() {
  std::string p = level_name(levels_.size() - 1);
  level dir = std::move(levels_.back());
  levels_.pop_back();
  names_.resize(levels_.empty() ? 0 : levels_.back().name_length);
  // Its parent is the innermost directory again; when that cannot be
  // found, its remaining entries say so.
  chain_.pop();
  struct stat final_stat;
  bool ok = archived_unchanged(p.c_str(), dir.top_level, true, -1, dir.where, dir.found,
                               &final_stat);
  if (ok && remove_files_option) queue_removal(p.c_str(), true, &dir.found, dir.where);
  if (listed_incremental_option) update_parent_directory(p.c_str(), parent_fd());
}

}  // namespace

bool file_dumpable_p(struct zor_stat_info *st) {
  if (dev_null_output) return totals_option && sparse_option && thin_file_p(st);
  mode_t all_read = S_IRUSR | S_IRGRP | S_IROTH;
  return !(st->archive_file_size == 0 && (st->stat.st_mode & all_read) == all_read);
}

enum dump_status dump_regular_file(int fd, struct zor_stat_info *st) {
  off_t size_left = st->stat.st_size;
  off_t block_ordinal = current_block_ordinal();
  union block *blk = start_header(st);
  if (!blk) return dump_status_fail;
  finish_header(st, blk, block_ordinal);
  mv_begin(st);

  while (size_left > 0) {
    mv_size_left(size_left);
    blk = find_next_block();
    size_t bufsize = available_space_after(blk);
    if (size_left < off_t(bufsize)) {
      bufsize = size_t(size_left);
      size_t tail = bufsize % BLOCKSIZE;
      if (tail) memset(blk->buffer + bufsize, 0, BLOCKSIZE - tail);
    }
    size_t count;
    if (fd < 0) {
      memset(blk->buffer, 0, bufsize);
      count = bufsize;
    } else {
      count = safe_read(fd, blk->buffer, bufsize);
    }
    if (count == SAFE_READ_ERROR) {
      read_diag_details(st->orig_file_name, st->stat.st_size - size_left, bufsize);
      pad_archive(size_left);
      return dump_status_short;
    }
    size_left -= off_t(count);
    set_next_block_after(blk + (bufsize - 1) / BLOCKSIZE);
    if (count != bufsize) {
      memset(blk->buffer + count, 0, bufsize - count);
      char buf[INT_BUFSIZE_BOUND_64];
      WARNOPT(WARN_FILE_SHRANK,
              size_left == 1 ? "%s: File shrank by %s byte; padding with zeros"
                             : "%s: File shrank by %s bytes; padding with zeros",
              quotearg_colon(st->orig_file_name), umaxtostr(uintmax_t(size_left), buf));
      if (!ignore_failed_read_option) set_exit_status(ZOREXIT_DIFFERS);
      pad_archive(size_left - off_t(bufsize - count));
      return dump_status_short;
    }
  }
  return dump_status_ok;
}

namespace {

// Archives P, named at WHERE, as dump_file does.
void dump_file_at(const char *p, bool top_level, dev_t parent_device, const place &where) {
  // A name resolved whole: its removal is made in the directory that held
  // it before it was examined, or not at all.
  removal_origin origin;
  place at = where;
  if (remove_files_option && !where.chain) {
    origin = removal_origin_of(p);
    at.origin = &origin;
  }
  walk(at).run(p, top_level, parent_device);
}

}  // namespace

void dump_file(const char *p, bool top_level, dev_t parent_device) {
  dump_file_at(p, top_level, parent_device, {nullptr, p});
}

namespace {

// Archives P as dump_file does; false when no member was written for it.
bool dump_listed_file(const char *p, bool top_level, const place &where) {
  uintmax_t before = members_finished;
  dump_file_at(p, top_level, 0, where);
  return members_finished != before;
}

// The name of the name-list entry ENTRY in the directory that listed it.
const char *listed_component(const struct name *entry) {
  const char *slash = strrchr(entry->name, '/');
  return slash ? slash + 1 : entry->name;
}

// How the directory of a name-list entry was found again.
enum class listed_directory {
  open,     // the innermost directory of the chain
  gone,     // nothing of its name, or of the name of one above it
  changed   // something else in its place, or in the place of one above (reported)
};

// The directories of the incremental name list that the dump stands in.
// An entry's directory is found from the top of its hierarchy (the name
// given, as the system resolves it) down, each directory as its name in
// the one above, a symbolic link there not followed (unless -h), and
// taken only when it is the directory the scan listed there, by device
// and inode: a directory moved after the scan, or a file, a link or
// another directory put in its place, leads nowhere, wherever it points.
// Entries taken in the list's order share the directories above them.
class listed_dirs {
 public:
  // Finds the directory of ENTRY (an entry with a directory record, as
  // every one above it has): the innermost directory of chain() until
  // the next call.  What stands in the place of one on the way is
  // reported once.
  listed_directory reach(const struct name *entry);
  // The directories found, the walk's place to archive their entries.
  dir_chain &chain() { return chain_; }

 private:
  listed_directory fail(listed_directory how, const struct name *at);

  dir_chain chain_{AT_FDCWD, dir_use::base};
  std::vector<const struct name *> levels_;  // the entry of each directory of the chain
  std::unordered_set<const struct name *> reported_;
};

listed_directory listed_dirs::reach(const struct name *entry) {
  std::vector<const struct name *> path;
  for (const struct name *n = entry; n; n = n->parent) path.push_back(n);
  std::reverse(path.begin(), path.end());
  size_t shared = 0;
  while (shared < levels_.size() && shared < path.size() && levels_[shared] == path[shared])
    shared++;
  chain_.truncate(shared);
  levels_.resize(shared);
  for (size_t i = shared; i < path.size(); i++) {
    const struct name *n = path[i];
    // The one above gave its descriptor up and is not where it was.
    int at = chain_.fd();
    if (at == -1)
      return fail(errno == ENOENT ? listed_directory::gone : listed_directory::changed,
                  path[i - 1]);
    const char *component = i == 0 ? n->name : listed_component(n);
    unique_fd dir = open_directory_at(at, component, dir_use::base, dereference_option);
    if (!dir)
      return fail(errno == ENOENT ? listed_directory::gone : listed_directory::changed, n);
    struct stat st;
    if (fstat(dir.get(), &st) != 0 || !n->directory ||
        st.st_dev != n->directory->found_device_number ||
        st.st_ino != n->directory->found_inode_number)
      return fail(listed_directory::changed, n);
    chain_.push(std::move(dir), st, component, dereference_option);
    levels_.push_back(n);
  }
  if (chain_.fd() == -1)
    return fail(errno == ENOENT ? listed_directory::gone : listed_directory::changed, entry);
  return listed_directory::open;
}

listed_directory listed_dirs::fail(listed_directory how, const struct name *at) {
  // Looked for from the top again next time: it may be back.
  chain_.truncate(0);
  levels_.clear();
  if (how == listed_directory::changed && reported_.insert(at).second) report_changed(at->name);
  return how;
}

// Archives the name-list entry ENTRY in the first pass: a name given as
// the system resolves it, a subdirectory the scan met as its name in the
// directory above it, found again.  False when no member was written.
bool dump_listed_entry(const struct name *entry, listed_dirs &dirs) {
  if (!entry->parent) return dump_listed_file(entry->name, entry->cmdline, {nullptr, entry->name});
  switch (dirs.reach(entry->parent)) {
    case listed_directory::open:
      break;
    case listed_directory::gone:
      errno = ENOENT;
      file_removed_diag(entry->name, false, stat_diag);
      return false;
    case listed_directory::changed:
      return false;
  }
  return dump_listed_file(entry->name, false, {&dirs.chain(), listed_component(entry)});
}

// The entries ENTRY's listing marks as archived, read relative to the
// directory that was listed, found again.  What cannot be had from there
// is left to the next level.
void dump_listed_entries(const struct name *entry, const char *listing, listed_dirs &dirs) {
  std::string buffer = entry->name;
  if (!buffer.empty() && buffer.back() != '/') buffer += '/';
  size_t prefix = buffer.size();
  listed_directory found = dirs.reach(entry);
  dir_chain &chain = dirs.chain();
  for (const char *q = listing; *q; q += strlen(q) + 1) {
    if (*q != 'Y') continue;
    buffer.resize(prefix);
    buffer += q + 1;
    bool dumped = false;
    if (found == listed_directory::open && chain.fd() >= 0) {
      dumped = dump_listed_file(buffer.c_str(), false, {&chain, q + 1});
    } else if (found == listed_directory::gone) {
      errno = ENOENT;
      file_removed_diag(buffer.c_str(), false, stat_diag);
    }
    if (!dumped) listed_entry_not_dumped(entry->directory, q + 1);
  }
  if (found != listed_directory::open || chain.fd() < 0) return;
  // Its entries came from where it was; a link in its place now is a change.
  const struct stat listed = chain.status(chain.depth() - 1);
  int parent_fd = AT_FDCWD;
  const char *name = entry->name;
  if (entry->parent) {
    name = listed_component(entry);
    parent_fd = dirs.reach(entry->parent) == listed_directory::open ? chain.fd() : -1;
  }
  struct stat now;
  int stat_flags = dereference_option ? 0 : AT_SYMLINK_NOFOLLOW;
  if (parent_fd == -1 || fstatat(parent_fd, name, &now, stat_flags) != 0 ||
      !same_inode(now, listed))
    report_changed(entry->name);
}

// The incremental walk: every entry of the collected name list (the
// directories with their listings), then the entries each listing marks
// as archived.  What a listing names but the walk could not store (it
// went or changed kind meanwhile) is left to the next level.
void dump_incremental() {
  collect_and_sort_names();
  // The directories' members come first, their entries after: each
  // directory is removed after them, and (the name list putting each
  // directory before those below it) after the directories below it.
  if (remove_files_option) hold_directory_unlinks();
  listed_dirs dirs;
  // The entries the first pass wrote no member for (a directory gone, or
  // something else at its name): as a walk does not enter a directory it
  // did not archive, neither their entries nor their subdirectories are
  // archived, and the next level dumps them (see directory_not_dumped).
  std::unordered_set<const struct name *> unwritten;
  struct name *entry;
  while ((entry = name_from_list())) {
    if (excluded_name(entry->name)) continue;
    bool below_unwritten = entry->parent && unwritten.count(entry->parent);
    if (below_unwritten || !dump_listed_entry(entry, dirs)) {
      unwritten.insert(entry);
      if (entry->directory) directory_not_dumped(entry->directory);
    }
  }

  blank_name_list();
  while ((entry = name_from_list())) {
    if (excluded_name(entry->name) || unwritten.count(entry)) continue;
    const char *listing = directory_contents(entry->directory);
    if (listing) dump_listed_entries(entry, listing, dirs);
  }
  if (remove_files_option) release_directory_unlinks();
}

}  // namespace

void create_archive(void) {
  open_archive(ACCESS_WRITE);
  // The --pax-option keyword=value settings go into a global header first.
  buffer_write_global_xheader();

  if (incremental_option) {
    dump_incremental();
  } else {
    const char *p;
    while ((p = name_next(1)))
      if (!excluded_name(p)) dump_file(p, true, 0);
  }

  write_eot();
  int status_before_close = exit_status;
  close_archive();
  // Files are removed only once the archive is complete: the compressor
  // has exited (close_archive ends the run otherwise) and, with --verify,
  // the verification raised no complaint.
  if (verify_option && exit_status > status_before_close)
    discard_deferred_unlinks();
  else
    finish_deferred_unlinks();
  if (listed_incremental_option) write_directory_file();
}
