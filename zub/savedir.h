// Reading whole directories into memory.
//
// A listing is one heap block holding the names of the directory's entries,
// each followed by a NUL, in the order the system returns them, "." and ".."
// left out, the whole ended by an empty name (a second NUL).  The caller
// frees it.  Memory exhaustion ends the program.
#pragma once

#include <dirent.h>

// The listing of directory dir, or null with errno.
char *savedir(char const *dir);

// The listing of the directory open on fd, or null with errno.  Once a
// stream is made on fd it is closed with the stream (also when reading
// fails); when no stream can be made fd stays open.
char *fdsavedir(int fd);

// The listing of the directory open on fd for reading, read through fd
// itself from its start: no other descriptor is opened, and fd stays open
// (at the end of its entries).  Null with errno (EBADF for a descriptor not
// open for reading).
char *savedir_at(int fd);

// The listing read from dirp, or null with errno.  Always closes dirp; a
// null dirp gives null with errno untouched.
char *savedirstream(DIR *dirp);
