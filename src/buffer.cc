// The record buffer: whole records between memory and the archive medium.
#include "src/buffer.h"

#include <errno.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "lib/paxnames.h"
#include "lib/rtapelib.h"
#include "src/checkpoint.h"
#include "src/create.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/run.h"
#include "src/suffix.h"
#include "src/system.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/c-ctype.h"
#include "zub/full-write.h"
#include "zub/gettime.h"
#include "zub/human.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/safe-read.h"
#include "zub/save-cwd.h"
#include "zub/umaxtostr.h"
#include "zub/xasprintf.h"
#include "zub/xmalloc.h"

void *record_buffer[2];
union block *record_buffer_aligned[2];
int record_index;
union block *record_start;
union block *record_end;
union block *current_block;
off_t records_read;
off_t records_written;
zorlong bytes_written;
zorlong prev_written;
enum access_mode access_mode;
void (*flush_read_ptr)(void);
void (*flush_write_ptr)(size_t level);
bool write_archive_to_stdout;
double duration;
struct timespec start_time;
struct timespec volume_start_time;
struct timespec last_stat_time;
bool time_to_start_writing;
char *output_start;
off_t records_skipped;
int archive = -1;
bool dev_null_output;
dev_t ar_dev;
ino_t ar_ino;
bool seekable_archive;
FILE *stdlis;
const char **archive_name_cursor;
void (*verify_volume_hook)(void);

namespace {

// Block number of record_start from the start of the archive.  Kept across
// reopenings, so block numbers keep counting over volumes.
off_t record_start_block;
// A read produced an empty record; find_next_block gives null until
// reset_eof.
bool hit_eof;
// The input ended inside a block: the last bytes read, fewer than a block,
// were dropped.  An archive is written in whole blocks, so it was cut.
bool ended_inside_block;
// Consecutive failures while reading one record.
int read_error_count;
// Short reads are completed by further reads until the record is full.
bool read_full_records;
// Bytes the last read put into the current record, a dropped partial block
// included: how far a switch to writing must move back.
size_t record_bytes_read;
// The compressor child to wait for at close, 0 when none.
pid_t child_pid;
// A backup of the archive was made by this opening.
bool backed_up_flag;
// The working directory the archive was first opened in, where relative
// names of later volumes and of the volume-number file are resolved.
struct saved_cwd starting_directory = {-1, nullptr};
bool starting_directory_saved;
// Block number of the first record of the current volume.
off_t volume_first_block;
// The blocks the headers starting the current volume took, when a volume
// switch started it (0 on the first volume); the largest size while they
// are written.  A volume that took no more cannot continue the archive.
size_t volume_start_blocks;
// Logical records the buffer holds.  Writing a plain local file (or the
// null device) fills several before one write, so that creation moves
// large pieces with few system calls; every other archive is moved one
// record at a time, as its medium may care about record boundaries.
size_t records_per_buffer = 1;
// The size of the write a buffer of several records aims at.
constexpr size_t coalesced_write_size = 256 * 1024;

// Reading a plain local file fills the same larger buffer with one read.
// The consumer still sees the archive record by record where it matters:
// the buffer is cut into logical records of record_size bytes (the last
// one short when the read was), a record counts as read only when one of
// its blocks is handed out or used, and seeking starts from the end of
// the last record counted, as when each record is read on its own.
//
// Logical records the last read delivered, a trailing partial block
// counting as (or in) a record; bytes it delivered; how many of those
// records were counted in records_read so far.
size_t buffer_records;
size_t buffer_bytes;
size_t buffer_records_counted;
// File offset of record_start.
off_t buffer_offset;
// Logical records the reading buffer was made for (1 when it reads record
// by record).  With -M it is made so when the first volume is a plain
// local file, and then each volume is read so when it is one too, and
// record by record when not (a tape keeps one record per read).
size_t reading_buffer_records = 1;

// Volume labels and continuation tracking, with the multi-volume code below.
void forget_continuation();
void start_writing_in_volume();
void write_volume_label();
void match_volume_label();

bool coalesced_reading() { return records_per_buffer > 1 && access_mode == ACCESS_READ; }

// The medium is remote: the remote-tape client serves it.
bool is_remote(int fd) { return fd >= REMOTE_DESCRIPTOR_BIAS; }

// The checkpoint and a pending --totals=SIGNAL request, once per record.
void record_boundary(bool do_write) {
  checkpoint_run(do_write);
  if (take_totals_request()) {
    compute_duration();
    print_total_stats();
  }
}

// The blocks of the whole buffer.
size_t buffer_blocks() { return records_per_buffer * blocking_factor; }

// Writes the first RECORDS logical records of the buffer at once.  Counters,
// the totals request and a failure's report are per logical record, as if
// each had been written alone: only records fully written are counted.
void write_records(size_t records) {
  for (size_t i = 0; i < records; i++) record_boundary(true);
  size_t size = records * record_size;
  size_t status = dev_null_output ? size : rmtwrite(archive, record_start->buffer, size);
  size_t done = status / record_size;
  records_written += done;
  bytes_written += static_cast<zorlong>(done * record_size);
  if (status != size) archive_write_error(static_cast<ssize_t>(status - done * record_size));
}

// With -M: writes the first RECORDS logical records at once, or as many as
// the tape length lets the volume receive (records go on while fewer bytes
// than the length were written, as when each is written alone).  Returns
// the bytes the medium took; a record taken in part counts as written.
size_t write_records_multi_volume(size_t records) {
  size_t allowed = records;
  if (tape_length_option) {
    double room = tape_length_option - bytes_written;
    double fit = room <= 0 ? 0 : ceil(room / double(record_size));
    if (fit < double(allowed)) allowed = size_t(fit);
  }
  for (size_t i = 0; i < allowed; i++) record_boundary(true);
  size_t size = allowed * record_size;
  size_t status = dev_null_output || size == 0 ? size : rmtwrite(archive, record_start->buffer, size);
  records_written += static_cast<off_t>((status + record_size - 1) / record_size);
  bytes_written += static_cast<zorlong>(status);
  return status;
}

// The logical record of the buffer that BLOCK belongs to.
size_t record_of(const union block *block) {
  return static_cast<size_t>(block - record_start) / blocking_factor;
}

// Counts the logical records up to INDEX (of the buffer) as read, each
// passing a record boundary as its own read does.
void count_records_through(size_t index) {
  if (buffer_records == 0) return;
  if (index >= buffer_records) index = buffer_records - 1;
  while (buffer_records_counted <= index) {
    record_boundary(false);
    records_read++;
    buffer_records_counted++;
  }
}

// The last read ended in a partial block after its last whole record: the
// record-by-record reading sees that piece as a record of no blocks, which
// ends the input without another read.
bool buffer_ends_in_fragment() {
  size_t tail = buffer_bytes % record_size;
  return tail != 0 && tail < BLOCKSIZE;
}

// Fills the whole buffer with one read.  A final partial block is
// completed as the record-by-record reading completes it: more data after
// it is an unaligned block, nothing more drops it.  With VOLUME_ENDS a
// read failing with ENOSPC delivers nothing, as at the end of a volume.
void coalesced_flush_read(bool volume_ends) {
  read_error_count = 0;
  buffer_offset += static_cast<off_t>(buffer_bytes);
  size_t size = buffer_blocks() * BLOCKSIZE;
  size_t status;
  while ((status = rmtread(archive, record_start->buffer, size)) == SAFE_READ_ERROR) {
    if (volume_ends && errno == ENOSPC) {
      status = 0;
      break;
    }
    archive_read_error();
  }
  size_t tail = status % record_size;
  if (tail % BLOCKSIZE != 0) {
    size_t more;
    while ((more = rmtread(archive, record_start->buffer + status, record_size - tail)) ==
           SAFE_READ_ERROR)
      archive_read_error();
    if (more)
      paxfatal(0, tail == 1 ? "Unaligned block (%lu byte) in archive"
                            : "Unaligned block (%lu bytes) in archive",
               static_cast<unsigned long>(tail));
  }
  if (status % BLOCKSIZE != 0) ended_inside_block = true;
  buffer_bytes = status;
  buffer_records = (status + record_size - 1) / record_size;
  buffer_records_counted = 0;
  record_bytes_read = status;
  record_end = record_start + status / BLOCKSIZE;
}

// The archive just opened as NAME can be read several records at a time:
// a plain local file, read with none of the options that watch each
// record (or that verify, or complete short reads).
bool coalescable_for_reading(const char *name) {
  struct stat st;
  return !use_compress_program_option && !is_remote(archive) && strcmp(name, "-") != 0 &&
         !read_full_records && !verify_option && !checkpoint_option &&
         record_size < coalesced_write_size && fstat(archive, &st) == 0 && S_ISREG(st.st_mode);
}

// Makes the buffer anew at its larger size for reading, with the first
// RECORDS_HELD records of the old one (0 or 1) in it.
void start_coalesced_reading(size_t records_held) {
  records_per_buffer = reading_buffer_records = coalesced_write_size / record_size;
  union block *old_start = record_start;
  void *old_buffer = record_buffer[record_index];
  record_buffer[record_index] = nullptr;
  record_buffer_aligned[record_index] = nullptr;
  init_buffer();
  memcpy(record_start->buffer, old_start->buffer, records_held * record_size);
  free(old_buffer);
  record_end = record_start + records_held * blocking_factor;
  buffer_offset = 0;
  buffer_bytes = records_held * record_size;
  buffer_records = buffer_records_counted = records_held;
}

// A volume after the first was opened for reading: it is read several
// records at a time when the first one was and it can be, else record by
// record.  Nothing of the last volume's buffer counts any more.
void start_volume_reading() {
  if (reading_buffer_records == 1) return;
  records_per_buffer =
      coalescable_for_reading(*archive_name_cursor) ? reading_buffer_records : 1;
  buffer_offset = 0;
  buffer_bytes = buffer_records = buffer_records_counted = 0;
}

}  // namespace

