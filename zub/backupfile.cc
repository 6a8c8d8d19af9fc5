// Backup file names: simple and numbered, and the version-control keywords.
#include "zub/backupfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "zub/argmatch.h"
#include "zub/dirname.h"
#include "zub/fd-safer.h"
#include "zub/xmalloc.h"

char const *simple_backup_suffix = "~";

char const *const backup_args[] = {
  "none", "off",
  "simple", "never",
  "existing", "nil",
  "numbered", "t",
  nullptr
};

const enum backup_type backup_types[] = {
  no_backups, no_backups,
  simple_backups, simple_backups,
  numbered_existing_backups, numbered_existing_backups,
  numbered_backups, numbered_backups
};

namespace {

// What the directory scan found.
enum numbered_backup_result {
  BACKUP_IS_SAME_LENGTH,  // the new number has as many digits as the highest one
  BACKUP_IS_LONGER,       // it has one digit more
  BACKUP_IS_NEW           // no numbered backup exists (or the directory is unreadable)
};

// Room for ".~12345~" and its NUL, so most numbered names need no growth.
enum { NUMBERED_SUFFIX_GUESS = 9 };

// The limit on file-name length assumed without asking the file system.
enum { NAME_LIMIT_GUESS = 255 };

// Runs f on the directory that holds the last component *base of the name
// in buf: the component reads "." during the call and is restored after.
template <typename F>
auto in_directory_of(char *base, F f) {
  char saved[2] = {base[0], base[1]};
  base[0] = '.';
  base[1] = '\0';
  auto result = f();
  base[0] = saved[0];
  base[1] = saved[1];
  return result;
}

// Scans the directory of the name in *buffer (of *buffer_size bytes) for
// numbered backups of it and writes '.~N~' after the base name, N one above
// the highest found.  The buffer may be reallocated.
numbered_backup_result numbered_backup(int dirfd, char **buffer, size_t *buffer_size) {
  char *buf = *buffer;
  char *base = last_component(buf);
  size_t base_offset = base - buf;
  size_t baselen = base_len(base);
  size_t filelen = base_offset + baselen;

  DIR *dirp = in_directory_of(base, [dirfd, buf]() -> DIR * {
    int fd = fd_safer(openat(dirfd, buf, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd < 0) return nullptr;
    DIR *d = fdopendir(fd);
    if (!d) close(fd);
    return d;
  });
  memcpy(base + baselen, ".~1~", 5);
  numbered_backup_result result = BACKUP_IS_NEW;
  size_t versionlenmax = 1;
  if (!dirp)
    return result;

  while (struct dirent const *dp = readdir(dirp)) {
    if (dp->d_ino == 0 || strlen(dp->d_name) < baselen + 4)
      continue;
    // The buffer holds the base name followed by ".~".
    if (memcmp(buf + base_offset, dp->d_name, baselen + 2) != 0)
      continue;
    char const *p = dp->d_name + baselen + 2;
    // A version starts with 1 to 9: "f.~0~" and "f.~01~" are not backups.
    if (!('1' <= *p && *p <= '9'))
      continue;
    bool all_9s = *p == '9';
    size_t versionlen;
    for (versionlen = 1; '0' <= p[versionlen] && p[versionlen] <= '9'; versionlen++)
      all_9s &= p[versionlen] == '9';
    if (!(p[versionlen] == '~' && !p[versionlen + 1]))
      continue;
    // The buffer holds the highest number seen plus one, so a number that
    // is not smaller than it raises the highest.
    if (!(versionlenmax < versionlen
          || (versionlenmax == versionlen && memcmp(buf + filelen + 2, p, versionlen) <= 0)))
      continue;

    versionlenmax = all_9s + versionlen;
    result = all_9s ? BACKUP_IS_LONGER : BACKUP_IS_SAME_LENGTH;
    size_t new_buffer_size = filelen + 2 + versionlenmax + 2;
    if (*buffer_size < new_buffer_size) {
      *buffer_size = 2 * new_buffer_size;
      buf = static_cast<char *>(xrealloc(buf, *buffer_size));
      base = buf + base_offset;
    }
    char *q = buf + filelen;
    *q++ = '.';
    *q++ = '~';
    *q = '0';
    q += all_9s;
    memcpy(q, p, versionlen + 2);

    // Add one to the number: trailing nines become zeros.
    q += versionlen;
    while (*--q == '9')
      *q = '0';
    ++*q;
  }
  closedir(dirp);
  *buffer = buf;
  return result;
}

// The longest last component the directory of the name in buf allows, for
// a base of baselen bytes at *base; SIZE_MAX when unlimited.  The file
// system is asked only when the base is longer than the usual limit.
size_t name_limit(int dirfd, char *buf, char *base, size_t baselen) {
  if (baselen <= NAME_LIMIT_GUESS)
    return NAME_LIMIT_GUESS;
  errno = 0;
  long name_max = in_directory_of(base, [dirfd, buf]() -> long {
    int fd = openat(dirfd, buf, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    long limit = fpathconf(fd, _PC_NAME_MAX);
    int e = errno;
    close(fd);
    errno = e;
    return limit;
  });
  if (name_max >= 0)
    return name_max;
  return errno == 0 ? SIZE_MAX : size_t(NAME_LIMIT_GUESS);
}

// Shortens a backup name whose last component is too long for its
// directory: the base as it was before the suffix (at most limit - 1
// bytes) followed by e.  filelen is the name's length before the suffix.
void check_extension(int dirfd, char *file, size_t filelen, char e) {
  char *base = last_component(file);
  size_t baselen = base_len(base);
  size_t limit = name_limit(dirfd, file, base, baselen);
  if (baselen <= limit)
    return;
  size_t baselen_before_suffix = filelen - (base - file);
  if (baselen_before_suffix >= limit)
    baselen_before_suffix = limit - 1;
  base[baselen_before_suffix] = e;
  base[baselen_before_suffix + 1] = '\0';
}

}  // namespace

char *find_backup_file_name_at(int dirfd, char const *file, enum backup_type backup_type) {
  size_t filelen = strlen(file);
  size_t suffix_size = strlen(simple_backup_suffix) + 1;
  size_t ssize = filelen + xmax(suffix_size, NUMBERED_SUFFIX_GUESS) + 1;
  char *s = xcharalloc(ssize);
  memcpy(s, file, filelen + 1);

  if (backup_type != simple_backups) {
    numbered_backup_result result = numbered_backup(dirfd, &s, &ssize);
    if (result == BACKUP_IS_SAME_LENGTH)
      return s;  // an existing backup of this length fits the directory
    bool numbered = !(result == BACKUP_IS_NEW && backup_type == numbered_existing_backups);
    // A numbered name too long for its directory is not cut to "name~":
    // every later backup would land on that one name and replace the
    // backup before.  The base is shortened so that the number fits, and
    // numbered again among the backups of the shortened base (which also
    // count as numbered backups of the file).
    for (;;) {
      char *base = last_component(s);
      size_t baselen = base_len(base);
      size_t limit = name_limit(dirfd, s, base, baselen);
      if (baselen <= limit)
        break;
      size_t number_len = strlen(strrchr(base, '.'));  // ".~N~"
      if (number_len >= limit)
        break;  // nothing would be left of the base
      base[limit - number_len] = '\0';
      result = numbered_backup(dirfd, &s, &ssize);
      if (result != BACKUP_IS_NEW)
        numbered = true;
      if (numbered && result == BACKUP_IS_SAME_LENGTH)
        break;
    }
    if (numbered)
      return s;
    memcpy(s, file, filelen + 1);
  }

  memcpy(s + filelen, simple_backup_suffix, suffix_size);
  check_extension(dirfd, s, filelen, '~');
  return s;
}

enum backup_type get_version(char const *context, char const *version) {
  if (!version || !*version)
    return numbered_existing_backups;
  return XARGMATCH(context, version, backup_args, backup_types);
}

enum backup_type xget_version(char const *context, char const *version) {
  if (version && *version)
    return get_version(context, version);
  return get_version("$VERSION_CONTROL", getenv("VERSION_CONTROL"));
}

char *find_backup_file_name(char const *file, enum backup_type backup_type) {
  return find_backup_file_name_at(AT_FDCWD, file, backup_type);
}
