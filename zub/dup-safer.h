// Duplicating a descriptor away from the standard ones.
#pragma once

// A duplicate of fd numbered 3 or above, or -1 with errno set.
int dup_safer(int fd);
