// The header codec and the member loop: the 512-byte block and its views,
// type and magic constants, checksums, numeric header fields, header
// reading with the pseudo-members in front of a header, the member
// description and its decoding, the loop shared by listing, extraction and
// comparison, and the verbose listing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "src/zor.h"

// Archive blocks.

enum { BLOCKSIZE = 512 };

// Field widths shared by the header views.
enum {
  NAME_FIELD_SIZE = 100,
  PREFIX_FIELD_SIZE = 155,
  UNAME_FIELD_SIZE = 32,
  GNAME_FIELD_SIZE = 32
};

// The ustar/pax header; every header block of every format starts so.
struct posix_header {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[155];
};

// The star header: a shorter prefix and two more times.
struct star_header {
  char name[100];
  char mode[8];
  char uid[8];
  char gid[8];
  char size[12];
  char mtime[12];
  char chksum[8];
  char typeflag;
  char linkname[100];
  char magic[6];
  char version[2];
  char uname[32];
  char gname[32];
  char devmajor[8];
  char devminor[8];
  char prefix[131];
  char atime[12];
  char ctime[12];
};

// One stored sparse-map entry.
struct sparse {
  char offset[12];
  char numbytes[12];
};

// Entries of an old-style sparse map held in the header itself, and in
// each extension block.
enum { SPARSES_IN_OLDZUB_HEADER = 4, SPARSES_IN_SPARSE_HEADER = 21 };
enum { SPARSES_IN_STAR_HEADER = 4, SPARSES_IN_STAR_EXT_HEADER = 21 };

// The zub/oldzub extras that overlay the ustar fields after devminor.
struct oldzub_header {
  char unused_pad1[345];
  char atime[12];        // incremental archives only
  char ctime[12];        // incremental archives only
  char offset[12];       // 'M': where this part starts in the whole member
  char longnames[4];     // unused, zero
  char unused_pad2;
  struct sparse sp[SPARSES_IN_OLDZUB_HEADER];
  char isextended;       // a sparse_header extension block follows
  char realsize[12];     // expanded size of an 'S' member
};

// Old-style sparse extension block.
struct sparse_header {
  struct sparse sp[SPARSES_IN_SPARSE_HEADER];
  char isextended;
};

// The star sparse header.
struct star_in_header {
  char fill[345];
  char prefix[1];
  char fill2;
  char fill3[8];
  char isextended;
  struct sparse sp[SPARSES_IN_STAR_HEADER];
  char realsize[12];
  char offset[12];
  char atime[12];
  char ctime[12];
  char mfill[8];
  char xmagic[4];
};

// The star sparse extension block.
struct star_ext_header {
  struct sparse sp[SPARSES_IN_STAR_EXT_HEADER];
  char isextended;
};

// One 512-byte archive block in all its views.
union block {
  char buffer[BLOCKSIZE];
  struct posix_header header;
  struct star_header star_header;
  struct oldzub_header oldzub_header;
  struct sparse_header sparse_header;
  struct star_in_header star_in_header;
  struct star_ext_header star_ext_header;
};

// Magic and version of the ustar family (pax, star): "ustar" and a NUL,
// then "00" without one.
#define TMAGIC "ustar"
#define TMAGLEN 6
#define TVERSION "00"
#define TVERSLEN 2
// Magic and version of the zub family: the eight bytes read "ustar  " and
// a NUL.
#define OLDZUB_MAGIC "ustar  "

// Member type codes.
enum {
  REGTYPE = '0',          // regular file
  AREGTYPE = '\0',        // regular file of V7 and old archives
  LNKTYPE = '1',          // hard link to linkname
  SYMTYPE = '2',          // symbolic link to linkname
  CHRTYPE = '3',          // character device
  BLKTYPE = '4',          // block device
  DIRTYPE = '5',          // directory
  FIFOTYPE = '6',         // FIFO
  CONTTYPE = '7',         // contiguous file, read as regular
  XHDTYPE = 'x',          // pax extended header of the next member
  XGLTYPE = 'g',          // pax global extended header
  SOLARIS_XHDTYPE = 'X',  // older vendor extended header, read as 'x'
  ZUB_DUMPDIR = 'D',      // directory whose data is a dumpdir listing
  ZUB_LONGLINK = 'K',     // data is the link name of the next member
  ZUB_LONGNAME = 'L',     // data is the name of the next member
  ZUB_MULTIVOL = 'M',     // continuation of a member cut at a volume end
  ZUB_SPARSE = 'S',       // old-style sparse member
  ZUB_VOLHDR = 'V'        // volume label
};

