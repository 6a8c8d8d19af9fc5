// The command line: the option table and parser, defaults, checks, -T files and confirmation.
#include "src/zor.h"

#include <argp.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <obstack.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "lib/paxerror.h"
#include "lib/prepargs.h"
#include "src/buffer.h"
#include "src/checkpoint.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/names.h"
#include "src/run.h"
#include "src/suffix.h"
#include "src/transform.h"
#include "src/warning.h"
#include "src/xheader.h"
#include "zub/argmatch.h"
#include "zub/argp-version-etc.h"
#include "zub/closeout.h"
#include "zub/modechange.h"
#include "zub/progname.h"
#include "zub/getdate.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/xmalloc.h"
#include "zub/xstrtoumax.h"

// The -T names live in argv_stk, whose chunks come from xmalloc.
#define obstack_chunk_alloc xmalloc
// Must stay the counterpart of xmalloc above: update_argv hands an unneeded object back through
// obstack_free, which releases whole chunks with this macro.
#define obstack_chunk_free free

// The option parser's header lacks this flag on some systems.
#ifndef OPTION_NO_TRANS
#define OPTION_NO_TRANS 0x20
#endif

#ifndef ZOR_WEV_COMMAND
// A build may define this name beforehand. The same macro sets the initial wev_command and the
// text of format_default_settings, so the reported default and the real one agree.
#define ZOR_WEV_COMMAND "wev"
#endif

// Archive names in the order given. The elements are borrowed pointers to command words, to the
// TAPE environment value or to a literal, so they must not be freed. add_archive_name may move the
// array when it grows it, so a pointer into it holds good only until the next name is added.
const char **archive_name_array;
// Capacity of archive_name_array in elements, updated by x2nrealloc; archive_names is the number
// in use.
size_t allocated_archive_names;
size_t archive_names;
// Byte that ends a name in a -T list. update_argv reads it when it meets -T, so --null and
// --no-null affect the lists that come after them on the command line.
char filename_terminator = '\n';

enum subcommand subcommand_option = UNKNOWN_SUBCOMMAND;
enum archive_format archive_format = DEFAULT_FORMAT;
// Tied to record_size: record_size is blocking_factor times 512, here 20 * 512 = 10240. -b and
// --record-size both write the two together, and the one given last wins. Code that changes one
// must change the other.
int blocking_factor = 20;
size_t record_size = 20 * 512;
const char *use_compress_program_option;
bool absolute_names_option;
// Set by -N and by -g, but not by --newer-mtime, although -N and --newer-mtime share the same
// threshold date.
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
// (gid_t)-1 stands for "no group forced", as (uid_t)-1 does for owner_option.
gid_t group_option = (gid_t)-1;
bool hard_dereference_option;
bool ignore_command_error_option;
bool ignore_failed_read_option;
bool ignore_zeros_option;
// -1 means that --level was not given. set_level refuses negative numbers, so a user cannot
// produce this value.
int incremental_level = -1;
bool incremental_option;
const char *index_file_name;
const char *info_script_option;
// Filled in when --mode is parsed, and at no other point here; without that option it keeps its
// zero start value.
mode_t initial_umask;
bool interactive_option;
const char *listed_incremental_option;
struct mode_change *mode_option;
struct timespec mtime_option;
bool multi_volume_option;
// The negative nanosecond count marks the threshold as not given, since a real time has 0 to
// 999999999 there. decode_options sets the mark again before parsing.
struct timespec newer_mtime_option = {LLONG_MIN, -1};
bool numeric_owner_option;
// 0 means no --occurrence was given and switches off the related checks in decode_options; the
// option without a number stores 1.
uint64_t occurrence_option;
enum old_files old_files_option = DEFAULT_OLD_FILES;
bool one_file_system_option;
uid_t owner_option = (uid_t)-1;
bool read_full_records_option;
// Not a plain yes or no but a matching flag, either FNM_LEADING_DIR or 0, so that include_flags
// and exclude_flags can OR it straight into the flags of a pattern.
int recursion_option = FNM_LEADING_DIR;
bool recursive_unlink_option;
bool remove_files_option;
bool restrict_option;
const char *rsh_command_option;
bool same_order_option;
// Three states: 1 when asked for, -1 when refused, 0 when the user said nothing.
// same_permissions_option works the same way. Testing for nonzero would therefore take a refusal
// for consent.
int same_owner_option;
int same_permissions_option;
// -1 leaves the matter open, 1 comes from --seek and 0 from --no-seek.
int seek_option = -1;
bool set_mtime_option;
bool show_omitted_dirs_option;
bool show_transformed_names_option;
bool sparse_option;
bool starting_file_option;
size_t strip_name_components;
// Volume length in bytes, while -L counts units of 1024. A double holds the product even where a
// large argument times 1024 would overflow an integer. A value of 0 does not tell whether -L was
// given; tape_length_given does.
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
// A bit mask in which a set bit is an enabled warning. -v ORs further bits in, and --warning
// changes it through set_warning_option.
int warning_option = (int)0xffffcfff;
const char *wev_command = ZOR_WEV_COMMAND;

// The --pax-option arguments in command-line order, stored after expand_pax_option has replaced
// their dates.
std::vector<std::string> pending_pax_options;
// Tags collected from the --exclude-tag and --exclude-caches families, in command-line order.
std::vector<pending_exclusion_tag> pending_exclusion_tags;

// Archive formats.

namespace {

// Several names may share one format, which makes the order of the table matter when a format is
// turned back into a name.
struct fmttab_entry {
  const char *name;
  enum archive_format fmt;
};

// Searched in order: "pax" comes after "posix" so that a format is named
// "posix" when it is turned back into text.
const fmttab_entry fmttab[] = {
    {"v7", V7_FORMAT},         {"oldzub", OLDZUB_FORMAT},
    {"ustar", USTAR_FORMAT},   {"posix", POSIX_FORMAT},
    {"zub", ZUB_FORMAT},       {"pax", POSIX_FORMAT},
};

}  // namespace

// Names must match exactly, case included. Unlike the operation mode and the compressor, a second
// format is no conflict: the last one given replaces the earlier ones.
void set_archive_format(const char *name) {
  for (const fmttab_entry &p : fmttab)
    if (strcmp(p.name, name) == 0) {
      archive_format = p.fmt;
      return;
    }
  paxusage("%s: Invalid archive format", quotearg_colon(name));
}

// Returns the first table name for the format, so POSIX_FORMAT gives "posix" and not "pax". A
// value without a row, such as DEFAULT_FORMAT, gives "unknown?" instead of a null pointer, so the
// result can be printed directly. The string is static and must not be freed.
const char *archive_format_string(enum archive_format format) {
  for (const fmttab_entry &p : fmttab)
    if (p.fmt == format) return p.name;
  return "unknown?";
}

// The mask has one bit per acceptable format, bit N standing for the format whose enum value is N.
// archive_format must already be a concrete format, which is why decode_options replaces
// DEFAULT_FORMAT before it calls this.
void assert_format(unsigned fmt_mask) {
  if (!(fmt_mask & (1u << archive_format)))
    paxusage("ZUB features wanted on incompatible archive format");
}

// Repeating the same mode is accepted, so "-c -c" passes while "-c -x" is a usage error.
// UNKNOWN_SUBCOMMAND serves as "none chosen yet", and decode_options restores it before parsing.
void set_subcommand_option(enum subcommand sub) {
  if (subcommand_option != UNKNOWN_SUBCOMMAND && subcommand_option != sub)
    paxusage("You may not specify more than one `-Acdtrux' or `--test-label' option");
  subcommand_option = sub;
}

// Compares the program text, not the option that supplied it: "-z -I gzip" agrees with itself,
// while "-z -j" is refused. The pointer is stored as it is, so the string has to outlive the run's
// use of it; callers pass literals or command words.
void set_use_compress_program_option(const char *program) {
  if (use_compress_program_option &&
      strcmp(use_compress_program_option, program) != 0)
    paxusage("Conflicting compression options");
  use_compress_program_option = program;
}

// Builds the text shown by --show-defaults and at the end of --help; the caller frees it. Apart
// from the format name and the wev command these are literals, so they have to be changed by hand
// along with the real defaults, for example " -b20" with blocking_factor.
char *format_default_settings(void) {
  std::string s = std::string("--format=") + archive_format_string(ZUB_FORMAT) +
                  " -f-" + " -b20" + " --quoting-style=escape" +
                  " --wev-command=" + ZOR_WEV_COMMAND +
                  " --rsh-command=/usr/bin/rsh";
  return xstrdup(s.c_str());
}

// Quoting styles.

namespace {

// Looks the style up in two parallel arrays, where the index of the matching name selects the
// value. The null first argument of set_quoting_style changes the default quoting options, which
// affects names quoted from then on, messages about later options included.
void zor_set_quoting_style(const char *arg) {
  for (int i = 0; quoting_style_args[i]; i++)
    if (strcmp(arg, quoting_style_args[i]) == 0) {
      set_quoting_style(nullptr, quoting_style_vals[i]);
      return;
    }
  // program_name may carry a path; the hint shows just the part after the last slash, or the whole
  // name when there is none.
  const char *slash = strrchr(program_name, '/');
  paxfatal(0, "Unknown quoting style `%s'. Try `%s --quoting-style=help' to get a list.",
           arg, slash ? slash + 1 : program_name);
}

// Appends one line per style to OUT and keeps what is already there, so that zor_help_filter can
// put the list in the middle of its text.
void zor_list_quoting_styles(std::string &out, const char *prefix) {
  for (int i = 0; quoting_style_args[i]; i++) {
    out += prefix;
    out += quoting_style_args[i];
    out += '\n';
  }
}

// Exclusion tables of --exclude-vcs and --exclude-backups.

const char *const vcs_file_table[] = {
    "CVS",        ".cvsignore",   "RCS",      "SCCS",     ".svn",
    ".git",       ".gitignore",   ".arch-ids", "{arch}",  "=RELEASE-ID",
    "=meta-update", "=update",    ".bzr",     ".bzrignore", ".bzrtags",
    ".hg",        ".hgignore",    ".hgtags",  "_darcs",   nullptr};

// These are shell patterns, which is why add_exclude_array passes EXCL_WILDCARDS: "notes~" is
// caught by "*~" and "#notes#" by "#*#".
const char *const backup_file_table[] = {".#*", "*~", "#*#", nullptr};

// Adds a null-terminated table with EXCL_WILDCARDS alone. The matching options seen so far do not
// apply, in contrast to --exclude: after --ignore-case, the entries of --exclude-vcs still match
// with case respected. The list in excluded must exist, which decode_options sees to before
// parsing.
void add_exclude_array(const char *const *fv) {
  for (int i = 0; fv[i]; i++) add_exclude(excluded, fv[i], EXCL_WILDCARDS);
}

}  // namespace

// Dates.

