// Pax extended headers: the record text of 'x' (per-member) and 'g'
// (global) members, written while a member is archived and decoded into a
// member description when it is read; the names and times given to those
// members; the --pax-option settings that delete, override or add
// keywords; and the keyword table with the coder and decoder of each
// value.
//
// A record is "LEN keyword=value\n", LEN counting every byte of the record
// including its own digits.  struct xheader itself lives in src/list.h,
// since every member description holds one.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "src/list.h"

// Process-wide state.

// Keywords or patterns with an optional value, newest first.
struct keyword_list {
  struct keyword_list *next;
  char *pattern;  // heap: a keyword or a shell pattern
  char *value;    // heap, or null
};

// Adds a heap copy of KW and of VALUE (null stays null) at the head of
// *ROOT.
void xheader_list_append(struct keyword_list **root, char const *kw,
                         char const *value);
// Frees every entry of *ROOT with both strings and empties the list.
void xheader_list_destroy(struct keyword_list **root);

// Templates of 'x' and 'g' member names (heap copies, or null: the default
// is installed when the first name is made).
extern char *exthdr_name;
extern char *globexthdr_name;
// When the text is set, the modification time written into every 'x'
// (resp. 'g') header.
extern char *exthdr_mtime_option;
extern time_t exthdr_mtime;
extern char *globexthdr_mtime_option;
extern time_t globexthdr_mtime;
// "delete" patterns, keyword=value and keyword:=value settings, and the
// records of the global headers read so far.
extern struct keyword_list *keyword_pattern_list;
extern struct keyword_list *keyword_global_override_list;
extern struct keyword_list *keyword_override_list;
extern struct keyword_list *global_header_override_list;
// Number of global headers written so far.
extern size_t global_header_count;

// Multi-volume seam: where the decoders of "ZUB.volume.label",
// "ZUB.volume.filename", "ZUB.volume.size" and "ZUB.volume.offset" store
// what a global header says about the volume.  Null until the multi-volume
// code points them at its own variables; while null the values are checked
// and dropped.
extern char **xheader_volume_label_target;
extern char **xheader_continued_file_name_target;
extern uintmax_t *xheader_continued_file_size_target;
extern uintmax_t *xheader_continued_file_offset_target;

// Writing.

// Starts the growing record text of XHDR unless it is started already.
void xheader_init(struct xheader *xhdr);
// Adds the record of KEYWORD for ST to st->xhdr, coded from ST (or from
// DATA, for the keywords whose coder takes an argument).  Nothing happens
// when the header is finished, the keyword has no coder, matches a
// "delete" pattern or has a keyword:=value override.
void xheader_store(char const *keyword, struct zor_stat_info *st,
                   void const *data);
// Appends the record KEYWORD=VALUE (SIZE bytes, any bytes allowed).
void xheader_print_n(struct xheader *xhdr, char const *keyword,
                     char const *value, size_t size);
// xheader_print_n with the string length of VALUE.
void xheader_print(struct xheader *xhdr, char const *keyword,
                   char const *value);
// Append LENGTH bytes of PTR, the byte C, or LENGTH uninitialised bytes to
// the record text, counting them in xhdr->size.
void x_obstack_grow(struct xheader *xhdr, char const *ptr, size_t length);
void x_obstack_1grow(struct xheader *xhdr, char c);
void x_obstack_blank(struct xheader *xhdr, size_t length);
// The number of decimal digits of V (1 for 0), for sizing record texts.
size_t decimal_digits(uintmax_t v);
// Build one record whose value comes in pieces: begin, add any number of
// texts, then end with the keyword.  No other record may be added to XHDR
// in between.  End returns false (and nothing is added) when XHDR is
// finished already.  For sparse maps (-S).
void xheader_string_begin(struct xheader *xhdr);
void xheader_string_add(struct xheader *xhdr, char const *s);
bool xheader_string_end(struct xheader *xhdr, char const *keyword);
// Appends the keyword:=value records and freezes the text: xhdr->buffer
// then points at it, xhdr->size bytes.  Call only once XHDR is started.
void xheader_finish(struct xheader *xhdr);
// The bytes of one record of KEYWORD whose value has VALUE_SIZE bytes.
uintmax_t xheader_record_size(char const *keyword, uintmax_t value_size);
// The bytes XHDR's record text has once finished: the records stored so
// far (none when XHDR is not started) and the keyword:=value records that
// xheader_finish appends (already there when XHDR is finished).
uintmax_t xheader_finished_size(struct xheader const *xhdr);
// Writes a finished XHDR as a member of TYPE ('x' or 'g') named NAME and
// dated T (or the exthdr.mtime / globexthdr.mtime setting), then destroys
// XHDR.  Each 'g' member written counts in global_header_count.  Records
// above PSEUDO_MEMBER_MAX, which no reader takes, are fatal before
// anything is written ("Extended header of N bytes exceeds the limit of M
// bytes"); the writers of member headers refuse them earlier.
void xheader_write(char type, char const *name, time_t t,
                   struct xheader *xhdr);
