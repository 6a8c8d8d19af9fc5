// The record buffer and the archive medium.  The rest of the archiver sees
// the archive as a sequence of 512-byte blocks: it asks for the next block,
// marks blocks used and asks how much room is left in the current record.
// This unit moves whole records (record_size bytes) between memory and the
// archive descriptor, which is a local file or device, standard input or
// output, the pipe of a compressor child, or a remote descriptor.  It also
// opens and closes the archive, keeps the byte and record counters and
// prints the --totals report.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

union block;
struct zor_stat_info;

// The direction of the buffer.  The buffer itself only runs in READ or
// WRITE; UPDATE asks open_archive for an archive that is read first.
enum access_mode { ACCESS_READ, ACCESS_WRITE, ACCESS_UPDATE };

// Byte totals: doubles, so that they never overflow.
typedef double zorlong;

// Descriptors at or above this value are remote: the remote-tape client's
// connection slot plus the bias.
enum { REMOTE_DESCRIPTOR_BIAS = 1 << 30 };

// The two record allocations (for freeing) and their page-aligned starts;
// null until allocated.  record_index selects the current one.
extern void *record_buffer[2];
extern union block *record_buffer_aligned[2];
extern int record_index;

// The current record: record_start <= current_block <= record_end, and
// record_end - record_start is at most blocking_factor blocks, except when
// writing a plain local file or the null device: then the buffer spans
// several whole records, written at once (each still counted, and the last
// record in use padded, as if written alone).  Reading a plain local file
// likewise fills several records with one read; a record counts as read
// once one of its blocks is handed out or used, and block numbers, seeking
// and the short last record are those of reading record by record.  A
// block handed out stays valid until the next call that may refill the
// record.
extern union block *record_start;
extern union block *record_end;
extern union block *current_block;

// Records read and written since the archive was opened.
extern off_t records_read;
extern off_t records_written;
// Bytes written to the current volume, and to the volumes already finished.
extern zorlong bytes_written;
extern zorlong prev_written;

// The direction the buffer runs in now.
extern enum access_mode access_mode;
// The routines that read the next record and write the current one (the
// argument is the number of bytes of the record in use).  open_archive
// installs zub_flush_read and zub_flush_write.
extern void (*flush_read_ptr)(void);
extern void (*flush_write_ptr)(size_t level);

// Filter mode of deletion on standard input: each finished input record is
// copied to standard output before the next one is read.
extern bool write_archive_to_stdout;
// Seconds spent with the archive open, accumulated by compute_duration.
extern double duration;
// The start of the run, of the current volume, and of the last duration
// update.  set_start_time sets all three.
extern struct timespec start_time;
extern struct timespec volume_start_time;
extern struct timespec last_stat_time;

// Set by appending and updating: the next record boundary switches from
// reading to writing, overwriting the record just read from output_start on.
extern bool time_to_start_writing;
extern char *output_start;
// Records deletion dropped; read by the totals report.
extern off_t records_skipped;

// The archive descriptor: local, 0 or 1 for the standard streams, the
// parent's end of a compressor pipe, or remote (>= REMOTE_DESCRIPTOR_BIAS).
extern int archive;
// The archive is the null device: records are counted, not written.
extern bool dev_null_output;
// Device and inode of the archive when it is a local regular file; ar_dev
// is 0 otherwise.
extern dev_t ar_dev;
extern ino_t ar_ino;
// Member data may be skipped with seek_archive.
extern bool seekable_archive;
// The listing stream.  The option checks set it; opening the archive on
// standard output moves it to standard error unless --index-file was given.
extern FILE *stdlis;
// The current entry of archive_name_array: the volume being worked on.
extern const char **archive_name_cursor;
// The name of the volume being worked on: the entry at archive_name_cursor,
// or the first archive name before the cursor is set.
const char *current_archive_name();

// Medium routines.  Every transfer on the archive descriptor goes through
// these: remote names and descriptors at or above REMOTE_DESCRIPTOR_BIAS
// go to the remote-tape client (lib/rtapelib), local ones to safe_read,
// full_write, lseek, close and ioctl; results and errno are theirs.

// Opens NAME with FLAGS and MODE (remote names through the client).
int rmtopen(const char *name, int flags, mode_t mode);
// Creates NAME with MODE: creat for a local name, O_WRONLY|O_CREAT|O_TRUNC
// remotely, so that neither leaves an old tail.
int rmtcreat(const char *name, mode_t mode);
// Reads up to SIZE bytes; SAFE_READ_ERROR on failure.
size_t rmtread(int fd, void *buf, size_t size);
// Writes SIZE bytes; returns the count written, less on failure.
size_t rmtwrite(int fd, const void *buf, size_t size);
off_t rmtlseek(int fd, off_t offset, int whence);
int rmtclose(int fd);
int rmtioctl(int fd, unsigned long request, void *arg);