const char *current_archive_name() {
  return archive_name_cursor && *archive_name_cursor ? *archive_name_cursor
                                                     : archive_name_array[0];
}

// Medium routines: a descriptor at or above the bias belongs to the
// remote-tape client, anything lower is local.

int rmtopen(const char *name, int flags, mode_t mode) {
  if (wev_remote_name_p(name))
    return wev_open__(name, flags, REMOTE_DESCRIPTOR_BIAS, rsh_command_option);
  return open(name, flags, mode);
}

int rmtcreat(const char *name, mode_t mode) {
  if (wev_remote_name_p(name))
    return wev_open__(name, O_WRONLY | O_CREAT | O_TRUNC, REMOTE_DESCRIPTOR_BIAS, rsh_command_option);
  return creat(name, mode);
}

size_t rmtread(int fd, void *buf, size_t size) {
  if (is_remote(fd)) return wev_read__(fd - REMOTE_DESCRIPTOR_BIAS, buf, size);
  return safe_read(fd, buf, size);
}

size_t rmtwrite(int fd, const void *buf, size_t size) {
  if (is_remote(fd)) return wev_write__(fd - REMOTE_DESCRIPTOR_BIAS, buf, size);
  return full_write(fd, buf, size);
}

off_t rmtlseek(int fd, off_t offset, int whence) {
  if (is_remote(fd)) return wev_lseek__(fd - REMOTE_DESCRIPTOR_BIAS, offset, whence);
  return lseek(fd, offset, whence);
}

int rmtclose(int fd) {
  if (is_remote(fd)) return wev_close__(fd - REMOTE_DESCRIPTOR_BIAS);
  return close(fd);
}

int rmtioctl(int fd, unsigned long request, void *arg) {
  if (is_remote(fd)) return wev_ioctl__(fd - REMOTE_DESCRIPTOR_BIAS, request, arg);
  return ioctl(fd, request, arg);
}

// Block access.

union block *find_next_block(void) {
  if (current_block != record_end) {
    if (coalesced_reading()) count_records_through(record_of(current_block));
    return current_block;
  }
  if (coalesced_reading()) {
    if (hit_eof) return nullptr;
    count_records_through(buffer_records);
    if (buffer_ends_in_fragment()) {
      hit_eof = true;
      return nullptr;
    }
    flush_archive();
    if (current_block == record_end) {
      count_records_through(buffer_records);
      hit_eof = true;
      return nullptr;
    }
    count_records_through(0);
    return current_block;
  }
  if (access_mode == ACCESS_READ && time_to_start_writing && !hit_eof &&
      record_end < record_start + blocking_factor) {
    // Appending into a short last record: the record is rewritten as a
    // full one, so new blocks continue in it rather than leaving a gap of
    // zeros (an end marker) in front of them.
    union block *full_end = record_start + blocking_factor;
    memset(record_end->buffer, 0, full_end->buffer - record_end->buffer);
    record_end = full_end;
    return current_block;
  }
  if (hit_eof) return nullptr;
  flush_archive();
  if (current_block == record_end) {
    hit_eof = true;
    return nullptr;
  }
  return current_block;
}

void set_next_block_after(union block *block) {
  while (block >= current_block) current_block++;
  // A block past the record would be handed out from memory not read.
  if (current_block > record_end) abort();
  if (coalesced_reading() && block >= record_start) count_records_through(record_of(block));
}

size_t available_space_after(union block *pointer) {
  return record_end->buffer - pointer->buffer;
}

off_t current_block_ordinal(void) {
  return record_start_block + (current_block - record_start);
}

bool archive_ended_inside_block(void) { return ended_inside_block; }

void reset_eof(void) {
  if (!hit_eof) return;
  if (ended_inside_block) {
    // The bytes past the last whole block are what is left of a block cut
    // off, which no reader takes: the new blocks go where it began, as
    // deletion drops it, rather than after it, where no reader finds them.
    off_t position = rmtlseek(archive, 0, SEEK_CUR);
    off_t boundary = position - position % BLOCKSIZE;
    if (position < 0 || rmtlseek(archive, boundary, SEEK_SET) != boundary)
      paxfatal(errno, "%s: Cannot move back over the partial block at the end of the archive",
               quotearg_colon(current_archive_name()));
    ended_inside_block = false;
  }
  hit_eof = false;
  current_block = record_start;
  record_end = record_start + blocking_factor;
  access_mode = ACCESS_WRITE;
}

// Record transfer.

void init_buffer(void) {
  if (!record_buffer_aligned[record_index])
    record_buffer_aligned[record_index] = static_cast<union block *>(
        page_aligned_alloc(&record_buffer[record_index], records_per_buffer * record_size));
  record_start = record_buffer_aligned[record_index];
  current_block = record_start;
  record_end = record_start + buffer_blocks();
}

void flush_archive(void) {
  size_t level = current_block->buffer - record_start->buffer;
  union block *old_end = record_end;
  bool switching = access_mode == ACCESS_READ && time_to_start_writing;

  // The record rewritten after a switch to writing sits where the record
  // just read began (counted below).
  if (!switching) record_start_block += record_end - record_start;
  current_block = record_start;
  record_end = record_start + buffer_blocks();

  if (switching) {
    access_mode = ACCESS_WRITE;
    time_to_start_writing = false;
    backspace_output();
    if (multi_volume_option) start_writing_in_volume();
    // A short last record (a smaller blocking factor, or another writer) is
    // extended with zeros to a full record, written where it began, so no
    // byte of the existing members is overwritten by stale memory.
    if (old_end < record_end)
      memset(old_end->buffer, 0, record_end->buffer - old_end->buffer);
    // It goes out as a full record: the next one starts a full record on.
    record_start_block += record_end - record_start;
  }

  switch (access_mode) {
    case ACCESS_READ:
      flush_read();
      break;
    case ACCESS_WRITE:
      flush_write_ptr(level);
      break;
    case ACCESS_UPDATE:
      abort();
  }
}

void flush_read(void) { flush_read_ptr(); }

void flush_write(void) { flush_write_ptr(record_size); }

void reread_archive(void) {
  access_mode = ACCESS_READ;
  hit_eof = false;
  // A buffer of several records starts its reading bookkeeping afresh.
  buffer_offset = 0;
  buffer_bytes = 0;
  buffer_records = 0;
  buffer_records_counted = 0;
  current_block = record_start;
  flush_read();
}

// Deletion as a filter: the finished input record goes to standard output
// before the next read replaces it (there is none before the first read).
static void pass_record_to_stdout(void) {
  if (!write_archive_to_stdout || record_start_block == 0) return;
  archive = STDOUT_FILENO;
  size_t status = sys_write_archive_buffer();
  archive = STDIN_FILENO;
  if (status != record_size) archive_write_error(status);
}

void simple_flush_read(void) {
  if (records_per_buffer > 1) {
    coalesced_flush_read(false);
    return;
  }
  record_boundary(false);
  read_error_count = 0;

  pass_record_to_stdout();

  for (;;) {
    size_t status = rmtread(archive, record_start->buffer, record_size);
    if (status == record_size) {
      records_read++;
      record_bytes_read = record_size;
      record_end = record_start + blocking_factor;
      return;
    }
    if (status == SAFE_READ_ERROR) {
      archive_read_error();
      continue;
    }
    short_read(status);
    return;
  }
}

void short_read(size_t status) {
  size_t left = record_size - status;
  char *more = record_start->buffer + status;

  if (left && left % BLOCKSIZE == 0 && verbose_option && record_start_block == 0 &&
      status != 0 && archive_is_dev()) {
    unsigned long rsize = status / BLOCKSIZE;
    paxwarn(0, rsize == 1 ? "Record size = %lu block" : "Record size = %lu blocks",
            rsize);
  }

  while (left % BLOCKSIZE != 0 || (left && status && read_full_records)) {
    if (status)
      while ((status = rmtread(archive, more, left)) == SAFE_READ_ERROR)
        archive_read_error();
    if (status == 0) break;
    if (!read_full_records) {
      unsigned long rest = record_size - left;
      paxfatal(0, rest == 1 ? "Unaligned block (%lu byte) in archive"
                            : "Unaligned block (%lu bytes) in archive",
               rest);
    }
    left -= status;
    more += status;
  }

  record_bytes_read = record_size - left;
  // The dropped piece is no block of zeros: the end of the archive is
  // told by what it really holds.
  if (record_bytes_read % BLOCKSIZE != 0) ended_inside_block = true;
  record_end = record_start + (record_size - left) / BLOCKSIZE;
  // The end of the input is no record: the totals would count it.
  if (record_bytes_read) records_read++;
}

