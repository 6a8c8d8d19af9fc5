// The extract operation: the per-member routine of the member loop, the
// choice of an extractor by member type, the policies for names that
// already exist, the restoring of times, owner and mode, and the delayed
// work (directory status, links that could redirect later writes) that is
// applied when extraction has moved on or at the end of the run.
#pragma once

#include <sys/types.h>

#include "src/create.h"

struct zor_stat_info;

// How much of an object's mode is known when its status is set.
enum permstatus {
  UNKNOWN_PERMSTATUS,   // 0: present mode may differ from the archive's
  ARCHIVED_PERMSTATUS,  // 1: made for its own member, less the withheld bits
  INTERDIR_PERMSTATUS   // 2: an intermediate directory; only withheld bits
};

// The device of the working directory under --one-file-system, noted at
// the first directory member; 0 until then.  Read by the purge of
// incremental extraction.
extern dev_t root_device;

// Notes whether the process runs as root, settles the undecided
// --same-owner and --same-permissions from that, and sets the file-creation
// mask extraction works under.  Call once before the member loop.
void extr_init(void);

// The per-member routine for read_and: decodes and lists the member, makes
// it by its type under the overwrite policy, and consumes its header and
// data.  Takes current_header (not yet consumed) and what read_header put
// in current_stat_info.  Any type is accepted: an unknown one is made as a
// regular file ("unknown-cast" warning); a continuation member, and a
// sparse member while sparse members cannot be restored, are refused with
// an error.  Whatever is made of it, the member's blocks are consumed
// exactly as listing consumes them.  Data cut short by the end of the
// archive gives "Unexpected EOF in archive".  Failures are reported (exit
// status 2) and the run goes on.
void extract_archive(void);

// Applies every pending directory status, then makes the delayed links,
// then the status of the directories that waited for them.  Run after the
// member loop, and from the fatal path.
void extract_finish(void);

// Renames the directory FROM_BASE, one component in the directory open as
// FROM_DIR, to TO_BASE in TO_DIR: the names SRC and DST, whose parents the
// caller has found.  False after the error "Cannot rename %s to %s" (SRC,
// DST; exit status 2).
bool rename_directory(int from_dir, char const *from_base, int to_dir, char const *to_base,
                      char const *src, char const *dst);

// Makes the missing parent directories of FILE_NAME beneath the working
// directory as those of a member are made (each a pending intermediate
// directory): for the target of a rename.  True when at least one was
// made.  One that cannot be made is reported ("Cannot mkdir", exit status
// 2); a link on the way that leads outside is refused (reported, and
// errno BENEATH_REFUSED when nothing was made).
bool make_parent_directories(char *file_name);

