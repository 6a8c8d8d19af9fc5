// Backup file names for files about to be replaced.
#pragma once

// How replaced files are backed up.
enum backup_type {
  no_backups,                 // never make backups
  simple_backups,             // always a simple backup (name + suffix)
  numbered_existing_backups,  // numbered if numbered backups exist, else simple
  numbered_backups            // always numbered (name.~N~)
};

// The suffix of simple backups, "~" at start; the program may point it at
// another string for the whole run.
extern char const *simple_backup_suffix;

// The version-control keywords, null-terminated, and the type of each.
extern char const *const backup_args[];
extern const enum backup_type backup_types[];

// A new heap name for a backup of file of the given type (not no_backups):
// file + simple_backup_suffix, or file.~N~ with N one above the highest
// numbered backup present.  A name too long for its directory is shortened
// to end in '~'.  Memory exhaustion ends the program.
char *find_backup_file_name(char const *file, enum backup_type backup_type);
// The same for FILE relative to the directory DIRFD (AT_FDCWD for the
// working directory): the backups are looked for, and the name limit
// asked, through that descriptor.
char *find_backup_file_name_at(int dirfd, char const *file, enum backup_type backup_type);

// The type named by version (a keyword or an unambiguous abbreviation);
// numbered_existing_backups when version is null or empty.  An invalid or
// ambiguous keyword is reported with context and ends the program through
// argmatch_die.
enum backup_type get_version(char const *context, char const *version);

// As get_version, but a null or empty version means the value of the
// VERSION_CONTROL environment variable, with context "$VERSION_CONTROL".
enum backup_type xget_version(char const *context, char const *version);
