// Options taken from an environment variable: its text split into words
// that go in front of the command-line words.
#pragma once

// Splits OPTIONS at white space into NUL-terminated words stored one after
// another in BUF (at least strlen (OPTIONS) + 1 bytes) and, when ARGV is not
// null, their addresses into ARGV.  Inside a word a backslash takes the
// next character literally; a backslash ending the text stays.  Returns the
// number of words.
int prepend_args(const char *options, char *buf, char **argv);

// Inserts the words of OPTIONS (null: nothing) between (*PARGV)[0] and
// (*PARGV)[1], updating *PARGC.  The new vector and its words are never
// freed.
void prepend_default_options(const char *options, int *pargc, char ***pargv);
