// Run control of the archiver: the usage hint, the operation's letters and
// the totals printed on a signal (--totals=SIGNAL).
#pragma once

#include <obstack.h>
#include <cstdio>

#include "src/zor.h"

// Storage of the names that -T files splice into the argument vector;
// started by main with xmalloc and free as its chunk routines.
extern struct obstack argv_stk;

// Prints the pointer to --help and --usage on standard error, closes the
// standard streams as close_stdout does, and ends the process with STATUS.
[[noreturn]] void usage(int status);

// The option letters of operation SUB ("-c", "--test-label", "unknown?" for
// UNKNOWN_SUBCOMMAND); a value outside the enumeration aborts.
char const *subcommand_string(enum subcommand sub);

// Opens NAME for writing as the index file of --index-file (created, or
// truncated), as fopen "w" does; NULL with errno set when it cannot be
// opened.  The stream keeps the error of its first failed write for
// close_index_file.
FILE *open_index_file(const char *name);

// Closes the index file of --index-file, which the listing stream stdlis
// is, and points stdlis at standard error; does nothing without that
// option.  A write or close error on it is reported ("%s: Cannot write"
// with the error of the first failed write, else of the close) and raises the exit status
// to 2, since the listing it holds is incomplete.
void close_index_file(void);

// Closes the standard streams at the end of the run, once.  When LISTING
// (the listing stream) is standard output, a write or close error on it is
// reported ("write error") and ends the process with status 2; otherwise
// only standard error is checked, and trouble with it raises the exit
// status to 2.
void close_standard_streams(FILE *listing);

// Makes any later exit of this process that did not go through
// close_standard_streams or usage (say, the parser ending the run after
// --version) still check and close standard output and standard error.
void check_standard_streams_at_exit(void);

// --totals=SIGNAL: installs the totals handler for the signal named NAME
// ("SIGUSR1" or "USR1", "SIGUSR2", "SIGHUP", "SIGINT", "SIGQUIT", exact
// case).  An unknown name is the fatal error "Unknown signal name: %s".
void set_stat_signal(char const *name);

// Installs the totals handler for signal SIGNO.  The handler only notes the
// request (no output, no allocation) and stays installed.
void stat_on_signal(int signo);

// True once for every batch of totals signals that arrived since the last
// call, which clears the request.  The record buffer asks at each record
// boundary, and main at the end, and then print the running totals.
bool take_totals_request(void);
