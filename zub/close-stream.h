// Closing an output stream and finding out whether every write worked.
#pragma once

#include <cstdio>

// Closes stream.  Returns 0, or EOF when writing it failed at any time or
// the close failed (errno 0 when the failure happened earlier and its number
// is lost).  A stream whose descriptor was already closed with nothing
// buffered for it is not an error.
int close_stream(FILE *stream);
