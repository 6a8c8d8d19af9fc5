// The end-of-run check that standard output and standard error were
// written completely.
#pragma once

#include <cstdio>

// Closes standard output and standard error.  Returns only when both were
// fine; a write error on standard output is reported ("write error" with
// the error text, after the file name when one was set) and, like any error
// on standard error, ends the process at once with status exit_failure.
void close_stdout(void);

// fflush (STREAM), keeping the error number of a failed write to standard
// output for close_stdout's message: the stream keeps only the fact of the
// failure, and by the end of the run the error's cause is long gone.  Every
// deliberate flush of a stream that may be standard output goes through
// this.  The result of fflush.
int close_stdout_flush(FILE *stream);

// Sets the name put in front of close_stdout's write-error message.
void close_stdout_set_file_name(const char *file);

// When ignore is true, a broken pipe on standard output is not an error.
void close_stdout_set_ignore_EPIPE(bool ignore);
