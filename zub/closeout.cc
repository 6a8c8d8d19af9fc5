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
}  // namespace

void close_stdout_set_file_name(const char *file) {
  file_name = file;
}

void close_stdout_set_ignore_EPIPE(bool ignore) {
  ignore_EPIPE = ignore;
}

void close_stdout(void) {
  if (close_stream(stdout) != 0 && !(ignore_EPIPE && errno == EPIPE)) {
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
