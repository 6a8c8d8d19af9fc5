// In-place deletion: removes the named members from an archive by copying
// the members that stay over the deleted ones, or as a filter from
// standard input to standard output.
#pragma once

// The --delete operation.  Reads the archive up to the first member to
// delete (or the first extended or long-name header, which travels with
// its member), then copies every member that stays, with its long-name
// and extended headers and every global header, behind the read position,
// drops the members named (under --occurrence=N only the Nth of a name),
// writes the end-of-archive blocks and truncates a local file after them.
// For the archive "-" the output goes to standard output.
//
// Accepts any input: a bad header block is reported ("Deleting non-header
// from archive") and dropped; input that ends inside a member is reported
// ("Unexpected EOF in archive") and the archive ends after the whole
// members copied: a member that stays but is cut short is left out (as a
// filter, only while its start has not been written to the output yet).
// A fatal error while reading still ends the archive cleanly
// after the members copied so far.  When the archive cannot be positioned
// for a write, the run ends with a fatal error before that write.  A
// remote archive, which cannot be truncated, and a local one whose
// truncation fails get a warning.  Names never found are reported.
void delete_archive_members(void);