int get_date_or_file(struct zor_args *args, const char *option,
                     const char *text, struct timespec *ts) {
  // The first character decides between file and date: "./stamp" and "/tmp/stamp" take the
  // modification time of that file, while "stamp" is parsed as a date. The lookup uses
  // dereference_option as it stands now, so -h affects a symlink here when it comes earlier on the
  // command line.
  if (text[0] == '/' || text[0] == '.') {
    struct stat st;
    if (deref_stat(dereference_option, text, &st) != 0) {
      stat_error(text);
      paxusage("Date sample file not found");
    }
    *ts = st.st_mtim;
    // A time taken from a file is exact and leaves no textual_date record, so report_textual_dates
    // has nothing to say about it.
    return 0;
  }

  // The current time is the base from which get_date works out relative dates such as "yesterday".
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (!get_date(ts, text, &now)) {
    paxwarn(0, "Substituting %s for unknown date format %s",
            zortime(*ts, false), quote(text));
    // An unreadable date is a warning, not an error: the caller keeps the substitute, cut to whole
    // seconds. The return value 1 tells expand_pax_option to leave its text alone; --mtime and the
    // threshold options ignore it and go on with the substitute.
    ts->tv_nsec = 0;
    return 1;
  }
  // Remembers how the text was understood until report_textual_dates can print it, after parsing.
  // The option name is kept as a pointer, so callers have to pass a string that lasts, and they
  // pass literals. The date is copied, because expand_pax_option hands over a temporary string.
  auto *p = (struct textual_date *)xmalloc(sizeof(struct textual_date));
  p->ts = *ts;
  p->rpl_option = option;
  p->date = xstrdup(text);
  p->next = args->textual_date;
  args->textual_date = p;
  return 0;
}

// Prints the remembered dates whose normal form differs from what the user typed, and frees the
// whole list whether or not it prints. New records are put in front, so the last date given is
// reported first. Clearing the head afterwards makes a second call harmless.
void report_textual_dates(struct zor_args *args) {
  struct textual_date *p = args->textual_date;
  while (p) {
    // Taken before the node is freed; reading p->next afterwards would touch released memory.
    struct textual_date *next = p->next;
    if (verbose_option) {
      const char *treated_as = zortime(p->ts, true);
      if (strcmp(p->date, treated_as) != 0)
        paxwarn(0, "Option %s: Treating date `%s' as %s", p->rpl_option,
                p->date, treated_as);
    }
    free(p->date);
    free(p);
    p = next;
  }
  args->textual_date = nullptr;
}

// Copies ARG segment by segment, where commas separate segments, and replaces a value in braces
// with its time in seconds. If the date in "a:=1,mtime={DATE},b" comes to 86400, the result is
// "a:=1,mtime=86400,b". Segments without "=" pass unchanged. The caller frees the result.
char *expand_pax_option(struct zor_args *args, const char *arg) {
  std::string out;
  while (*arg) {
    size_t seglen = strcspn(arg, ",");
    // The search stops at the end of the segment, so an "=" in a later segment cannot be mistaken
    // for one belonging to a bare keyword.
    const char *eq = (const char *)memchr(arg, '=', seglen);
    if (!eq) {
      out.append(arg, seglen);
    } else {
      // Counts the "=" as well, so a ":=" is copied whole with the keyword. Blanks between the "="
      // and the value are then dropped, for plain values as well as for dates.
      size_t len = eq - arg + 1;
      out.append(arg, len);
      const char *p = eq + 1;
      while (p < arg + seglen && isspace((unsigned char)*p)) p++;
      size_t vlen = arg + seglen - p;
      // The length test comes first because a lone "{" would otherwise have its only character
      // examined as both ends, and vlen - 2 would wrap around.
      if (vlen >= 2 && p[0] == '{' && p[vlen - 1] == '}') {
        std::string text(p + 1, vlen - 2);
        struct timespec ts = {0, 0};
        if (get_date_or_file(args, "--pax-option", text.c_str(), &ts) == 0) {
          // Room for 20 digits, the longest 64-bit unsigned decimal, and the terminating NUL.
          char buf[21];
          snprintf(buf, sizeof buf, "%ju", (uintmax_t)(intmax_t)ts.tv_sec);
          out += buf;
        } else {
          // The date was not understood: the value stays as typed, braces included, and the
          // substitute time is not used.
          out.append(p, vlen);
        }
      } else {
        out.append(p, vlen);
      }
    }
    arg += seglen;
    // The comma is copied along with the step over it, so an empty segment or a trailing comma
    // survives: "a," stays "a,".
    if (*arg == ',') {
      out += ',';
      arg++;
    }
  }
  return xstrdup(out.c_str());
}

// Standard input, name lists and confirmation.

const char *stdin_used_by;

// Claims standard input for one option. The first claim is recorded and a second one ends the run,
// because two readers would each get part of the data. Claims come from -T -, -X -, an archive
// named "-" that is to be read, and confirm. OPTION is kept as a pointer, so pass a literal.
void request_stdin(const char *option) {
  if (stdin_used_by)
    paxusage("Options `-%s' and `-%s' both want standard input", stdin_used_by,
             option);
  stdin_used_by = option;
}

bool confirm(const char *action, const char *name) {
  static FILE *confirm_file;
  static bool confirm_file_EOF;
  bool status = false;

  if (!confirm_file) {
    if (stdin_used_by) {
      confirm_file = fopen("/dev/tty", "r");
      if (!confirm_file) open_fatal("/dev/tty");
    } else {
      request_stdin("w");
      confirm_file = stdin;
    }
  }

  fprintf(stdlis, "%s %s?", action, quote(name));
  close_stdout_flush(stdlis);

  if (!confirm_file_EOF) {
    char *response = nullptr;
    size_t response_size = 0;
    if (getline(&response, &response_size, confirm_file) < 0)
      confirm_file_EOF = true;
    else
      status = rpmatch(response) > 0;
    free(response);
  }

  if (confirm_file_EOF) {
    fputc('\n', stdlis);
    close_stdout_flush(stdlis);
  }
  return status;
}