// Block access.

// The current block, reading or writing a record first when the current
// record is used up.  Null at the end of the input; stays null until
// reset_eof.
union block *find_next_block(void);
// Marks every block up to and including BLOCK as used.  Aborts when that
// would pass the end of the record (a caller's fault).
void set_next_block_after(union block *block);
// Bytes from POINTER to the end of the current record.
size_t available_space_after(union block *pointer);
// Block number, from the start of the archive, of the current block.
off_t current_block_ordinal(void);
// After the end of the input: makes the current record an empty record for
// writing and switches to ACCESS_WRITE.  Nothing when the end was not hit.
// When the input ended inside a block, the archive is moved back to the
// start of that partial block, so that writing goes on at a block
// boundary over it; where the medium cannot move back, that is fatal,
// before anything is written.
void reset_eof(void);
// True when the last read of the archive ended inside a block: its last
// bytes, fewer than a block, were dropped, so the archive was cut there.
// Cleared when the archive is opened.
bool archive_ended_inside_block(void);

// Record transfer.

// Sets up the current record buffer (allocating it on first use) as an
// empty record (or records, see record_end) with current_block at its start.
void init_buffer(void);
// Finishes the current record (writes it or reads the next) and moves the
// cursors to the start of the next.
void flush_archive(void);
// Reads the next record into record_start through flush_read_ptr.
void flush_read(void);
// For verification after writing: the caller has brought the descriptor
// back to the start of the archive.  The buffer turns to reading and holds
// the first record read there; block numbers go on from where writing
// ended.
void reread_archive(void);
// Writes the record_size bytes at record_start through flush_write_ptr.
// For deletion (--delete).
void flush_write(void);
// The single-volume record routines: one record read (short reads completed
// or reblocked) or written; write failures are fatal.
void simple_flush_read(void);
void simple_flush_write(size_t level);
// The hooks open_archive installs.  Without -M they are the single-volume
// routines.  With -M, a read that meets the end of a volume opens the next
// one (the next -f name, else the -F script or the prompt on the terminal)
// and checks its label and continuation headers, asking again for a volume
// that does not continue the member being read; a write that the medium
// takes only in part goes on in the next volume: its label, the
// continuation header of the member that owns the first byte not written,
// and then the rest of the record.  A write that does not end on a block
// boundary is fatal.
void zub_flush_read(void);
void zub_flush_write(size_t level);
// Writes the current record once and returns the byte count: 0 with errno
// ENOSPC when the tape length is reached, record_size without writing on
// the null device.  Runs the write checkpoint.
ssize_t _flush_write(void);
// Completes a record after a read returned STATUS < record_size bytes.
void short_read(size_t status);
// Skips forward over whole records by seeking; SIZE is the bytes the caller
// wants to skip.  Returns the blocks skipped (0 when nothing can be skipped
// this way), or a negative value when the seek failed (read instead).
off_t seek_archive(off_t size);
// Moves the archive back one record before the record just read is
// rewritten; when that cannot be done the record is padded instead (see
// the implementation), and a failed backspace is an error.
void backspace_output(void);
// Appending: takes the output back to block ORDINAL, the next block to
// write at some point of this run, so that what is written from now on
// replaces that block and everything after it.  FRONT holds the blocks that
// were in front of it in its record then; it is read only when that record
// has been written since (the caller keeps them whenever the blocks it
// writes may reach the end of the record).  Records already written are
// given back: a tape is spaced back over them, anything else seeked back,
// and a local file truncated there (a failure, or a remote archive, is
// warned of).  The counters drop them.  False, with nothing changed, when
// the archive cannot be moved back (neither a tape nor seekable), or with
// -M.
bool rewind_output(off_t ordinal, const union block *front);

// Opening and closing.

// What the first record of an archive looked like.
enum compress_type {
  ct_zor,        // a valid zor header
  ct_none,       // nothing recognised
  ct_compress,
  ct_gzip,
  ct_bzip2,
  ct_lzip,
  ct_lzma,
  ct_lzop,
  ct_xz
};

