// Deferred removal of archived files (--remove-files): a name is removed
// only once the record holding its data has been handed to the archive
// writer, and a directory only once its entries are gone.  A name is
// removed in the directory it was archived from, and nowhere else: the
// directory is found again (beneath the -C directory the name was given
// relative to, one component at a time) and must be the same directory,
// by device and inode.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <cstddef>

// Further records beyond the first that must be written before a queued
// name is due; 0.
extern size_t deferred_unlink_delay;

// Where the walk found a name it archived.
struct removal_origin {
  // The directory holding the name's last component, as the walk examined
  // the name in it; when not known, the directory is looked up when the
  // name is queued.
  bool dir_known = false;
  dev_t dir_dev = 0;
  ino_t dir_ino = 0;
  // A descriptor of that directory and the last component in it; AT_FDCWD
  // and the whole name when the walk resolved the name whole from the
  // working directory.
  int dirfd = AT_FDCWD;
  const char *base = nullptr;
  // With a descriptor: how many leading bytes of the name the walk
  // resolved as the system does (the name it was given, links and all).
  // It descended the components after them one at a time, following a
  // link only under -h.
  size_t given = 0;
};

// The origin of NAME, a name the walk is about to resolve whole from the
// working directory: the directory holding it, taken now, before the walk
// examines it.  A directory put in that one's place later, even while the
// name is read, is not taken for it.  Not known when the directory cannot
// be had.
removal_origin removal_origin_of(const char *name);

// Queues NAME (relative to the working directory, which is remembered)
// for removal, rmdir when IS_DIR, ARCHIVED being the status of what was
// archived under it and ORIGIN where the walk found it.  Under -h, a
// symbolic link at the name that led to what was archived is what will
// be removed, never what it led to.  Removes the entries already due
// first.  A name whose directory is gone already is not queued.
void queue_deferred_unlink(const char *name, bool is_dir, const struct stat *archived,
                           const removal_origin &origin = {});
// Directories queued from now on wait apart until
// release_directory_unlinks: an incremental dump archives a directory
// (its member holds the listing) before the entries it removes first.
void hold_directory_unlinks(void);
// Queues the directories held, the last held first, so that each comes
// after those below it (held after it), and stops holding.
void release_directory_unlinks(void);
// Removes the due entries, or every entry when FORCE; failures are errors
// (exit status 2), a name already gone is dropped silently.  A name that
// no longer holds what was archived (another inode or type, or for all
// but a directory another size or change time), or whose directory is
// no longer the one it was archived from (another directory, or a link,
// in its place or on its way), is kept: "%s: file changed after it was
// archived; not removed", exit status 1.  The working directory is the
// same on return.
void flush_deferred_unlinks(bool force);
// Removes everything still queued and frees the queue; called once the
// archive is closed and, when it mattered, verified.
void finish_deferred_unlinks(void);
// Drops every queued entry without removing anything (the archive could
// not be completed).
void discard_deferred_unlinks(void);
