// The archiver's command line: the option variables and the enumerations
// they hold, the parser that sets them and its state, and the helpers the
// option actions share (formats, dates, the one user of standard input,
// confirmation).  Every variable is set while the command line is parsed
// and checked, and read by the operations afterwards.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "zub/backupfile.h"
#include "zub/exclude.h"

struct exclude;
struct mode_change;
struct argp_state;

// Parses the words of ZOR_OPTIONS and the command line (an old-style first
// word expanded letter by letter) into the option variables, applies the
// defaults and runs every consistency check.  Usage errors print their
// message and end the run through usage(2); the option parser's own errors
// end it with status 64; --help, --usage, --version and --show-defaults
// exit 0.  Call once, before any archive is opened.
void decode_options(int argc, char **argv);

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

// How --atime-preserve keeps the access times of archived files.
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

// Whether member names given are patterns, as far as the command line says.
enum wildcards {
  default_wildcards,   // neither --wildcards nor --no-wildcards given
  disable_wildcards,   // --no-wildcards
  enable_wildcards     // --wildcards
};

// A date given as text, kept for the verbose report of how it was read.
struct textual_date {
  struct textual_date *next;
  struct timespec ts;       // what the text meant
  const char *rpl_option;   // the option name, such as "--mtime"
  char *date;               // owned copy of the text
};

// The parser's state, shared by the option actions and the checks that
// follow parsing.  Lives on decode_options' stack.
struct zor_args {
  struct textual_date *textual_date = nullptr;  // newest first
  enum wildcards wildcards = default_wildcards;
  int matching_flags = 0;           // FNM_CASEFOLD, EXCL_ANCHORED, FNM_FILE_NAME so far
  int include_anchored = EXCL_ANCHORED;  // 0 after --no-anchored
  bool o_option = false;            // -o given
  bool pax_option = false;          // --pax-option given
  const char *backup_suffix_string = nullptr;  // --suffix, else SIMPLE_BACKUP_SUFFIX
  const char *version_control_string = nullptr;  // argument of --backup
  bool input_files = false;         // a member name was given
  int compress_autodetect = 0;      // --auto-compress
};

// Sets archive_format to the format NAME names ("v7", "oldzub", "ustar",
// "posix", "zub", "pax"); any other name is the usage error
// "NAME: Invalid archive format".
void set_archive_format(const char *name);
// The name of FORMAT ("posix" for POSIX_FORMAT), or "unknown?".
const char *archive_format_string(enum archive_format format);
// Usage error "ZUB features wanted on incompatible archive format" unless
// bit (1 << archive_format) is set in FMT_MASK.
void assert_format(unsigned fmt_mask);

// Chooses operation SUB; a different operation chosen before is a usage
// error.  Repeating the same one is accepted.
void set_subcommand_option(enum subcommand sub);
// Chooses compressor PROGRAM; a different one chosen before is the usage
// error "Conflicting compression options".
void set_use_compress_program_option(const char *program);

// The built-in defaults as one line of options (without a newline); a new
// heap string the caller frees.
char *format_default_settings(void);

// Reads the date of option OPTION from TEXT into *TS: a text beginning
// with '/' or '.' names a file whose modification time is taken (a missing
// file is reported and is the usage error "Date sample file not found");
// anything else is parsed as a date and recorded in ARGS for the verbose
// report.  0, or 1 with a warning when TEXT is not a date (*TS then keeps
// its seconds and gets 0 nanoseconds).
int get_date_or_file(struct zor_args *args, const char *option,
                     const char *text, struct timespec *ts);
// Under -v, warns about each recorded date whose text differs from its
// formatted value; frees the records in any case.
void report_textual_dates(struct zor_args *args);
// A new heap copy of the --pax-option argument ARG in which every value
// written as {DATE} is replaced by its time in seconds.
char *expand_pax_option(struct zor_args *args, const char *arg);

// Standard input has one user per run: the archive (-f -), a name list
// (-T -), an exclude list (-X -) or the answers to -w.  The option letter
// that claimed it, or null.
extern const char *stdin_used_by;
// Claims standard input for option letter OPTION ("f", "T", "X" or "w");
// a second claim is the usage error "Options `-A' and `-B' both want
// standard input".
void request_stdin(const char *option);

// Asks "ACTION NAME?" on the listing stream and reads one answer line: from
// /dev/tty when the archive or a name list uses standard input, else from
// standard input.  True for an affirmative answer; once the answers have
// ended, every question is answered no.
bool confirm(const char *action, const char *name);

// Results of read_name_from_file.
enum read_file_list_state {
  file_list_success,  // a name was read
  file_list_end,      // end of file, nothing read
  file_list_zero,     // a NUL byte met in a newline-separated list
  file_list_skip      // an empty name, skipped
};

// Arguments the option parser accepts now and hands on to units that apply
// them later, in command-line order.
// The --pax-option arguments, dates in braces already expanded, as each
// was handed to xheader_set_option.
extern std::vector<std::string> pending_pax_options;
// One exclusion-tag option, for add_exclusion_tag: TYPE is 1 (contents not
// dumped), 2 (everything under the directory) or 3 (the directory itself);
// CACHEDIR asks for the cache-directory signature check of the tag file.
struct pending_exclusion_tag {
  const char *name;   // from the command line; lives for the run
  int type;
  bool cachedir;
};
extern std::vector<pending_exclusion_tag> pending_exclusion_tags;
