// Whether two file names denote the same directory entry.
#pragma once

// True when the last components of the names are equal (as far as the
// directory's name-length limit tells) and their directories are the same
// file.  A directory that cannot be examined ends the program.
bool same_name(const char *source, const char *dest);
