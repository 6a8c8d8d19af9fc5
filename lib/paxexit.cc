// The fatal path: the fatal-exit hook and the end of the run with status 2.
#include "lib/paxexit.h"

#include <error.h>
#include <cstdlib>

#include "src/exit.h"

void (*fatal_exit_hook)(void);

void fatal_exit(void) {
  // Cleared first: a fatal error raised by the hook itself comes back here
  // and must go straight to the final line.
  void (*hook)(void) = fatal_exit_hook;
  fatal_exit_hook = nullptr;
  if (hook) hook();
  error(ZOREXIT_FAILURE, 0, "Error is not recoverable: exiting now");
  abort();  // error() with a nonzero status does not return
}

void pax_exit(void) { exit(exit_status); }
