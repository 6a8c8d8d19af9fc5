// Opening a directory stream whose descriptor is never 0, 1 or 2.
#pragma once

#include <dirent.h>

// Like opendir, but the stream's descriptor is 3 or above and close-on-exec.
// Null with errno set on failure.
DIR *opendir_safer(const char *name);