ssize_t _flush_write(void) {
  record_boundary(true);
  if (tape_length_option && bytes_written >= tape_length_option) {
    errno = ENOSPC;
    return 0;
  }
  if (dev_null_output) return record_size;
  return sys_write_archive_buffer();
}

void simple_flush_write(size_t level) {
  if (records_per_buffer > 1) {
    // The logical records in use; a full buffer when called for the next
    // block, fewer only at the close.
    size_t records = (level + record_size - 1) / record_size;
    write_records(records ? records : 1);
    return;
  }
  ssize_t status = _flush_write();
  if (status != static_cast<ssize_t>(record_size)) archive_write_error(status);
  records_written++;
  bytes_written += status;
}

off_t seek_archive(off_t size) {
  off_t start = current_block_ordinal();
  // A size from a damaged or hostile header may reach past the largest
  // offset: such a member cannot be in the archive, and no sum below may
  // wrap.  The caller then reads on and meets the end of the archive.
  off_t member_end;
  if (__builtin_mul_overflow(start, off_t(BLOCKSIZE), &member_end) ||
      __builtin_add_overflow(member_end, size, &member_end)) {
    errno = EOVERFLOW;
    return -1;
  }
  // The input has ended: there is nothing beyond to seek to, and the last
  // read may have stopped off the record boundaries.
  if (hit_eof) return 0;
  if (coalesced_reading()) {
    // From the end of the last record counted, as if it were the one read.
    size_t last = buffer_records_counted ? buffer_records_counted - 1 : 0;
    size_t data_blocks = record_end - record_start;
    size_t end_blocks = (last + 1) * blocking_factor;
    if (end_blocks > data_blocks) end_blocks = data_blocks;
    off_t skipped = (record_start + end_blocks - current_block) * BLOCKSIZE;
    if (size <= skipped) return 0;
    off_t records = (size - skipped) / static_cast<off_t>(record_size);
    if (records == 0) return 0;
    size_t end_bytes = (last + 1) * record_size;
    if (end_bytes > buffer_bytes) end_bytes = buffer_bytes;
    off_t target, offset;
    if (__builtin_add_overflow(static_cast<off_t>(end_bytes),
                               records * static_cast<off_t>(record_size), &target) ||
        __builtin_add_overflow(buffer_offset, target, &offset)) {
      errno = EOVERFLOW;
      return -1;
    }

    if (target <= static_cast<off_t>(buffer_bytes)) {
      // The records passed over are in memory already.
      if (offset % record_size) paxfatal(0, "wevlseek not stopped at a record boundary");
      count_records_through(last + records);
      current_block = record_start + target / BLOCKSIZE;
      record_start_block = offset / BLOCKSIZE - target / BLOCKSIZE;
      return offset / BLOCKSIZE - start;
    }
    // A read that came short met the end of the file: there is nothing
    // beyond to seek to, and the position is off the record boundaries.
    if (buffer_bytes % record_size != 0) return 0;
    offset = rmtlseek(archive, target - static_cast<off_t>(buffer_bytes), SEEK_CUR);
    if (offset < 0) return offset;
    if (offset % record_size) paxfatal(0, "wevlseek not stopped at a record boundary");
    // The records of the buffer after the last one counted are among
    // those passed over.
    records_read += records;
    buffer_records_counted = buffer_records;
    // Nothing of the buffer is left: the next read starts at the offset,
    // whatever ended the last one.
    buffer_bytes = (record_end - record_start) * BLOCKSIZE;
    buffer_offset = offset - static_cast<off_t>(buffer_bytes);
    record_start_block = offset / BLOCKSIZE - (record_end - record_start);
    current_block = record_end;
    return offset / BLOCKSIZE - start;
  }
  // The rest of the current record, by its real length: a short record
  // holds fewer than blocking_factor blocks.
  off_t skipped = (record_end - current_block) * BLOCKSIZE;
  if (size <= skipped) return 0;
  off_t records = (size - skipped) / static_cast<off_t>(record_size);
  if (records == 0) return 0;

  // A short record is the last of the file (see above).
  if (record_bytes_read != record_size) return 0;
  // The position reached lies below member_end, so it cannot wrap.
  off_t offset = rmtlseek(archive, records * record_size, SEEK_CUR);
  if (offset < 0) return offset;
  if (offset % record_size) paxfatal(0, "wevlseek not stopped at a record boundary");

  off_t nblk = offset / BLOCKSIZE;
  skipped = nblk - start;
  records_read += records;
  // The next find_next_block adds the current record's length back.
  record_start_block = nblk - (record_end - record_start);
  current_block = record_end;
  return skipped;
}

void backspace_output(void) {
  struct mtop operation;
  operation.mt_op = MTBSR;
  operation.mt_count = 1;
  if (rmtioctl(archive, MTIOCTOP, &operation) >= 0) return;
  if (errno == EIO && rmtioctl(archive, MTIOCTOP, &operation) >= 0) return;

  // Not a tape: seek back by what the last read actually delivered.
  off_t position = rmtlseek(archive, 0, SEEK_CUR);
  position -= record_bytes_read;
  if (position < 0) position = 0;
  if (rmtlseek(archive, position, SEEK_SET) != position) {
    paxerror(0, "Cannot backspace archive file; it may be unreadable without -i");
    // The old part of the record would be written where it does not belong.
    if (output_start && record_start->buffer != output_start)
      memset(record_start->buffer, 0, output_start - record_start->buffer);
  }
}

bool rewind_output(off_t ordinal, const union block *front) {
  off_t bf = static_cast<off_t>(blocking_factor);
  // The blocks may lie in a volume already finished.
  if (multi_volume_option || ordinal < 0) return false;
  if (ordinal >= record_start_block) {
    if (ordinal > current_block_ordinal()) return false;
    current_block = record_start + (ordinal - record_start_block);
    return true;
  }
  // Every record written in this run is whole, so the record holding
  // ORDINAL starts a whole number of records back.
  off_t records = (record_start_block - ordinal + bf - 1) / bf;
  if (access_mode != ACCESS_WRITE || records > records_written) return false;
  if (!dev_null_output) {
    // A tape spaces back over the records; anything else seeks.
    bool tape = false;
    if (records <= INT_MAX) {
      struct mtop operation;
      operation.mt_op = MTBSR;
      operation.mt_count = static_cast<int>(records);
      tape = rmtioctl(archive, MTIOCTOP, &operation) >= 0 ||
             (errno == EIO && rmtioctl(archive, MTIOCTOP, &operation) >= 0);
    }
    if (!tape) {
      off_t position = rmtlseek(archive, 0, SEEK_CUR);
      off_t back = records * static_cast<off_t>(record_size);
      if (position < back || rmtlseek(archive, position - back, SEEK_SET) != position - back)
        return false;
      // What was written past it goes; a tape ends its data at the next
      // write anyway.
      if (is_remote(archive)) {
        errno = EOPNOTSUPP;
        truncate_warn(current_archive_name());
      } else if (sys_truncate(archive) != 0) {
        truncate_warn(current_archive_name());
      }
    }
  }
  records_written -= records;
  bytes_written -= static_cast<zorlong>(records * static_cast<off_t>(record_size));
  record_start_block -= records * bf;
  size_t front_blocks = static_cast<size_t>(ordinal - record_start_block);
  if (front_blocks) memcpy(record_start->buffer, front->buffer, front_blocks * BLOCKSIZE);
  current_block = record_start + front_blocks;
  record_end = record_start + blocking_factor;
  return true;
}

// Opening.

