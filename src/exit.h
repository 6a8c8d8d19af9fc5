// The archiver's exit status, which only ever rises, and the fatal path.
#pragma once

#include "lib/paxexit.h"

// The statuses the archiver ends with.
enum {
  ZOREXIT_SUCCESS = 0,
  ZOREXIT_DIFFERS = 1,   // a comparison found differences, or a file changed while read
  ZOREXIT_FAILURE = 2    // trouble
};

// The status main returns; starts at ZOREXIT_SUCCESS.  Error paths may store
// ZOREXIT_FAILURE directly; anything else goes through set_exit_status.
extern int exit_status;

// Raises exit_status to STATUS; never lowers it.
void set_exit_status(int status);

// xalloc_die (declared in zub/xmalloc.h) is defined here for the archiver:
// "memory exhausted", then fatal_exit.
