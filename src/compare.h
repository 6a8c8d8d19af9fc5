// The compare operation (-d) and the verification pass (-W): each member of
// the archive is compared with the file system, and every difference is
// one line on the listing stream with exit status 1.
#pragma once

#include <sys/types.h>

#include <cstddef>

struct zor_stat_info;
union block;

// True while verify_volume runs: verbose lines start with "Verify ", and
// volumes must not change.
extern bool now_verifying;

// Makes the one-record buffer file data is read into.  Called once before
// the member loop of -d, and by verify_volume when no buffer exists yet.
void diff_init(void);

// The per-member routine for read_and (and for verify_volume): decodes the
// member (current_header, not yet consumed) with owner look-ups, lists it
// under --verbose, compares it with the file of its name by its type, and
// consumes its header and data whatever it finds.  Differences are lines
// on stdlis (exit status 1); a missing file is the stat warning and a
// difference; other failures to examine the file system are errors (exit
// status 2) and differences too; an archive that ends inside the member's
// data is "Unexpected EOF in archive" (exit status 2).
void diff_archive(void);

// Re-reads the archive just written, from its start, and compares every
// member with the file it was made from (in the -C directory it was taken
// from, by the name it had there).  Members that were in the archive
// before the first one this run wrote (appending, updating) are read
// through but not compared.  Called by close_archive while the
// archive is still open for writing, with the last record written.  When
// the archive cannot be brought back to its start (neither spacing the
// tape back nor seeking works), the seek error is reported (exit status
// 2) and nothing is compared.  Bad header blocks are counted in runs
// ("VERIFY FAILURE: %d invalid header(s) detected", exit status 2); an
// archive that ends before the last member written is "Unexpected EOF in
// archive" (exit status 2).  The buffer is left writing.
void verify_volume(void);

// Creation's note of a member header just written at block ORDINAL (from
// the start of the archive) for ST: the -C directory it was read in, and
// its name and link target as found on disk when they differ from what was
// stored (transformed, or with a prefix removed).  Verification uses these
// to find the original files; only what differs from the plain case is
// kept, so memory stays flat.  Only with --verify.
void verify_note_member(struct zor_stat_info const *st, char typeflag, off_t ordinal);
// Creation's note, after the hard-link member just noted, that its target
// is the member holding block TARGET_ORDINAL: verification looks for the
// target in the -C directory that member was read in.  Kept only when the
// two were read in different directories.  Only with --verify.
void verify_note_link_target(off_t target_ordinal);

// Prints "NAME: MESSAGE\n" on stdlis (NAME is ST's file_name, quoted for a
// colon) when FORMAT is not null, and in every case raises the exit status
// to at least 1.  A null FORMAT follows a failure already reported.
void report_difference(struct zor_stat_info *st, char const *format, ...)
    __attribute__((format(printf, 2, 3)));

// A routine that is handed member data: SIZE bytes at DATA.  Nonzero to go
// on; 0 once a difference or failure is reported, after which the rest of
// the member is only skipped.
typedef int (*data_processor)(size_t size, char *data);

// Feeds the st_size bytes of ST's data, piece by piece straight from the
// record buffer, to PROCESSOR, and marks them used.  An archive that ends
// first stops the feeding; the member loop then meets the end and reports
// it ("Unexpected EOF in archive", exit status 2).
void read_and_process(struct zor_stat_info *st, data_processor processor);

// Compares two directory listings (entries of a letter and a name, each
// ended by NUL; an empty entry ends the listing).  A is the archived one,
// B the one the directory has now.  True when they differ: for 'Y' and 'N'
// entries only the names count (either letter matches either), 'D' entries
// must match whole, and the rename and temporary entries ('R', 'T', 'X')
// end the entries of either listing.  Entries of any other letter are stepped over.  Both
// listings must be well formed; the walk never reads past A's end.
bool dumpdir_cmp(char const *a, char const *b);

