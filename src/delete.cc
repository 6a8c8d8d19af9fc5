// In-place deletion: the scan up to the first member to delete, then the
// rewrite of every member after it behind the read position.

#include "src/delete.h"

#include <errno.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "src/buffer.h"
#include "src/list.h"
#include "src/names.h"
#include "src/system.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/xmalloc.h"

namespace {

constexpr off_t max_offset = std::numeric_limits<off_t>::max();

// The output: the kept blocks, gathered into whole records and written
// behind the read position, several records at a time so that a large
// archive is moved with few seeks.  One record more than a batch is
// allocated, so that the end-of-archive records always fit.
union block *new_record;
size_t new_blocks;
size_t output_records;
// The size a batch of output records aims at.
constexpr size_t output_batch_size = 256 * 1024;

// The output block, counted from the first record rewritten, where the
// kept member being copied starts (its first pseudo-member), -1 between
// members; and the blocks in front of it in its record, saved when that
// record is written before the member is complete.
off_t member_start = -1;
union block *start_prefix;

// The archive is "-": standard input is copied to standard output.
bool acting_as_filter;

// How the archive moves between the read and the output position: by
// spacing records on a tape, or by seeking to byte offsets.  Offsets come
// from what was really read and written, so an archive whose last record
// is short (written with another blocking factor) is still rewritten in
// its own place.
enum positioning { positioning_unknown, positioning_by_tape, positioning_by_seek };
enum positioning positioning;
// Byte offset of the first record rewritten, and where reading goes on
// after a batch of output (when seeking).
off_t rewrite_start;
off_t read_offset;
// Output records are being placed or written: a fatal error then must not
// try to write again.
bool writing;

const char *archive_name() { return *archive_name_cursor; }

// Spaces a tape by COUNT records (backwards when negative).  False when
// the archive is not positioned that way, so that the caller seeks.
bool space_tape(off_t count) {
  if (positioning == positioning_by_seek) return false;
  if (count == 0) return positioning == positioning_by_tape;
  if (count > INT_MAX || count < -INT_MAX) return false;
  struct mtop operation;
  operation.mt_op = count > 0 ? MTFSR : MTBSR;
  operation.mt_count = static_cast<int>(count > 0 ? count : -count);
  if (rmtioctl(archive, MTIOCTOP, &operation) == 0 ||
      (errno == EIO && rmtioctl(archive, MTIOCTOP, &operation) == 0)) {
    positioning = positioning_by_tape;
    return true;
  }
  // Not a tape (a file, a block device, a remote file): it seeks from now on.
  if (positioning == positioning_unknown) positioning = positioning_by_seek;
  return false;
}

// Seeks to the byte OFFSET.  A seek that fails or lands elsewhere ends the
// run before anything is written at a wrong place.
void seek_to(off_t offset) {
  if (rmtlseek(archive, offset, SEEK_SET) != offset) {
    seek_error_details(archive_name(), offset);
    fatal_exit();
  }
}

// From the read position to where the next output record goes.
void move_to_output(void) {
  if (space_tape(records_skipped + records_written - records_read)) return;
  read_offset = rmtlseek(archive, 0, SEEK_CUR);
  if (read_offset < 0) {
    seek_error(archive_name());
    fatal_exit();
  }
  seek_to(rewrite_start + records_written * static_cast<off_t>(record_size));
}

// Back to where reading goes on.
void move_to_input(void) {
  if (space_tape(records_read - records_skipped - records_written)) return;
  seek_to(read_offset);
}

// Writes the first RECORDS records of new_record at the output position
// (to standard output in filter mode) and empties it; with MOVE_BACK the
// archive is positioned for reading again afterwards.
void write_record(size_t records, bool move_back) {
  writing = true;
  off_t first = records_written * static_cast<off_t>(blocking_factor);
  if (member_start >= first &&
      member_start < first + static_cast<off_t>(records * blocking_factor)) {
    size_t at = static_cast<size_t>(member_start - first);
    size_t record = at - at % blocking_factor;
    memcpy(start_prefix, new_record + record, (at - record) * BLOCKSIZE);
  }
  if (!acting_as_filter) move_to_output();
  union block *input_record = record_start;
  for (size_t i = 0; i < records; i++) {
    record_start = new_record + i * blocking_factor;
    if (acting_as_filter) archive = STDOUT_FILENO;
    flush_write();
    if (acting_as_filter) archive = STDIN_FILENO;
  }
  record_start = input_record;
  if (move_back && !acting_as_filter) move_to_input();
  new_blocks = 0;
  writing = false;
}

// Appends COUNT whole blocks to the output, writing each full batch.
void write_recent_blocks(const union block *blocks, size_t count) {
  size_t capacity = output_records * blocking_factor;
  while (count > 0) {
    size_t n = std::min(count, capacity - new_blocks);
    memcpy(new_record + new_blocks, blocks, n * BLOCKSIZE);
    new_blocks += n;
    blocks += n;
    count -= n;
    if (new_blocks == capacity) write_record(output_records, true);
  }
}

// Appends BYTES bytes of DATA as blocks, the last one padded with zeros.
void write_recent_bytes(const char *data, size_t bytes) {
  write_recent_blocks(reinterpret_cast<const union block *>(data), bytes / BLOCKSIZE);
  size_t tail = bytes % BLOCKSIZE;
  if (tail) {
    union block last;
    memcpy(last.buffer, data + bytes - tail, tail);
    memset(last.buffer + tail, 0, BLOCKSIZE - tail);
    write_recent_blocks(&last, 1);
  }
}

// The bytes of data the current member occupies after its header: the
// header's size (0 for a hard link), or the member's pax "size" record;
// none for a directory, as the reader takes it.  The sizes that pax
// records give for the expanded file of a sparse member do not count.
off_t member_data_size(void) {
  off_t size = xheader_archive_size(&current_stat_info.xhdr, current_stat_info.stat.st_size);
  return current_header->header.typeflag == DIRTYPE ? 0 : size;
}

// Passes COUNT blocks of the input, appending them to the output when
// KEEP.  Blocks that are dropped are seeked over where the archive allows
// it.  False when the input ends first.
bool pass_blocks(off_t count, bool keep) {
  while (count > 0) {
    if (!keep && seekable_archive && record_end == record_start + blocking_factor) {
      off_t skipped = seek_archive(std::min<off_t>(count, max_offset / BLOCKSIZE) * BLOCKSIZE);
      if (skipped > 0) {
        count -= skipped;
        continue;
      }
      if (skipped < 0) seekable_archive = false;
    }
    union block *block = find_next_block();
    if (!block) return false;
    off_t n = std::min<off_t>(record_end - block, count);
    if (keep) write_recent_blocks(block, static_cast<size_t>(n));
    set_next_block_after(block + n - 1);
    count -= n;
  }
  return true;
}

// Passes the current member (current_header, not yet used): its header,
// the extension blocks of an old-style sparse member, and its data.
// Appended to the output when KEEP.  False when the input ends inside it.
bool pass_member(bool keep) {
  union block *header = current_header;
  off_t size = member_data_size();
  bool extended = header->header.typeflag == ZUB_SPARSE && header->oldzub_header.isextended;
  if (keep) write_recent_blocks(header, 1);
  set_next_block_after(header);
  while (extended) {
    union block *extension = find_next_block();
    if (!extension) return false;
    extended = extension->sparse_header.isextended;
    if (keep) write_recent_blocks(extension, 1);
    set_next_block_after(extension);
  }
  return pass_blocks(size / BLOCKSIZE + (size % BLOCKSIZE != 0), keep);
}

// Appends a long-name or long-link pseudo-member kept by read_header.
void write_long_entry(const union block *copy) {
  if (!copy) return;
  bool ok;
  off_t size = off_from_header(copy->header.size, sizeof copy->header.size, &ok);
  if (ok) write_recent_bytes(copy->buffer, BLOCKSIZE + static_cast<size_t>(size));
}

// Appends the pseudo-members that came with the member just read: its long
// link, long name and extended header.  Creation writes them in that
// order; the kind that came first in the archive (FIRST, its type flag)
// stays in front.
void write_pseudo_members(char first) {
  const char *order = first == ZUB_LONGNAME                           ? "LKx"
                      : first == XHDTYPE || first == SOLARIS_XHDTYPE ? "xKL"
                                                                      : "KLx";
  for (const char *kind = order; *kind; kind++) {
    switch (*kind) {
      case 'K':
        write_long_entry(recent_long_link);
        break;
      case 'L':
        write_long_entry(recent_long_name);
        break;
      default: {
        // The stored bytes are the extended header's block and its records.
        struct xheader *xhdr = &current_stat_info.xhdr;
        if (xhdr->buffer && xhdr->size) write_recent_bytes(xhdr->buffer, xhdr->size);
        break;
      }
    }
  }
}

// Copies the global header HEADER of SIZE data bytes to the output as it
// stands, and takes in its records, which apply to the members after it.
void copy_global_header(union block *header, off_t size) {
  struct xheader global = {};
  xheader_read(&global, header, size);
  write_recent_bytes(global.buffer, global.size);
  xheader_decode_global(&global);
  xheader_destroy(&global);
}

// Reads up to the first member to delete, skipping the others, and
// returns why it stopped: HEADER_SUCCESS at a member to delete (its header
// current, its name counted), HEADER_SUCCESS_EXTENDED at a pseudo-member,
// or the end of the archive (HEADER_ZERO_BLOCK at its end marker,
// HEADER_END_OF_FILE).
enum read_header scan_to_first_deletion(void) {
  enum read_header previous = HEADER_STILL_UNREAD;
  for (;;) {
    zor_stat_destroy(&current_stat_info);
    enum read_header status = read_header(&current_header, &current_stat_info, read_header_x_raw);
    switch (status) {
      case HEADER_STILL_UNREAD:
        abort();

      case HEADER_SUCCESS: {
        struct name *entry = name_scan(current_stat_info.file_name);
        if (entry) {
          entry->found_count++;
          if (is_found(entry)) return status;
        }
        if (!pass_member(false)) {
          paxerror(0, "Unexpected EOF in archive");
          return HEADER_END_OF_FILE;
        }
        break;
      }

      case HEADER_SUCCESS_EXTENDED:
        // The pseudo-member goes with its member: the rewrite starts here.
        return status;

      case HEADER_ZERO_BLOCK:
        if (!ignore_zeros_option) return status;
        set_next_block_after(current_header);
        break;

      case HEADER_END_OF_FILE:
        return status;

      case HEADER_FAILURE:
        set_next_block_after(current_header);
        if (previous == HEADER_STILL_UNREAD) paxwarn(0, "This does not look like a zor archive");
        // One message for a run of bad blocks.
        if (previous != HEADER_FAILURE) paxerror(0, "Skipping to next header");
        break;
    }
    previous = status;
  }
}

// A kept member that the input cuts short is left out whole: the output
// ends after the members in front of it, so that a later read does not
// take the end-of-archive blocks for the rest of its data and pass it as
// whole.  False when its start has already gone to standard output.
bool drop_cut_member(void) {
  off_t bf = static_cast<off_t>(blocking_factor);
  off_t first = records_written * bf;
  if (member_start >= first) {
    new_blocks = static_cast<size_t>(member_start - first);
    return true;
  }
  if (acting_as_filter) return false;
  // Its records already written are written again, from its own record on.
  bytes_written -= static_cast<zorlong>((records_written - member_start / bf) * bf * BLOCKSIZE);
  records_written = member_start / bf;
  new_blocks = static_cast<size_t>(member_start % bf);
  memcpy(new_record, start_prefix, new_blocks * BLOCKSIZE);
  return true;
}

// Copies every member that stays to the output and drops the others, up
// to the end of the archive.  AT_MEMBER: the current header is a member
// to delete, already counted.
void rewrite_members(bool at_member) {
  if (at_member && !pass_member(false)) {
    paxerror(0, "Unexpected EOF in archive");
    return;
  }
  for (;;) {
    union block *next = find_next_block();
    if (!next) return;
    char first = 0;
    if (zor_checksum(next, true) == HEADER_SUCCESS) {
      first = next->header.typeflag;
      bool ok;
      off_t size;
      if (first == XGLTYPE &&
          (size = off_from_header(next->header.size, sizeof next->header.size, &ok), ok)) {
        copy_global_header(next, size);
        continue;
      }
    }

    zor_stat_destroy(&current_stat_info);
    switch (read_header(&current_header, &current_stat_info, read_header_auto)) {
      case HEADER_SUCCESS:
        break;
      case HEADER_ZERO_BLOCK:
        if (!ignore_zeros_option) return;
        set_next_block_after(current_header);
        continue;
      case HEADER_END_OF_FILE:
        return;
      case HEADER_FAILURE:
        paxerror(0, "Deleting non-header from archive");
        set_next_block_after(current_header);
        continue;
      case HEADER_STILL_UNREAD:
      case HEADER_SUCCESS_EXTENDED:
        abort();
    }

    struct name *entry = name_scan(current_stat_info.file_name);
    bool drop = false;
    if (entry) {
      entry->found_count++;
      drop = is_found(entry);
    }
    if (!drop) {
      member_start = records_written * static_cast<off_t>(blocking_factor) +
                     static_cast<off_t>(new_blocks);
      write_pseudo_members(first);
    }
    bool whole = pass_member(!drop);
    if (!whole && !drop) drop_cut_member();
    member_start = -1;
    if (!whole) {
      paxerror(0, "Unexpected EOF in archive");
      return;
    }
  }
}

// Ends the output: zero blocks to the end of its record, one more zero
// record when that gave fewer than two, all written; then a local file is
// truncated after them.
void finish_archive(void) {
  size_t fill = blocking_factor - new_blocks % blocking_factor;
  memset(new_record + new_blocks, 0, fill * BLOCKSIZE);
  new_blocks += fill;
  if (fill < 2) {
    memset(new_record + new_blocks, 0, record_size);
    new_blocks += blocking_factor;
  }
  write_record(new_blocks / blocking_factor, false);

  if (acting_as_filter) return;
  if (archive >= REMOTE_DESCRIPTOR_BIAS) {
    // The remote protocol has no truncation: the old tail stays after the
    // end-of-archive blocks.
    errno = EOPNOTSUPP;
    truncate_warn(archive_name());
  } else if (sys_truncate(archive) != 0) {
    truncate_warn(archive_name());
  }
}

// A fatal error while reading during the rewrite: the archive still ends
// after the members copied so far, instead of going on with its old bytes.
void finish_after_fatal(void) {
  if (!writing) finish_archive();
}

// Nothing is deleted, in filter mode: the record holding the end marker
// has not passed through to the output yet.
void pass_last_record(void) {
  union block *full_end = record_start + blocking_factor;
  if (record_end < full_end) memset(record_end->buffer, 0, full_end->buffer - record_end->buffer);
  archive = STDOUT_FILENO;
  flush_write();
  archive = STDIN_FILENO;
}

}  // namespace

