// The working directory's name.
#pragma once

// A heap copy of the working directory's name, or null with errno (never
// for lack of memory: that ends the program).
char *xgetcwd(void);