// Writes the global header of a new archive: the keyword=value settings
// and whatever XHDR holds already; nothing when both are empty.
void xheader_write_global(struct xheader *xhdr);
// TEMPLATE with "%d" (directory of st's orig_file_name, made safe), "%f"
// (its last component), "%p" (process id), "%n" (N) and "%%" replaced,
// trailing slashes removed.  Without ST, %d and %f give nothing.  A new
// heap string the caller frees.
char *xheader_format_name(struct zor_stat_info *st, char const *fmt,
                          size_t n);
// The name of ST's 'x' member, from exthdr_name (default
// "%d/PaxHeaders.%p/%f").  The caller frees it.
char *xheader_xhdr_name(struct zor_stat_info *st);
// The name of the next 'g' member, from globexthdr_name (default
// "$TMPDIR/GlobalHead.%p.%n", TMPDIR being "/tmp" when unset), %n being
// global_header_count + 1.  The caller frees it.
char *xheader_ghdr_name(void);
// Frees everything XHDR holds, written or read; it is then empty (null
// buffer, size 0).  string_length is left alone.
void xheader_destroy(struct xheader *xhdr);

// Reading.

// Loads the extended-header member whose header block is HEADER (current,
// not yet used) and whose data is SIZE bytes into XHDR (emptied first):
// buffer holds the header block, the data and a NUL, size counts the block
// and the data; the blocks are consumed.  A SIZE above PSEUDO_MEMBER_MAX
// and the end of the archive on the way ("Unexpected EOF in archive") are
// fatal.  Memory grows only as data arrives.
void xheader_read(struct xheader *xhdr, union block *header, off_t size);
// Applies to ST, in this order: the keyword=value settings, the records of
// the global headers read so far, ST's own records (archive order, the
// last one of a keyword winning), the keyword:=value settings.  A
// malformed record is reported as decode_record does and ends the decoding
// of that header, the records before it staying applied; a bad value is
// reported by its row's decoder and changes nothing; unknown keywords draw
// the "unknown-keyword" warning.
void xheader_decode(struct zor_stat_info *st);
// Applies only the "path" and "linkpath" values to ST, in the same order
// and silently: the member loop matches a member by its full name before
// it decodes the rest, which xheader_decode does (and reports) later.  A
// malformed record ends the walk there, without a message.
void xheader_decode_names(struct zor_stat_info *st);
// Takes in the records of a loaded 'g' member: global-only keywords are
// decoded at once; every other record replaces the earlier global value of
// its keyword, and the earlier values of keywords it does not name stay.
// A malformed record is reported as decode_record does and ends the
// header: the records before it are taken in.  An empty XHDR changes
// nothing.
void xheader_decode_global(struct xheader *xhdr);
// Parses the record at *PTR inside XHDR's buffer, calls HANDLER (DATA,
// keyword, value, value length) with both NUL-terminated in place, and
// moves *PTR to the next record.  A record is blanks or tabs, the decimal
// length of the whole record, blanks or tabs, the keyword, "=", the value
// (any bytes) and a newline.  False at the end of the records (zero
// padding, end of data) without a message, or after reporting a malformed
// record as an error (exit status 2): a missing length, blank, equal sign
// or newline, or a length out of range or past the data.  Never reads
// outside the buffer; the buffer is left as it was.
bool decode_record(struct xheader *xhdr, char **ptr,
                   void (*handler)(void *, char const *, char const *, size_t),
                   void *data);
// The data size a member's own loaded extended header XHDR gives: its
// "size" record (a plain decimal number that fits off_t), the last one
// winning, or SIZE when it has none.  Neither the --pax-option settings nor
// global headers count: this is where the member's data ends in the
// archive, for code that copies members as they stand.
off_t xheader_archive_size(struct xheader *xhdr, off_t size);