void delete_archive_members(void) {
  name_gather();
  open_archive(ACCESS_UPDATE);
  acting_as_filter = strcmp(archive_name_array[0], "-") == 0;
  positioning = positioning_unknown;
  // The members before the first one deleted are only read past: on a
  // plain file their data is seeked over.
  if (!acting_as_filter) guess_seekable_archive();

  enum read_header stop = scan_to_first_deletion();
  records_skipped = records_read - 1;

  if (stop == HEADER_ZERO_BLOCK || stop == HEADER_END_OF_FILE) {
    // Nothing is deleted, so the totals count nothing as deleted either.
    records_skipped = records_read;
    if (acting_as_filter && stop == HEADER_ZERO_BLOCK) pass_last_record();
    close_archive();
    names_notfound();
    return;
  }

  // From here on the output is made by the rewrite, not by passing input
  // records through.
  write_archive_to_stdout = false;
  output_records = std::max<size_t>(1, output_batch_size / record_size);
  new_record = static_cast<union block *>(xmalloc((output_records + 1) * record_size));
  start_prefix = static_cast<union block *>(xmalloc(record_size));
  // The blocks in front of the stop stay where they are.
  new_blocks = static_cast<size_t>(current_block - record_start);
  memcpy(new_record, record_start, new_blocks * BLOCKSIZE);
  rewrite_start = (current_block_ordinal() - static_cast<off_t>(new_blocks)) * BLOCKSIZE;

  fatal_exit_hook = finish_after_fatal;
  rewrite_members(stop == HEADER_SUCCESS);
  finish_archive();
  fatal_exit_hook = nullptr;

  free(new_record);
  new_record = nullptr;
  free(start_prefix);
  start_prefix = nullptr;
  close_archive();
  names_notfound();
}
