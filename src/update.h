// Appending, updating and concatenation: the operations that add to an
// existing archive in place, after its last member and over its end marker.
#pragma once

// The append (-r), update (-u) and concatenate (-A) operations: reads the
// archive to its end, then adds the named files (for -u only those newer
// than their archived copy; for -A the raw contents of the named archives),
// writes a new end marker and closes the archive.  Names not found are
// reported at the end.
void update_archive(void);

// Copies the file FILE_NAME byte for byte into the archive at the current
// block, its last block padded with zeros.  A file that cannot be opened or
// examined is reported and skipped; a read error or a file that ends early
// is fatal.
void append_file(const char *file_name);
