// Remembering the working directory and returning to it.
#pragma once

// A saved working directory: a descriptor (close-on-exec, never 0, 1 or 2)
// or, when "." could not be opened, its heap name.
struct saved_cwd {
  int desc;    // open descriptor of the directory, or -1
  char *name;  // its heap name, or null
};

// Saves the working directory in *cwd.  0, or -1 when neither a descriptor
// nor the name could be had.
int save_cwd(struct saved_cwd *cwd);

// Makes the directory saved in *cwd the working directory.  0, or -1 with
// errno.
int restore_cwd(const struct saved_cwd *cwd);

// Closes the descriptor and frees the name held by *cwd.
void free_cwd(struct saved_cwd *cwd);