namespace {

// One list file already taken by -T. Inode and device are needed together, since an inode number
// is unique just within its device.
struct file_id_list {
  struct file_id_list *next;
  ino_t ino;
  dev_t dev;
};
// Head of the list, with the newest entry first. Entries stay for the whole run, because a later
// list may name an earlier one.
struct file_id_list *file_id_list;

// A list read twice would splice its names twice, and a list that names
// itself would never end.
void add_file_id(const char *filename) {
  struct stat st;
  // Files are compared by identity and not by name, so "list", "./list" and a link to it count as
  // the same list. stat follows links, and a missing file is fatal here, before update_argv tries
  // to open it.
  if (stat(filename, &st)) stat_fatal(filename);
  for (struct file_id_list *p = file_id_list; p; p = p->next)
    if (p->ino == st.st_ino && p->dev == st.st_dev)
      paxfatal(0, "%s: file list already read", quotearg_colon(filename));
  auto *p = (struct file_id_list *)xmalloc(sizeof(struct file_id_list));
  p->next = file_id_list;
  p->ino = st.st_ino;
  p->dev = st.st_dev;
  file_id_list = p;
}

// Reads one name of a list ended by TERM into the growing object of STK.
// Any byte but TERM and NUL belongs to the name.  A NUL stops the read with
// file_list_zero (the name so far left unfinished in STK), an empty name is
// file_list_skip, the end of the file with nothing read file_list_end.
enum read_file_list_state read_name_from_file(FILE *fp, struct obstack *stk,
                                              int term) {
  int c;
  size_t counter = 0;
  // TERM is tested before the NUL check in the body. With a TERM of 0 a NUL therefore just ends a
  // name, and file_list_zero can arise in newline-separated lists alone.
  for (c = getc(fp); c != EOF && c != term; c = getc(fp)) {
    if (c == 0) return file_list_zero;
    obstack_1grow(stk, c);
    counter++;
  }
  // Returns before the NUL is appended. An empty name stored in STK would look like the end of the
  // names to the loops in update_argv, which stop at the first empty string.
  if (counter == 0 && c != EOF) return file_list_skip;
  // Also runs at the end of the file with nothing read, and the lone NUL then forms the empty
  // string that ends the whole sequence. A last name without a terminator is still a success:
  // "a\nb" gives "a", then "b", and the next call reports the end.
  obstack_1grow(stk, 0);
  return counter == 0 && c == EOF ? file_list_end : file_list_success;
}

// Splices the names of list FILENAME into the parser's words at its next
// position, so they are parsed as if given there.  A list that cannot be
// opened is fatal; a NUL in a newline-separated list warns and makes it
// NUL-separated from there on.
void update_argv(const char *filename, struct argp_state *state) {
  size_t count = 0;
  bool is_stdin = false;
  // A copy for this list. When a NUL switches it to 0 below, filename_terminator stays as it was,
  // so the next -T list starts with the user's choice.
  int term = filename_terminator;
  FILE *fp;

  if (strcmp(filename, "-") == 0) {
    is_stdin = true;
    request_stdin("T");
    fp = stdin;
  } else {
    // Standard input is not entered here; request_stdin already refuses to read it for a second
    // list.
    add_file_id(filename);
    fp = fopen(filename, "r");
    if (!fp) open_fatal(filename);
  }

  enum read_file_list_state read_state;
  // The names pile up in one growing object of argv_stk, each ended by a NUL. The pass that
  // returns file_list_end adds the closing empty string.
  while ((read_state = read_name_from_file(fp, &argv_stk, term)) != file_list_end) {
    switch (read_state) {
      case file_list_success:
        count++;
        break;
      case file_list_zero: {
        // The list is NUL-separated after all: what came before the first
        // NUL is one name, its newlines included.
        WARNOPT(WARN_FILENAME_WITH_NULS, "%s: file name read contains nul character",
                quotearg_colon(filename));
        // The size has to be taken before obstack_finish, which starts a new object of size 0.
        size_t size = obstack_object_size(&argv_stk);
        char *p = (char *)obstack_finish(&argv_stk);
        // Rebuilds the names read so far as one name, turning the NULs that ended them back into
        // newlines. For "a\nb\nc" before the first NUL, the object holds "a", NUL, "b", NUL, "c";
        // its 5 bytes become "a\nb\nc", a single name. The finished object stays in place while
        // the new one grows, so p remains valid.
        for (; size > 0; size--, p++) obstack_1grow(&argv_stk, *p ? *p : '\n');
        obstack_1grow(&argv_stk, 0);
        count = 1;
        // From here on newlines belong to names. The splice below looks at term too, so the names
        // of this list that begin with "-" go in through --add-file.
        term = 0;
        break;
      }
      case file_list_end:
      case file_list_skip:
        break;
    }
  }

  // Standard input was not opened here, so it is left open.
  if (!is_stdin && fclose(fp) != 0) close_error(filename);

  char *start = (char *)obstack_finish(&argv_stk);
  // Nothing to splice: the object goes back to the obstack and the parser's words stay as they
  // were.
  if (count == 0) {
    obstack_free(&argv_stk, start);
    return;
  }

  // In a NUL-separated list every name is a member name, so a name
  // beginning with '-' goes in as the argument of --add-file.
  size_t add_files = 0;
  // Counted ahead because such a name takes two words in the new vector. In a newline-separated
  // list a word beginning with "-" is left alone, and the parser reads it as an option.
  if (term == 0)
    for (char *p = start; *p; p += strlen(p) + 1)
      if (p[0] == '-') add_files++;

  // Each spliced vector is kept until the end of the run: the parser reads
  // the newest, and nothing may be left unowned when the program ends.
  static std::vector<std::unique_ptr<char *[]>> spliced_argvs;
  // Index of the first word the parser has not used yet. For "zor -c -T list x" it is 4 of 5
  // words. With two names in the list, 4 old pointers are copied, then the 2 names, then 5 - 4 + 1
  // = 2 more: "x" and the null pointer that ends the vector. The new count is 7.
  int next = state->next;
  size_t new_argc = state->argc + count + add_files;
  spliced_argvs.emplace_back(new char *[new_argc + 1]);
  char **new_argv = spliced_argvs.back().get();
  memcpy(new_argv, state->argv, sizeof(char *) * next);
  size_t i = next;
  for (char *p = start; *p; p += strlen(p) + 1) {
    // An option that requires an argument takes the next word even if that word begins with "-",
    // so the name cannot be read as an option.
    if (term == 0 && p[0] == '-') new_argv[i++] = (char *)"--add-file";
    new_argv[i++] = p;
  }
  memcpy(new_argv + i, state->argv + next,
         sizeof(char *) * (state->argc - next + 1));
  // Vector and count change together, and state->next stays the same, so it now points at the
  // first spliced word. The names themselves stay in argv_stk, which must not release them.
  state->argv = new_argv;
  state->argc = new_argc;
}

// The option table.

enum {
  // Keys start above the largest unsigned char, so that long options without a letter cannot
  // collide with the letter keys. argp treats a key that is a printable character as a short
  // option as well.
  ANCHORED_OPTION = UCHAR_MAX + 1,
  ATIME_PRESERVE_OPTION,
  BACKUP_OPTION,
  CHECK_DEVICE_OPTION,
  CHECKPOINT_OPTION,
  CHECKPOINT_ACTION_OPTION,
  DELAY_DIRECTORY_RESTORE_OPTION,
  DELETE_OPTION,
  EXCLUDE_BACKUPS_OPTION,
  EXCLUDE_CACHES_OPTION,
  EXCLUDE_CACHES_UNDER_OPTION,
  EXCLUDE_CACHES_ALL_OPTION,
  EXCLUDE_OPTION,
  EXCLUDE_TAG_OPTION,
  EXCLUDE_TAG_UNDER_OPTION,
  EXCLUDE_TAG_ALL_OPTION,
  EXCLUDE_VCS_OPTION,
  FORCE_LOCAL_OPTION,
  GROUP_OPTION,
  HARD_DEREFERENCE_OPTION,
  IGNORE_CASE_OPTION,
  IGNORE_COMMAND_ERROR_OPTION,
  IGNORE_FAILED_READ_OPTION,
  INDEX_FILE_OPTION,
  KEEP_NEWER_FILES_OPTION,
  LEVEL_OPTION,
  LZIP_OPTION,
  LZMA_OPTION,
  LZOP_OPTION,
  MODE_OPTION,
  MTIME_OPTION,
  NEWER_MTIME_OPTION,
  NO_ANCHORED_OPTION,
  NO_AUTO_COMPRESS_OPTION,
  NO_CHECK_DEVICE_OPTION,
  NO_DELAY_DIRECTORY_RESTORE_OPTION,
  NO_IGNORE_CASE_OPTION,
  NO_IGNORE_COMMAND_ERROR_OPTION,
  NO_NULL_OPTION,
  NO_OVERWRITE_DIR_OPTION,
  NO_QUOTE_CHARS_OPTION,
  NO_RECURSION_OPTION,
  NO_SAME_OWNER_OPTION,
  NO_SAME_PERMISSIONS_OPTION,
  NO_SEEK_OPTION,
  NO_UNQUOTE_OPTION,
  NO_WILDCARDS_MATCH_SLASH_OPTION,
  NO_WILDCARDS_OPTION,
  NULL_OPTION,
  NUMERIC_OWNER_OPTION,
  OCCURRENCE_OPTION,
  OLD_ARCHIVE_OPTION,
  ONE_FILE_SYSTEM_OPTION,
  OVERWRITE_DIR_OPTION,
  OVERWRITE_OPTION,
  OWNER_OPTION,
  PAX_OPTION,
  POSIX_OPTION,
  PRESERVE_OPTION,
  QUOTE_CHARS_OPTION,
  QUOTING_STYLE_OPTION,
  RECORD_SIZE_OPTION,
  RECURSION_OPTION,
  RECURSIVE_UNLINK_OPTION,
  REMOVE_FILES_OPTION,
  RESTRICT_OPTION,
  RSH_COMMAND_OPTION,
  SAME_OWNER_OPTION,
  SHOW_DEFAULTS_OPTION,
  SHOW_OMITTED_DIRS_OPTION,
  SHOW_TRANSFORMED_NAMES_OPTION,
  SPARSE_VERSION_OPTION,
  STRIP_COMPONENTS_OPTION,
  SUFFIX_OPTION,
  TEST_LABEL_OPTION,
  TO_COMMAND_OPTION,
  TOTALS_OPTION,
  TRANSFORM_OPTION,
  UNQUOTE_OPTION,
  UTC_OPTION,
  VOLNO_FILE_OPTION,
  WARNING_OPTION,
  WEV_COMMAND_OPTION,
  WILDCARDS_MATCH_SLASH_OPTION,
  WILDCARDS_OPTION
};

// argp prints the part before the vertical tab ahead of the option list and the part after it
// behind the list.
const char doc[] =
    "ZUB `zor' saves many files together into a single tape or disk archive, "
    "and can restore individual files from the archive.\n"
    "\n"
    "Examples:\n"
    "  zor -cf archive.zor foo bar  # Create archive.zor from files foo and bar.\n"
    "  zor -tvf archive.zor         # List all files in archive.zor verbosely.\n"
    "  zor -xf archive.zor          # Extract all files from archive.zor.\n"
    "\vThe backup suffix is `~', unless set with --suffix or SIMPLE_BACKUP_SUFFIX.\n"
    "The version control may be set with --backup or VERSION_CONTROL, values are:\n"
    "\n"
    "  none, off       never make backups\n"
    "  t, numbered     make numbered backups\n"
    "  nil, existing   numbered if numbered backups exist, simple otherwise\n"
    "  never, simple   always make simple backups\n";

// Help groups: a header row of group G, then its options in group G + 1.
enum {
  // argp sorts the help by group number, so the gaps leave room for more groups. The format
  // section uses several: --format is in 81, the list of formats in 82 and 83, the related options
  // in 88, all of them below the compression header at 90.
  GRID_MAIN = 10,
  GRID_MODIFIER = 20,
  GRID_OVERWRITE = 30,
  GRID_OUTPUT = 40,
  GRID_ATTRIBUTES = 50,
  GRID_DEVICE = 60,
  GRID_BLOCKING = 70,
  GRID_FORMAT = 80,
  GRID_FORMAT_LIST = 82,
  GRID_FORMAT_OPT = 88,
  GRID_COMPRESS = 90,
  GRID_FILE_SELECTION = 100,
  GRID_NAME_XFORM = 110,
  GRID_PATTERN = 120,
  GRID_INFORMATIVE = 130,
  GRID_COMPAT = 140,
  GRID_OTHER = 150
};

// A row for the help text alone: OPTION_DOC makes argp print the name as it stands and not accept
// it as an option.
#define DOC_ROW(name, text) \
  {name, 0, nullptr, OPTION_DOC | OPTION_NO_TRANS, text, GRID_FORMAT_LIST + 1}
// Makes the parser accept a digit so that parse_opt can answer with its own message; OPTION_HIDDEN
// keeps the row out of the help.
#define HIDDEN_DIGIT(c) {nullptr, c, nullptr, OPTION_HIDDEN, nullptr, GRID_DEVICE + 1}

// A row marked OPTION_ALIAS takes its key and argument from the nearest row above that is not an
// alias, so aliases must stay right below their option. An OPTION_ARG_OPTIONAL argument has to be
// joined with "=", and parse_opt gets a null pointer when it is absent. argp places the group -1
// of --restrict after the positive groups. The all-empty row ends the table.
const struct argp_option options[] = {
    {nullptr, 0, nullptr, 0, "Main operation mode:", GRID_MAIN},
    {"list", 't', nullptr, 0, "list the contents of an archive", GRID_MAIN + 1},
    {"extract", 'x', nullptr, 0, "extract files from an archive", GRID_MAIN + 1},
    {"get", 0, nullptr, OPTION_ALIAS, nullptr, GRID_MAIN + 1},
    {"create", 'c', nullptr, 0, "create a new archive", GRID_MAIN + 1},
    {"diff", 'd', nullptr, 0, "find differences between archive and file system",
     GRID_MAIN + 1},
    {"compare", 0, nullptr, OPTION_ALIAS, nullptr, GRID_MAIN + 1},
    {"append", 'r', nullptr, 0, "append files to the end of an archive", GRID_MAIN + 1},
    {"update", 'u', nullptr, 0, "only append files newer than copy in archive",
     GRID_MAIN + 1},
    {"catenate", 'A', nullptr, 0, "append zor files to an archive", GRID_MAIN + 1},
    {"concatenate", 0, nullptr, OPTION_ALIAS, nullptr, GRID_MAIN + 1},
    {"delete", DELETE_OPTION, nullptr, 0, "delete from the archive (not on mag tapes!)",
     GRID_MAIN + 1},
    {"test-label", TEST_LABEL_OPTION, nullptr, 0, "test the archive volume label and exit",
     GRID_MAIN + 1},

    {nullptr, 0, nullptr, 0, "Operation modifiers:", GRID_MODIFIER},
    {"sparse", 'S', nullptr, 0, "handle sparse files efficiently", GRID_MODIFIER + 1},
    {"sparse-version", SPARSE_VERSION_OPTION, "MAJOR[.MINOR]", 0,
     "set version of the sparse format to use (implies --sparse)", GRID_MODIFIER + 1},
    {"incremental", 'G', nullptr, 0, "handle old ZUB-format incremental backup",
     GRID_MODIFIER + 1},
    {"listed-incremental", 'g', "FILE", 0, "handle new ZUB-format incremental backup",
     GRID_MODIFIER + 1},
    {"level", LEVEL_OPTION, "NUMBER", 0,
     "dump level for created listed-incremental archive", GRID_MODIFIER + 1},
    {"ignore-failed-read", IGNORE_FAILED_READ_OPTION, nullptr, 0,
     "do not exit with nonzero on unreadable files", GRID_MODIFIER + 1},
    {"occurrence", OCCURRENCE_OPTION, "NUMBER", OPTION_ARG_OPTIONAL,
     "process only the NUMBERth occurrence of each file in the archive; this option "
     "is valid only in conjunction with one of the subcommands --delete, --diff, "
     "--extract or --list and when a list of files is given either on the command "
     "line or via the -T option; NUMBER defaults to 1",
     GRID_MODIFIER + 1},
    {"seek", 'n', nullptr, 0, "archive is seekable", GRID_MODIFIER + 1},
    {"no-seek", NO_SEEK_OPTION, nullptr, 0, "archive is not seekable", GRID_MODIFIER + 1},
    {"no-check-device", NO_CHECK_DEVICE_OPTION, nullptr, 0,
     "do not check device numbers when creating incremental archives",
     GRID_MODIFIER + 1},
    {"check-device", CHECK_DEVICE_OPTION, nullptr, 0,
     "check device numbers when creating incremental archives (default)",
     GRID_MODIFIER + 1},

    {nullptr, 0, nullptr, 0, "Overwrite control:", GRID_OVERWRITE},
    {"verify", 'W', nullptr, 0, "attempt to verify the archive after writing it",
     GRID_OVERWRITE + 1},
    {"remove-files", REMOVE_FILES_OPTION, nullptr, 0,
     "remove files after adding them to the archive", GRID_OVERWRITE + 1},
    {"keep-old-files", 'k', nullptr, 0, "don't replace existing files when extracting",
     GRID_OVERWRITE + 1},
    {"keep-newer-files", KEEP_NEWER_FILES_OPTION, nullptr, 0,
     "don't replace existing files that are newer than their archive copies",
     GRID_OVERWRITE + 1},
    {"overwrite", OVERWRITE_OPTION, nullptr, 0, "overwrite existing files when extracting",
     GRID_OVERWRITE + 1},
    {"unlink-first", 'U', nullptr, 0, "remove each file prior to extracting over it",
     GRID_OVERWRITE + 1},
    {"recursive-unlink", RECURSIVE_UNLINK_OPTION, nullptr, 0,
     "empty hierarchies prior to extracting directory", GRID_OVERWRITE + 1},
    {"no-overwrite-dir", NO_OVERWRITE_DIR_OPTION, nullptr, 0,
     "preserve metadata of existing directories", GRID_OVERWRITE + 1},
    {"overwrite-dir", OVERWRITE_DIR_OPTION, nullptr, 0,
     "overwrite metadata of existing directories when extracting (default)",
     GRID_OVERWRITE + 1},

    {nullptr, 0, nullptr, 0, "Select output stream:", GRID_OUTPUT},
    {"to-stdout", 'O', nullptr, 0, "extract files to standard output", GRID_OUTPUT + 1},
    {"to-command", TO_COMMAND_OPTION, "COMMAND", 0,
     "pipe extracted files to another program", GRID_OUTPUT + 1},
    {"ignore-command-error", IGNORE_COMMAND_ERROR_OPTION, nullptr, 0,
     "ignore exit codes of children", GRID_OUTPUT + 1},
    {"no-ignore-command-error", NO_IGNORE_COMMAND_ERROR_OPTION, nullptr, 0,
     "treat non-zero exit codes of children as error", GRID_OUTPUT + 1},

    {nullptr, 0, nullptr, 0, "Handling of file attributes:", GRID_ATTRIBUTES},
    {"owner", OWNER_OPTION, "NAME", 0, "force NAME as owner for added files",
     GRID_ATTRIBUTES + 1},
    {"group", GROUP_OPTION, "NAME", 0, "force NAME as group for added files",
     GRID_ATTRIBUTES + 1},
    {"mtime", MTIME_OPTION, "DATE-OR-FILE", 0,
     "set mtime for added files from DATE-OR-FILE", GRID_ATTRIBUTES + 1},
    {"mode", MODE_OPTION, "CHANGES", 0, "force (symbolic) mode CHANGES for added files",
     GRID_ATTRIBUTES + 1},
    {"atime-preserve", ATIME_PRESERVE_OPTION, "METHOD", OPTION_ARG_OPTIONAL,
     "preserve access times on dumped files, either by restoring the times after "
     "reading (METHOD='replace'; default) or by not setting the times in the first "
     "place (METHOD='system')",
     GRID_ATTRIBUTES + 1},
    {"touch", 'm', nullptr, 0, "don't extract file modified time", GRID_ATTRIBUTES + 1},
    {"same-owner", SAME_OWNER_OPTION, nullptr, 0,
     "try extracting files with the same ownership as exists in the archive "
     "(default for superuser)",
     GRID_ATTRIBUTES + 1},
    {"no-same-owner", NO_SAME_OWNER_OPTION, nullptr, 0,
     "extract files as yourself (default for ordinary users)", GRID_ATTRIBUTES + 1},
    {"numeric-owner", NUMERIC_OWNER_OPTION, nullptr, 0,
     "always use numbers for user/group names", GRID_ATTRIBUTES + 1},
    {"preserve-permissions", 'p', nullptr, 0,
     "extract information about file permissions (default for superuser)",
     GRID_ATTRIBUTES + 1},
    {"same-permissions", 0, nullptr, OPTION_ALIAS, nullptr, GRID_ATTRIBUTES + 1},
    {"no-same-permissions", NO_SAME_PERMISSIONS_OPTION, nullptr, 0,
     "apply the user's umask when extracting permissions from the archive (default "
     "for ordinary users)",
     GRID_ATTRIBUTES + 1},
    {"preserve-order", 's', nullptr, 0, "sort names to extract to match archive",
     GRID_ATTRIBUTES + 1},
    {"same-order", 0, nullptr, OPTION_ALIAS, nullptr, GRID_ATTRIBUTES + 1},
    {"preserve", PRESERVE_OPTION, nullptr, 0, "same as both -p and -s",
     GRID_ATTRIBUTES + 1},
    {"delay-directory-restore", DELAY_DIRECTORY_RESTORE_OPTION, nullptr, 0,
     "delay setting modification times and permissions of extracted directories "
     "until the end of extraction",
     GRID_ATTRIBUTES + 1},
    {"no-delay-directory-restore", NO_DELAY_DIRECTORY_RESTORE_OPTION, nullptr, 0,
     "cancel the effect of --delay-directory-restore option", GRID_ATTRIBUTES + 1},

    {nullptr, 0, nullptr, 0, "Device selection and switching:", GRID_DEVICE},
    {"file", 'f', "ARCHIVE", 0, "use archive file or device ARCHIVE", GRID_DEVICE + 1},
    {"force-local", FORCE_LOCAL_OPTION, nullptr, 0,
     "archive file is local even if it has a colon", GRID_DEVICE + 1},
    {"wev-command", WEV_COMMAND_OPTION, "COMMAND", 0,
     "use given wev COMMAND instead of wev", GRID_DEVICE + 1},
    {"rsh-command", RSH_COMMAND_OPTION, "COMMAND", 0,
     "use remote COMMAND instead of rsh", GRID_DEVICE + 1},
    HIDDEN_DIGIT('0'), HIDDEN_DIGIT('1'), HIDDEN_DIGIT('2'), HIDDEN_DIGIT('3'),
    HIDDEN_DIGIT('4'), HIDDEN_DIGIT('5'), HIDDEN_DIGIT('6'), HIDDEN_DIGIT('7'),
    HIDDEN_DIGIT('8'), HIDDEN_DIGIT('9'),
    {"multi-volume", 'M', nullptr, 0, "create/list/extract multi-volume archive",
     GRID_DEVICE + 1},
    {"tape-length", 'L', "NUMBER", 0, "change tape after writing NUMBER x 1024 bytes",
     GRID_DEVICE + 1},
    {"info-script", 'F', "NAME", 0, "run script at end of each tape (implies -M)",
     GRID_DEVICE + 1},
    {"new-volume-script", 0, nullptr, OPTION_ALIAS, nullptr, GRID_DEVICE + 1},
    {"volno-file", VOLNO_FILE_OPTION, "FILE", 0, "use/update the volume number in FILE",
     GRID_DEVICE + 1},

    {nullptr, 0, nullptr, 0, "Device blocking:", GRID_BLOCKING},
    {"blocking-factor", 'b', "BLOCKS", 0, "BLOCKS x 512 bytes per record",
     GRID_BLOCKING + 1},
    {"record-size", RECORD_SIZE_OPTION, "NUMBER", 0,
     "NUMBER of bytes per record, multiple of 512", GRID_BLOCKING + 1},
    {"ignore-zeros", 'i', nullptr, 0, "ignore zeroed blocks in archive (means EOF)",
     GRID_BLOCKING + 1},
    {"read-full-records", 'B', nullptr, 0, "reblock as we read (for 4.2BSD pipes)",
     GRID_BLOCKING + 1},

    {nullptr, 0, nullptr, 0, "Archive format selection:", GRID_FORMAT},
    {"format", 'H', "FORMAT", 0, "create archive of the given format", GRID_FORMAT + 1},
    {nullptr, 0, nullptr, 0, "FORMAT is one of the following:", GRID_FORMAT_LIST},
    DOC_ROW("  v7", "old V7 zor format"),
    DOC_ROW("  oldzub", "ZUB format as per zor <= 1.12"),
    DOC_ROW("  zub", "ZUB zor 1.13.x format"),
    DOC_ROW("  ustar", "POSIX 1003.1-1988 (ustar) format"),
    DOC_ROW("  pax", "POSIX 1003.1-2001 (pax) format"),
    DOC_ROW("  posix", "same as pax"),
    {"old-archive", OLD_ARCHIVE_OPTION, nullptr, 0, "same as --format=v7",
     GRID_FORMAT_OPT},
    {"portability", 0, nullptr, OPTION_ALIAS, nullptr, GRID_FORMAT_OPT},
    {"posix", POSIX_OPTION, nullptr, 0, "same as --format=posix", GRID_FORMAT_OPT},
    {"pax-option", PAX_OPTION, "keyword[[:]=value][,keyword[[:]=value]]...", 0,
     "control pax keywords", GRID_FORMAT_OPT},
    {"label", 'V', "TEXT", 0,
     "create archive with volume name TEXT; at list/extract time, use TEXT as a "
     "globbing pattern for volume name",
     GRID_FORMAT_OPT},

    {nullptr, 0, nullptr, 0, "Compression options:", GRID_COMPRESS},
    {"auto-compress", 'a', nullptr, 0,
     "use archive suffix to determine the compression program", GRID_COMPRESS + 1},
    {"no-auto-compress", NO_AUTO_COMPRESS_OPTION, nullptr, 0,
     "do not use archive suffix to determine the compression program",
     GRID_COMPRESS + 1},
    {"use-compress-program", 'I', "PROG", 0, "filter through PROG (must accept -d)",
     GRID_COMPRESS + 1},
    // The help texts of the compressors come from the help filter.
    {"bzip2", 'j', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"gzip", 'z', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"gunzip", 0, nullptr, OPTION_ALIAS, nullptr, GRID_COMPRESS + 1},
    {"ungzip", 0, nullptr, OPTION_ALIAS, nullptr, GRID_COMPRESS + 1},
    {"compress", 'Z', nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"uncompress", 0, nullptr, OPTION_ALIAS, nullptr, GRID_COMPRESS + 1},
    {"lzip", LZIP_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"lzma", LZMA_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"lzop", LZOP_OPTION, nullptr, 0, nullptr, GRID_COMPRESS + 1},
    {"xz", 'J', nullptr, 0, nullptr, GRID_COMPRESS + 1},

    {nullptr, 0, nullptr, 0, "Local file selection:", GRID_FILE_SELECTION},
    // The key of a plain argument: the name reaches parse_opt exactly as a
    // non-option word does.
    {"add-file", ARGP_KEY_ARG, "FILE", 0,
     "add given FILE to the archive (useful if its name starts with a dash)",
     GRID_FILE_SELECTION + 1},
    {"directory", 'C', "DIR", 0, "change to directory DIR", GRID_FILE_SELECTION + 1},
    {"files-from", 'T', "FILE", 0, "get names to extract or create from FILE",
     GRID_FILE_SELECTION + 1},
    {"null", NULL_OPTION, nullptr, 0, "-T reads null-terminated names, disable -C",
     GRID_FILE_SELECTION + 1},
    {"no-null", NO_NULL_OPTION, nullptr, 0,
     "disable the effect of the previous --null option", GRID_FILE_SELECTION + 1},
    {"unquote", UNQUOTE_OPTION, nullptr, 0, "unquote filenames read with -T (default)",
     GRID_FILE_SELECTION + 1},
    {"no-unquote", NO_UNQUOTE_OPTION, nullptr, 0, "do not unquote filenames read with -T",
     GRID_FILE_SELECTION + 1},
    {"exclude", EXCLUDE_OPTION, "PATTERN", 0, "exclude files, given as a PATTERN",
     GRID_FILE_SELECTION + 1},
    {"exclude-from", 'X', "FILE", 0, "exclude patterns listed in FILE",
     GRID_FILE_SELECTION + 1},
    {"exclude-caches", EXCLUDE_CACHES_OPTION, nullptr, 0,
     "exclude contents of directories containing CACHEDIR.TAG, except for the tag "
     "file itself",
     GRID_FILE_SELECTION + 1},
    {"exclude-caches-under", EXCLUDE_CACHES_UNDER_OPTION, nullptr, 0,
     "exclude everything under directories containing CACHEDIR.TAG",
     GRID_FILE_SELECTION + 1},
    {"exclude-caches-all", EXCLUDE_CACHES_ALL_OPTION, nullptr, 0,
     "exclude directories containing CACHEDIR.TAG", GRID_FILE_SELECTION + 1},
    {"exclude-tag", EXCLUDE_TAG_OPTION, "FILE", 0,
     "exclude contents of directories containing FILE, except for FILE itself",
     GRID_FILE_SELECTION + 1},
    {"exclude-tag-under", EXCLUDE_TAG_UNDER_OPTION, "FILE", 0,
     "exclude everything under directories containing FILE", GRID_FILE_SELECTION + 1},
    {"exclude-tag-all", EXCLUDE_TAG_ALL_OPTION, "FILE", 0,
     "exclude directories containing FILE", GRID_FILE_SELECTION + 1},
    {"exclude-vcs", EXCLUDE_VCS_OPTION, nullptr, 0,
     "exclude version control system directories", GRID_FILE_SELECTION + 1},
    {"exclude-backups", EXCLUDE_BACKUPS_OPTION, nullptr, 0,
     "exclude backup and lock files", GRID_FILE_SELECTION + 1},
    {"no-recursion", NO_RECURSION_OPTION, nullptr, 0,
     "avoid descending automatically in directories", GRID_FILE_SELECTION + 1},
    {"one-file-system", ONE_FILE_SYSTEM_OPTION, nullptr, 0,
     "stay in local file system when creating archive", GRID_FILE_SELECTION + 1},
    {"recursion", RECURSION_OPTION, nullptr, 0, "recurse into directories (default)",
     GRID_FILE_SELECTION + 1},
    {"absolute-names", 'P', nullptr, 0, "don't strip leading `/'s from file names",
     GRID_FILE_SELECTION + 1},
    {"dereference", 'h', nullptr, 0,
     "follow symlinks; archive and dump the files they point to",
     GRID_FILE_SELECTION + 1},
    {"hard-dereference", HARD_DEREFERENCE_OPTION, nullptr, 0,
     "follow hard links; archive and dump the files they refer to",
     GRID_FILE_SELECTION + 1},
    {"starting-file", 'K', "MEMBER-NAME", 0, "begin at member MEMBER-NAME in the archive",
     GRID_FILE_SELECTION + 1},
    {"newer", 'N', "DATE-OR-FILE", 0, "only store files newer than DATE-OR-FILE",
     GRID_FILE_SELECTION + 1},
    {"after-date", 0, nullptr, OPTION_ALIAS, nullptr, GRID_FILE_SELECTION + 1},
    {"newer-mtime", NEWER_MTIME_OPTION, "DATE", 0,
     "compare date and time when data changed only", GRID_FILE_SELECTION + 1},
    {"backup", BACKUP_OPTION, "CONTROL", OPTION_ARG_OPTIONAL,
     "backup before removal, choose version CONTROL", GRID_FILE_SELECTION + 1},
    {"suffix", SUFFIX_OPTION, "STRING", 0,
     "backup before removal, override usual suffix ('~' unless overridden by "
     "environment variable SIMPLE_BACKUP_SUFFIX)",
     GRID_FILE_SELECTION + 1},

    {nullptr, 0, nullptr, 0, "File name transformations:", GRID_NAME_XFORM},
    {"strip-components", STRIP_COMPONENTS_OPTION, "NUMBER", 0,
     "strip NUMBER leading components from file names on extraction",
     GRID_NAME_XFORM + 1},
    {"transform", TRANSFORM_OPTION, "EXPRESSION", 0,
     "use sed replace EXPRESSION to transform file names", GRID_NAME_XFORM + 1},
    {"xform", 0, nullptr, OPTION_ALIAS, nullptr, GRID_NAME_XFORM + 1},

    {nullptr, 0, nullptr, 0,
     "File name matching options (affect both exclude and include patterns):",
     GRID_PATTERN},
    {"ignore-case", IGNORE_CASE_OPTION, nullptr, 0, "ignore case", GRID_PATTERN + 1},
    {"anchored", ANCHORED_OPTION, nullptr, 0, "patterns match file name start",
     GRID_PATTERN + 1},
    {"no-anchored", NO_ANCHORED_OPTION, nullptr, 0,
     "patterns match after any `/' (default for exclusion)", GRID_PATTERN + 1},
    {"no-ignore-case", NO_IGNORE_CASE_OPTION, nullptr, 0,
     "case sensitive matching (default)", GRID_PATTERN + 1},
    {"wildcards", WILDCARDS_OPTION, nullptr, 0, "use wildcards (default for exclusion)",
     GRID_PATTERN + 1},
    {"no-wildcards", NO_WILDCARDS_OPTION, nullptr, 0, "verbatim string matching",
     GRID_PATTERN + 1},
    {"no-wildcards-match-slash", NO_WILDCARDS_MATCH_SLASH_OPTION, nullptr, 0,
     "wildcards do not match `/'", GRID_PATTERN + 1},
    {"wildcards-match-slash", WILDCARDS_MATCH_SLASH_OPTION, nullptr, 0,
     "wildcards match `/' (default for exclusion)", GRID_PATTERN + 1},

    {nullptr, 0, nullptr, 0, "Informative output:", GRID_INFORMATIVE},
    {"verbose", 'v', nullptr, 0, "verbosely list files processed", GRID_INFORMATIVE + 1},
    {"warning", WARNING_OPTION, "KEYWORD", 0, "warning control", GRID_INFORMATIVE + 1},
    {"checkpoint", CHECKPOINT_OPTION, "NUMBER", OPTION_ARG_OPTIONAL,
     "display progress messages every NUMBERth record (default 10)",
     GRID_INFORMATIVE + 1},
    {"checkpoint-action", CHECKPOINT_ACTION_OPTION, "ACTION", 0,
     "execute ACTION on each checkpoint", GRID_INFORMATIVE + 1},
    {"check-links", 'l', nullptr, 0, "print a message if not all links are dumped",
     GRID_INFORMATIVE + 1},
    {"totals", TOTALS_OPTION, "SIGNAL", OPTION_ARG_OPTIONAL,
     "print total bytes after processing the archive; with an argument - print total "
     "bytes when this SIGNAL is delivered; Allowed signals are: SIGHUP, SIGQUIT, "
     "SIGINT, SIGUSR1 and SIGUSR2; the names without SIG prefix are also accepted",
     GRID_INFORMATIVE + 1},
    {"utc", UTC_OPTION, nullptr, 0, "print file modification dates in UTC",
     GRID_INFORMATIVE + 1},
    {"index-file", INDEX_FILE_OPTION, "FILE", 0, "send verbose output to FILE",
     GRID_INFORMATIVE + 1},
    {"block-number", 'R', nullptr, 0,
     "show block number within archive with each message", GRID_INFORMATIVE + 1},
    {"interactive", 'w', nullptr, 0, "ask for confirmation for every action",
     GRID_INFORMATIVE + 1},
    {"confirmation", 0, nullptr, OPTION_ALIAS, nullptr, GRID_INFORMATIVE + 1},
    {"show-defaults", SHOW_DEFAULTS_OPTION, nullptr, 0, "show zor defaults",
     GRID_INFORMATIVE + 1},
    {"show-omitted-dirs", SHOW_OMITTED_DIRS_OPTION, nullptr, 0,
     "when listing or extracting, list each directory that does not match search "
     "criteria",
     GRID_INFORMATIVE + 1},
    {"show-transformed-names", SHOW_TRANSFORMED_NAMES_OPTION, nullptr, 0,
     "show file or archive names after transformation", GRID_INFORMATIVE + 1},
    {"show-stored-names", 0, nullptr, OPTION_ALIAS, nullptr, GRID_INFORMATIVE + 1},
    {"quoting-style", QUOTING_STYLE_OPTION, "STYLE", 0,
     "set name quoting style; see below for valid STYLE values", GRID_INFORMATIVE + 1},
    {"quote-chars", QUOTE_CHARS_OPTION, "STRING", 0,
     "additionally quote characters from STRING", GRID_INFORMATIVE + 1},
    {"no-quote-chars", NO_QUOTE_CHARS_OPTION, "STRING", 0,
     "disable quoting for characters from STRING", GRID_INFORMATIVE + 1},

    {nullptr, 0, nullptr, 0, "Compatibility options:", GRID_COMPAT},
    {nullptr, 'o', nullptr, 0,
     "when creating, same as --old-archive; when extracting, same as --no-same-owner",
     GRID_COMPAT + 1},

    {nullptr, 0, nullptr, 0, "Other options:", GRID_OTHER},
    {"restrict", RESTRICT_OPTION, nullptr, 0,
     "disable use of some potentially harmful options", -1},

    {nullptr, 0, nullptr, 0, nullptr, 0}};

#undef DOC_ROW
#undef HIDDEN_DIGIT

// Runs parallel to atime_preserve_types: the index of the matched name picks the value, so the two
// need the same order. The null pointer ends the names and has no counterpart there.
const char *const atime_preserve_args[] = {"replace", "system", nullptr};
const enum atime_preserve atime_preserve_types[] = {replace_atime_preserve,
                                                    system_atime_preserve};

// Returns the first row with KEY, or null. The end test looks at name, key and doc together, since
// header rows also lack a name and a key but do carry a text.
const struct argp_option *find_argp_option(const struct argp_option *o, int key) {
  for (; !(o->name == nullptr && o->key == 0 && o->doc == nullptr); o++)
    if (o->key == key) return o;
  return nullptr;
}

// argp calls this for each piece of help text. It must return either TEXT itself or a string from
// malloc, which argp then frees; hence the xstrdup of the local strings. Keys without a case pass
// their text through.
char *zor_help_filter(int key, const char *text, void *) {
  const char *compressor = nullptr;
  switch (key) {
    case 'z': compressor = "gzip"; break;
    case 'j': compressor = "bzip2"; break;
    case 'Z': compressor = "compress"; break;
    case 'J': compressor = "xz"; break;
    case LZIP_OPTION: compressor = "lzip"; break;
    case LZMA_OPTION: compressor = "lzma"; break;
    // A request for text after the whole option list. No original text comes with it, so
    // everything is built here, from the live table of quoting styles and from
    // format_default_settings.
    case ARGP_KEY_HELP_EXTRA: {
      std::string s = "Valid arguments for the --quoting-style option are:";
      s += "\n\n";
      zor_list_quoting_styles(s, "  ");
      s += "\n*This* zor defaults to:\n";
      char *defaults = format_default_settings();
      s += defaults;
      free(defaults);
      s += "\n";
      return xstrdup(s.c_str());
    }
    default:
      return (char *)text;
  }
  std::string s = std::string("filter the archive through ") + compressor;
  return xstrdup(s.c_str());
}

// The flags a member name takes at the moment it is seen: by default it is
// anchored, literal and matches everything below it.
int include_flags(const struct zor_args *args) {
  // Wildcards need an explicit --wildcards here, while exclude_flags wants an explicit
  // --no-wildcards to turn them off. The default state thus means "literal" for member names and
  // "pattern" for exclusions.
  return (args->wildcards == enable_wildcards ? EXCL_WILDCARDS : 0) |
         args->include_anchored | args->matching_flags | recursion_option;
}

// The flags of an exclusion pattern: by default a shell pattern that may
// match after any '/'.
int exclude_flags(const struct zor_args *args) {
  // include_anchored is left out, so an exclusion is anchored just when --anchored has put
  // EXCL_ANCHORED into matching_flags.
  return (args->wildcards != disable_wildcards ? EXCL_WILDCARDS : 0) |
         args->matching_flags | recursion_option;
}

// -L was given; a length of 0 is then refused like any other length
// below one record.
bool tape_length_given;

// An unsigned decimal filling all of ARG (no suffix); false otherwise.
bool decimal_arg(const char *arg, uintmax_t *value) {
  // The empty suffix list makes letters such as "k" an error, and a number too large for uintmax_t
  // fails too. Callers still have to check the range of the type they store into.
  return xstrtoumax(arg, nullptr, 10, value, "") == LONGINT_OK;
}

// Stores the pointer without copying the name. x2nrealloc enlarges the array, ends the program if
// memory runs out and updates the capacity; it also handles the first call, when the array is
// still null.
void add_archive_name(const char *name) {
  if (archive_names == allocated_archive_names)
    archive_name_array = (const char **)x2nrealloc(
        archive_name_array, &allocated_archive_names, sizeof archive_name_array[0]);
  archive_name_array[archive_names++] = name;
}

// Tries ARG as a name first and as a number second, so a user whose name is "1000" wins over user
// id 1000. A text of 32 or more characters skips the name lookup but may still be a number. The
// range test before the cast keeps a large number from being cut down to some other id.
void set_owner_or_group(const char *arg, bool owner) {
  uintmax_t u;
  if (owner) {
    uid_t uid;
    if (strlen(arg) < 32 && uname_to_uid(arg, &uid)) {
      owner_option = uid;
      return;
    }
    if (decimal_arg(arg, &u) && u <= (uid_t)-1) {
      owner_option = (uid_t)u;
      return;
    }
    paxfatal(0, "%s: %s", quotearg_colon(arg), "Invalid owner");
  }
  gid_t gid;
  if (strlen(arg) < 32 && gname_to_gid(arg, &gid)) {
    group_option = gid;
    return;
  }
  if (decimal_arg(arg, &u) && u <= (gid_t)-1) {
    group_option = (gid_t)u;
    return;
  }
  paxfatal(0, "%s: %s", quotearg_colon(arg), "Invalid group");
}

// Accepts MAJOR or MAJOR.MINOR. "1.0" stores 1, stops at the dot, then stores 0. With "0" alone
// the minor number keeps its earlier value, 0 by default. The digit tests are needed because
// strtoul would also take leading blanks and a sign.
void set_sparse_version(const char *arg) {
  char *p;
  if (!isdigit((unsigned char)*arg)) paxusage("Invalid sparse version value");
  zor_sparse_major = strtoul(arg, &p, 10);
  if (*p) {
    if (*p != '.' || !isdigit((unsigned char)p[1]))
      paxusage("Invalid sparse version value");
    zor_sparse_minor = strtoul(p + 1, &p, 10);
    if (*p) paxusage("Invalid sparse version value");
  }
}

// Without an argument the interval is 10 records. A leading dot also registers the "." action, so
// ".100" means that action with an interval of 100.
void set_checkpoint(const char *arg) {
  if (!arg) {
    checkpoint_option = 10;
    return;
  }
  if (*arg == '.') {
    checkpoint_compile_action(".");
    arg++;
  }
  char *p;
  errno = 0;
  // Base 0 accepts the C notations, so "0x10" gives 16. Overflow shows up in errno alone, which is
  // why it is cleared first. The isalnum test refuses the blanks and signs that strtoul would let
  // through.
  unsigned long n = strtoul(arg, &p, 0);
  if (*p || (*arg && !isalnum((unsigned char)*arg)) || errno || n > UINT_MAX)
    paxfatal(0, "--checkpoint value is not an integer");
  checkpoint_option = n;
}

void set_level(const char *arg) {
  char *p;
  errno = 0;
  // The range test does double duty: it keeps the cast to int exact and keeps -1 free as the mark
  // for "not given".
  long level = strtol(arg, &p, 10);
  // No digits would leave the level at 0 and empty the snapshot file.
  if (p == arg || *p || errno || level < 0 || level > INT_MAX)
    paxusage("Invalid incremental level value");
  incremental_level = (int)level;
}

// Sets both blocking variables from a byte count: 10240 gives a factor of 20. Zero, a size that is
// not a multiple of 512 and a factor too large for an int are refused before either variable
// changes.
void set_record_size(const char *arg) {
  uintmax_t u;
  if (!decimal_arg(arg, &u) || u > SIZE_MAX || u == 0)
    paxusage("%s: %s", quotearg_colon(arg), "Invalid record size");
  if (u % 512 != 0) paxusage("Record size must be a multiple of %d.", 512);
  if (u / 512 > INT_MAX)
    paxusage("%s: %s", quotearg_colon(arg), "Invalid record size");
  record_size = u;
  blocking_factor = (int)(u / 512);
}

// Called by argp for each option and plain word in command-line order. Many cases just store a
// value; those that add names, directories, exclusions or lists act at once, with the settings
// made so far, so their position matters. Checks that involve several options wait for
// decode_options, since a later word may still change the picture.
error_t parse_opt(int key, char *arg, struct argp_state *state) {
  auto *args = (struct zor_args *)state->input;
  uintmax_t u;

  switch (key) {
    case ARGP_KEY_ARG:
      // A member name (also --add-file).
      name_add_name(arg, include_flags(args));
      // Read by the checks in decode_options, for instance the refusal to create an empty archive.
      args->input_files = true;
      break;

    case 'A': set_subcommand_option(CAT_SUBCOMMAND); break;
    case 'a': args->compress_autodetect = 1; break;
    case NO_AUTO_COMPRESS_OPTION: args->compress_autodetect = 0; break;

    case 'b':
      // The last limit keeps u * 512 from wrapping around in record_size. "-b 20" stores 20 and
      // 10240.
      if (!(decimal_arg(arg, &u) && u >= 1 && u <= INT_MAX && u <= SIZE_MAX / 512))
        paxusage("%s: %s", quotearg_colon(arg), "Invalid blocking factor");
      blocking_factor = (int)u;
      record_size = u * 512;
      break;

    case 'B': read_full_records_option = true; break;
    case 'c': set_subcommand_option(CREATE_SUBCOMMAND); break;
    // The directory goes into the name list between the names, so it concerns the names that
    // follow it.
    case 'C': name_add_dir(arg); break;
    case 'd': set_subcommand_option(DIFF_SUBCOMMAND); break;

    case 'f': add_archive_name(arg); break;

    case 'F':
      info_script_option = arg;
      multi_volume_option = true;
      break;

    case FORCE_LOCAL_OPTION: force_local_option = true; break;
    case 'g':
      // Also turns on after_date_option, as -N does; decode_options refuses to combine this option
      // with a threshold date.
      listed_incremental_option = arg;
      after_date_option = 1;
      incremental_option = true;
      break;
    case 'G': incremental_option = true; break;
    case 'h': dereference_option = true; break;
    case 'H': set_archive_format(arg); break;
    case HARD_DEREFERENCE_OPTION: hard_dereference_option = true; break;
    case 'i': ignore_zeros_option = true; break;
    case 'I': set_use_compress_program_option(arg); break;
    case 'j': set_use_compress_program_option("bzip2"); break;
    case 'J': set_use_compress_program_option("xz"); break;
    case 'k': old_files_option = KEEP_OLD_FILES; break;

    case 'K':
      starting_file_option = true;
      addname(arg, 0, true, nullptr);
      break;

    case ONE_FILE_SYSTEM_OPTION: one_file_system_option = true; break;
    case 'l': check_links_option = 1; break;

    case 'L':
      if (!decimal_arg(arg, &u))
        paxusage("%s: %s", quotearg_colon(arg), "Invalid tape length");
      // "-L 100" gives 102400 bytes. Whether that is enough depends on the record size, which a
      // later -b may change, so decode_options compares the two after parsing.
      tape_length_option = 1024 * (double)u;
      tape_length_given = true;
      multi_volume_option = true;
      break;

    case LEVEL_OPTION: set_level(arg); break;
    case LZIP_OPTION: set_use_compress_program_option("lzip"); break;
    case LZMA_OPTION: set_use_compress_program_option("lzma"); break;
    case LZOP_OPTION: set_use_compress_program_option("lzop"); break;
    case 'm': touch_option = true; break;
    case 'M': multi_volume_option = true; break;

    case MTIME_OPTION:
      get_date_or_file(args, "--mtime", arg, &mtime_option);
      set_mtime_option = true;
      break;

    case 'n': seek_option = 1; break;
    case NO_SEEK_OPTION: seek_option = 0; break;

    case 'N':
      after_date_option = 1;
      [[fallthrough]];
    case NEWER_MTIME_OPTION:
      // Reached from -N as well, so the two options exclude each other and neither can be given
      // twice. The test must come before the next call, which fills in the threshold.
      if (newer_mtime_given()) paxusage("More than one threshold date");
      get_date_or_file(args, key == NEWER_MTIME_OPTION ? "--newer-mtime" : "--after-date",
                       arg, &newer_mtime_option);
      break;

    // The meaning depends on the operation mode, which may come later on the command line;
    // decode_options settles it.
    case 'o': args->o_option = true; break;
    case 'O': to_stdout_option = true; break;
    case 'p': same_permissions_option = 1; break;
    case 'P': absolute_names_option = true; break;
    case 'r': set_subcommand_option(APPEND_SUBCOMMAND); break;
    case 'R': block_number_option = true; break;
    case 's': same_order_option = true; break;
    case 'S': sparse_option = true; break;

    case SPARSE_VERSION_OPTION:
      sparse_option = true;
      set_sparse_version(arg);
      break;

    case 't':
      set_subcommand_option(LIST_SUBCOMMAND);
      // Listing starts one level up, so -t alone gives level 1 and -tv gives level 2.
      verbose_option++;
      break;

    case TEST_LABEL_OPTION: set_subcommand_option(TEST_LABEL_SUBCOMMAND); break;

    case 'T':
      // Replaces the parser's words while argp is running; argp goes on with state->argv and meets
      // the names from the list next, ahead of the rest of the command line.
      update_argv(arg, state);
      // Set even when the list had no names, so creating an archive from an empty list passes the
      // check in decode_options.
      files_from_option = true;
      break;

    case 'u': set_subcommand_option(UPDATE_SUBCOMMAND); break;
    case 'U': old_files_option = UNLINK_FIRST_OLD_FILES; break;
    case UTC_OPTION: utc_option = true; break;

    case 'v':
      verbose_option++;
      warning_option |= WARN_VERBOSE_WARNINGS;
      break;

    case 'V': volume_label_option = arg; break;
    case 'w': interactive_option = true; break;
    case 'W': verify_option = true; break;
    case 'x': set_subcommand_option(EXTRACT_SUBCOMMAND); break;

    case 'X':
      // A list read from standard input uses it up like -T -.
      if (strcmp(arg, "-") == 0) request_stdin("X");
      // The patterns take the flags in force at this point, and the list is read by lines whatever
      // --null says.
      if (add_exclude_file(add_exclude, excluded, arg, exclude_flags(args), '\n') != 0)
        paxfatal(errno, "%s", quotearg_colon(arg));
      break;

    case 'z': set_use_compress_program_option("gzip"); break;
    case 'Z': set_use_compress_program_option("compress"); break;

    case ATIME_PRESERVE_OPTION:
      // Without a METHOD the times are restored after reading. XARGMATCH ends the run when the
      // word matches neither entry.
      atime_preserve_option =
          arg ? XARGMATCH("--atime-preserve", arg, atime_preserve_args,
                          atime_preserve_types)
              : replace_atime_preserve;
      break;

    case CHECK_DEVICE_OPTION: check_device_option = true; break;
    case NO_CHECK_DEVICE_OPTION: check_device_option = false; break;
    case CHECKPOINT_OPTION: set_checkpoint(arg); break;
    case CHECKPOINT_ACTION_OPTION: checkpoint_compile_action(arg); break;

    case BACKUP_OPTION:
      backup_option = true;
      // Without CONTROL, a value from an earlier --backup is kept. The string is interpreted
      // later, by xget_version in decode_options.
      if (arg) args->version_control_string = arg;
      break;

    case DELAY_DIRECTORY_RESTORE_OPTION: delay_directory_restore_option = true; break;
    case NO_DELAY_DIRECTORY_RESTORE_OPTION: delay_directory_restore_option = false; break;
    case DELETE_OPTION: set_subcommand_option(DELETE_SUBCOMMAND); break;

    case EXCLUDE_BACKUPS_OPTION: add_exclude_array(backup_file_table); break;
    case EXCLUDE_OPTION: add_exclude(excluded, arg, exclude_flags(args)); break;
    case EXCLUDE_CACHES_OPTION:
      // The number is 1 for the plain option, 2 for -under and 3 for -all, the same as in the
      // --exclude-tag family. The last field tells a CACHEDIR.TAG entry from a tag the user named.
      pending_exclusion_tags.push_back({"CACHEDIR.TAG", 1, true});
      break;
    case EXCLUDE_CACHES_UNDER_OPTION:
      pending_exclusion_tags.push_back({"CACHEDIR.TAG", 2, true});
      break;
    case EXCLUDE_CACHES_ALL_OPTION:
      pending_exclusion_tags.push_back({"CACHEDIR.TAG", 3, true});
      break;
    case EXCLUDE_TAG_OPTION: pending_exclusion_tags.push_back({arg, 1, false}); break;
    case EXCLUDE_TAG_UNDER_OPTION: pending_exclusion_tags.push_back({arg, 2, false}); break;
    case EXCLUDE_TAG_ALL_OPTION: pending_exclusion_tags.push_back({arg, 3, false}); break;
    case EXCLUDE_VCS_OPTION: add_exclude_array(vcs_file_table); break;

    case GROUP_OPTION: set_owner_or_group(arg, false); break;
    case OWNER_OPTION: set_owner_or_group(arg, true); break;

    case MODE_OPTION:
      mode_option = mode_compile(arg);
      if (!mode_option) paxfatal(0, "Invalid mode given on option");
      // The umask can be read just by setting it, so it is set to 0 and put back at once. No file
      // may be created between these two calls.
      initial_umask = umask(0);
      umask(initial_umask);
      break;

    case NO_NULL_OPTION: filename_terminator = '\n'; break;
    case NULL_OPTION: filename_terminator = '\0'; break;
    case NO_OVERWRITE_DIR_OPTION: old_files_option = NO_OVERWRITE_DIR_OLD_FILES; break;
    case NO_QUOTE_CHARS_OPTION:
      // The null first argument changes the default quoting options. The loop moves arg itself,
      // which is fine because nothing uses it afterwards.
      for (; *arg; arg++) set_char_quoting(nullptr, *arg, 0);
      break;
    case NUMERIC_OWNER_OPTION: numeric_owner_option = true; break;

    case OCCURRENCE_OPTION:
      if (!arg)
        occurrence_option = 1;
      else if (decimal_arg(arg, &u))
        occurrence_option = u;
      else
        paxfatal(0, "%s: %s", quotearg_colon(arg), "Invalid number");
      break;

    case OLD_ARCHIVE_OPTION: set_archive_format("v7"); break;
    case OVERWRITE_DIR_OPTION: old_files_option = DEFAULT_OLD_FILES; break;
    case OVERWRITE_OPTION: old_files_option = OVERWRITE_OLD_FILES; break;

    case PAX_OPTION: {
      args->pax_option = true;
      // The expanded text goes to two places. pending_pax_options makes its own std::string copy,
      // so freeing the buffer below does not affect it.
      char *expanded = expand_pax_option(args, arg);
      pending_pax_options.push_back(expanded);
      xheader_set_option(expanded);
      free(expanded);
      break;
    }

    case POSIX_OPTION: set_archive_format("posix"); break;

    case PRESERVE_OPTION:
      same_permissions_option = 1;
      same_order_option = true;
      paxwarn(0, "The --preserve option is deprecated, use --preserve-permissions "
                 "--preserve-order instead");
      break;

    case QUOTE_CHARS_OPTION:
      for (; *arg; arg++) set_char_quoting(nullptr, *arg, 1);
      break;
    case QUOTING_STYLE_OPTION: zor_set_quoting_style(arg); break;
    case RECORD_SIZE_OPTION: set_record_size(arg); break;
    case RECURSIVE_UNLINK_OPTION: recursive_unlink_option = true; break;
    case REMOVE_FILES_OPTION: remove_files_option = true; break;
    case RESTRICT_OPTION: restrict_option = true; break;
    case WEV_COMMAND_OPTION: wev_command = arg; break;
    case RSH_COMMAND_OPTION: rsh_command_option = arg; break;

    case SHOW_DEFAULTS_OPTION: {
      // Prints and exits in the middle of parsing, so later words are not looked at and the checks
      // in decode_options do not run.
      char *s = format_default_settings();
      printf("%s\n", s);
      free(s);
      close_standard_streams(stdout);
      exit(0);
    }

    case SHOW_OMITTED_DIRS_OPTION: show_omitted_dirs_option = true; break;
    case SHOW_TRANSFORMED_NAMES_OPTION: show_transformed_names_option = true; break;
    case STRIP_COMPONENTS_OPTION:
      if (!(decimal_arg(arg, &u) && u <= SIZE_MAX))
        paxusage("%s: %s", quotearg_colon(arg), "Invalid number of elements");
      strip_name_components = u;
      break;

    case SUFFIX_OPTION:
      backup_option = true;
      args->backup_suffix_string = arg;
      break;

    case TO_COMMAND_OPTION:
      // Unlike many string options, where the last one wins, a second command is refused.
      if (to_command_option) paxusage("Only one --to-command option allowed");
      to_command_option = arg;
      break;

    case TOTALS_OPTION:
      // With a signal name the totals are printed when that signal arrives; without one they are
      // printed at the end. Both forms can be given together.
      if (arg)
        set_stat_signal(arg);
      else
        totals_option = true;
      break;

    case TRANSFORM_OPTION: set_transform_expr(arg); break;
    case IGNORE_COMMAND_ERROR_OPTION: ignore_command_error_option = true; break;
    case NO_IGNORE_COMMAND_ERROR_OPTION: ignore_command_error_option = false; break;
    case UNQUOTE_OPTION: unquote_option = true; break;
    case NO_UNQUOTE_OPTION: unquote_option = false; break;
    case WARNING_OPTION: set_warning_option(arg); break;

    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      argp_error(state, "Options `-[0-7][lmh]' not supported by *this* zor");
      break;

    case ANCHORED_OPTION: args->matching_flags |= EXCL_ANCHORED; break;
    // Clears the anchoring for member names and for exclusions at once. --anchored sets just the
    // flag in matching_flags, which both kinds of pattern take in.
    case NO_ANCHORED_OPTION:
      args->include_anchored = 0;
      args->matching_flags &= ~EXCL_ANCHORED;
      break;
    case IGNORE_CASE_OPTION: args->matching_flags |= FNM_CASEFOLD; break;
    case NO_IGNORE_CASE_OPTION: args->matching_flags &= ~FNM_CASEFOLD; break;
    case WILDCARDS_OPTION: args->wildcards = enable_wildcards; break;
    case NO_WILDCARDS_OPTION: args->wildcards = disable_wildcards; break;
    // The flag has the opposite sense of the option: FNM_FILE_NAME keeps wildcards from matching
    // "/", so allowing the match means clearing it.
    case WILDCARDS_MATCH_SLASH_OPTION: args->matching_flags &= ~FNM_FILE_NAME; break;
    case NO_WILDCARDS_MATCH_SLASH_OPTION: args->matching_flags |= FNM_FILE_NAME; break;
    case KEEP_NEWER_FILES_OPTION: old_files_option = KEEP_NEWER_FILES; break;
    case IGNORE_FAILED_READ_OPTION: ignore_failed_read_option = true; break;
    case INDEX_FILE_OPTION: index_file_name = arg; break;
    case NO_RECURSION_OPTION: recursion_option = 0; break;
    case RECURSION_OPTION: recursion_option = FNM_LEADING_DIR; break;
    case NO_SAME_OWNER_OPTION: same_owner_option = -1; break;
    case SAME_OWNER_OPTION: same_owner_option = 1; break;
    case NO_SAME_PERMISSIONS_OPTION: same_permissions_option = -1; break;
    case VOLNO_FILE_OPTION: volno_file_option = arg; break;

    default:
      // argp also sends keys for its own events, such as the start and end of parsing, and expects
      // this answer for keys a parser does not handle.
      return ARGP_ERR_UNKNOWN;
  }
  return 0;
}

const struct argp zor_argp = {options, parse_opt, "[FILE]...", doc, nullptr,
                          zor_help_filter, nullptr};

// An old-style first word ("cvbf 20 x.zor") becomes one word per letter,
// each letter that takes an argument followed by the next unused word.
void expand_old_style(int *pargc, char ***pargv) {
  int argc = *pargc;
  char **argv = *pargv;
  // A first word beginning with "-" means the modern style, and the vector stays as it is.
  if (argc < 2 || argv[1][0] == '-') return;

  const char *letters = argv[1];
  // The first word is replaced by one word per letter and the rest keep their number. "zor cvbf 20
  // x.zor" has 4 words and 4 letters, so 4 - 1 + 4 = 7: zor -c -v -b 20 -f x.zor. One more slot
  // holds the closing null pointer.
  size_t new_argc = argc - 1 + strlen(letters);
  char **new_argv = (char **)xmalloc((new_argc + 1) * sizeof(char *));
  char **in = argv + 2;
  char **out = new_argv;
  *out++ = argv[0];
  for (const char *letter = letters; *letter; letter++) {
    // Not freed here, because the new vector carries these words into the parser.
    char *word = (char *)xmalloc(3);
    word[0] = '-';
    word[1] = *letter;
    word[2] = '\0';
    *out++ = word;
    // A letter that is not in the table still becomes a word of its own; the parser then reports
    // it like any unknown option. Arguments go out in the order of the letters, so "fb" would
    // expect the archive name before the factor.
    const struct argp_option *opt = find_argp_option(options, (unsigned char)*letter);
    if (opt && opt->arg) {
      if (in == argv + argc) paxusage("Old option `%c' requires an argument.", *letter);
      *out++ = *in++;
    }
  }
  while (in < argv + argc) *out++ = *in++;
  *out = nullptr;
  *pargc = out - new_argv;
  *pargv = new_argv;
}

}  // namespace

