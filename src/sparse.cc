// Sparse members: the hole scan, the engine that writes, restores and skips
// a member region by region, and the map encodings behind it.

#include "src/sparse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/paxerror.h"
#include "src/buffer.h"
#include "src/compare.h"
#include "src/create.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/warning.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/full-write.h"
#include "zub/quotearg.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

// The stored map layouts this unit reads and writes.
static_assert(offsetof(struct oldzub_header, sp) == 386);
static_assert(offsetof(struct oldzub_header, isextended) == 482);
static_assert(offsetof(struct oldzub_header, realsize) == 483);
static_assert(offsetof(struct star_in_header, prefix) == 345);
static_assert(offsetof(struct star_in_header, isextended) == 355);
static_assert(offsetof(struct star_in_header, sp) == 356);
static_assert(offsetof(struct star_in_header, realsize) == 452);
static_assert(offsetof(struct star_ext_header, isextended) == 504);
static_assert(SPARSE_REGION_MAX % BLOCKSIZE == 0 && SPARSE_REGION_MAX <= UINT32_MAX);

namespace {

// The largest length and offset the map readers accept.
constexpr uintmax_t MAP_LENGTH_MAX = UINT32_MAX;
constexpr uintmax_t MAP_OFFSET_MAX = INT64_MAX;

// The state of one operation on one member.
struct zor_sparse_file {
  int fd;                 // the file on disk; -1 when skipping
  bool seekable;          // holes are sought over; else written as zeros
  off_t offset;           // bytes written to the file so far (not seekable)
  off_t dumped_size;      // bytes of the member's archive data done so far
  uintmax_t map_data;     // bytes of data in the map read so far
  struct zor_stat_info *stat_info;
  struct zor_sparse_optab const *optab;
};

// What an encoding does; an empty slot means false.
struct zor_sparse_optab {
  bool (*sparse_member_p)(struct zor_sparse_file *);
  bool (*dump_header)(struct zor_sparse_file *);
  bool (*fixup_header)(struct zor_sparse_file *);
  bool (*decode_header)(struct zor_sparse_file *);
  bool (*dump_region)(struct zor_sparse_file *, size_t);
  bool (*extract_region)(struct zor_sparse_file *, size_t);
};

extern struct zor_sparse_optab const oldzub_optab;
extern struct zor_sparse_optab const pax_optab;
extern struct zor_sparse_optab const star_optab;

// Zeros written in place of holes on an output that cannot seek.
char const zero_buffer[64 * 1024] = {};

char const *member_name(struct zor_sparse_file const *file) {
  return file->stat_info->orig_file_name ? file->stat_info->orig_file_name : "";
}

void invalid_member(struct zor_sparse_file const *file) {
  paxerror(0, "%s: invalid sparse archive member", member_name(file));
}

// The encoding for the format in hand: the member last read, else the
// format being written.
bool sparse_select_optab(struct zor_sparse_file *file) {
  enum archive_format format = current_format != DEFAULT_FORMAT ? current_format : archive_format;
  switch (format) {
    case OLDZUB_FORMAT:
    case ZUB_FORMAT:
      file->optab = &oldzub_optab;
      return true;
    case POSIX_FORMAT:
      file->optab = &pax_optab;
      return true;
    case STAR_FORMAT:
      file->optab = &star_optab;
      return true;
    default:
      return false;
  }
}

bool zor_sparse_init(struct zor_sparse_file *file, struct zor_stat_info *st, int fd) {
  memset(file, 0, sizeof *file);
  file->stat_info = st;
  file->fd = fd;
  return sparse_select_optab(file);
}

void sparse_add_map(struct zor_stat_info *st, struct sp_array const *sp) {
  if (st->sparse_map_avail == st->sparse_map_size)
    st->sparse_map = static_cast<struct sp_array *>(
        x2nrealloc(st->sparse_map, &st->sparse_map_size, sizeof *st->sparse_map));
  st->sparse_map[st->sparse_map_avail++] = *sp;
}

void empty_map(struct zor_stat_info *st) { st->sparse_map_avail = 0; }

}  // namespace

bool sparse_entry_may_follow(struct sp_array const *previous, struct sp_array const *next) {
  if (previous->numbytes == 0 || previous->offset < 0 || next->offset < 0) return false;
  if (previous->numbytes % BLOCKSIZE != 0 && next->numbytes != 0) return false;
  return uintmax_t(next->offset) >= uintmax_t(previous->offset) + previous->numbytes;
}

