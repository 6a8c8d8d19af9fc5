// Incremental dumps: the table of directories known to the run, the scan
// that marks each directory's entries, the snapshot file that carries the
// table from one dump to the next, the dumpdir listings stored in the
// archive, the rename records, and the purge that extraction performs.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

struct name;
struct zor_stat_info;
class dir_chain;

// Which entries of a directory are archived.
enum children {
  NO_CHILDREN = 0,       // none
  CHANGED_CHILDREN = 1,  // those new or changed since the previous dump
  ALL_CHILDREN = 2       // every one
};

// Flag bits of struct directory.
enum {
  DIRECTORY_INITIALIZED = 0x1,  // classified by a scan of this run
  DIRECTORY_ON_NFS = 0x2,       // lies on an nfs file system
  DIRECTORY_FOUND = 0x4,        // seen in this run; only these are saved
  DIRECTORY_NEW = 0x8,          // unknown to the previous snapshot
  DIRECTORY_RENAMED = 0x10      // known under another name (orig)
};

// The in-memory index of a dumpdir listing: entries of one letter and a
// name, each ended by NUL, the whole ended by an empty entry.  The index
// holds offsets, not pointers: four bytes an entry for any listing below
// 4 GiB (every listing an archive may hold), where entries can be as
// short as three bytes.
struct dumpdir {
  char *contents;  // the listing: a copy in the same allocation, or a viewed one
  size_t total;    // number of entries
  size_t elc;      // number of indexed entries
  // The offsets in contents of the indexed names (after the letter),
  // sorted by name: in elv, or, for a listing of 4 GiB or more, in
  // elv_wide; the other is null.
  uint32_t *elv;
  uint64_t *elv_wide;
};

// One directory known to an incremental dump.
struct directory {
  struct directory *next;    // creation order
  struct timespec mtime;
  dev_t device_number;
  ino_t inode_number;
  struct dumpdir *dump;      // current listing, or null
  struct dumpdir *idump;     // the listing the scan replaced, or null
  enum children children;
  unsigned flags;            // DIRECTORY_*
  struct directory *orig;    // the record under the previous name, or null
  const char *tagfile;       // tag file of an --exclude-tag-under tag, or null
  char *caname;              // canonical name, owned
  char *name;                // name as met, owned, no trailing '/'
  char *snapshot_name;       // the name in the loaded snapshot, owned, or null
  dev_t found_device_number;  // the identity met in this run (saved to the
  ino_t found_inode_number;   // next snapshot)
};

// Dumpdir listings.

// A new index of the listing CONTENTS (copied up to its empty entry),
// indexing the entries whose letter is in CMASK (every entry when null).
// CONTENTS must be a well-formed listing (ended by an empty entry).
struct dumpdir *dumpdir_create0(const char *contents, const char *cmask);
// dumpdir_create0 with the mask "YND": rename entries are not indexed.
struct dumpdir *dumpdir_create(const char *contents);
// As dumpdir_create, but the index is of LISTING itself, not a copy:
// LISTING stays the caller's and must outlive the index, which may change
// nothing in it.
struct dumpdir *dumpdir_view(char *listing);
// Frees DUMP; null does nothing.
void dumpdir_free(struct dumpdir *dump);
// A pointer to the letter of the indexed entry NAME of DUMP, or null (also
// for a null DUMP).  The indexed entries must be sorted by strcmp.
char *dumpdir_locate(struct dumpdir *dump, const char *name);
struct dumpdir_iter;
// Starts a walk of DUMP (every entry of the text when ALL, else the indexed
// ones) and returns its first entry (a pointer to its letter) or null.  The
// caller frees *PITER with free.
char *dumpdir_first(struct dumpdir *dump, int all, struct dumpdir_iter **piter);
// The next entry of the walk, or null at its end.
char *dumpdir_next(struct dumpdir_iter *itr);
// The bytes of LISTING: every entry with its NUL, and the final NUL.
size_t dumpdir_size(const char *listing);
// The largest listing a 'D' member's data may hold, in writing and in
// reading: some ten million entries, more than a directory holds in
// practice (the 16 MiB bound of headers and long names would refuse
// directories of a million files).
constexpr uintmax_t DUMPDIR_MAX = uintmax_t(256) << 20;
// Checks a listing read from an archive before it drives renames: letters
// of the rename records in order ('X', then 'R' with 'T').  Reports each
// fault ("Malformed dumpdir: ..." as an error, or the "bad-dumpdir"
// warning for an unused 'X') and returns false after an error.  LISTING
// must end with an empty entry (as get_zub_dumpdir and the pax decoder
// leave it).
bool dumpdir_ok(const char *listing);
// Checks DATA, the SIZE bytes of a listing as an archive holds it: entries
// ended by an empty entry, and nothing after it.  Otherwise reports
// "Malformed dumpdir: data does not end with an empty entry" as an error
// and returns false.
bool dumpdir_data_ok(const char *data, size_t size);
// Whether LISTING holds rename records ('R' or 'X' entries).
bool dumpdir_has_renames(const char *listing);
// Prints LISTING (SIZE bytes) to stdlis, one entry a line ("Y name"), an
// empty line for the final empty entry.
void list_dumpdir(const char *listing, size_t size);

// The directory table.

// Records a directory met by a snapshot reader or a scan: its NAME, MTIME,
// identity, whether it is on nfs or FOUND in this run, and a copy of its
// listing CONTENTS (may be null).  Memory exhaustion ends the program.
struct directory *note_directory(const char *name, struct timespec mtime, dev_t dev,
                                 ino_t ino, bool nfs, bool found, const char *contents);
