#include "src/zor.h"

#include <fnmatch.h>
#include <climits>

#ifndef ZOR_WEV_COMMAND
#define ZOR_WEV_COMMAND "wev"
#endif

const char **archive_name_array;
size_t allocated_archive_names;
size_t archive_names;
char filename_terminator = '\n';

enum subcommand subcommand_option = UNKNOWN_SUBCOMMAND;
enum archive_format archive_format = DEFAULT_FORMAT;
int blocking_factor = 20;
size_t record_size = 20 * 512;
const char *use_compress_program_option;
bool absolute_names_option;
int after_date_option;
enum atime_preserve atime_preserve_option = no_atime_preserve;
bool backup_option;
enum backup_type backup_type = no_backups;
bool block_number_option;
unsigned checkpoint_option;
bool check_device_option = true;
int check_links_option;
bool delay_directory_restore_option;
bool dereference_option;
struct exclude *excluded;
bool files_from_option;
bool force_local_option;
gid_t group_option = (gid_t)-1;
bool hard_dereference_option;
bool ignore_command_error_option;
bool ignore_failed_read_option;
bool ignore_zeros_option;
int incremental_level = -1;
bool incremental_option;
const char *index_file_name;
const char *info_script_option;
mode_t initial_umask;
bool interactive_option;
const char *listed_incremental_option;
struct mode_change *mode_option;
struct timespec mtime_option;
bool multi_volume_option;
struct timespec newer_mtime_option = {LLONG_MIN, -1};
bool numeric_owner_option;
uint64_t occurrence_option;
enum old_files old_files_option = DEFAULT_OLD_FILES;
bool one_file_system_option;
uid_t owner_option = (uid_t)-1;
bool read_full_records_option;
int recursion_option = FNM_LEADING_DIR;
bool recursive_unlink_option;
bool remove_files_option;
bool restrict_option;
const char *rsh_command_option;
bool same_order_option;
int same_owner_option;
int same_permissions_option;
int seek_option = -1;
bool set_mtime_option;
bool show_omitted_dirs_option;
bool show_transformed_names_option;
bool sparse_option;
bool starting_file_option;
size_t strip_name_components;
double tape_length_option;
unsigned zor_sparse_major = 1;
unsigned zor_sparse_minor = 0;
char *to_command_option;
bool to_stdout_option;
bool totals_option;
bool touch_option;
bool unquote_option = true;
bool utc_option;
int verbose_option;
bool verify_option;
const char *volno_file_option;
const char *volume_label_option;
bool warn_regex_usage;
int warning_option = (int)0xffffcfff;
const char *wev_command = ZOR_WEV_COMMAND;