namespace {

struct zip_magic {
  enum compress_type type;
  size_t length;
  const char *magic;
  const char *program;
  const char *rpl_option;
};

const struct zip_magic magic[] = {
    {ct_zor, 0, nullptr, nullptr, nullptr},
    {ct_none, 0, nullptr, nullptr, nullptr},
    {ct_compress, 2, "\037\235", "compress", "-Z"},
    {ct_gzip, 2, "\037\213", "gzip", "-z"},
    {ct_bzip2, 3, "BZh", "bzip2", "-j"},
    {ct_lzip, 4, "LZIP", "lzip", "--lzip"},
    {ct_lzma, 6, "\377LZMA\0", "lzma", "--lzma"},
    {ct_lzop, 4, "\211LZO", "lzop", "--lzop"},
    {ct_xz, 6, "\3757zXZ\0", "xz", "-J"},
};

// Opens the archive and sets archive; steps shared by open_archive only.
void open_archive_medium(enum access_mode wanted_access) {
  const char *name = archive_name_array[0];

  if (use_compress_program_option) {
    switch (wanted_access) {
      case ACCESS_READ:
        child_pid = sys_child_open_for_uncompress();
        read_full_records = true;
        record_end = record_start;
        break;
      case ACCESS_WRITE:
        child_pid = sys_child_open_for_compress();
        break;
      case ACCESS_UPDATE:
        // The option checks refuse this; never let it reach a pipe.
        paxfatal(0, "Cannot update compressed archives");
    }
    if (!index_file_name && wanted_access == ACCESS_WRITE && strcmp(name, "-") == 0)
      stdlis = stderr;
    return;
  }

  if (strcmp(name, "-") == 0) {
    read_full_records = true;
    // Only what is written gets verified; reading with -W opens normally.
    if (verify_option && wanted_access != ACCESS_READ)
      paxfatal(0, "Cannot verify stdin/stdout archive");
    switch (wanted_access) {
      case ACCESS_READ: {
        archive = STDIN_FILENO;
        bool shortfile;
        enum compress_type type = check_compressed_archive(&shortfile);
        if (type != ct_zor && type != ct_none)
          paxfatal(0, "Archive is compressed. Use %s option", magic[type].rpl_option);
        if (shortfile) paxerror(0, "This does not look like a zor archive");
        break;
      }
      case ACCESS_WRITE:
        archive = STDOUT_FILENO;
        if (!index_file_name) stdlis = stderr;
        break;
      case ACCESS_UPDATE: {
        archive = STDIN_FILENO;
        write_archive_to_stdout = true;
        if (!index_file_name) stdlis = stderr;
        // The first record is examined before any of it passes through,
        // so that compressed input is refused as it is from a file.
        enum compress_type type = check_compressed_archive(nullptr);
        if (type != ct_zor && type != ct_none) paxfatal(0, "Cannot update compressed archives");
        break;
      }
    }
    return;
  }

  switch (wanted_access) {
    case ACCESS_READ:
      if (open_compressed_archive() >= 0) guess_seekable_archive();
      break;
    case ACCESS_WRITE:
      if (backup_option) backed_up_flag = maybe_backup_file(name, true);
      // Verification reads the archive back through the same descriptor.
      if (verify_option)
        archive = rmtopen(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
      else
        archive = rmtcreat(name, 0666);
      break;
    case ACCESS_UPDATE: {
      // A FIFO opened for reading and writing would hold its own write end,
      // so that input ending early or short of a record waits forever. It
      // is only read: nothing can be rewritten in it in place anyway.
      struct stat st;
      bool fifo = !wev_remote_name_p(name) && stat(name, &st) == 0 && S_ISFIFO(st.st_mode);
      archive = rmtopen(name, fifo ? O_RDONLY : O_RDWR | O_CREAT, 0666);
      if (archive >= 0) {
        enum compress_type type = check_compressed_archive(nullptr);
        if (type != ct_zor && type != ct_none)
          paxfatal(0, "Cannot update compressed archives");
      }
      break;
    }
  }
}

}  // namespace

enum compress_type check_compressed_archive(bool *pshort) {
  bool saved_full = read_full_records;
  read_full_records = true;
  record_end = record_start;
  current_block = record_start;
  bool shortfile = find_next_block() == nullptr;
  read_full_records = saved_full;
  if (pshort) *pshort = shortfile;

  if (!shortfile && zor_checksum(record_start, true) == HEADER_SUCCESS) return ct_zor;

  // Only bytes actually read may match a signature.
  size_t got = record_bytes_read;
  for (const struct zip_magic &row : magic)
    if (row.length && row.length <= got &&
        memcmp(record_start->buffer, row.magic, row.length) == 0)
      return row.type;
  return ct_none;
}

int open_compressed_archive(void) {
  const char *name = archive_name_array[0];
  archive = rmtopen(name, O_RDONLY, 0666);
  if (archive < 0) return archive;

  if (!multi_volume_option) {
    if (!use_compress_program_option) {
      bool shortfile;
      enum compress_type type = check_compressed_archive(&shortfile);
      switch (type) {
        case ct_zor:
          return archive;
        case ct_none:
          set_comression_program_by_suffix(name, nullptr);
          // A compressed archive smaller than a block is no empty archive.
          if (!use_compress_program_option) {
            if (shortfile) paxerror(0, "This does not look like a zor archive");
            return archive;
          }
          break;
        default:
          use_compress_program_option = magic[type].program;
          break;
      }
    }
    rmtclose(archive);
    hit_eof = false;
    ended_inside_block = false;
    child_pid = sys_child_open_for_uncompress();
    read_full_records = true;
  }

  records_read = 0;
  record_end = record_start;
  current_block = record_start;
  return archive;
}

void guess_seekable_archive(void) {
  // A set of volumes is read, even with --seek: a seek could pass the end
  // of the volume, where reading must ask for the next one.
  if (multi_volume_option) {
    seekable_archive = false;
    return;
  }
  if (seek_option != -1) {
    seekable_archive = seek_option;
    return;
  }
  struct stat st;
  seekable_archive = !use_compress_program_option && !is_remote(archive) &&
                     fstat(archive, &st) == 0 && S_ISREG(st.st_mode);
}

void open_archive(enum access_mode wanted_access) {
  flush_read_ptr = zub_flush_read;
  flush_write_ptr = zub_flush_write;

  if (record_size == 0) paxfatal(0, "Invalid value for record_size");
  if (archive_names == 0) paxfatal(0, "No archive name given");
  if (!archive_name_cursor) archive_name_cursor = archive_name_array;
  if (!starting_directory_saved && (multi_volume_option || volno_file_option)) {
    if (save_cwd(&starting_directory) != 0) paxfatal(errno, "Cannot save working directory");
    starting_directory_saved = true;
  }

  zor_stat_destroy(&current_stat_info);
  forget_continuation();
  xheader_volume_label_target = &volume_label;
  xheader_continued_file_name_target = &continued_file_name;
  xheader_continued_file_size_target = &continued_file_size;
  xheader_continued_file_offset_target = &continued_file_offset;
  record_index = 0;
  records_per_buffer = reading_buffer_records = 1;
  volume_start_blocks = 0;
  init_buffer();
  // Block numbers count from this archive's start; volume switches keep
  // counting, but an archive opened anew begins again at block 0.
  record_start_block = 0;
  volume_first_block = 0;

  access_mode = wanted_access == ACCESS_UPDATE ? ACCESS_READ : wanted_access;
  read_full_records = read_full_records_option;
  records_read = 0;
  hit_eof = false;
  ended_inside_block = false;
  backed_up_flag = false;
  write_archive_to_stdout = false;

  open_archive_medium(wanted_access);

  const char *name = archive_name_array[0];
  if (archive < 0 || (!is_remote(archive) && !sys_get_archive_stat())) {
    int saved_errno = errno;
    if (backed_up_flag) undo_last_backup();
    errno = saved_errno;
    open_fatal(name);
  }

  sys_detect_dev_null_output();
  sys_save_archive_dev_ino();

  struct stat st;
  if (wanted_access == ACCESS_WRITE && !use_compress_program_option && !is_remote(archive) &&
      strcmp(name, "-") != 0 && (multi_volume_option || !tape_length_option) &&
      !checkpoint_option && record_size < coalesced_write_size &&
      (dev_null_output || (fstat(archive, &st) == 0 && S_ISREG(st.st_mode)))) {
    // Nothing is in the buffer yet: it is made anew at its larger size.
    free(record_buffer[record_index]);
    record_buffer[record_index] = nullptr;
    record_buffer_aligned[record_index] = nullptr;
    records_per_buffer = coalesced_write_size / record_size;
    init_buffer();
  }

  // Reading a plain local file moves several records per read.  Only
  // once the first record came in whole: the archive's kind is known then,
  // and a shorter archive gains nothing.  With -M nothing is read yet (the
  // volume's kind is not looked for), and each volume ends where a read
  // finds nothing, whatever the size of the reads.
  if (wanted_access == ACCESS_READ && coalescable_for_reading(name)) {
    if (!multi_volume_option && !hit_eof && record_bytes_read == record_size &&
        current_block == record_start)
      start_coalesced_reading(1);
    else if (multi_volume_option && record_end == record_start)
      start_coalesced_reading(0);
  }

  if (access_mode == ACCESS_READ && wanted_access == ACCESS_READ) {
    find_next_block();
    if (volume_label_option) match_volume_label();
  } else {
    records_written = 0;
    if (wanted_access == ACCESS_WRITE && volume_label_option) write_volume_label();
  }
  set_volume_start_time();
}

void close_archive(void) {
  bool written = time_to_start_writing || access_mode == ACCESS_WRITE;
  if (written) {
    flush_archive();
    // A volume switch leaves the rest of the record in the fresh one, and
    // that may meet the end of the next volume too.
    while (current_block > record_start) flush_archive();
  }

  compute_duration();
  // Only what was written here is verified, before the descriptor goes;
  // deletion writes its records itself, reading all the while.
  if (verify_option && (written || records_written > 0) && verify_volume_hook)
    verify_volume_hook();

  if (rmtclose(archive) != 0) close_error(current_archive_name());
  archive = -1;

  sys_wait_for_child(child_pid, hit_eof);
  child_pid = 0;

  zor_stat_destroy(&current_stat_info);
  forget_continuation();
  for (int i = 0; i < 2; i++) {
    free(record_buffer[i]);
    record_buffer[i] = nullptr;
    record_buffer_aligned[i] = nullptr;
  }
  record_start = record_end = current_block = nullptr;
  records_per_buffer = reading_buffer_records = 1;
}

// Errors and small operations.

void archive_read_error(void) {
  read_error(current_archive_name());
  if (record_start_block == 0) paxfatal(0, "At beginning of tape, quitting now");
  if (read_error_count++ > 10) paxfatal(0, "Too many errors, quitting");
}

void archive_write_error(ssize_t status) {
  if (totals_option) {
    int saved_errno = errno;
    print_total_stats();
    errno = saved_errno;
  }
  write_fatal_details(current_archive_name(), status, record_size);
}

bool archive_is_dev(void) {
  struct stat st;
  if (fstat(archive, &st) != 0) {
    stat_diag(current_archive_name());
    return false;
  }
  return S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode);
}