// The twelve permission bits as stored in the mode field.
enum {
  TSUID = 04000, TSGID = 02000, TSVTX = 01000,
  TUREAD = 0400, TUWRITE = 0200, TUEXEC = 0100,
  TGREAD = 040, TGWRITE = 020, TGEXEC = 010,
  TOREAD = 04, TOWRITE = 02, TOEXEC = 01
};

// Result of reading a header; values are fixed.
enum read_header {
  HEADER_STILL_UNREAD,      // 0: nothing read yet
  HEADER_SUCCESS,           // 1: a member header was read
  HEADER_SUCCESS_EXTENDED,  // 2: stopped at an extended header, as asked
  HEADER_ZERO_BLOCK,        // 3: a block of zero bytes
  HEADER_END_OF_FILE,       // 4: no more blocks
  HEADER_FAILURE            // 5: the checksum test failed
};

// How read_header treats the pseudo-members in front of a header.
enum read_header_mode {
  read_header_auto,     // consume every pseudo-member
  read_header_x_raw,    // stop at the first pseudo-member, unconsumed
  read_header_x_global  // consume them, but stop after a 'g' header
};

// The member description.

// pax extended-header records of a member or of a global header.  The pax
// unit writes and decodes the records; the fields are here because every
// member description holds one.
struct xheader {
  struct obstack *stk;     // write side: growing record text; always null when read
  size_t size;             // write: bytes collected; read: bytes in buffer
  char *buffer;            // read: heap header block + data + NUL (owned)
  uint64_t string_length;  // length of a value assembled piecewise
};

// One data region of a sparse member.
struct sp_array {
  off_t offset;     // where the region starts in the file
  size_t numbytes;  // its length
};

// The decoded description of one member.  Every pointer is owned.
struct zor_stat_info {
  char *orig_file_name;     // the name as found (or as given when creating)
  char *file_name;          // trailing slashes removed, then transformed
  bool had_trailing_slash;  // the stored name ended in slashes
  char *link_name;          // link target, or null
  char *uname;              // owner name, or null when the header has none
  char *gname;              // group name, or null
  struct stat stat;         // mode, ids, size, device number
  struct timespec atime;
  struct timespec mtime;
  struct timespec ctime;
  off_t archive_file_size;  // data bytes the member occupies in the archive
  bool is_sparse;
  unsigned sparse_major;
  unsigned sparse_minor;
  size_t sparse_map_avail;
  size_t sparse_map_size;
  struct sp_array *sparse_map;
  off_t sparse_real_size;     // a pax record's real size of a sparse member
  bool sparse_real_size_set;  // such a record was read
  struct xheader xhdr;
  bool is_dumpdir;
  bool skipped;             // data already consumed; skipping does nothing
  char *dumpdir;
};

// The description of the member being read or extracted; emptied by the
// member loop before each header.
extern struct zor_stat_info current_stat_info;

// Sets every field of ST to zero (null pointers, an empty xhdr).
void zor_stat_init(struct zor_stat_info *st);
// Frees everything ST owns and zeroes it; ST is then ready for reuse.
void zor_stat_destroy(struct zor_stat_info *st);


// Checksums.

// Tests the checksum of BLOCK: HEADER_ZERO_BLOCK when every byte is zero,
// HEADER_SUCCESS when the chksum field (octal only) equals the unsigned or
// the signed byte sum, else HEADER_FAILURE.  Never prints; SILENT is kept
// for the compression probe, which asks the same question.
enum read_header zor_checksum(union block *block, bool silent);

