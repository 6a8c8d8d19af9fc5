// Closing an output stream and finding out whether every write worked.
#include "zub/close-stream.h"

#include <stdio_ext.h>
#include <cerrno>

int close_stream(FILE *stream) {
  const bool some_pending = __fpending(stream) != 0;
  const bool prev_fail = ferror(stream) != 0;
  const bool fclose_fail = fclose(stream) != 0;

  // EBADF with nothing buffered: the caller's shell closed the descriptor
  // and nothing was ever written to it, which is not a failure.
  if (prev_fail || (fclose_fail && (some_pending || errno != EBADF))) {
    if (!fclose_fail)
      errno = 0;
    return EOF;
  }
  return 0;
}
