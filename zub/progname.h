// The name the program was started under, the prefix of every message.
#pragma once

// Null until set_program_name runs.
extern const char *program_name;

// Sets program_name from ARGV0: argv[0] unchanged (a path stays a path),
// except that a name under a "/.libs/" directory becomes its base name
// without a leading "lt-".  Also sets the C library's
// program_invocation_name and program_invocation_short_name, so messages
// the C library prints carry the same prefix.  A null ARGV0 prints a
// message on standard error and aborts.
void set_program_name(const char *argv0);