void xclose(int fd) {
  if (close(fd) != 0) close_error("(pipe)");
}

void clear_read_error_count(void) { read_error_count = 0; }

// Multi-volume archives and volume labels.

char *volume_label;
char *continued_file_name;
uintmax_t continued_file_size;
uintmax_t continued_file_offset;

namespace {

// The description that volume labels and continuation data are recorded
// into until they go out in a global extended header, and that the
// headers met at the start of a volume are read into.
struct zor_stat_info volume_scratch;

// The member whose data is being copied: its name as stored, its size
// and the bytes not yet copied.  Shared with the ownership marks below,
// which may outlive it by a record.
std::shared_ptr<const std::string> save_name;
off_t save_totsize;
off_t save_sizeleft;
// The size of the member's file: for a sparse member more than its data.
off_t save_file_size;

// What a continuation header describes: the member cut at the end of the
// volume, its total size and the bytes of it on the volumes to come.
// Null name: no member was cut.
char *real_s_name;
off_t real_s_totsize;
off_t real_s_sizeleft;
off_t real_s_file_size;

// Volumes handled in this run (for generated labels), and the number of
// the current volume across runs (for prompts and scripts).
int volno = 1;
int global_volno = 1;

// The prompt's input, opened on the first switch that has no script;
// null when it could not be opened (the prompt then meets end of input).
FILE *prompt_file;
bool prompt_file_opened;
// The archive names were all used once: from now on every switch asks.
bool names_looped;

// Who owns the blocks of the record being written.  A mark says that from
// block POS of the record on, the data of NAME goes on with SIZELEFT bytes
// still to come, one block after the other; a null NAME that no member's
// data is there (headers, the end marker).  The data copiers' reports add
// the marks; a position of a whole record is the start of the next one.
// When the medium takes a record only in part, the mark in force at the
// first block not written tells the continuation header exactly.
struct owner_mark {
  size_t pos;
  std::shared_ptr<const std::string> name;
  off_t totsize;
  off_t sizeleft;
};
std::vector<owner_mark> owner_marks;

// Writing to a multi-volume archive: the marks are kept, from the first
// block an append puts into the record it rewrites.
bool tracking_owners() {
  return multi_volume_option && (access_mode == ACCESS_WRITE || time_to_start_writing) &&
         record_start;
}

void mark_owner() {
  if (!tracking_owners()) return;
  size_t pos = current_block - record_start;
  owner_mark mark{pos, save_name, save_totsize, save_sizeleft};
  if (!owner_marks.empty() && owner_marks.back().pos == pos)
    owner_marks.back() = std::move(mark);
  else
    owner_marks.push_back(std::move(mark));
}

// The owner of block POS of the record, with its bytes still to come from
// that block on; a null name when no member's data is there.
owner_mark owner_at(size_t pos) {
  for (auto it = owner_marks.rbegin(); it != owner_marks.rend(); ++it) {
    if (it->pos > pos || !it->name) {
      if (it->pos > pos) continue;
      break;
    }
    off_t passed = off_t(pos - it->pos) * BLOCKSIZE;
    if (it->sizeleft <= passed) break;
    return owner_mark{pos, it->name, it->totsize, it->sizeleft - passed};
  }
  return owner_mark{pos, nullptr, 0, 0};
}

// The first BLOCKS blocks of the record went out: the marks are taken to
// the next record, which starts with the owner of block BLOCKS.
void rebase_owner_marks(size_t blocks) {
  std::vector<owner_mark> next;
  owner_mark first = owner_at(blocks);
  first.pos = 0;
  next.push_back(std::move(first));
  for (owner_mark &mark : owner_marks)
    if (mark.pos > blocks) {
      mark.pos -= blocks;
      next.push_back(std::move(mark));
    }
  owner_marks = std::move(next);
}

void set_real_s_name(const char *name) {
  free(real_s_name);
  real_s_name = name ? xstrdup(safer_name_suffix(name, false, absolute_names_option)) : nullptr;
}

// Reading: the member being read when the volume ended is the one the next
// volume must continue.  Taken once a volume, at its end: nothing changes
// the member's progress between the reads.
void multi_volume_sync() {
  set_real_s_name(save_name ? save_name->c_str() : nullptr);
  real_s_totsize = save_name ? save_totsize : 0;
  real_s_sizeleft = save_name ? save_sizeleft : 0;
  real_s_file_size = save_name ? save_file_size : 0;
}

// Appending: writing starts in the volume the end of the archive was found
// in, with the record just read rewritten where it was read.  The tape
// length counts what the volume holds in front of that record, so the
// volume ends where a volume made in one run would.  A volume that holds
// more (made with a larger length or blocking factor) is not cut short:
// its old records past the cut would be read as the data of the member
// cut there.  So it goes on to its old end, and a tape, where writing ends
// the data, at least takes the record back.  The totals count only the
// bytes this run writes.
void start_writing_in_volume() {
  // The format is known only now, from the members read, and with it the
  // headers a new volume starts with: a length too small for them is
  // refused before the archive is written to.
  if (volume_length_too_small())
    paxfatal(0, "Volume length cannot hold the headers that start a volume and a block of data");
  zorlong held = zorlong((record_start_block - volume_first_block) * BLOCKSIZE);
  if (tape_length_option) {
    zorlong end = held + zorlong(record_size);
    struct stat st;
    if (!is_remote(archive) && fstat(archive, &st) == 0 && S_ISREG(st.st_mode) &&
        zorlong(st.st_size) > end)
      end = zorlong(st.st_size);
    if (end > tape_length_option) held -= end - tape_length_option;
  }
  bytes_written += held;
  prev_written -= held;
}

void increase_volume_number() {
  if (__builtin_add_overflow(global_volno, 1, &global_volno))
    paxfatal(0, "Volume number overflow");
  volno++;
}

// Extraction, listing and comparison leave nothing half-written when they
// stop; the other operations do.
bool reading_operation() {
  return subcommand_option == EXTRACT_SUBCOMMAND || subcommand_option == LIST_SUBCOMMAND ||
         subcommand_option == DIFF_SUBCOMMAND;
}

[[noreturn]] void archive_incomplete_exit() {
  if (!reading_operation()) paxwarn(0, "WARNING: Archive is incomplete");
  fatal_exit();
}

// The volume prompt on standard error, answered from READ_FILE, until a
// volume is chosen: the current name, or a new one given with 'n'.
void change_tape_menu(FILE *read_file) {
  char *input = nullptr;
  size_t size = 0;
  for (;;) {
    fputc('\007', stderr);
    fprintf(stderr, "Prepare volume #%d for %s and hit return: ", global_volno + 1,
            quote(*archive_name_cursor));
    fflush(stderr);
    if (!read_file || getline(&input, &size, read_file) <= 0) {
      free(input);
      paxwarn(0, "EOF where user reply was expected");
      archive_incomplete_exit();
    }
    switch (input[0]) {
      case '\n':
      case 'y':
      case 'Y':
        free(input);
        return;

      case '?':
        fprintf(stderr,
                " n name        Give a new file name for the next (and subsequent) volume(s)\n"
                " q             Abort zor\n"
                " y or newline  Continue operation\n");
        if (!restrict_option) fprintf(stderr, " !             Spawn a subshell\n");
        fprintf(stderr, " ?             Print this list\n");
        break;

      case 'q':
        free(input);
        paxwarn(0, "No new volume; exiting.\n");
        archive_incomplete_exit();

      case 'n': {
        char *name = input + 1;
        while (*name == ' ' || *name == '\t') name++;
        char *end = name + strlen(name);
        if (end > name && end[-1] == '\n') *--end = '\0';
        if (!*name) {
          fprintf(stderr, "File name not specified. Try again.\n");
          break;
        }
        // The list owns the name from now on; it is used again when the
        // names come round.
        *archive_name_cursor = xstrdup(name);
        free(input);
        return;
      }

      case '!':
        if (!restrict_option) {
          sys_spawn_shell();
          break;
        }
        [[fallthrough]];
      default:
        fprintf(stderr, "Invalid input. Type ? for help.\n");
        break;
    }
  }
}

// Relative volume names, like the first volume's, and the volume-number
// file name files of the starting directory, whatever -C did since: for
// its lifetime the working directory is the one saved when the first
// volume was opened (so a volume script and a subshell run there too),
// then it is the one left again.  Nothing changes when none was saved, or
// inside another such lifetime (already there).
//
// The process may end inside it (a failing script, no answer at the
// prompt), and then the work of the fatal-exit hook, the delayed links
// and directory status of extraction, is of the directory left, like the
// -C table's idea of where the process is: the hook runs there.
class in_starting_directory {
 public:
  in_starting_directory() {
    if (!starting_directory_saved || active_) return;
    if (save_cwd(&left_) != 0) paxfatal(errno, "Cannot save working directory");
    if (restore_cwd(&starting_directory) != 0)
      paxfatal(errno, "Cannot change working directory");
    active_ = this;
    outer_hook_ = fatal_exit_hook;
    if (outer_hook_) fatal_exit_hook = run_hook_where_left;
  }
  ~in_starting_directory() {
    if (active_ != this) return;
    // Back first: a failure to get there leaves the hook to find it so.
    if (restore_cwd(&left_) != 0) paxfatal(errno, "Cannot change working directory");
    if (outer_hook_) fatal_exit_hook = outer_hook_;
    active_ = nullptr;
    free_cwd(&left_);
  }
  in_starting_directory(const in_starting_directory &) = delete;
  in_starting_directory &operator=(const in_starting_directory &) = delete;

