// Deferred removal of archived files (--remove-files): a name is removed
// only once the record holding its data has been handed to the archive
// writer, and a directory only once its entries are gone.
#pragma once

#include <sys/stat.h>
#include <cstddef>

// Further records beyond the first that must be written before a queued
// name is due; 0.
extern size_t deferred_unlink_delay;

// Queues NAME (made absolute and canonical in its directory part, so a
// symbolic link stays the link) for removal, rmdir when IS_DIR, ARCHIVED
// being the status of what was archived under it.  Removes the entries
// already due first.
void queue_deferred_unlink(const char *name, bool is_dir, const struct stat *archived);
// Removes the due entries, or every entry when FORCE; failures are errors
// (exit status 2), a name already gone is dropped silently.  A name that
// no longer holds what was archived (another inode or type, or for all
// but a directory another size or change time) is kept: "%s: file changed
// after it was archived; not removed", exit status 1.
void flush_deferred_unlinks(bool force);
// Removes everything still queued and frees the queue; called once the
// archive is closed and, when it mattered, verified.
void finish_deferred_unlinks(void);
// Drops every queued entry without removing anything (the archive could
// not be completed).
void discard_deferred_unlinks(void);
