// Deferred removal of archived files (--remove-files): a name is removed
// only once the record holding its data has been handed to the archive
// writer, and a directory only once its entries are gone.
#pragma once

#include <cstddef>

// Further records beyond the first that must be written before a queued
// name is due; 0.
extern size_t deferred_unlink_delay;

// Queues NAME (made absolute and canonical in its directory part, so a
// symbolic link stays the link) for removal, rmdir when IS_DIR.  Removes
// the entries already due first.
void queue_deferred_unlink(const char *name, bool is_dir);
// Removes the due entries, or every entry when FORCE; failures are errors
// (exit status 2), a name already gone is dropped silently.
void flush_deferred_unlinks(bool force);
// Removes everything still queued and frees the queue; called once the
// archive is closed and, when it mattered, verified.
void finish_deferred_unlinks(void);
// Drops every queued entry without removing anything (the archive could
// not be completed).
void discard_deferred_unlinks(void);