 private:
  // The fatal-exit hook while inside: back to the directory left, then the
  // hook that was set.  Where that directory cannot be had, the hook's
  // work would fall on files of another tree: it is not done.
  static void run_hook_where_left() {
    in_starting_directory *inside = active_;
    active_ = nullptr;
    if (restore_cwd(&inside->left_) != 0) {
      paxerror(errno, "Cannot change working directory");
      return;
    }
    inside->outer_hook_();
  }

  static in_starting_directory *active_;
  struct saved_cwd left_ = {-1, nullptr};
  void (*outer_hook_)(void) = nullptr;
};

in_starting_directory *in_starting_directory::active_;

// Closes the current volume and opens the next for MODE: the next archive
// name, or, once the names were all used, the one the script or the prompt
// gives.  A name that cannot be opened is reported and asked for again.
void new_volume(enum access_mode mode) {
  if (!info_script_option && !prompt_file_opened) {
    prompt_file_opened = true;
    prompt_file = archive == STDIN_FILENO ? fopen("/dev/tty", "r") : stdin;
  }

  replace_string(&volume_label, nullptr);
  replace_string(&continued_file_name, nullptr);
  continued_file_offset = 0;
  continued_file_size = 0;
  current_block = record_start;

  // The standard streams cannot be opened again: they stay open.
  if (archive != STDIN_FILENO && archive != STDOUT_FILENO && rmtclose(archive) != 0)
    close_error(current_archive_name());
  archive = -1;

  if (++archive_name_cursor == archive_name_array + archive_names) {
    archive_name_cursor = archive_name_array;
    names_looped = true;
  }

  in_starting_directory there;
  for (bool ask = names_looped;; ask = true) {
    if (ask) {
      if (info_script_option) {
        if (volno_file_option) closeout_volume_number();
        if (sys_exec_info_script(archive_name_cursor, global_volno + 1) != 0)
          paxfatal(0, "%s command failed", quote(info_script_option));
      } else {
        change_tape_menu(prompt_file);
      }
    }

    const char *name = *archive_name_cursor;
    backed_up_flag = false;
    if (strcmp(name, "-") == 0) {
      read_full_records = true;
      archive = mode == ACCESS_WRITE ? STDOUT_FILENO : STDIN_FILENO;
    } else {
      switch (mode) {
        case ACCESS_READ:
          // Read through, as the first volume was: a set is never seeked.
          archive = rmtopen(name, O_RDONLY, 0666);
          break;
        case ACCESS_WRITE:
          if (backup_option) backed_up_flag = maybe_backup_file(name, true);
          archive = rmtcreat(name, 0666);
          break;
        case ACCESS_UPDATE:
          archive = rmtopen(name, O_RDWR | O_CREAT, 0666);
          break;
      }
    }
    if (archive >= 0) break;
    open_warn(name);
    if (backed_up_flag) undo_last_backup();
  }

  if (!is_remote(archive) && sys_get_archive_stat()) sys_save_archive_dev_ino();
}

// The label of the volume being started, generated from --label.
char *generated_volume_label() {
  if (!multi_volume_option) return xstrdup(volume_label_option);
  return xasprintf("%s %s %d", volume_label_option, "Volume", volno);
}

// The 'V' and 'M' blocks carry the magic of the format they belong to.
void set_volume_block_magic(union block *block) {
  memcpy(block->header.magic, OLDZUB_MAGIC, sizeof block->header.magic + sizeof block->header.version);
}

// Writes LABEL: a pax record kept for the volume's global header, or a
// 'V' block at the next block.
void put_volume_label(const char *label) {
  if (archive_format == POSIX_FORMAT) {
    xheader_store("ZUB.volume.label", &volume_scratch, label);
    return;
  }
  union block *block = find_next_block();
  memset(block->buffer, 0, BLOCKSIZE);
  // The name field holds the label and its NUL: a longer label (possible
  // only on paths the option checks do not see) is cut.
  size_t length = strnlen(label, NAME_FIELD_SIZE - 1);
  memcpy(block->header.name, label, length);
  block->header.typeflag = ZUB_VOLHDR;
  time_to_chars(start_time.tv_sec, block->header.mtime, sizeof block->header.mtime);
  set_volume_block_magic(block);
  char *name = field_copy(label, length);
  size_t end = strlen(name);
  while (end > 1 && name[end - 1] == '/') name[--end] = '\0';
  free(volume_scratch.file_name);
  volume_scratch.file_name = name;
  finish_header(&volume_scratch, block, -1);
}

void write_volume_label() {
  char *label = generated_volume_label();
  put_volume_label(label);
  free(label);
}

// The continuation header of the member cut at the end of the last volume:
// pax records for the volume's global header, or an 'M' block.
void add_multi_volume_header() {
  if (archive_format == POSIX_FORMAT) {
    uintmax_t size = uintmax_t(real_s_sizeleft);
    uintmax_t offset = uintmax_t(real_s_totsize - real_s_sizeleft);
    xheader_store("ZUB.volume.filename", &volume_scratch, real_s_name);
    xheader_store("ZUB.volume.size", &volume_scratch, &size);
    xheader_store("ZUB.volume.offset", &volume_scratch, &offset);
    return;
  }
  union block *block = find_next_block();
  memset(block->buffer, 0, BLOCKSIZE);
  if (strlen(real_s_name) > NAME_FIELD_SIZE)
    paxwarn(0, "%s: file name too long to be stored in a ZUB multivolume header, truncated",
            quotearg_colon(real_s_name));
  memcpy(block->header.name, real_s_name, strnlen(real_s_name, NAME_FIELD_SIZE));
  block->header.typeflag = ZUB_MULTIVOL;
  off_to_chars(real_s_sizeleft, block->header.size, sizeof block->header.size);
  off_to_chars(real_s_totsize - real_s_sizeleft, block->oldzub_header.offset,
               sizeof block->oldzub_header.offset);
  set_volume_block_magic(block);
  // The header continues a member listed already: it is never listed.
  int saved_verbose = verbose_option;
  verbose_option = 0;
  finish_header(&volume_scratch, block, -1);
  verbose_option = saved_verbose;
}

// In a POSIX archive, the rest of the cut member follows a regular-file
// header of its own, named after the member and the part number.
void add_chunk_header() {
  static size_t real_s_part_no;
  real_s_part_no++;
  struct zor_stat_info st;
  zor_stat_init(&st);
  st.orig_file_name = xstrdup(real_s_name);
  st.file_name = xstrdup(real_s_name);
  st.stat.st_mode = S_IFREG | S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
  st.stat.st_uid = getuid();
  st.stat.st_gid = getgid();
  free(st.file_name);
  st.file_name = xheader_format_name(&st, "%d/ZUBFileParts.%p/%f.%n", real_s_part_no);
  st.archive_file_size = st.stat.st_size = real_s_sizeleft;
  off_t block_ordinal = current_block_ordinal();
  if (union block *header = start_header(&st)) finish_header(&st, header, block_ordinal);
  zor_stat_destroy(&st);
}

// The volume just opened cannot hold the headers that start it and a
// block of data: every further volume would be the same, or unreadable.
[[noreturn]] void volume_too_small() {
  paxerror(0, "%s: Volume cannot hold the headers that start it and a block of data",
           quotearg_colon(current_archive_name()));
  archive_incomplete_exit();
}

// The write side of a volume switch: the medium took STATUS bytes (a
// multiple of the block size) of the record, whose first LEVEL bytes are
// in use.  The rest goes at the start of the next volume, behind its label
// and the continuation header of the member that owns its first byte.
// What no longer fits the first record of that volume is written as usual,
// so a volume too small for it is switched again in turn.
void switch_volume_for_writing(size_t status, size_t level) {
  if (volume_start_blocks && size_t(bytes_written) / BLOCKSIZE <= volume_start_blocks)
    volume_too_small();
  size_t written_blocks = status / BLOCKSIZE;
  owner_mark cut = owner_at(written_blocks);
  set_real_s_name(cut.name ? cut.name->c_str() : nullptr);
  real_s_totsize = cut.totsize;
  real_s_sizeleft = cut.sizeleft;
  // The marks of the blocks not written, counted from the first of them.
  rebase_owner_marks(written_blocks);
  std::vector<owner_mark> carried = std::move(owner_marks);
  std::vector<char> leftover(record_start->buffer + status,
                             record_start->buffer + (level > status ? level : status));

  new_volume(ACCESS_WRITE);
  zor_stat_destroy(&volume_scratch);
  increase_volume_number();
  prev_written += bytes_written;
  bytes_written = 0;

  record_index = 1 - record_index;
  init_buffer();
  owner_marks.assign(1, owner_mark{0, nullptr, 0, 0});
  flush_write_ptr = zub_flush_write;

  volume_start_blocks = SIZE_MAX;
  if (volume_label_option) write_volume_label();
  if (real_s_name) add_multi_volume_header();
  if (volume_scratch.xhdr.stk) write_extended(true, &volume_scratch, find_next_block());
  zor_stat_destroy(&volume_scratch);
  if (real_s_name && archive_format == POSIX_FORMAT) add_chunk_header();
  volume_start_blocks = size_t(bytes_written) / BLOCKSIZE + size_t(current_block - record_start);
  // The first block of what is carried over must still go on this volume.
  if (tape_length_option && !leftover.empty()) {
    double capacity = ceil(tape_length_option / double(record_size)) * double(blocking_factor);
    if (double(volume_start_blocks) >= capacity) volume_too_small();
  }

  // The leftover's owners, behind the headers.
  size_t start = current_block - record_start;
  for (owner_mark &mark : carried) {
    mark.pos += start;
    owner_marks.push_back(std::move(mark));
  }

  const char *copy_ptr = leftover.data();
  size_t copy_size = leftover.size();
  while (copy_size) {
    union block *block = find_next_block();
    size_t space = available_space_after(block);
    if (space > copy_size) space = copy_size;
    memcpy(block->buffer, copy_ptr, space);
    copy_ptr += space;
    copy_size -= space;
    set_next_block_after(block + space / BLOCKSIZE - 1);
  }
  // The rest of the record is zeros, not stale bytes of an earlier one.
  memset(current_block->buffer, 0, available_space_after(current_block));
  find_next_block();
}

// The typeflag of BLOCK, met where a volume's own headers may start it,
// or 0 when it cannot be one of them.  Where no member's data was cut
// (none is tracked), the volume may instead start with the data of a
// long name or an extended header cut at the end of the last one, which
// can hold any byte where a typeflag would be: only a block whose
// checksum holds is taken for a header there.  A cut member's volume must
// start with its headers, so a damaged one is read, and refused, as such.
char volume_header_type(union block *block) {
  if (real_s_name || zor_checksum(block, true) == HEADER_SUCCESS) return block->header.typeflag;
  return 0;
}

// A header at the start of a new volume, read into the scratch record and
// consumed.  False, after "This does not look like a zor archive", when it
// is no valid header.
bool read_volume_header(union block **header) {
  enum read_header status = read_header(header, &volume_scratch, read_header_auto);
  if (status != HEADER_SUCCESS) {
    paxerror(0, "This does not look like a zor archive");
    return false;
  }
  set_next_block_after(*header);
  return true;
}

// Sets written before counted a sparse member cut at a volume end by the
// size of its file, not of its archived data: their continuation headers
// add up to the file's size, and the offset is either what of the data
// came before or the file's size less the data still to come.  Either
// way the data goes on where the member was cut, so such a volume is
// taken, as the older reader took the second kind.  TOTAL is the size
// the volume's header adds up to.
bool old_sparse_continuation(uintmax_t total) {
  if (real_s_file_size == real_s_totsize || total < continued_file_offset ||
      total != uintmax_t(real_s_file_size))
    return false;
  return continued_file_offset == uintmax_t(real_s_totsize - real_s_sizeleft) ||
         continued_file_offset == uintmax_t(real_s_file_size - real_s_sizeleft);
}

// The read side of a volume switch: opens the next volume, reads its first
// record and the volume headers at its start, and checks that it continues
// the member that was being read.  False when it is not acceptable (the
// caller asks for another).
//
// Accepts at the start of a volume: a pax global header (its volume
// records decoded; a chunk header after it consumed only when it names a
// continued member), a 'V' label block and an 'M' continuation block (in
// that order), or anything else, left to the member loop (which may be in
// the middle of a long name or an extended header).  While a member is
// cut, a header whose checksum is wrong, or a continuation that does not
// match the member by name, size and offset, refuses the volume with a
// message.
bool try_new_volume() {
  bool updating = subcommand_option == APPEND_SUBCOMMAND ||
                  subcommand_option == CAT_SUBCOMMAND || subcommand_option == UPDATE_SUBCOMMAND;
  new_volume(updating ? ACCESS_UPDATE : ACCESS_READ);

  // Each volume is an archive file of its own: what ended the last one
  // says nothing of this one.
  hit_eof = false;
  ended_inside_block = false;
  volume_first_block = record_start_block;
  start_volume_reading();
  current_block = record_start;
  if (coalesced_reading()) {
    coalesced_flush_read(false);
    count_records_through(0);
  } else {
    size_t status;
    while ((status = rmtread(archive, record_start->buffer, record_size)) == SAFE_READ_ERROR)
      archive_read_error();
    if (status == record_size) {
      records_read++;
      record_bytes_read = record_size;
      record_end = record_start + blocking_factor;
    } else {
      short_read(status);
    }
  }
  current_block = record_start;
  if (current_block == record_end) return false;

  zor_stat_destroy(&volume_scratch);
  union block *header = current_block;
  switch (volume_header_type(header)) {
    case XGLTYPE: {
      if (read_header(&header, &volume_scratch, read_header_x_global) != HEADER_SUCCESS_EXTENDED) {
        paxerror(0, "This does not look like a zor archive");
        return false;
      }
      zor_stat_destroy(&volume_scratch);
      // Only a continued member has a chunk header: otherwise the next
      // header is the next member's own.
      if (continued_file_name) {
        switch (read_header(&header, &volume_scratch, read_header_auto)) {
          case HEADER_SUCCESS:
            set_next_block_after(header);
            break;
          case HEADER_FAILURE:
            break;
          default:
            paxerror(0, "This does not look like a zor archive");
            return false;
        }
        zor_stat_destroy(&volume_scratch);
      }
      break;
    }

    case ZUB_VOLHDR:
    case ZUB_MULTIVOL:
      if (header->header.typeflag == ZUB_VOLHDR) {
        if (!read_volume_header(&header)) return false;
        replace_string(&volume_label, field_copy(header->header.name, sizeof header->header.name));
        zor_stat_destroy(&volume_scratch);
        header = find_next_block();
        if (!header || volume_header_type(header) != ZUB_MULTIVOL) break;
      }
      if (!read_volume_header(&header)) return false;
      replace_string(&continued_file_name,
                     field_copy(header->header.name, sizeof header->header.name));
      continued_file_size = uintmax_from_header(header->header.size, sizeof header->header.size);
      continued_file_offset = uintmax_from_header(header->oldzub_header.offset,
                                                  sizeof header->oldzub_header.offset);
      zor_stat_destroy(&volume_scratch);
      break;

    default:
      break;
  }

  if (real_s_name) {
    if (!continued_file_name || strcmp(continued_file_name, real_s_name) != 0) {
      if ((archive_format == ZUB_FORMAT || archive_format == OLDZUB_FORMAT) &&
          strlen(real_s_name) >= NAME_FIELD_SIZE && continued_file_name &&
          strncmp(continued_file_name, real_s_name, NAME_FIELD_SIZE) == 0) {
        paxwarn(0, "%s is possibly continued on this volume: header contains truncated name",
                quote(real_s_name));
      } else {
        paxwarn(0, "%s is not continued on this volume", quote(real_s_name));
        return false;
      }
    }
    uintmax_t total = continued_file_size + continued_file_offset;
    bool old_sparse = old_sparse_continuation(total);
    if (!old_sparse && (uintmax_t(real_s_totsize) != total || total < continued_file_offset)) {
      char totsizebuf[INT_BUFSIZE_BOUND_64];
      char s1buf[INT_BUFSIZE_BOUND_64];
      char s2buf[INT_BUFSIZE_BOUND_64];
      paxwarn(0, "%s is the wrong size (%s != %s + %s)", quote(continued_file_name),
              umaxtostr(uintmax_t(real_s_totsize), totsizebuf),
              umaxtostr(continued_file_size, s1buf), umaxtostr(continued_file_offset, s2buf));
      return false;
    }
    if (!old_sparse && uintmax_t(real_s_totsize - real_s_sizeleft) != continued_file_offset) {
      char totsizebuf[INT_BUFSIZE_BOUND_64];
      char s1buf[INT_BUFSIZE_BOUND_64];
      char s2buf[INT_BUFSIZE_BOUND_64];
      paxwarn(0, "This volume is out of sequence (%s - %s != %s)",
              umaxtostr(uintmax_t(real_s_totsize), totsizebuf),
              umaxtostr(uintmax_t(real_s_sizeleft), s1buf),
              umaxtostr(continued_file_offset, s2buf));
      return false;
    }
  }
  increase_volume_number();
  return true;
}

// Reads the label of the first volume, if it was not known already, and
// checks it against --label; a missing or different label is fatal.  A
// pax global header is read as the member loop reads it, so that its other
// records stay in force.
void match_volume_label() {
  if (!volume_label) {
    union block *label = find_next_block();
    if (!label) paxfatal(0, "Archive not labeled to match %s", quote(volume_label_option));
    if (label->header.typeflag == ZUB_VOLHDR) {
      volume_label = field_copy(label->header.name, sizeof label->header.name);
    } else if (label->header.typeflag == XGLTYPE) {
      read_header(&label, &volume_scratch, read_header_x_global);
      zor_stat_destroy(&volume_scratch);
    }
  }
  if (!volume_label) paxfatal(0, "Archive not labeled to match %s", quote(volume_label_option));
  if (!check_label_pattern(volume_label))
    paxfatal(0, "Volume %s does not match %s", quote_n(0, volume_label),
             quote_n(1, volume_label_option));
}

// Forgets the member tracked for continuation headers.
void forget_continuation() {
  save_name.reset();
  save_totsize = save_sizeleft = save_file_size = 0;
  set_real_s_name(nullptr);
  real_s_totsize = real_s_sizeleft = real_s_file_size = 0;
  owner_marks.assign(1, owner_mark{0, nullptr, 0, 0});
}

}  // namespace