namespace {

bool zero_block_p(char const *buffer, size_t size) {
  return size == 0 || (buffer[0] == 0 && memcmp(buffer, buffer + 1, size - 1) == 0);
}

// Reads up to SIZE bytes of FD at OFFSET, going on after short reads;
// fewer only at the end of the file.  -1 on a read error.
ssize_t read_at(int fd, char *buffer, size_t size, off_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, buffer + got, size - got, offset + off_t(got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  return ssize_t(got);
}

// Writes zeros up to OFFSET on an output that cannot seek.
bool dump_zeros(struct zor_sparse_file *file, off_t offset) {
  if (offset < file->offset) {
    errno = EINVAL;
    return false;
  }
  while (file->offset < offset) {
    off_t left = offset - file->offset;
    size_t n = left < off_t(sizeof zero_buffer) ? size_t(left) : sizeof zero_buffer;
    errno = 0;
    size_t written = full_write(file->fd, zero_buffer, n);
    file->offset += off_t(written);
    if (written != n) {
      if (errno == 0) errno = EINVAL;
      return false;
    }
  }
  return true;
}

bool lseek_or_error(struct zor_sparse_file *file, off_t offset) {
  bool ok = file->seekable ? lseek(file->fd, offset, SEEK_SET) == offset : dump_zeros(file, offset);
  if (!ok) seek_diag_details(member_name(file), offset);
  return ok;
}

// Whether entry I of st's map, the entries before it accepted, may stand:
// inside the real size and below the readers' limits, after the entry
// before it (sparse_entry_may_follow), and with the data of the entries up
// to it, summed in *DATA, no larger than what is left of the member.
bool entry_fits(struct zor_sparse_file const *file, size_t i, uintmax_t *data) {
  struct zor_stat_info const *st = file->stat_info;
  struct sp_array const &e = st->sparse_map[i];
  off_t real_size = st->stat.st_size;
  if (real_size < 0 || st->archive_file_size < 0) return false;
  if (e.offset < 0 || e.numbytes > MAP_LENGTH_MAX) return false;
  if (e.numbytes > uintmax_t(real_size) || e.offset > real_size - off_t(e.numbytes)) return false;
  if (i > 0 && !sparse_entry_may_follow(&st->sparse_map[i - 1], &e)) return false;
  *data += e.numbytes;
  off_t room = st->archive_file_size - file->dumped_size;
  return *data <= uintmax_t(room < 0 ? 0 : room);
}

// Checks the whole map read from the archive before anything is done with
// it, entry by entry (entry_fits).
bool check_map(struct zor_sparse_file const *file) {
  uintmax_t data = 0;
  for (size_t i = 0; i < file->stat_info->sparse_map_avail; i++)
    if (!entry_fits(file, i, &data)) return false;
  return true;
}

// Appends E to the map being read from the member's blocks when it fits
// (entry_fits); false, the map unchanged, when it does not.  Each entry is
// checked as it comes, so that the map never holds more entries than the
// member holds regions of data, and an empty one at the end, whatever
// count it announces.
bool add_checked_entry(struct zor_sparse_file *file, struct sp_array const *e) {
  struct zor_stat_info *st = file->stat_info;
  sparse_add_map(st, e);
  if (entry_fits(file, st->sparse_map_avail - 1, &file->map_data)) return true;
  st->sparse_map_avail--;
  return false;
}

bool zor_sparse_member_p(struct zor_sparse_file *file) {
  return file->optab->sparse_member_p && file->optab->sparse_member_p(file);
}

bool zor_sparse_fixup_header(struct zor_sparse_file *file) {
  return !file->optab->fixup_header || file->optab->fixup_header(file);
}

// Reads the map with the encoding, then checks it.
bool zor_sparse_decode_header(struct zor_sparse_file *file) {
  if (file->optab->decode_header && !file->optab->decode_header(file)) return false;
  if (!check_map(file)) {
    invalid_member(file);
    return false;
  }
  return true;
}

// From here on the member's data is being copied: the multi-volume
// bookkeeping follows it by its archived size, as the continuation header
// of a member cut at a volume end counts it and as reading checks it.  The
// data starts after the extension blocks of an old map (they belong to
// the header, which a volume may end in without a continuation) and at
// the map of a pax 1.0 member, which is part of the data.
void begin_member_data(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  mv_begin(st);
  mv_total_size(st->archive_file_size);
  mv_size_left(st->archive_file_size - file->dumped_size);
}

bool zor_sparse_dump_region(struct zor_sparse_file *file, size_t i) {
  return file->optab->dump_region && file->optab->dump_region(file, i);
}

bool zor_sparse_extract_region(struct zor_sparse_file *file, size_t i) {
  return file->optab->extract_region && file->optab->extract_region(file, i);
}

}  // namespace

void sparse_scan_piece(struct zor_stat_info *st, struct sp_array *region, off_t offset,
                       size_t size, bool zero) {
  if (zero) {
    if (region->numbytes) {
      sparse_add_map(st, region);
      region->numbytes = 0;
    }
    return;
  }
  if (region->numbytes + size > SPARSE_REGION_MAX) {
    sparse_add_map(st, region);
    region->numbytes = 0;
  }
  if (region->numbytes == 0) region->offset = offset;
  region->numbytes += size;
  st->archive_file_size += off_t(size);
}

namespace {

// The hole scan.

// Gathers 512-byte pieces into regions.
struct scan_state {
  struct zor_stat_info *st;
  struct sp_array region;  // open while its length is not 0
};

void scan_piece(struct scan_state *s, off_t offset, size_t size, bool zero) {
  sparse_scan_piece(s->st, &s->region, offset, size, zero);
}

// Judges the pieces of FD from FROM (a multiple of 512) up to TO or the
// end of the file; *END is where reading stopped, *AT_EOF whether the end
// was met.  False after a reported read error.
bool scan_range(int fd, struct scan_state *s, off_t from, off_t to, off_t *end, bool *at_eof) {
  static std::vector<char> buffer(64 * 1024);
  off_t offset = from;
  *at_eof = false;
  while (offset < to) {
    size_t want = buffer.size();
    if (to - offset < off_t(want)) want = size_t(to - offset);
    ssize_t n = read_at(fd, buffer.data(), want, offset);
    if (n < 0) {
      read_diag_details(s->st->orig_file_name, offset, want);
      return false;
    }
    for (size_t at = 0; at < size_t(n); at += BLOCKSIZE) {
      size_t piece = size_t(n) - at < size_t(BLOCKSIZE) ? size_t(n) - at : size_t(BLOCKSIZE);
      scan_piece(s, offset + off_t(at), piece, zero_block_p(buffer.data() + at, piece));
    }
    offset += n;
    if (size_t(n) < want) {
      *at_eof = true;
      break;
    }
  }
  *end = offset;
  return true;
}

// The scan over what SEEK_DATA and SEEK_HOLE report as data below LIMIT,
// each range widened to whole pieces; what lies between ranges reads as
// zeros and closes the open region, as the pieces there would.  *END is
// the end of the file, or LIMIT when the file reaches past it.  False when
// the file system cannot tell (nothing is reported: the caller scans
// plainly) or after a reported read error (*FAILED set).
bool scan_data_ranges(int fd, struct scan_state *s, off_t limit, off_t *end, bool *failed) {
  *failed = false;
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) return false;
  if (size > limit) size = limit;
  off_t scanned = 0;  // the pieces below this are judged
  while (scanned < size) {
    off_t data = lseek(fd, scanned, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;
      return false;
    }
    // Data the file gained beyond the size looked at.
    if (data >= size) break;
    off_t hole = lseek(fd, data, SEEK_HOLE);
    if (hole <= data) return false;
    off_t from = data - data % BLOCKSIZE;
    if (from < scanned) from = scanned;
    if (from > scanned) scan_piece(s, scanned, BLOCKSIZE, true);
    // The hole's start rounded up to a piece, or the largest offset for a
    // file that reaches it (as one may where files can be that large).
    off_t to = hole - hole % BLOCKSIZE;
    if (to < hole) to = to <= INT64_MAX - BLOCKSIZE ? to + BLOCKSIZE : INT64_MAX;
    if (to > size) to = size;
    bool at_eof;
    if (!scan_range(fd, s, from, to, &scanned, &at_eof)) {
      *failed = true;
      return false;
    }
    if (at_eof) {
      *end = scanned;
      return true;
    }
  }
  // A hole up to the end of the file.  Some file systems miss the data of
  // the last page of a file that reaches the largest offset, so the tail
  // is read before it is taken for a hole: otherwise its data would be lost.
  if (scanned < size) {
    off_t tail = size - std::min<off_t>(size - scanned, 64 * 1024);
    tail -= tail % BLOCKSIZE;
    if (tail < scanned) tail = scanned;
    if (tail > scanned) scan_piece(s, scanned, BLOCKSIZE, true);
    bool at_eof;
    if (!scan_range(fd, s, tail, size, &scanned, &at_eof)) {
      *failed = true;
      return false;
    }
    if (at_eof) {
      *end = scanned;
      return true;
    }
  }
  *end = size;
  return true;
}

}  // namespace

