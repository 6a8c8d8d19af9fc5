// The member name list: the names, -C directories and matching flags the
// user gave, gathered into the list that selects archive members (or names
// the files to archive), counts how often each name matched and reports the
// names never found.  Also the owner- and group-name lookups with their
// one-entry caches.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>

struct directory;
struct zor_stat_info;

// Kinds of element of the argument array, in command-line order.
enum {
  NAME_ELT_NAME = 0,   // a member name
  NAME_ELT_CHDIR = 1,  // a -C directory
  NAME_ELT_FLAGS = 2   // new matching flags for the names that follow
};

// One entry of the name list.
struct name {
  struct name *next, *prev;   // list links
  char *name;                 // owned; "" marks an entry that only changes directory
  size_t length;              // strlen (name)
  int matching_flags;         // exclusion option word in force when the entry was made
  bool cmdline;               // given by the user (not a placeholder or generated entry)
  int change_dir;             // index into the -C working-directory table (0: start)
  uint64_t found_count;       // archive members counted for this entry
  struct directory *directory;  // incremental directory record, or null
  struct name *parent;        // entry of the directory that listed this one, or null
  struct name *child;         // first subdirectory entry added below this one
  struct name *sibling;       // next subdirectory entry of the same parent
  char *caname;               // owned canonical absolute name, or null
};

// Head and tail of the name list.
extern struct name *namelist;
extern struct name *nametail;
// Cursor of name_from_list: the entry it returned last, or null.
extern struct name *zub_list_name;

// Allocates the name buffer.  Called once after option parsing.
void name_init(void);
// Frees the name buffer and the argument array (not the list entries).
void name_term(void);

// Records a member name given by the user with its MATCHING_FLAGS (the
// exclusion option word).  NAME is kept by pointer and must live for the run.
void name_add_name(const char *name, int matching_flags);
// Records a -C directory.  DIR is kept by pointer and must live for the run.
void name_add_dir(const char *dir);

// The text of the next name in the argument array, trailing slashes removed
// and (under --unquote) escapes undone; valid until the next call.  With
// CHANGE_DIRS, -C elements met on the way are entered at once (fatal on
// failure) instead of being returned.  Null at the end.
const char *name_next(int change_dirs);

// Builds the name list from the argument array: all of it, or one name per
// call under --same-order.  -C directories become working-directory entries.
void name_gather(void);

// A zeroed entry holding a heap copy of TEXT ("" for null) and its length.
struct name *make_name(const char *text);
// Frees NAME's strings and the entry itself; null is allowed.
void free_name(struct name *name);

// Appends a new entry for TEXT (null: a placeholder that only changes
// directory) with the current matching flags, directory index CHANGE_DIR,
// CMDLINE and PARENT, and returns it.
struct name *addname(const char *text, int change_dir, bool cmdline,
                     struct name *parent);
// Unlinks NAME from the list without freeing it.
void remname(struct name *name);

// Whether the member MEMBER_NAME is selected.  Counts the match, enters the
// matching entry's -C directory, honours --occurrence and --starting-file.
bool name_match(const char *member_name);
// The first entry matching MEMBER_NAME, without counting or changing
// directory; null when none does.
struct name *name_scan(const char *member_name);
// True when the entry P counts as found: matched at all, or under
// --occurrence=N exactly N times.
bool is_found(const struct name *p);
// True when, under --occurrence, every name has been found often enough
// and no more members below a named directory can follow MEMBER.
bool all_names_found(struct zor_stat_info *member);
// Reports each name not found (or not found often enough) as an error and
// drops the list.  Under --same-order also reports names never gathered.
void names_notfound(void);

// The next entry not yet found, counted and with its directory entered;
// null at the end.
struct name *name_from_list(void);
// Resets every found_count and the name_from_list cursor.  For incremental
// creation (-g).
void blank_name_list(void);

// For incremental creation: gathers the names ("." when none), loads the
// snapshot under --listed-incremental (usage errors for a -C after the
// first name or more than one -C), scans every directory given and adds an
// entry for each subdirectory, sorts the list, merges entries naming one
// file and attaches the rename records to the first directory.
void collect_and_sort_names(void);

// True when NAME is excluded by the global exclusion list.
bool excluded_name(const char *name);

// Remembers NAME, relative to the current directory, as a user-given name
// that is not a directory (ignored when it cannot be examined or is one).
void register_individual_file(const char *name);
// True when NAME was remembered by register_individual_file.
bool is_individual_file(const char *name);

// Owner and group names.  The last successful lookup and the last failed
// one of each direction are cached.
// *UNAME becomes a heap copy of the user name of UID, or "" when none.
void uid_to_uname(uid_t uid, char **uname);
// *GNAME becomes a heap copy of the group name of GID, or "" when none.
void gid_to_gname(gid_t gid, char **gname);
// 1 with *UIDP set when the user UNAME exists, else 0.
int uname_to_uid(const char *uname, uid_t *uidp);
// 1 with *GIDP set when the group GNAME exists, else 0.
int gname_to_gid(const char *gname, gid_t *gidp);
