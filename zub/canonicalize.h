// The absolute canonical form of a file name.
#pragma once

// Which components of the name must exist.
enum canonicalize_mode_t {
  CAN_EXISTING = 0,      // every component
  CAN_ALL_BUT_LAST = 1,  // all but the last
  CAN_MISSING = 2        // none
};
typedef enum canonicalize_mode_t canonicalize_mode_t;

// A heap absolute name for name with ".", ".." and symbolic links resolved
// and no repeated or trailing slash, or null with errno (EINVAL for a null
// name, ENOENT for an empty one, ELOOP for a link loop unless can_mode is
// CAN_MISSING, which passes over what it cannot resolve).
char *canonicalize_filename_mode(const char *name, canonicalize_mode_t can_mode);
