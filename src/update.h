// Appending, updating and concatenation: the operations that add to an
// existing archive in place, after its last member and over its end marker.
#pragma once

// The append (-r), update (-u) and concatenate (-A) operations: reads the
// archive to its end, then adds the named files (for -u only those newer
// than their archived copy; for -A the raw contents of the named archives),
// writes a new end marker and closes the archive; when nothing was added
// the archive is not written at all.  Names not found are reported at the
// end.
void update_archive(void);

// Copies the members of the archive FILE_NAME as they stand into the
// archive at the current block, up to its end marker (which is not
// copied).  Accepts any file: one that cannot be opened or examined, the
// archive itself, and one whose first block is no header (compressed
// data, anything else, an empty file) are reported as errors and nothing
// of them is copied; a damaged block further in is copied as it is; a
// file that ends inside a member is reported ("Unexpected EOF in
// archive") and the copy ends before that member: one found cut while it
// is copied (from a source without a size, such as a pipe, a member past a
// bounded look-ahead) is taken back out of the archive, which goes on
// where it began.  Where the archive cannot be moved back (neither a tape
// nor seekable, or with -M) that member stays, cut short, and that is
// reported as an error too.  A read error is fatal.
void append_file(const char *file_name);