// Reads the first record of the archive and classifies it by header
// checksum, then by the compressors' signatures.  *PSHORT (when PSHORT is
// not null) is set when the read produced no block at all.  The record
// stays in the buffer.
enum compress_type check_compressed_archive(bool *pshort);
// Opens archive_name_array[0] for reading, starting the decompressor when
// one is set, recognised or chosen by suffix.  Returns archive, -1 when the
// open failed (errno set).
int open_compressed_archive(void);
// Sets seekable_archive from --seek/--no-seek or from the archive itself;
// never with -M, whose volumes are read.
void guess_seekable_archive(void);

// Opens archive_name_array[0] (standard streams, remote, local file or
// device, through a compressor when one is set or recognised) for
// WANTED_ACCESS, installs the record hooks, and for reading holds the first
// record.  With --label, writing puts the volume label first (a 'V' block,
// or a record for the global header in the POSIX format) and reading
// checks the first volume's label: a missing label or one that does not
// match is fatal.  Failures to open are fatal.
void open_archive(enum access_mode wanted_access);
// The verification pass (--verify) that close_archive runs after the last
// record is written, while the archive is still open.  The entry point
// installs it; the buffer does not know the operation that compares.
extern void (*verify_volume_hook)(void);
// Writes the last record if writing and then, with --verify, runs the
// verification pass; closes the archive (reporting a close failure), waits
// for the compressor and frees the record buffers.
void close_archive(void);

// Errors and small operations.

// Reports a failed read of the archive and enforces the limits: fatal on the
// first record of the archive and on the 12th consecutive failure.
void archive_read_error(void);
// Reports a failed or short write of STATUS bytes and ends the program
// (after the totals when --totals is on).
[[noreturn]] void archive_write_error(ssize_t status);
// True when the archive descriptor is a block or character device.
bool archive_is_dev(void);
// Closes a pipe end; a failure is reported with the name "(pipe)".
void xclose(int fd);
// Forgets the consecutive read errors (the decompression child's loop).
void clear_read_error_count(void);

// Writes the pending global extended header (--pax-option globals, and
// the volume records kept for it) at the current block; nothing when none
// is pending.  Creation and appending call it after opening.
void buffer_write_global_xheader(void);

// Multi-volume archives (-M) and volume labels (-V).

// The label read from the current volume (a 'V' block or a pax global
// header's "ZUB.volume.label"), null when none; and what the volume says
// of the member it continues ('M' block or "ZUB.volume.*" records).  Reset
// at each volume switch.
extern char *volume_label;
extern char *continued_file_name;
extern uintmax_t continued_file_size;
extern uintmax_t continued_file_offset;

// A new copy of LABEL without a trailing " Volume " and decimal number (at
// least one character staying before it); null when LABEL has no such
// suffix or is empty.
char *drop_volume_label_suffix(const char *label);
// True when LABEL matches the --label pattern (fnmatch), or, with -M, when
// it does once its " Volume N" suffix is dropped.
bool check_label_pattern(const char *label);

// True when the tape length (-L) makes volumes too small for the headers
// that start a volume after the first when a member continues on it (its
// label and the continuation header; in the POSIX format the global
// header and the chunk header), for the shortest member name, and a block
// of data, in the format archive_format names.
bool volume_length_too_small(void);

// The volume-number file (--volno-file): init_volume_number reads the
// number the run starts from (a missing file keeps 1; a value that is no
// non-negative decimal is fatal "%s: contains invalid volume number");
// closeout_volume_number writes the current number and a newline.  A
// relative file name, like a relative volume name, is of the starting
// directory, whatever -C did since.  Failures of the calls are reported
// through the diagnostics helpers.
void init_volume_number(void);
void closeout_volume_number(void);

// Progress of the member whose data is being copied, kept so that a
// volume switch in the middle of it can describe the rest.  Every routine
// that copies member data to or from the archive reports it.

// Starts a member: with --multi-volume its name as the archive holds it
// (when writing, the name stored; when reading, the name read) and its
// size are kept.
void mv_begin(struct zor_stat_info *st);
// The member's total data size is SIZE.  For the dumpdir members of
// incremental archives (-g), and for sparse members, whose data is what
// the archive holds of them (their map and regions), not their file.
void mv_total_size(off_t size);
// SIZE bytes of the member's data remain; called before each block.
void mv_size_left(off_t size);
// The member's data is done.
void mv_end(void);

// Time and totals.

// Stores the current time in start_time, volume_start_time, last_stat_time.
void set_start_time(void);
// Stores the current time in volume_start_time and last_stat_time.
void set_volume_start_time(void);
// Adds the time since last_stat_time to duration and restarts the count.
void compute_duration(void);
// The --totals report on standard error, by operation: "Total bytes
// written", "Total bytes read", and for deletion "Total bytes deleted".
void print_total_stats(void);