bool sparse_scan_file(int fd, struct zor_stat_info *st, bool skip_holes) {
  // The header states the size of the status call: a map reaching past it
  // would make the member unreadable.  What the file gained since is left
  // out (creation reports the growth as a change); what it lost reads as a
  // hole up to that size, as a short member is padded with zeros.
  off_t size = st->stat.st_size;
  struct scan_state s = {st, {0, 0}};
  empty_map(st);
  st->archive_file_size = 0;
  off_t end = 0;
  bool failed = false;
  if (!(skip_holes && scan_data_ranges(fd, &s, size, &end, &failed))) {
    if (failed) return false;
    // From the start again: nothing a partial walk found is kept.
    empty_map(st);
    st->archive_file_size = 0;
    s.region = {0, 0};
    bool at_eof;
    if (!scan_range(fd, &s, 0, size, &end, &at_eof)) return false;
  }
  if (end < size) {
    scan_piece(&s, end, BLOCKSIZE, true);
    end = size;
  }
  // The last region, or an entry of length 0 at the end of the file.
  if (s.region.numbytes == 0) s.region.offset = end;
  sparse_add_map(st, &s.region);
  return true;
}

namespace {

// Writing and restoring regions.

// Takes the archive blocks that hold the next bytes of a region with LEFT
// bytes to go (at most the rest of the record) and marks them used: their
// start, *N set to the region's bytes they hold.  Null, after "Unexpected
// EOF in archive", when the archive ends.
union block *take_region_blocks(size_t left, size_t *n) {
  union block *blk = find_next_block();
  if (!blk) {
    paxerror(0, "Unexpected EOF in archive");
    return nullptr;
  }
  *n = available_space_after(blk);
  if (*n > left) *n = left;
  set_next_block_after(blk + (*n - 1) / BLOCKSIZE);
  return blk;
}

bool sparse_dump_region(struct zor_sparse_file *file, size_t i) {
  struct zor_stat_info *st = file->stat_info;
  struct sp_array const e = st->sparse_map[i];
  off_t offset = e.offset;
  size_t left = e.numbytes;
  while (left) {
    union block *blk = find_next_block();
    size_t n = available_space_after(blk);
    if (n > left) n = left;
    ssize_t count = read_at(file->fd, blk->buffer, n, offset);
    if (count < 0) {
      read_diag_details(member_name(file), offset, n);
      return false;
    }
    // The tail of the last block, and whatever the file no longer holds.
    size_t filled = (n + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE;
    memset(blk->buffer + count, 0, filled - size_t(count));
    set_next_block_after(blk + (n - 1) / BLOCKSIZE);
    off_t missing = st->archive_file_size - file->dumped_size - off_t(count);
    file->dumped_size += off_t(n);
    mv_size_left(st->archive_file_size - file->dumped_size);
    if (size_t(count) < n) {
      char buf[INT_BUFSIZE_BOUND_64];
      WARNOPT(WARN_FILE_SHRANK,
              missing == 1 ? "%s: File shrank by %s byte; padding with zeros"
                           : "%s: File shrank by %s bytes; padding with zeros",
              quotearg_colon(member_name(file)), umaxtostr(uintmax_t(missing), buf));
      if (!ignore_failed_read_option) set_exit_status(ZOREXIT_DIFFERS);
      return false;
    }
    left -= n;
    offset += off_t(n);
  }
  return true;
}

bool sparse_extract_region(struct zor_sparse_file *file, size_t i) {
  struct zor_stat_info *st = file->stat_info;
  struct sp_array const e = st->sparse_map[i];
  if (!lseek_or_error(file, e.offset)) return false;
  if (e.numbytes == 0) {
    // The trailing hole: the file gets its full size.
    if (file->seekable && ftruncate(file->fd, e.offset) != 0) truncate_warn(member_name(file));
    return true;
  }
  size_t left = e.numbytes;
  while (left) {
    size_t n;
    union block *blk = take_region_blocks(left, &n);
    if (!blk) return false;
    errno = 0;
    size_t written = full_write(file->fd, blk->buffer, n);
    // The blocks are consumed whatever was written, so the archive stays
    // in step with the member's size.
    left -= n;
    file->dumped_size += off_t(n);
    file->offset += off_t(written);
    mv_size_left(st->archive_file_size - file->dumped_size);
    if (written != n) {
      if (!to_command_option) write_error_details(member_name(file), written, n);
      return false;
    }
  }
  return true;
}

// Old 'S' headers and star headers.

enum oldzub_add_status { add_ok, add_finish, add_fail };

enum oldzub_add_status oldzub_add_sparse(struct zor_sparse_file *file, struct sparse const *s) {
  if (s->numbytes[0] == '\0') return add_finish;
  struct sp_array sp;
  bool ok_offset, ok_length;
  sp.offset = off_from_header(s->offset, sizeof s->offset, &ok_offset);
  sp.numbytes = size_from_header(s->numbytes, sizeof s->numbytes, &ok_length);
  return ok_offset && ok_length && add_checked_entry(file, &sp) ? add_ok : add_fail;
}

// Adds the COUNT slots at SP while the entries go on, updating *STATUS.
void add_slots(struct zor_sparse_file *file, struct sparse const *sp, size_t count,
               enum oldzub_add_status *status) {
  for (size_t i = 0; i < count && *status == add_ok; i++) *status = oldzub_add_sparse(file, sp + i);
}

// Reads the map from the header slots HEADER_SLOTS (HEADER_COUNT of them)
// and, while EXTENDED says so, from the extension blocks that follow.  The
// chain of extension blocks is consumed to its end even after a bad entry,
// so that the data that follows is where the member says.
bool read_old_map(struct zor_sparse_file *file, struct sparse const *header_slots,
                  size_t header_count, bool extended) {
  enum oldzub_add_status status = add_ok;
  empty_map(file->stat_info);
  add_slots(file, header_slots, header_count, &status);
  while (extended) {
    union block *blk = find_next_block();
    if (!blk) {
      paxerror(0, "Unexpected EOF in archive");
      return false;
    }
    set_next_block_after(blk);
    add_slots(file, blk->sparse_header.sp, SPARSES_IN_SPARSE_HEADER, &status);
    extended = blk->sparse_header.isextended != 0;
  }
  begin_member_data(file);
  if (status == add_fail) {
    invalid_member(file);
    return false;
  }
  return true;
}

bool oldzub_sparse_member_p(struct zor_sparse_file *) {
  return current_header->header.typeflag == ZUB_SPARSE;
}

bool oldzub_fixup_header(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  st->archive_file_size = st->stat.st_size;
  st->stat.st_size =
      off_from_header(current_header->oldzub_header.realsize, sizeof current_header->oldzub_header.realsize);
  return true;
}

bool oldzub_get_sparse_info(struct zor_sparse_file *file) {
  // The header was used by the caller; the next block may refill its record.
  struct oldzub_header h = current_header->oldzub_header;
  return read_old_map(file, h.sp, SPARSES_IN_OLDZUB_HEADER, h.isextended != 0);
}

bool star_sparse_member_p(struct zor_sparse_file *) {
  return current_header->header.typeflag == ZUB_SPARSE;
}

bool star_fixup_header(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  st->archive_file_size = st->stat.st_size;
  st->stat.st_size = off_from_header(current_header->star_in_header.realsize,
                                     sizeof current_header->star_in_header.realsize);
  return true;
}

bool star_get_sparse_info(struct zor_sparse_file *file) {
  struct star_in_header h = current_header->star_in_header;
  // A header whose first entry's offset is there holds four entries;
  // otherwise the whole map is in extension blocks.
  if (h.prefix[0] == '\0' && h.sp[0].offset[10] != '\0')
    return read_old_map(file, h.sp, SPARSES_IN_STAR_HEADER, h.isextended != 0);
  return read_old_map(file, nullptr, 0, true);
}

// Stores map entries from *INDEX on into the COUNT slots at SP.
void oldzub_store_sparse_info(struct zor_sparse_file *file, size_t *index, struct sparse *sp,
                              size_t count) {
  struct zor_stat_info *st = file->stat_info;
  for (size_t i = 0; i < count && *index < st->sparse_map_avail; i++, ++*index) {
    off_to_chars(st->sparse_map[*index].offset, sp[i].offset, sizeof sp[i].offset);
    size_to_chars(st->sparse_map[*index].numbytes, sp[i].numbytes, sizeof sp[i].numbytes);
  }
}

// start_header for a sparse member: the size it writes (field, or pax
// "size" record) is the archived size; the member keeps its real size.
union block *start_sparse_header(struct zor_stat_info *st) {
  off_t real_size = st->stat.st_size;
  st->stat.st_size = st->archive_file_size;
  union block *header = start_header(st);
  st->stat.st_size = real_size;
  return header;
}

bool oldzub_dump_header(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  off_t block_ordinal = current_block_ordinal();
  union block *header = start_sparse_header(st);
  if (!header) return false;
  header->header.typeflag = ZUB_SPARSE;
  off_to_chars(st->stat.st_size, header->oldzub_header.realsize,
               sizeof header->oldzub_header.realsize);
  size_t index = 0;
  oldzub_store_sparse_info(file, &index, header->oldzub_header.sp, SPARSES_IN_OLDZUB_HEADER);
  header->oldzub_header.isextended = index < st->sparse_map_avail;
  finish_header(st, header, block_ordinal);
  while (index < st->sparse_map_avail) {
    union block *blk = find_next_block();
    memset(blk->buffer, 0, BLOCKSIZE);
    oldzub_store_sparse_info(file, &index, blk->sparse_header.sp, SPARSES_IN_SPARSE_HEADER);
    blk->sparse_header.isextended = index < st->sparse_map_avail;
    set_next_block_after(blk);
  }
  begin_member_data(file);
  return true;
}

// Pax.

bool pax_sparse_member_p(struct zor_sparse_file *file) {
  return file->stat_info->sparse_map_avail > 0 || file->stat_info->sparse_major > 0;
}

// The records gave the real size apart; the header's size (or a "size"
// record, for sizes beyond the field) is what the archive holds.
bool pax_fixup_header(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  st->archive_file_size = st->stat.st_size;
  if (st->sparse_real_size_set) st->stat.st_size = st->sparse_real_size;
  return true;
}

char *substitute_name(struct zor_stat_info *st) {
  return xheader_format_name(st, "%d/ZUBSparseFile.%p/%f", 0);
}

bool pax_dump_header_0(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  off_t block_ordinal = current_block_ordinal();
  xheader_store("ZUB.sparse.size", st, nullptr);
  xheader_store("ZUB.sparse.numblocks", st, nullptr);
  char *saved_name = nullptr;
  if (xheader_keyword_deleted_p("ZUB.sparse.map") || st->sparse_minor == 0) {
    for (size_t i = 0; i < st->sparse_map_avail; i++) {
      xheader_store("ZUB.sparse.offset", st, &i);
      xheader_store("ZUB.sparse.numbytes", st, &i);
    }
  } else {
    xheader_store("ZUB.sparse.name", st, nullptr);
    saved_name = st->file_name;
    st->file_name = substitute_name(st);
    xheader_init(&st->xhdr);
    xheader_string_begin(&st->xhdr);
    for (size_t i = 0; i < st->sparse_map_avail; i++) {
      char buf[INT_BUFSIZE_BOUND_64];
      if (i) xheader_string_add(&st->xhdr, ",");
      xheader_string_add(&st->xhdr, umaxtostr(uintmax_t(st->sparse_map[i].offset), buf));
      xheader_string_add(&st->xhdr, ",");
      xheader_string_add(&st->xhdr, umaxtostr(st->sparse_map[i].numbytes, buf));
    }
    if (!xheader_string_end(&st->xhdr, "ZUB.sparse.map")) {
      free(st->file_name);
      st->file_name = saved_name;
      return false;
    }
  }
  union block *header = start_sparse_header(st);
  if (header) finish_header(st, header, block_ordinal);
  if (saved_name) {
    free(st->file_name);
    st->file_name = saved_name;
  }
  if (header) begin_member_data(file);
  return header != nullptr;
}

// Copies the map text piece P into the blocks of the map, taking the next
// block when one is full.
struct map_writer {
  union block *blk = nullptr;
  size_t used = BLOCKSIZE;

  void add(char const *p) {
    for (; *p; p++) {
      if (used == BLOCKSIZE) {
        if (blk) set_next_block_after(blk);
        blk = find_next_block();
        memset(blk->buffer, 0, BLOCKSIZE);
        used = 0;
      }
      blk->buffer[used++] = *p;
    }
  }
  void number(uintmax_t v) {
    char buf[INT_BUFSIZE_BOUND_64];
    add(umaxtostr(v, buf));
    add("\n");
  }
  void finish() {
    if (blk) set_next_block_after(blk);
  }
};

bool pax_dump_header_1(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  off_t block_ordinal = current_block_ordinal();
  size_t map_size = decimal_digits(st->sparse_map_avail) + 1;
  for (size_t i = 0; i < st->sparse_map_avail; i++)
    map_size += decimal_digits(uintmax_t(st->sparse_map[i].offset)) + 1 +
                decimal_digits(st->sparse_map[i].numbytes) + 1;
  off_t map_bytes = off_t((map_size + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE);
  st->archive_file_size += map_bytes;

  xheader_store("ZUB.sparse.major", st, nullptr);
  xheader_store("ZUB.sparse.minor", st, nullptr);
  xheader_store("ZUB.sparse.name", st, nullptr);
  xheader_store("ZUB.sparse.realsize", st, nullptr);

  char *saved_name = st->file_name;
  st->file_name = substitute_name(st);
  union block *header = start_sparse_header(st);
  if (header) finish_header(st, header, block_ordinal);
  free(st->file_name);
  st->file_name = saved_name;
  if (!header) return false;

  begin_member_data(file);
  file->dumped_size += map_bytes;
  struct map_writer map;
  map.number(st->sparse_map_avail);
  for (size_t i = 0; i < st->sparse_map_avail; i++) {
    map.number(uintmax_t(st->sparse_map[i].offset));
    map.number(st->sparse_map[i].numbytes);
  }
  map.finish();
  return true;
}

bool pax_dump_header(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  st->sparse_major = zor_sparse_major;
  st->sparse_minor = zor_sparse_minor;
  return st->sparse_major == 0 ? pax_dump_header_0(file) : pax_dump_header_1(file);
}

// Reads the lines of a version-1.0 map from the member's data, never past
// the blocks the member occupies.
struct map_reader {
  struct zor_sparse_file *file;
  union block *blk = nullptr;
  size_t used = BLOCKSIZE;
  off_t blocks_left;

  // The member's blocks, rounded up without passing the largest size.
  explicit map_reader(struct zor_sparse_file *f) : file(f) {
    off_t size = f->stat_info->archive_file_size;
    blocks_left = size <= 0 ? 0 : size / BLOCKSIZE + (size % BLOCKSIZE != 0);
  }

  // The next line into LINE (at most 19 characters and a NUL); false after
  // the error is reported.
  bool line(char *text) {
    size_t len = 0;
    for (;;) {
      if (used == BLOCKSIZE) {
        if (blk) set_next_block_after(blk);
        blk = nullptr;
        if (blocks_left <= 0) {
          paxerror(0, "%s: malformed sparse archive member", member_name(file));
          return false;
        }
        mv_size_left(file->stat_info->archive_file_size - file->dumped_size);
        blk = find_next_block();
        if (!blk) {
          paxerror(0, "Unexpected EOF in archive");
          return false;
        }
        blocks_left--;
        file->dumped_size += BLOCKSIZE;
        used = 0;
      }
      char c = blk->buffer[used++];
      if (c == '\n') break;
      if (len == 19) {
        paxerror(0, "%s: numeric overflow in sparse archive member", member_name(file));
        return false;
      }
      text[len++] = c;
    }
    text[len] = '\0';
    return true;
  }

  // The next line as a number up to MAX; false after an error.
  bool number(uintmax_t *value, uintmax_t max) {
    char text[20];
    if (!line(text)) return false;
    if (!decode_num(value, text, max)) {
      paxerror(0, "%s: malformed sparse archive member", member_name(file));
      return false;
    }
    return true;
  }

  void finish() {
    if (blk) set_next_block_after(blk);
    blk = nullptr;
    mv_size_left(file->stat_info->archive_file_size - file->dumped_size);
  }

  static bool decode_num(uintmax_t *value, char const *text, uintmax_t max) {
    if (*text < '0' || *text > '9') return false;
    char *end;
    errno = 0;
    uintmax_t u = strtoumax(text, &end, 10);
    if (*end || errno == ERANGE || u > max) return false;
    *value = u;
    return true;
  }
};

bool pax_decode_header(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  begin_member_data(file);
  if (st->sparse_major == 0) return true;
  struct map_reader map(file);
  uintmax_t count;
  bool ok = map.number(&count, MAP_LENGTH_MAX);
  if (ok) {
    // Entries get room as they are read, never by the count alone.
    empty_map(st);
    for (uintmax_t i = 0; ok && i < count; i++) {
      uintmax_t offset, length;
      ok = map.number(&offset, MAP_OFFSET_MAX) && map.number(&length, MAP_LENGTH_MAX);
      if (ok) {
        struct sp_array sp = {off_t(offset), size_t(length)};
        ok = add_checked_entry(file, &sp);
        if (!ok) invalid_member(file);
      }
    }
  }
  map.finish();
  return ok;
}

// Comparison.

// Reports a read of the file that gave GOT of WANTED bytes.
void short_read_difference(struct zor_sparse_file *file, size_t got, size_t wanted) {
  report_difference(file->stat_info,
                    wanted == 1 ? "Could only read %lu of %lu byte"
                                : "Could only read %lu of %lu bytes",
                    (unsigned long)got, (unsigned long)wanted);
}

// Checks that the file holds only zeros from BEGIN to END, the hole before
// a region.  What the file system reports as a hole is not read; the step
// reported is the 512-byte step, counted from BEGIN, that holds the first
// other byte.
bool check_sparse_region(struct zor_sparse_file *file, off_t begin, off_t end) {
  static std::vector<char> buffer(64 * 1024);
  off_t at = begin;
  while (at < end) {
    off_t data = lseek(file->fd, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = end;
    if (data > at) at = begin + (data - begin) / BLOCKSIZE * BLOCKSIZE;
    if (at >= end) break;
    size_t want = end - at < off_t(buffer.size()) ? size_t(end - at) : buffer.size();
    ssize_t n = read_at(file->fd, buffer.data(), want, at);
    if (n < 0) {
      read_diag_details(member_name(file), at, want);
      return false;
    }
    for (size_t step = 0; step < size_t(n); step += BLOCKSIZE) {
      size_t piece = size_t(n) - step < size_t(BLOCKSIZE) ? size_t(n) - step : size_t(BLOCKSIZE);
      if (!zero_block_p(buffer.data() + step, piece)) {
        char buf[INT_BUFSIZE_BOUND_64];
        report_difference(file->stat_info, "File fragment at %s is not a hole",
                          umaxtostr(uintmax_t(at) + step, buf));
        return false;
      }
    }
    if (size_t(n) < want) {
      short_read_difference(file, size_t(n), want);
      return false;
    }
    at += n;
  }
  return true;
}

// Compares region I of the map with the file; the region's blocks are
// consumed whatever is found.
bool check_data_region(struct zor_sparse_file *file, size_t i) {
  static std::vector<char> buffer;
  struct zor_stat_info *st = file->stat_info;
  struct sp_array const e = st->sparse_map[i];
  off_t offset = e.offset;
  size_t left = e.numbytes;
  mv_size_left(st->archive_file_size - file->dumped_size);
  while (left) {
    size_t n;
    union block *blk = take_region_blocks(left, &n);
    if (!blk) return false;
    file->dumped_size += off_t(n);
    mv_size_left(st->archive_file_size - file->dumped_size);
    if (buffer.size() < n) buffer.resize(n);
    ssize_t got = read_at(file->fd, buffer.data(), n, offset);
    if (got < 0) {
      read_diag_details(member_name(file), offset, n);
      return false;
    }
    if (size_t(got) < n) {
      short_read_difference(file, size_t(got), n);
      return false;
    }
    if (memcmp(blk->buffer, buffer.data(), n) != 0) {
      report_difference(st, "Contents differ");
      return false;
    }
    left -= n;
    offset += off_t(n);
  }
  return true;
}

// The end of the last region of st's map (0 for an empty map).
off_t map_end(struct zor_stat_info const *st) {
  if (st->sparse_map_avail == 0) return 0;
  struct sp_array const &last = st->sparse_map[st->sparse_map_avail - 1];
  return last.offset + off_t(last.numbytes);
}

// Gives the restored file its real size when the map ends before it, as
// maps of other writers may, without an entry of length 0 at the end.
bool restore_tail(struct zor_sparse_file *file) {
  struct zor_stat_info *st = file->stat_info;
  if (map_end(st) >= st->stat.st_size) return true;
  if (!file->seekable) return lseek_or_error(file, st->stat.st_size);
  if (ftruncate(file->fd, st->stat.st_size) != 0) truncate_warn(member_name(file));
  return true;
}

struct zor_sparse_optab const oldzub_optab = {
    oldzub_sparse_member_p, oldzub_dump_header,  oldzub_fixup_header,
    oldzub_get_sparse_info, sparse_dump_region, sparse_extract_region,
};

struct zor_sparse_optab const pax_optab = {
    pax_sparse_member_p, pax_dump_header,    pax_fixup_header,
    pax_decode_header,   sparse_dump_region, sparse_extract_region,
};

struct zor_sparse_optab const star_optab = {
    star_sparse_member_p, nullptr, star_fixup_header, star_get_sparse_info, nullptr,
    sparse_extract_region,
};

}  // namespace

bool sparse_member_p(struct zor_stat_info *st) {
  struct zor_sparse_file file;
  return zor_sparse_init(&file, st, -1) && zor_sparse_member_p(&file);
}

bool sparse_fixup_header(struct zor_stat_info *st) {
  struct zor_sparse_file file;
  return zor_sparse_init(&file, st, -1) && zor_sparse_fixup_header(&file);
}

enum dump_status sparse_dump_file(int fd, struct zor_stat_info *st) {
  struct zor_sparse_file file;
  if (!zor_sparse_init(&file, st, fd) || !file.optab->dump_region)
    return dump_status_not_implemented;
  file.seekable = true;
  if (!sparse_scan_file(fd, st, true)) return dump_status_fail;
  if (!file.optab->dump_header(&file)) return dump_status_fail;
  bool rc = true;
  for (size_t i = 0; rc && i < st->sparse_map_avail; i++) rc = zor_sparse_dump_region(&file, i);
  pad_archive(st->archive_file_size - file.dumped_size);
  mv_end();
  return rc ? dump_status_ok : dump_status_short;
}

enum dump_status sparse_extract_file(int fd, struct zor_stat_info *st, off_t *size) {
  struct zor_sparse_file file;
  if (!zor_sparse_init(&file, st, fd)) {
    *size = st->archive_file_size;
    return dump_status_not_implemented;
  }
  // Standard output and a command's pipe are written in order: a seek there
  // would move what an earlier member wrote.
  file.seekable = !to_stdout_option && !to_command_option && lseek(fd, 0, SEEK_SET) == 0;
  bool rc = zor_sparse_decode_header(&file);
  for (size_t i = 0; rc && i < st->sparse_map_avail; i++) rc = zor_sparse_extract_region(&file, i);
  if (rc) rc = restore_tail(&file);
  *size = st->archive_file_size - file.dumped_size;
  return rc ? dump_status_ok : dump_status_short;
}

enum dump_status sparse_skip_file(struct zor_stat_info *st) {
  struct zor_sparse_file file;
  if (!zor_sparse_init(&file, st, -1)) return dump_status_not_implemented;
  bool rc = zor_sparse_decode_header(&file);
  skip_file(st->archive_file_size - file.dumped_size);
  return rc ? dump_status_ok : dump_status_short;
}

bool sparse_diff_file(int fd, struct zor_stat_info *st) {
  struct zor_sparse_file file;
  if (!zor_sparse_init(&file, st, fd)) {
    skip_file(st->archive_file_size);
    return false;
  }
  file.seekable = true;
  bool rc = zor_sparse_decode_header(&file);
  off_t previous_end = 0;
  for (size_t i = 0; rc && i < st->sparse_map_avail; i++) {
    rc = check_sparse_region(&file, previous_end, st->sparse_map[i].offset) &&
         check_data_region(&file, i);
    previous_end = st->sparse_map[i].offset + off_t(st->sparse_map[i].numbytes);
  }
  // What the map leaves after its last region is a hole too.
  if (rc) rc = check_sparse_region(&file, map_end(st), st->stat.st_size);
  // Whatever the map leaves of the member, and all of it after a difference.
  skip_file(st->archive_file_size - file.dumped_size);
  mv_end();
  return rc;
}
