// The exit status with which support-library routines end the program.
#pragma once

// Status used by the library's own exits (closing standard output, keyword
// matching).  Starts as EXIT_FAILURE; the archiver sets it to 2 at start.
extern int volatile exit_failure;
