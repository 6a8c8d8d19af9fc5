// Changing the working directory, also to a name longer than the system's
// path limit.
#pragma once

// Makes dir the working directory, in steps shorter than PATH_MAX when the
// whole name is too long.  dir is cut temporarily and always restored.
// 0, or -1 with errno.
int chdir_long(char *dir);
