// Archive creation: the encoders of numeric header fields, the filling and
// finishing of header blocks in every writable format (long names and
// links included), the end-of-archive marker, the create operation with
// the routine that archives one file-system object, the hard-link table
// and the exclusion tags.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

union block;
struct zor_stat_info;

// The result of writing (or extracting) the data of one member.
enum dump_status {
  dump_status_ok,              // all of it
  dump_status_short,           // cut short; the rest was padded with zeros
  dump_status_fail,            // nothing was written
  dump_status_not_implemented  // the routine cannot handle this member
};

// Numeric header fields.  Each writer stores VALUE into the field P of S
// bytes in the form archive_format allows (octal text; base-256 or
// negative octal only in the zub formats) and returns true; a value that
// does not fit, and has no substitute, is the error "value %s out of %s
// range %s..%s" (exit status 2) and gives false.

// The owner ids: out of range, the id of "nobody" (or -2) is substituted
// with a warning where the format allows it.
bool gid_to_chars(gid_t value, char *p, size_t s);
bool uid_to_chars(uid_t value, char *p, size_t s);
bool major_to_chars(unsigned value, char *p, size_t s);
bool minor_to_chars(unsigned value, char *p, size_t s);
// Only the twelve permission bits in the POSIX, USTAR and ZUB formats, the
// whole mode (file type included) in the others.
bool mode_to_chars(mode_t value, char *p, size_t s);
bool off_to_chars(off_t value, char *p, size_t s);
// For sparse maps (-S).
bool size_to_chars(size_t value, char *p, size_t s);
bool time_to_chars(time_t value, char *p, size_t s);
bool uintmax_to_chars(uintmax_t value, char *p, size_t s);

// Copies STR into the field DST of LEN bytes up to and including its NUL,
// or until the field is full (no NUL then); the rest of the field is left.
void zor_copy_str(char *dst, const char *str, size_t len);
// zor_copy_str, and in OLDZUB the last byte of the field is forced to NUL.
void zor_name_copy_str(char *dst, const char *str, size_t len);
// Copies at most LEN-1 bytes of STR into the field and always ends it with
// a NUL.
void string_to_chars(const char *str, char *p, size_t s);

// Header writing.  A header block stays unconsumed while it is filled, so
// a member whose header fails leaves nothing in the archive.

// Fills a header for ST in archive_format (name, owner, mode, size, mtime,
// devices, magic, owner names) and returns it unconsumed, typeflag preset
// to '0' ('\0' in V7); null after an error message (exit status 2), also
// when the pax records stored for ST would make an extended header above
// PSEUDO_MEMBER_MAX ("%s: Extended header of %s bytes exceeds the limit of
// %s bytes").  Long names may have written their 'L' member already.
union block *start_header(struct zor_stat_info *st);
// Lists the member under --verbose (not 'K', 'L', 'x', 'g') at
// BLOCK_ORDINAL (the ordinal noted before start_header, or -1), writes
// any pending pax records in front of it, and finishes HEADER (checksum,
// marked used).
void finish_header(struct zor_stat_info *st, union block *header,
                   off_t block_ordinal);
// When ST holds unfinished pax records: writes them as an 'x' member (a
// 'g' member when GLOBAL) in front of HEADER and returns the block that now
// holds the header; otherwise returns HEADER.
union block *write_extended(bool global, struct zor_stat_info *st,
                            union block *header);