// Stores the checksum of the filled header BLOCK (six octal digits, a NUL,
// a blank), marks it as used in the record buffer and returns it.
union block *simple_finish_header(union block *block);

// Numeric header fields.

// Builds the Base64 digit table; the member loop calls it at its start.
void base64_init(void);

// Parses the numeric field WHERE of DIGS bytes: octal text (with two's
// complement for negatives), and unless OCTAL_ONLY base-64 and base-256.
// A value must lie in -MINVAL..MAXVAL (MINVAL a magnitude).  Returns the
// value (a negative one as its two's complement); on failure returns all
// ones and stores false through OK (when given), true otherwise.  Errors
// and warnings are printed only when not SILENT and TYPE names the value
// type (the base-64 warning needs only not SILENT).
uintmax_t from_header(char const *where, size_t digs, char const *type,
                      uintmax_t minval, uintmax_t maxval, bool octal_only,
                      bool silent, bool *ok = nullptr);

// Readers of one value type each, with the type's bounds and its name in
// messages.  They accept what from_header accepts; a field that does not
// decode or is out of the type's range is reported as an error (exit
// status 2) and returns -1 of the type (and false through OK).
gid_t gid_from_header(char const *p, size_t s, bool *ok = nullptr);
uid_t uid_from_header(char const *p, size_t s, bool *ok = nullptr);
unsigned major_from_header(char const *p, size_t s, bool *ok = nullptr);
unsigned minor_from_header(char const *p, size_t s, bool *ok = nullptr);
off_t off_from_header(char const *p, size_t s, bool *ok = nullptr);
// For sparse maps (-S).
size_t size_from_header(char const *p, size_t s, bool *ok = nullptr);
time_t time_from_header(char const *p, size_t s, bool *ok = nullptr);
uintmax_t uintmax_from_header(char const *p, size_t s, bool *ok = nullptr);
// A heap copy (the caller frees it) of the text field P of N bytes, up to
// its first NUL or its end, whichever comes first: a field need not end in
// NUL.
char *field_copy(char const *p, size_t n);
// Frees *TARGET and puts VALUE (a heap string or null) in its place.
void replace_string(char **target, char *value);

// The twelve permission bits of the mode field, mapped to this system's
// bits; every bit above 07777 goes to *HBITS.  A field that does not
// decode is reported as for the readers above and gives every bit set.
mode_t mode_from_header(char const *p, size_t s, unsigned *hbits,
                        bool *ok = nullptr);

// Header reading and the member loop.

// The header block of the member being read (inside the record buffer,
// valid until the record is refilled) and its format.
extern union block *current_header;
extern enum archive_format current_format;
// Heap copies (header block + data + NUL) of the last 'L' and 'K'
// pseudo-members used for a member, or null, and the blocks each occupied
// (header included, 0 when none).  Valid until the next member header.
extern union block *recent_long_name;
extern union block *recent_long_link;
extern size_t recent_long_name_blocks;
extern size_t recent_long_link_blocks;
// A heap copy of the last 'g' header block, or null.
extern union block *recent_global_header;

// The largest data size of a pseudo-member ('L', 'K', 'x', 'X', 'g') that
// is read: far above any real name or record set, so that a size claimed
// by a damaged or hostile archive cannot drive memory.
constexpr uintmax_t PSEUDO_MEMBER_MAX = uintmax_t(16) << 20;

// Whether SIZE, the data size of the pseudo-member whose header block is
// HEADER, is within PSEUDO_MEMBER_MAX.  When it is not, reports the error
// "<Long name|Long link name|Extended header|Global extended header> of N
// bytes exceeds the limit of M bytes" (exit status 2), after "FILE: " when
// FILE_NAME, the archive it was found in, is given.
bool pseudo_member_size_ok(const union block *header, uintmax_t size,
                           const char *file_name = nullptr);

