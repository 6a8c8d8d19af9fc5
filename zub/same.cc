// Whether two file names denote the same directory entry.
#include "zub/same.h"

#include <error.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zub/dirname.h"
#include "zub/exitfail.h"

namespace {

// Names at least this long may have been cut by a file system that
// truncates long names instead of refusing them.
enum { MIN_NAME_MAX = 255 };

struct FreeDeleter {
  void operator()(char *p) const { free(p); }
};

// With a zero status error() returns instead of exiting, so callers may read st only because
// exit_failure is nonzero.
void stat_or_die(const char *dir, struct stat *st) {
  if (stat(dir, st) != 0)
    error(exit_failure, errno, "%s", dir);
}

}  // namespace

bool same_name(const char *source, const char *dest) {
  char const *source_basename = last_component(source);
  char const *dest_basename = last_component(dest);
  size_t source_baselen = base_len(source_basename);
  size_t dest_baselen = base_len(dest_basename);
  bool identical_basenames =
      source_baselen == dest_baselen && memcmp(source_basename, dest_basename, dest_baselen) == 0;
  // The length tests also keep memcmp inside both names. Names of 300 and 260 bytes sharing their
  // first 255 stay candidates until the directory's real limit is known.
  bool maybe_truncated = !identical_basenames && source_baselen >= MIN_NAME_MAX
                         && dest_baselen >= MIN_NAME_MAX
                         && memcmp(source_basename, dest_basename, MIN_NAME_MAX) == 0;
  // Differing names are settled here without touching the file system.
  if (!identical_basenames && !maybe_truncated)
    return false;

  std::unique_ptr<char, FreeDeleter> source_dir(dir_name(source));
  std::unique_ptr<char, FreeDeleter> dest_dir(dir_name(dest));
  struct stat source_dir_stats, dest_dir_stats;
  stat_or_die(source_dir.get(), &source_dir_stats);
  stat_or_die(dest_dir.get(), &dest_dir_stats);
  // Inode numbers are unique only within one device, so both fields must match.
  if (source_dir_stats.st_ino != dest_dir_stats.st_ino
      || source_dir_stats.st_dev != dest_dir_stats.st_dev)
    return false;
  if (identical_basenames)
    return true;

  // pathconf returns -1 both on error and for no limit; only errno tells them apart, so it must
  // start at 0.
  errno = 0;
  long name_max = pathconf(source_dir.get(), _PC_NAME_MAX);
  if (name_max < 0) {
    if (errno)
      error(exit_failure, errno, "%s", source_dir.get());
    return false;  // no limit: nothing is truncated
  }
  size_t limit = name_max;
  // With a limit of 255 the 300 and 260 byte names match; with 1024 both fit uncut and therefore
  // differ.
  return source_baselen >= limit && dest_baselen >= limit
         && memcmp(source_basename, dest_basename, limit) == 0;
}
