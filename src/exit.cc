// The archiver's exit status, which only rises, and its memory-exhaustion end.
#include "src/exit.h"

#include "lib/paxerror.h"
#include "zub/xmalloc.h"

int exit_status = ZOREXIT_SUCCESS;

void set_exit_status(int status) {
  if (status > exit_status) exit_status = status;
}

void xalloc_die(void) { paxfatal(0, "memory exhausted"); }
