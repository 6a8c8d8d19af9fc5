// The end-of-run check of standard output and standard error.
#include "zub/closeout.h"

#include <error.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "zub/close-stream.h"
#include "zub/exitfail.h"
#include "zub/quotearg.h"

namespace {
const char *file_name;
bool ignore_EPIPE;
// The error of the first failed flush of standard output, or 0.
int stdout_errno;
}  // namespace

int close_stdout_flush(FILE *stream) {
  int status = fflush(stream);
  if (status != 0 && stream == stdout && !stdout_errno) stdout_errno = errno;
  return status;
}

void close_stdout_set_file_name(const char *file) {
  file_name = file;
}

void close_stdout_set_ignore_EPIPE(bool ignore) {
  ignore_EPIPE = ignore;
}

void close_stdout(void) {
  bool failed = close_stream(stdout) != 0;
  // A write that failed before the close leaves errno 0 here: give the
  // cause that was seen then.
  if (failed && errno == 0) errno = stdout_errno;
  if (failed && !(ignore_EPIPE && errno == EPIPE)) {
    char const *write_error = "write error";
    if (file_name)
      error(0, errno, "%s: %s", quotearg_colon(file_name), write_error);
    else
      error(0, errno, "%s", write_error);
    // No exit handlers: they might write to standard output again.
    _exit(exit_failure);
  }
  if (close_stream(stderr) != 0)
    _exit(exit_failure);
}