void zub_flush_read(void) {
  if (!multi_volume_option) {
    simple_flush_read();
    return;
  }
  flush_read_ptr = simple_flush_read;
  if (records_per_buffer > 1) {
    // Several records at a time: the volume has ended when a read finds
    // nothing, as when each is read alone.
    coalesced_flush_read(true);
    if (buffer_bytes == 0) {
      multi_volume_sync();
      while (!try_new_volume()) continue;
      if (current_block == record_end) flush_archive();
    }
    flush_read_ptr = zub_flush_read;
    return;
  }
  record_boundary(false);
  read_error_count = 0;
  pass_record_to_stdout();

  for (;;) {
    size_t status = rmtread(archive, record_start->buffer, record_size);
    if (status == record_size) {
      records_read++;
      record_bytes_read = record_size;
      record_end = record_start + blocking_factor;
      break;
    }
    if (status == 0 || (status == SAFE_READ_ERROR && errno == ENOSPC)) {
      multi_volume_sync();
      while (!try_new_volume()) continue;
      // The volume's headers may fill its whole first record.
      if (current_block == record_end) flush_archive();
      break;
    }
    if (status == SAFE_READ_ERROR) {
      archive_read_error();
      continue;
    }
    short_read(status);
    break;
  }
  flush_read_ptr = zub_flush_read;
}