// The record whose canonical name is that of NAME, or null.
struct directory *find_directory(const char *name);
// The record with that identity, or null.
struct directory *find_directory_meta(dev_t dev, ino_t ino);
// Replaces the leading OLD_PREFIX/ of DIR's name by NEW_PREFIX/, for the
// merged duplicate names of name collection.
void rebase_directory(struct directory *dir, const char *old_prefix, size_t old_len,
                      const char *new_prefix, size_t new_len);
// After NAME was archived: refreshes the recorded mtime of its parent,
// examined through PARENT_FD (a descriptor of it; AT_FDCWD: found by its
// name; -1: it lost its place in the tree, and keeps the time it had).
void update_parent_directory(const char *name, int parent_fd);
// Scans directory DIR, found as the system resolves its name, whatever its
// length (DEVICE: that of the top directory; CMDLINE: DIR was given by the
// user), and
// returns its record with a marked listing, or null when it cannot be
// stat'ed (reported).  Its entries are examined relative to it.
struct directory *scan_directory(const char *dir, dev_t device, bool cmdline);
// The listing text of DIR, or null when there is none or none of DIR's
// entries is archived.
const char *directory_contents(struct directory *dir);
// How the scan of a name-list entry's directory ended.
enum class dir_scan {
  entered,   // listed: the directory is the innermost one of the chain
  unlisted,  // classified, but it could not be read (reported)
  dropped    // not scanned (reported): NAME has no record
};
// Scans the directory of the name-list entry NAME (DEVICE: that of the top
// directory; CMDLINE: given by the user) and stores its record in
// NAME->directory.  The directory is opened through CHAIN: as NAME itself
// relative to its base when CHAIN is empty, else as NAME's last component
// in its innermost directory, not following a symbolic link there (unless
// -h), and it must be the directory that the scan of that one classified
// under that name, by device and inode.  What stands there instead, or a
// directory gone, is reported ("file changed as we read it", "Directory
// removed before we read it") and dropped: no scan, no record in NAME, and
// the directory goes to the next level as directory_not_dumped says.
// Entered, the caller leaves it (pop) once done with its subdirectories.
dir_scan name_fill_directory(struct name *name, dir_chain &chain, dev_t device,
                                  bool cmdline);
// Creation wrote no member for DIR's directory (it went before it was
// read, or something else stood at its name).  Where a restore of the
// dumps before this one, once this dump's renames are performed, holds a
// directory at its name of this run (it, or one it replaces), the next
// snapshot keeps it there without the entries this dump would have
// stored, so that the next level's renames know one is there and that
// level dumps each of those entries; otherwise the next snapshot does not
// hold DIR, so the next level takes the directory found under any name as
// new and dumps it whole.
void directory_not_dumped(struct directory *dir);
// Creation wrote no member for the entry NAME of DIR's listing, which the
// listing marks as archived (it went, or could not be read, before it
// was): the next snapshot leaves it out of DIR's listing, so that the next
// level dumps it wherever the directory is then.  Names the listing does
// not hold are ignored.
void listed_entry_not_dumped(struct directory *dir, const char *name);
// Appends the rename records of the run, if any, to the listing of one
// entry of LIST (the sorted name list) whose member can carry them with
// its listing (see dumpdir_room): the first at whose name the previous
// dump had a directory, which a restore therefore finds, or else the first
// of all (a restore performs the records before that directory is made).
// Returns that entry, which the restore must meet before any other of the
// dump; null when nothing was renamed, or when no entry can carry the
// records: then "%s: Directory renames not recorded" is an error.
struct name *append_incremental_renames(struct name *list);

// Snapshot files.

// Opens the snapshot named by listed_incremental_option (creating it when
// missing, unless comparing) and loads it into the table; sets
// newer_mtime_option from it (not when comparing).  Accepts formats 0, 1
// and 2.  An unopenable file is an error (the run goes on without a
// snapshot); a malformed header or unknown version ends the program with
// status 1 ("Bad incremental file format", "Unsupported incremental format
// version: %llu"); bad fields of formats 0 and 1 are errors naming the
// line; bad fields of format 2 are fatal.  Only the first call of a run
// does anything.
void read_directory_file(void);
// Writes the table in format 2 to a new file beside the snapshot and
// renames it over the old one, so that a failure leaves the old state.
// Nothing when no snapshot was opened, or when comparing.  Failures are
// errors (exit status 2).
void write_directory_file(void);

// Archive members.

// ST's is_dumpdir flag, reading a 'D' member's listing from the archive
// first when it has not been read.  A listing cut by the end of the
// archive ends the program with "Unexpected EOF in archive" (status 1).
// One above 256 MiB ("%s: Dumpdir of %s bytes exceeds the limit of %s
// bytes", without reading it) or malformed at its end (per
// dumpdir_data_ok) is an error: ST is then no dumpdir.
bool is_dumpdir(struct zor_stat_info *st);
// For extraction of the directory DIR_NAME in incremental mode: performs
// the member's renames and removes the entries the listing does not name.
// The renames are performed also when no directory stands at DIR_NAME yet
// (they may put one there).  A rename's target that is not a directory is
// removed once the rename is done, and left alone where the purge would
// leave it (another file system under --one-file-system).  Consumes the
// member's data.  Never follows a symbolic link standing at a directory's
// name or on the way to a rename's source or target, never touches a name
// outside the working directory: each name is walked once from the
// working directory through descriptors, and everything done at it is
// done in the directories that walk found; the directory is listed
// through the descriptor its entries are removed through.  A rename that
// would leave or meet a link is refused ("name leads outside the working
// directory or through a symbolic link"), any other failure is reported
// with its cause, and either stops the purge.
void purge_directory(const char *dir_name);
// For comparison: the listing a dump of DIR_NAME would store now (heap;
// the caller frees it), or null; reads ST's archived listing first.
char *dumpdir_listing_now(struct zor_stat_info *st, const char *dir_name, dev_t device);