void decode_options(int argc, char **argv) {
  argp_version_setup("zor", zor_authors);
  argp_program_version = "zor (ZUB zor) 1.23";

  struct zor_args args;
  args.backup_suffix_string = getenv("SIMPLE_BACKUP_SUFFIX");

  subcommand_option = UNKNOWN_SUBCOMMAND;
  archive_format = DEFAULT_FORMAT;
  blocking_factor = 20;
  record_size = 20 * 512;
  excluded = new_exclude();
  newer_mtime_option.tv_sec = std::numeric_limits<time_t>::min();
  newer_mtime_option.tv_nsec = -1;
  recursion_option = FNM_LEADING_DIR;
  unquote_option = true;
  zor_sparse_major = 1;
  zor_sparse_minor = 0;
  owner_option = (uid_t)-1;
  group_option = (gid_t)-1;
  check_device_option = true;
  incremental_level = -1;
  seek_option = -1;

  expand_old_style(&argc, &argv);
  prepend_default_options(getenv("ZOR_OPTIONS"), &argc, &argv);

  int idx;
  if (argp_parse(&zor_argp, argc, argv, ARGP_IN_ORDER, &idx, &args))
    exit(ZOREXIT_FAILURE);

  if (args.o_option) {
    if (subcommand_option == CREATE_SUBCOMMAND)
      set_archive_format("v7");
    else
      same_owner_option = -1;
  }

  for (; idx < argc; idx++) {
    name_add_name(argv[idx], include_flags(&args));
    args.input_files = true;
  }

  warn_regex_usage = args.wildcards == default_wildcards;

  if (archive_format == DEFAULT_FORMAT)
    archive_format = args.pax_option ? POSIX_FORMAT : ZUB_FORMAT;

  if ((volume_label_option && subcommand_option == CREATE_SUBCOMMAND) ||
      incremental_option || multi_volume_option || sparse_option)
    assert_format((1u << OLDZUB_FORMAT) | (1u << POSIX_FORMAT) | (1u << ZUB_FORMAT));

  if (occurrence_option) {
    if (!args.input_files)
      paxusage("--occurrence is meaningless without a file list");
    if (subcommand_option != DELETE_SUBCOMMAND && subcommand_option != DIFF_SUBCOMMAND &&
        subcommand_option != EXTRACT_SUBCOMMAND && subcommand_option != LIST_SUBCOMMAND)
      paxusage("--occurrence cannot be used in the requested operation mode");
  }

  if (archive_names == 0) {
    const char *tape = getenv("TAPE");
    add_archive_name(tape ? tape : "-");
  }

  if (archive_names > 1 && !multi_volume_option)
    paxusage("Multiple archive files require `-M' option");

  if (listed_incremental_option && newer_mtime_given())
    paxusage("Cannot combine --listed-incremental with --newer");

  if (incremental_level != -1 && !listed_incremental_option)
    paxwarn(0, "--level is meaningless without --listed-incremental");

  if (volume_label_option &&
      (archive_format == ZUB_FORMAT || archive_format == OLDZUB_FORMAT)) {
    // The label is stored in a name field, which a multi-volume
    // continuation also has to share with its "Volume N" suffix.
    size_t volume_label_max_len = multi_volume_option ? 81 : 99;
    if (strlen(volume_label_option) > volume_label_max_len)
      paxusage(volume_label_max_len == 1
                   ? "%s: Volume label is too long (limit is %lu byte)"
                   : "%s: Volume label is too long (limit is %lu bytes)",
               quotearg_colon(volume_label_option),
               (unsigned long)volume_label_max_len);
  }

  // A compressor the archive name's suffix calls for is refused by the
  // checks below exactly like one chosen by an option.
  bool compress_by_option = use_compress_program_option != nullptr;
  if (subcommand_option == CREATE_SUBCOMMAND && args.compress_autodetect &&
      strcmp(archive_name_array[0], "-") != 0) {
    set_comression_program_by_suffix(archive_name_array[0], use_compress_program_option);
    if (use_compress_program_option) compress_by_option = true;
  }

  if (verify_option) {
    if (multi_volume_option) paxusage("Cannot verify multi-volume archives");
    if (compress_by_option) paxusage("Cannot verify compressed archives");
  }

  if (compress_by_option) {
    if (multi_volume_option) paxusage("Cannot use multi-volume compressed archives");
    if (subcommand_option == UPDATE_SUBCOMMAND || subcommand_option == APPEND_SUBCOMMAND ||
        subcommand_option == DELETE_SUBCOMMAND)
      paxusage("Cannot update compressed archives");
    if (subcommand_option == CAT_SUBCOMMAND)
      paxusage("Cannot concatenate compressed archives");
  }

  if (args.pax_option && archive_format != POSIX_FORMAT &&
      subcommand_option != EXTRACT_SUBCOMMAND && subcommand_option != DIFF_SUBCOMMAND &&
      subcommand_option != LIST_SUBCOMMAND)
    paxusage("--pax-option can be used only on POSIX archives");

  if (recursive_unlink_option) old_files_option = UNLINK_FIRST_OLD_FILES;

  if (subcommand_option == TEST_LABEL_SUBCOMMAND && !args.input_files)
    verbose_option++;
  else if (utc_option && verbose_option < 2)
    verbose_option = 2;

  // Deletion rewrites the archive in place behind where it reads: across
  // a volume switch it would write into the wrong volume.
  if (subcommand_option == DELETE_SUBCOMMAND && multi_volume_option)
    paxusage("Cannot delete from multi-volume archives");

  if (tape_length_given && tape_length_option < record_size)
    paxusage("Volume length cannot be less than record size");

  // A volume takes records while it holds fewer bytes than its length.
  // One that cannot hold the headers continuing a member and a block of
  // its data would make volumes without end, or unreadable ones.
  if (tape_length_given &&
      (subcommand_option == CREATE_SUBCOMMAND || subcommand_option == APPEND_SUBCOMMAND ||
       subcommand_option == UPDATE_SUBCOMMAND || subcommand_option == CAT_SUBCOMMAND) &&
      volume_length_too_small())
    paxusage("Volume length cannot hold the headers that start a volume and a block of data");

  if (same_order_option && listed_incremental_option)
    paxusage("--preserve-order is not compatible with --listed-incremental");

  switch (subcommand_option) {
    case CREATE_SUBCOMMAND:
      if (!args.input_files && !files_from_option)
        paxusage("Cowardly refusing to create an empty archive");
      break;

    case EXTRACT_SUBCOMMAND:
    case LIST_SUBCOMMAND:
    case DIFF_SUBCOMMAND:
    case TEST_LABEL_SUBCOMMAND:
    // Deletion reads the archive from standard input when it is "-", so a
    // name list there would be read twice.
    case DELETE_SUBCOMMAND:
      for (size_t i = 0; i < archive_names; i++)
        if (strcmp(archive_name_array[i], "-") == 0) request_stdin("f");
      break;

    case CAT_SUBCOMMAND:
    case UPDATE_SUBCOMMAND:
    case APPEND_SUBCOMMAND:
      for (size_t i = 0; i < archive_names; i++)
        if (strcmp(archive_name_array[i], "-") == 0)
          paxusage("Options `-Aru' are incompatible with `-f -'");
      // Concatenation copies the members of other archives as they stand:
      // a volume end inside one would have no continuation header.
      if (subcommand_option == CAT_SUBCOMMAND && multi_volume_option)
        paxusage("Cannot concatenate to multi-volume archives");
      break;

    case UNKNOWN_SUBCOMMAND:
      break;
  }

  if (index_file_name) {
    stdlis = open_index_file(index_file_name);
    // Listings have nowhere to go without their stream.
    if (!stdlis) open_fatal(index_file_name);
  } else {
    stdlis = to_stdout_option ? stderr : stdout;
  }

  archive_name_cursor = archive_name_array;

  if (args.backup_suffix_string)
    simple_backup_suffix = xstrdup(args.backup_suffix_string);

  if (backup_option) {
    backup_type = xget_version("--backup", args.version_control_string);
    if (backup_type == no_backups || to_stdout_option || to_command_option)
      backup_option = false;
  }

  checkpoint_finish_compile();

  report_textual_dates(&args);
}