// The next block, zeroed, filled as the header of a pseudo-member NAME of
// SIZE data bytes dated T (mode 0644 regular, the real ids or 0 for ids an
// octal-only format cannot hold, ustar magic); the caller sets the
// typeflag and finishes it.
union block *start_private_header(const char *name, size_t size, time_t t);
// A name or link name too long for its field: true when it was stored in
// the format's way ('K' member, pax record), false after the error "%s:
// link name is too long; not dumped" (exit status 2).
bool write_long_link(struct zor_stat_info *st);
// Position of the '/' that splits NAME (LENGTH bytes) into ustar prefix
// and name, 0 when there is none.
size_t split_long_name(const char *name, size_t length);
// The largest directory listing (in bytes, per dumpdir_size) that the
// member of the directory ST can carry in archive_format: in a
// "ZUB.dumpdir" record, what keeps ST's extended header, with the records
// stored for it so far, within PSEUDO_MEMBER_MAX; as a 'D' member's data,
// DUMPDIR_MAX.  With a null ST, the room of a directory whose header is
// not started, its own other records given ample room.
uintmax_t dumpdir_room(const struct zor_stat_info *st);
// Writes zero blocks in place of SIZE_LEFT missing bytes of member data.
void pad_archive(off_t size_left);
// Writes the end-of-archive marker: two zero blocks, and zeros to the end
// of the record.
void write_eot(void);

// Creation.

// The create operation: opens the archive, archives every name given
// (recursively), ends the archive, closes it and removes the archived
// files under --remove-files.
void create_archive(void);
// Archives the object P (relative to the working directory) and everything
// below it.  TOP_LEVEL: P was given by the user; PARENT_DEVICE: the device
// of the directory P was found in (0 at the top).  Appending and updating
// use it too.
void dump_file(const char *p, bool top_level, dev_t parent_device);
// Writes the header and data of a regular file from FD (-1: the data is not
// read and zeros stand for it).  A read error or a shrunken file is
// reported and padded (dump_status_short).
enum dump_status dump_regular_file(int fd, struct zor_stat_info *st);
// Whether the data of the regular file ST must be read at all.
bool file_dumpable_p(struct zor_stat_info *st);
// Makes the heap string *PSTR end in exactly one '/'.
void ensure_slash(char **pstr);
// "%s: Unknown file type; file ignored" (warning category "file-ignored"),
// exit status 2 unless --ignore-failed-read.
void unknown_file_error(const char *p);

// Exclusion tags.

enum exclusion_tag_type {
  exclusion_tag_none,      // no tag applies
  exclusion_tag_contents,  // the entries other than the tag file are left out
  exclusion_tag_under,     // every entry is left out; the directory stays
  exclusion_tag_all        // the directory itself is left out
};

// Registers the tag file NAME (kept by pointer) of TYPE; PREDICATE, when
// given, must accept the tag file (NAME in the directory DIRFD) too.  Tags
// registered later win.  The --exclude-tag* and --exclude-caches* options
// reach here on first use.
void add_exclusion_tag(const char *name, enum exclusion_tag_type type,
                       bool (*predicate)(int dirfd, const char *name));
// The type of the newest tag present in the directory open as DIRFD (a
// descriptor of the directory itself, of any kind) that passes its
// predicate, its name through TAG_FILE_NAME when not null;
// exclusion_tag_none when none applies.
enum exclusion_tag_type check_exclusion_tags(int dirfd, const char **tag_file_name);
// Under --verbose with the "cachedir" warning on: "%s: contains a cache
// directory tag %s; %s" with MESSAGE.
void exclusion_tag_warning(const char *dirname, const char *tagname,
                           const char *message);
// True when NAME in the directory DIRFD is a regular file starting with
// the cache-directory signature.  Never blocks on a FIFO or opens a device.
bool cachedir_file_p(int dirfd, const char *name);

// Hard links.

// When the file of ST was archived before and is unchanged since (its
// change time, type and size), writes a hard-link member to the name it
// was archived under, or nothing when ST has that name; true when ST
// needs nothing more (also after a refused long link name).  Removal
// under --remove-files is the caller's to queue.
bool dump_hard_link(struct zor_stat_info *st);
// Remembers the just-archived file ST when it has more than one link
// (nothing under --hard-dereference).
void file_count_links(struct zor_stat_info *st);
// Tells the table that this run removed a name of the file BEFORE
// describes (--remove-files), leaving it as AFTER: a later name of it is
// still the file archived, though its change time moved.
void follow_link_removal(const struct stat *before, const struct stat *after);
// "Missing links to %s." for every remembered file whose links were not
// all archived.
void check_links(void);
