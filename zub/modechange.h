// Symbolic and octal file-mode changes, as in chmod's notation (u+rwx,go-w,
// 755), compiled once and applied to many modes.
#pragma once

#include <sys/types.h>

// Kinds of change record.
enum {
  MC_DONE = 0,           // end of an array of changes
  MC_ORDINARY = 1,       // the bits in value
  MC_X_IF_ANY_X = 2,     // X: execute bits for directories or when some is set
  MC_COPY_EXISTING = 3   // copy the current bits of u, g or o
};

// One compiled change; an array ends with a record whose flag is MC_DONE.
struct mode_change {
  char op;           // '=', '+' or '-'
  char flag;         // MC_*
  mode_t affected;   // bits the who letters select; 0 when none was given
  mode_t value;      // bits to set, clear or assign
  mode_t mentioned;  // bits the text names explicitly
};

// A new heap array of changes for text (octal or symbolic), or null when
// the text is not valid.  The caller frees it with free.
struct mode_change *mode_compile(const char *text);

// The changes that assign the mode of file ref, or null when its status
// cannot be read.  The caller frees it with free.
struct mode_change *mode_create_from_ref(const char *ref);

// The permission bits (07777) of oldmode after changes; dir says it is a
// directory, umask_value applies to changes without who letters.  When
// pmode_bits is not null it receives the bits the changes touched.
mode_t mode_adjust(mode_t oldmode, bool dir, mode_t umask_value,
                   struct mode_change const *changes, mode_t *pmode_bits);

// A heap two-record array: one '=' of all 07777 bits to new_mode with the
// given mentioned bits, and the end record.  Memory exhaustion ends the
// program.
struct mode_change *make_node_op_equals(mode_t new_mode, mode_t mentioned);

// The mode bits of a numeric mode (the identity here).
mode_t octal_to_mode(unsigned int octal);