// Reads the pseudo-member whose header block is HEADER (current, not yet
// used) and whose data is SIZE bytes.  Returns a new heap buffer, freed by
// the caller, holding the header block, the data and a NUL; *LENGTH counts
// the bytes before the NUL.  The blocks read are consumed.  A SIZE above
// PSEUDO_MEMBER_MAX is fatal ("Extended header of N bytes exceeds the
// limit of M bytes", the kind named by the typeflag).  When the archive
// ends first, the buffer holds what came and *COMPLETE is false; nothing
// is reported, as the callers' reactions differ.
char *read_pseudo_member(union block *header, uintmax_t size, size_t *length,
                         bool *complete);

// Reads the next header with the pseudo-members in front of it, by MODE.
// On HEADER_SUCCESS *RETURN_BLOCK is the member's header, not marked used,
// and INFO holds the names, had_trailing_slash, stat.st_size and the raw
// extended records in xhdr.  On HEADER_ZERO_BLOCK and HEADER_FAILURE it is
// the offending block (not used either); on HEADER_END_OF_FILE null.
// A header whose checksum is wrong or whose size field does not decode is
// HEADER_FAILURE.  A pseudo-member above PSEUDO_MEMBER_MAX is fatal (see
// read_pseudo_member); a long name or link cut short by the end of the
// archive is the error "Unexpected EOF in archive", and what came of it
// is used.
enum read_header read_header(union block **return_block,
                             struct zor_stat_info *info,
                             enum read_header_mode mode);

// The member loop: opens the archive, calls DO_SOMETHING for each selected
// member (and every 'V' and 'M' header) with current_header unconsumed and
// current_stat_info filled by read_header; skips the others; copes with
// zero blocks, bad headers and the end; closes the archive and reports the
// names not found.  DO_SOMETHING decodes and consumes the member itself.
void read_and(void (*do_something)(void));

// Skips the current member (header and data) unless it was skipped
// already; needs decode_header to have run.
void skip_member(void);
// Skips SIZE bytes of member data, rounded up to whole blocks.  The end of
// the archive on the way is fatal ("Unexpected EOF in archive").
void skip_file(off_t size);

// The --test-label operation.
void test_archive_label(void);

// Header decoding.

// Completes ST from HEADER (already read by read_header): format (through
// FORMAT_POINTER), mode, times, owner names and numeric ids (bad id fields
// reported only with DO_USER_GROUP, and with it the ids looked up from the
// names), device, pax records, sparse and dumpdir flags, and the
// transformed, made-safe names.  Never fails: a numeric field that does
// not decode is reported by its reader (the id fields as said) and leaves
// -1 of its type, a field without a NUL is taken whole, and pax records
// are treated as xheader_decode says.
void decode_header(union block *header, struct zor_stat_info *st,
                   enum archive_format *format_pointer, bool do_user_group);

// Applies --transform for KIND (XFORM_KIND_*) to the heap name *NAME, then
// prefix removal and --strip-components as the kind asks, replacing *NAME.
// True when *NAME changed.
bool transform_member_name(char **name, int kind);

// Compares two time stamps: negative, zero or positive.  Nanoseconds count
// only when current_format is POSIX.
int zor_timespec_cmp(struct timespec a, struct timespec b);

// Verbose listing.

// The list operation's per-member routine for read_and.
void list_archive(void);

// Lists ST (its header HEADER) at block BLOCK_ORDINAL (-1: the current
// block); in a POSIX archive the volume label line goes first, once.
void print_header(struct zor_stat_info *st, union block *header,
                  off_t block_ordinal);
// Prints one listing line for ST without the volume-label check.
void simple_print_header(struct zor_stat_info *st, union block *header,
                         off_t block_ordinal);
// Lists the current volume label as a 'V' member.
void print_volume_label(void);
// At verbose level above 1, prints the "Creating directory:" line for the
// LENGTH bytes of DIRNAME with permissions MODE.
void print_for_mkdir(char *dirname, size_t length, mode_t mode);

// T as text ("YYYY-MM-DD HH:MM", or with seconds and a fraction when
// FULL_TIME), in UTC under --utc; the result lives in a static buffer that
// the next call overwrites.
char const *zortime(struct timespec t, bool full_time);
