// Optional warnings: the --warning keywords and the category bits they switch.
#include "src/warning.h"

#include <cstdarg>
#include <cstring>

#include "zub/argmatch.h"

// Turns --warning keywords into changes of the bit mask warning_option, and prints a warning when
// its bits are on there. The two tables run in parallel: the index at which a keyword is found
// here selects its bits in warning_types, so both must keep the same order.
char const *const warning_args[] = {
    "all",
    "alone-zero-block",
    "bad-dumpdir",
    "cachedir",
    "contiguous-cast",
    "file-changed",
    "file-ignored",
    "file-removed",
    "file-shrank",
    "file-unchanged",
    "filename-with-nuls",
    "ignore-archive",
    "ignore-newer",
    "new-directory",
    "rename-directory",
    "symlink-cast",
    "timestamp",
    "unknown-cast",
    "unknown-keyword",
    "xdev",
    nullptr,
};

int const warning_types[] = {
    WARN_ALL,
    WARN_ALONE_ZERO_BLOCK,
    WARN_BAD_DUMPDIR,
    WARN_CACHEDIR,
    WARN_CONTIGUOUS_CAST,
    WARN_FILE_CHANGED,
    WARN_FILE_IGNORED,
    WARN_FILE_REMOVED,
    WARN_FILE_SHRANK,
    WARN_FILE_UNCHANGED,
    WARN_FILENAME_WITH_NULS,
    WARN_IGNORE_ARCHIVE,
    WARN_IGNORE_NEWER,
    WARN_NEW_DIRECTORY,
    WARN_RENAME_DIRECTORY,
    WARN_SYMLINK_CAST,
    WARN_TIMESTAMP,
    WARN_UNKNOWN_CAST,
    WARN_UNKNOWN_KEYWORD,
    WARN_XDEV,
};

// The one extra entry is the null pointer that ends the keywords. A missing entry is caught here,
// two swapped ones are not.
static_assert(sizeof warning_args / sizeof warning_args[0] ==
              sizeof warning_types / sizeof warning_types[0] + 1);

void set_warning_option(char const *arg) {
  if (strcmp(arg, "none") == 0) {
    warning_option = 0;
    return;
  }
  bool negate = strncmp(arg, "no-", 3) == 0;
  // With the prefix skipped, "no-all" clears the bits of WARN_ALL and so leaves 0x3000, the two -v
  // categories, as they were; "none" zeroes the whole mask.
  if (negate) arg += 3;
  ptrdiff_t i = __xargmatch_internal("--warning", arg, warning_args, warning_types,
                                     sizeof warning_types[0], argmatch_die);
  if (i < 0) return;  // only when the exit routine returned
  if (negate)
    warning_option &= ~warning_types[i];
  else
    warning_option |= warning_types[i];
}

void warnopt(int opt, char const *format, ...) {
  if (!warning_enabled(opt)) return;
  va_list ap;
  va_start(ap, format);
  vpaxwarn(0, format, ap);
  va_end(ap);
}
