// The fatal path of the archiver.
#pragma once

// Run by fatal_exit before the process ends (extraction points it at the
// routine that still applies delayed directory metadata and links); null
// when nothing is to run.  Cleared before it is called, so a fatal error
// inside the hook does not run it again.
extern void (*fatal_exit_hook)(void);

// Runs and clears fatal_exit_hook, prints "Error is not recoverable:
// exiting now" and ends the process with status 2.  The end sequence of
// main (totals, the closing failure line) does not run.
[[noreturn]] void fatal_exit(void);

// Ends the process with exit_status.
[[noreturn]] void pax_exit(void);
