// The archiver's option variables and the enumerations they hold.  Every
// variable is set while the command line is parsed and checked, and read by
// the operations afterwards.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <ctime>

#include "zub/backupfile.h"

struct exclude;
struct mode_change;

// The chosen operation; values are fixed.
enum subcommand {
  UNKNOWN_SUBCOMMAND,     // 0
  APPEND_SUBCOMMAND,      // 1  -r
  CAT_SUBCOMMAND,         // 2  -A
  CREATE_SUBCOMMAND,      // 3  -c
  DELETE_SUBCOMMAND,      // 4  --delete
  DIFF_SUBCOMMAND,        // 5  -d
  EXTRACT_SUBCOMMAND,     // 6  -x
  LIST_SUBCOMMAND,        // 7  -t
  UPDATE_SUBCOMMAND,      // 8  -u
  TEST_LABEL_SUBCOMMAND   // 9  --test-label
};

// Archive formats; values are fixed.
enum archive_format {
  DEFAULT_FORMAT,   // 0: not chosen yet
  V7_FORMAT,        // 1
  OLDZUB_FORMAT,    // 2
  USTAR_FORMAT,     // 3
  POSIX_FORMAT,     // 4
  STAR_FORMAT,      // 5
  ZUB_FORMAT        // 6
};

// Policy for names that already exist when extracting.
enum old_files {
  DEFAULT_OLD_FILES,           // 0: also --overwrite-dir
  NO_OVERWRITE_DIR_OLD_FILES,  // 1
  OVERWRITE_OLD_FILES,         // 2
  UNLINK_FIRST_OLD_FILES,      // 3
  KEEP_OLD_FILES,              // 4
  KEEP_NEWER_FILES             // 5
};

enum atime_preserve {
  no_atime_preserve,
  replace_atime_preserve,
  system_atime_preserve
};

// Archive names given with -f, in order.
extern const char **archive_name_array;
extern size_t allocated_archive_names;
extern size_t archive_names;
// Separator of names in -T files.
extern char filename_terminator;

extern enum subcommand subcommand_option;
extern enum archive_format archive_format;
extern int blocking_factor;
extern size_t record_size;
extern const char *use_compress_program_option;
extern bool absolute_names_option;
extern int after_date_option;
extern enum atime_preserve atime_preserve_option;
extern bool backup_option;
extern enum backup_type backup_type;
extern bool block_number_option;
extern unsigned checkpoint_option;
extern bool check_device_option;
extern int check_links_option;
extern bool delay_directory_restore_option;
extern bool dereference_option;
extern struct exclude *excluded;
extern bool files_from_option;
extern bool force_local_option;
extern gid_t group_option;
extern bool hard_dereference_option;
extern bool ignore_command_error_option;
extern bool ignore_failed_read_option;
extern bool ignore_zeros_option;
extern int incremental_level;
extern bool incremental_option;
extern const char *index_file_name;
extern const char *info_script_option;
extern mode_t initial_umask;
extern bool interactive_option;
extern const char *listed_incremental_option;
extern struct mode_change *mode_option;
extern struct timespec mtime_option;
extern bool multi_volume_option;
extern struct timespec newer_mtime_option;
extern bool numeric_owner_option;
extern uint64_t occurrence_option;
extern enum old_files old_files_option;
extern bool one_file_system_option;
extern uid_t owner_option;
extern bool read_full_records_option;
extern int recursion_option;
extern bool recursive_unlink_option;
extern bool remove_files_option;
extern bool restrict_option;
extern const char *rsh_command_option;
extern bool same_order_option;
extern int same_owner_option;
extern int same_permissions_option;
extern int seek_option;
extern bool set_mtime_option;
extern bool show_omitted_dirs_option;
extern bool show_transformed_names_option;
extern bool sparse_option;
extern bool starting_file_option;
extern size_t strip_name_components;
extern double tape_length_option;
extern unsigned zor_sparse_major;
extern unsigned zor_sparse_minor;
extern char *to_command_option;
extern bool to_stdout_option;
extern bool totals_option;
extern bool touch_option;
extern bool unquote_option;
extern bool utc_option;
extern int verbose_option;
extern bool verify_option;
extern const char *volno_file_option;
extern const char *volume_label_option;
extern bool warn_regex_usage;
extern int warning_option;
extern const char *wev_command;

// True when a threshold date was given (-N, --newer-mtime, -g).
inline bool newer_mtime_given() { return newer_mtime_option.tv_nsec >= 0; }