void zub_flush_write(size_t level) {
  if (!multi_volume_option) {
    simple_flush_write(level);
    return;
  }
  flush_write_ptr = simple_flush_write;
  // A plain file takes several records per write; the last one in use may
  // be short of the buffer at the close.
  size_t records = 1;
  ssize_t status;
  if (records_per_buffer > 1) {
    records = (level + record_size - 1) / record_size;
    if (records == 0) records = 1;
    status = static_cast<ssize_t>(write_records_multi_volume(records));
  } else {
    status = _flush_write();
    if (status > 0) {
      records_written++;
      bytes_written += status;
    }
  }
  if (status == static_cast<ssize_t>(records * record_size)) {
    rebase_owner_marks(records * blocking_factor);
  } else {
    if (status < 0 || status % BLOCKSIZE != 0) {
      paxerror(0, "write did not end on a block boundary");
      archive_write_error(status);
    }
    switch_volume_for_writing(size_t(status), level);
  }
  flush_write_ptr = zub_flush_write;
}

char *drop_volume_label_suffix(const char *label) {
  size_t length = strlen(label);
  if (length == 0) return nullptr;
  size_t digits = length;
  while (digits > 1 && c_isdigit(label[digits - 1])) digits--;
  const size_t suffix = sizeof " Volume " - 1;
  if (digits > suffix && memcmp(label + digits - suffix, " Volume ", suffix) == 0)
    return field_copy(label, digits - suffix);
  return nullptr;
}

bool check_label_pattern(const char *label) {
  if (fnmatch(volume_label_option, label, 0) == 0) return true;
  if (!multi_volume_option) return false;
  char *stripped = drop_volume_label_suffix(label);
  if (!stripped) return false;
  bool result = fnmatch(volume_label_option, stripped, 0) == 0;
  free(stripped);
  return result;
}

void init_volume_number(void) {
  FILE *file = fopen(volno_file_option, "r");
  if (!file) {
    if (errno != ENOENT) open_error(volno_file_option);
    return;
  }
  int number;
  if (fscanf(file, "%d", &number) != 1 || number < 0)
    paxfatal(0, "%s: contains invalid volume number", quotearg_colon(volno_file_option));
  global_volno = number;
  if (ferror(file)) read_error(volno_file_option);
  if (fclose(file) != 0) close_error(volno_file_option);
}

void closeout_volume_number(void) {
  in_starting_directory there;
  FILE *file = fopen(volno_file_option, "w");
  if (!file) {
    open_error(volno_file_option);
    return;
  }
  fprintf(file, "%d\n", global_volno);
  if (ferror(file)) write_error(volno_file_option);
  if (fclose(file) != 0) close_error(volno_file_option);
}

namespace {

// The length of the pax record of KEYWORD with a value of VALUE_LENGTH
// bytes, its own length digits included.
size_t pax_record_length(const char *keyword, size_t value_length) {
  size_t rest = strlen(keyword) + value_length + 3;  // ' ', '=' and '\n'
  size_t length = rest + decimal_digits(rest);
  if (decimal_digits(length) > decimal_digits(rest)) length++;
  return length;
}

// The fewest blocks the headers that start a volume after the first take
// when a member continues on it.
size_t volume_start_blocks_minimum(void) {
  if (archive_format != POSIX_FORMAT) return (volume_label_option ? 1 : 0) + 1;
  size_t records = pax_record_length("ZUB.volume.filename", 1) +
                   pax_record_length("ZUB.volume.size", 1) +
                   pax_record_length("ZUB.volume.offset", 1);
  if (volume_label_option)
    records += pax_record_length(
        "ZUB.volume.label",
        strlen(volume_label_option) + (multi_volume_option ? sizeof " Volume 2" - 1 : 0));
  // The global header, then the chunk header, whose own extended header
  // holds its access and change times unless both are deleted.
  size_t blocks = 1 + (records + BLOCKSIZE - 1) / BLOCKSIZE + 1;
  if (!xheader_keyword_deleted_p("atime") || !xheader_keyword_deleted_p("ctime")) blocks += 2;
  return blocks;
}

}  // namespace

bool volume_length_too_small(void) {
  return tape_length_option &&
         ceil(tape_length_option / double(record_size)) * double(blocking_factor) <
             double(volume_start_blocks_minimum() + 1);
}

void buffer_write_global_xheader(void) { xheader_write_global(&volume_scratch.xhdr); }

// Progress of the member being copied.

void mv_begin(struct zor_stat_info *st) {
  if (!multi_volume_option) return;
  // The name the archive holds for the member, which a continuation
  // header must repeat: what a writer stored (after --transform), what a
  // reader read (before its own --transform).
  const char *name = tracking_owners() ? st->file_name : st->orig_file_name;
  save_name = std::make_shared<const std::string>(name ? name : "");
  save_totsize = save_sizeleft = save_file_size = st->stat.st_size;
  mark_owner();
}

void mv_total_size(off_t size) {
  save_totsize = size;
  if (save_name) mark_owner();
}

void mv_size_left(off_t size) {
  save_sizeleft = size;
  if (save_name) mark_owner();
}

void mv_end(void) {
  if (!multi_volume_option) return;
  save_name.reset();
  mark_owner();
}

// Time and totals.

void set_start_time(void) {
  gettime(&start_time);
  volume_start_time = start_time;
  last_stat_time = start_time;
}

void set_volume_start_time(void) {
  gettime(&volume_start_time);
  last_stat_time = volume_start_time;
}

void compute_duration(void) {
  struct timespec now;
  gettime(&now);
  duration += (now.tv_sec - last_stat_time.tv_sec) +
              (now.tv_nsec - last_stat_time.tv_nsec) / 1e9;
  gettime(&last_stat_time);
}

namespace {

void print_stats(FILE *fp, const char *text, zorlong numbytes) {
  char abbr[LONGEST_HUMAN_READABLE + 1];
  char rate[LONGEST_HUMAN_READABLE + 1];
  const int opts = hr_autoscale | hr_base_1024 | hr_si_prefix | hr_byte_suffix | hr_round_up;
  const char *rate_text = "?";
  if (duration > 0 && numbytes / duration < 18446744073709551616.0)
    rate_text = human_readable(static_cast<uintmax_t>(numbytes / duration), rate, opts, 1, 1);
  fprintf(fp, "%s: %.0f (%s, %s/s)\n", text, numbytes,
          human_readable(static_cast<uintmax_t>(numbytes), abbr, opts, 1, 1), rate_text);
}

}  // namespace

void print_total_stats(void) {
  switch (subcommand_option) {
    case CREATE_SUBCOMMAND:
    case CAT_SUBCOMMAND:
    case UPDATE_SUBCOMMAND:
    case APPEND_SUBCOMMAND:
      print_stats(stderr, "Total bytes written", prev_written + bytes_written);
      break;
    case DELETE_SUBCOMMAND: {
      char buf[INT_BUFSIZE_BOUND_64];
      print_stats(stderr, "Total bytes read", static_cast<zorlong>(records_read) * record_size);
      print_stats(stderr, "Total bytes written", prev_written + bytes_written);
      zorlong deleted = static_cast<zorlong>(records_read - records_skipped) * record_size -
                        (prev_written + bytes_written);
      fprintf(stderr, "Total bytes deleted: %s\n",
              umaxtostr(deleted > 0 ? static_cast<uintmax_t>(deleted) : 0, buf));
      break;
    }
    case EXTRACT_SUBCOMMAND:
    case LIST_SUBCOMMAND:
    case DIFF_SUBCOMMAND:
      print_stats(stderr, "Total bytes read", static_cast<zorlong>(records_read) * record_size);
      break;
    case UNKNOWN_SUBCOMMAND:
    case TEST_LABEL_SUBCOMMAND:
      // Testing a label moves no member data; there is nothing to total.
      break;
  }
}