// --pax-option.

// Applies one --pax-option argument (dates in braces already expanded):
// comma-separated "delete=PATTERN", "exthdr.name=T", "globexthdr.name=T",
// "exthdr.mtime=N", "globexthdr.mtime=N", "KEYWORD=VALUE" (global) and
// "KEYWORD:=VALUE" (per member).  Everything kept is copied.  A piece
// without "=", a pattern matching a protected keyword and an override of a
// protected keyword are usage errors; an out-of-range time only an error.
void xheader_set_option(char const *string);
// True when some "delete" pattern matches KEYWORD.
bool xheader_keyword_deleted_p(char const *keyword);
// True when some keyword:=value setting names exactly KEYWORD.
bool xheader_keyword_override_p(char const *keyword);
// True when PATTERN matches the keyword of some protected row.
bool xheader_protected_pattern_p(char const *pattern);
// True when KEYWORD is exactly the keyword of some protected row.
bool xheader_protected_keyword_p(char const *keyword);

// The keyword table.

enum {
  XHDR_PROTECTED = 0x01,  // neither deleted nor given a value by --pax-option
  XHDR_GLOBAL = 0x02      // decoded at once when met in a 'g' header
};

struct xhdr_tab {
  char const *keyword;  // null ends the table
  // Appends the record of KEYWORD for ST to XHDR; null when the keyword is
  // never written this way.
  void (*coder)(struct zor_stat_info const *st, char const *keyword,
                struct xheader *xhdr, void const *data);
  // Applies the NUL-terminated VALUE (SIZE bytes, from an archive or an
  // option) to ST or, for the global rows, to process-wide state.  Times
  // are read as decode_time reads them; ids, sizes, device numbers,
  // sparse versions and counts, volume sizes and offsets as decode_num
  // does, within their type's range; names and owner names are any text,
  // converted from UTF-8 where a conversion exists; the sparse map is
  // decimal offset,size pairs separated by commas; a directory listing is
  // any bytes.  A bad value is reported as an error (exit status 2:
  // "Malformed extended header: invalid KEYWORD=VALUE", or "Extended
  // header KEYWORD=VALUE is out of range MIN..MAX") and changes nothing,
  // except that a sparse map keeps the pairs before the bad one; sparse
  // entries beyond the announced count are refused as "Malformed extended
  // header: excess KEYWORD=VALUE", and once an entry may not follow the one
  // before it (sparse_entry_may_follow) no later entry is kept: the map is
  // refused when its member is read.
  void (*decoder)(struct zor_stat_info *st, char const *keyword,
                  char const *value, size_t size);
  int flags;
};

// The rows, ended by a row with a null keyword.
extern struct xhdr_tab const xhdr_tab[];

// The row whose keyword is exactly KEYWORD, or null.
struct xhdr_tab const *locate_handler(char const *keyword);

// Value forms.

// Appends KEYWORD=STRING (converted to UTF-8 where a conversion exists).
void code_string(char const *string, char const *keyword,
                 struct xheader *xhdr);
// Appends KEYWORD=VALUE in unsigned decimal.
void code_num(uintmax_t value, char const *keyword, struct xheader *xhdr);
// Appends KEYWORD=T as signed seconds with a fraction of up to nine digits
// and no trailing zeros ("-1.5" for 2 s before the epoch plus 0.5 s).
void code_time(struct timespec t, char const *keyword, struct xheader *xhdr);
// Reads the decimal number ARG (digits only, nothing after) into *NUM;
// above MAXVAL is out of range.  False after reporting (exit status 2),
// *NUM unchanged.
bool decode_num(uintmax_t *num, char const *arg, uintmax_t maxval,
                char const *keyword);
// Reads the time ARG ("[-]SECONDS[.FRACTION]") into *TS, rounded down to a
// nanosecond; the bounds are those of time_t.  False after reporting,
// *TS unchanged.
bool decode_time(struct timespec *ts, char const *arg, char const *keyword);
// The error "Extended header KEYWORD=VALUE is out of range MIN..MAX" with
// MINVAL_MAGNITUDE shown negated (0 as "0").
void out_of_range_header(char const *keyword, char const *value,
                         uintmax_t minval_magnitude, uintmax_t maxval);
