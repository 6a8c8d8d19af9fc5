// Compression programs chosen by the archive name's suffix.
#pragma once

// The program for NAME's suffix (the text after its last '.', compared
// exactly: "Z" is compress, "z" nothing), or DEFPROG when NAME has no dot
// or its suffix is unknown.
const char *find_compression_program(const char *name, const char *defprog);
// Sets use_compress_program_option to find_compression_program (NAME,
// DEFPROG) unless that is null, in which case it is left unchanged.
void set_comression_program_by_suffix(const char *name, const char *defprog);
