// Run control of the archiver: the usage hint, the operation's letters and
// the totals printed on a signal (--totals=SIGNAL).
#pragma once

#include "src/zor.h"

// Prints the pointer to --help and --usage on standard error, closes the
// standard streams as close_stdout does, and ends the process with STATUS.
[[noreturn]] void usage(int status);

// The option letters of operation SUB ("-c", "--test-label", "unknown?" for
// UNKNOWN_SUBCOMMAND); a value outside the enumeration aborts.
char const *subcommand_string(enum subcommand sub);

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
