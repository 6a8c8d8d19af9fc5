// Reading a symbolic link of unknown length.
#pragma once

#include <cstddef>

// The heap, NUL-terminated text of the link file, whose length is expected
// to be size (a hint: 0 and wrong values are fine).  Null with errno on
// failure, ENOMEM when memory runs out (no message).
char *areadlink_with_size(char const *file, size_t size);
// The same for FILE relative to the directory DIRFD (AT_FDCWD for the
// working directory).
char *areadlinkat_with_size(int dirfd, char const *file, size_t size);
