// The extract operation: extractors by type, overwrite policies, delayed status and links.
//
// Members are made below the working directory (the -C entry of their
// name) under the overwrite policy; a directory's status waits until
// extraction has left it, and links whose target could lead a later member
// outside the extraction directory are made only at the end, over empty
// placeholder files.  Others may write in the extraction directory while
// it runs, so no name is acted on by its path: each is resolved beneath
// the directory through directory descriptors, the last component acted
// on relative to its parent, and status is set through a descriptor of
// the object made.

#include "src/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "lib/paxnames.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/sparse.h"
#include "src/system.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/beneath.h"
#include "zub/dirname.h"
#include "zub/full-write.h"
#include "zub/gettime.h"
#include "zub/priv-set.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/xgetcwd.h"

dev_t root_device;

namespace {

// Mode arithmetic.
constexpr mode_t MODE_RWX = 0777;             // the nine permission bits
constexpr mode_t MODE_GROUP_OTHER = 077;
constexpr mode_t MODE_WXUSR = 0300;           // owner write and search
constexpr mode_t MODE_SETID = S_ISUID | S_ISGID;
constexpr mode_t MODE_EXEC = 0111;
constexpr mode_t MODE_ALL = 07777;

// What maybe_recoverable makes of a failed create call.
enum {
  RECOVERY_FAILED,  // give up: errno is the failure to report
  RECOVERY_RETRY,   // the obstacle is gone (old object removed, parents made): create again
  RECOVERY_SKIP     // the policy keeps the existing object: leave it, silently
};

typedef int (*zor_extractor_t)(char *file_name, int typeflag);

bool we_are_root;
// The file-creation mask found at start (intermediate directories), and
// the mask applied to archived permissions (0 when they are restored).
mode_t newdir_umask;
mode_t current_umask;

// Names beneath the extraction directory.

// Member names are resolved beneath the working directory of the -C entry
// in force (a -C directory is the user's own path, followed as named);
// with -P they are taken as they stand.  The root is the working
// directory itself (AT_FDCWD), which takes no descriptor: it is reset
// whenever another -C entry is entered.
beneath_root member_root;
int member_root_entry = -1;  // the -C entry member_root was set in

beneath_root &extraction_root(void) {
  int here = chdir_current();
  if (member_root_entry != here) {
    member_root.reset_to_working_directory(!absolute_names_option);
    member_root_entry = here;
  }
  return member_root;
}

// Something on the way of a kept parent may have been removed or renamed
// by extraction itself: the next name is walked again.
void forget_kept_parent(void) { member_root.forget(); }

// After a call failed with errno for want of descriptors (EMFILE, ENFILE):
// gives back those kept only to spare later names their walk.  True when
// the call may be tried once more, with its names resolved anew; errno is
// kept.
bool give_back_descriptors(void) {
  int e = errno;
  bool given = (e == EMFILE || e == ENFILE) && member_root.give_back();
  errno = e;
  return given;
}

// Closes the root and the kept parent: at the end of extraction, and
// before a name is resolved from outside the member loop.
void release_extraction_root(void) {
  member_root.reset(unique_fd(), !absolute_names_option);
  member_root_entry = -1;
}

// A name resolved beneath the extraction directory: its parent's
// descriptor and its last component.
struct at_name {
  int dir = -1;      // the kept parent of the root, the root, or owned's
  std::string base;
  unique_fd owned;   // set for a parent held beside the kept one
};

// Set when a name was refused because a symbolic link on its way leads
// outside the extraction directory; that refusal has been reported.
bool name_refused;

// Reports the refusal of FILE_NAME by the name of the link refused, the
// part of FILE_NAME that leads to it.
void refused_error(char const *file_name, size_t link_length) {
  std::string link(file_name, link_length ? link_length : strlen(file_name));
  paxerror(0, "%s: Cannot follow a symbolic link on its way: it leads outside the extraction "
           "directory", quotearg_colon(link.c_str()));
}

// Resolves the parent of FILE_NAME beneath the extraction directory into
// *AT: as the kept parent (valid until the next name is resolved so), or,
// with OWN, valid as long as *AT (the root, or a descriptor of its own),
// for a second name held at once.
// False with errno set; a refusal is reported and noted in name_refused.
bool resolve(char const *file_name, at_name *at, bool own = false) {
  beneath_root &root = extraction_root();
  if (own)
    at->dir = root.hold_parent(file_name, &at->base, &at->owned);
  else
    at->dir = root.parent(file_name, &at->base);
  if (at->dir != -1) return true;
  if (errno == BENEATH_REFUSED) {
    refused_error(file_name, root.refused_length());
    name_refused = true;
    errno = BENEATH_REFUSED;
  }
  return false;
}

// Opens the directory FILE_NAME, a link at its end followed by the rule
// for links on the way; a refusal is reported and noted in name_refused.
unique_fd open_directory(char const *file_name) {
  beneath_root &root = extraction_root();
  unique_fd fd = root.open_directory(file_name);
  if (!fd && errno == BENEATH_REFUSED) {
    refused_error(file_name, root.refused_length());
    name_refused = true;
    errno = BENEATH_REFUSED;
  }
  return fd;
}

bool same_object(struct stat const &a, dev_t dev, ino_t ino) {
  return a.st_dev == dev && a.st_ino == ino;
}

// A directory whose status is pending.
struct delayed_set_stat {
  dev_t dev;            // the directory made (or reused), as it was then
  ino_t ino;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  struct timespec atime;
  struct timespec mtime;
  mode_t invert_permissions;
  enum permstatus permstatus;
  bool after_links;     // waits until the delayed links are made
  int change_dir;       // the -C entry the name is relative to
  std::string file_name;
};

// Newest last: the back is the head of the stack.  Records marked
// after_links always form the front (the oldest).
std::vector<delayed_set_stat> delayed_set_stat_list;

// A link target whose links wait for the end, each name holding an empty
// placeholder file now.
struct delayed_link {
  dev_t dev;            // fingerprint of the placeholder
  ino_t ino;
  struct timespec mtime;
  bool is_symlink;
  uid_t uid;            // owner of a symbolic link
  gid_t gid;
  int change_dir;
  std::vector<std::string> sources;  // newest first
  std::string target;
};

// Newest last.
std::vector<delayed_link> delayed_link_list;

// Whether ST, the status of a name, is still the placeholder D noted.
bool is_placeholder(delayed_link const &d, struct stat const &st) {
  return st.st_dev == d.dev && st.st_ino == d.ino &&
         timespec_cmp(get_stat_mtime(&st), d.mtime) == 0;
}

char const *member_link_name(void) {
  return current_stat_info.link_name ? current_stat_info.link_name : "";
}

void set_stat(int fd, char const *file_name, struct zor_stat_info const *st,
              struct stat const *cur_info, mode_t invert_permissions,
              enum permstatus permstatus, int typeflag, bool set_times = true);

// Pushes a pending status for the directory FILE_NAME, filled from ST;
// MADE is the status of the directory itself, whose identity the status
// must find again.
void delay_set_stat(char const *file_name, struct zor_stat_info const *st,
                    mode_t invert_permissions, enum permstatus permstatus,
                    struct stat const &made) {
  delayed_set_stat d{};
  d.dev = made.st_dev;
  d.ino = made.st_ino;
  d.mode = st->stat.st_mode;
  d.uid = st->stat.st_uid;
  d.gid = st->stat.st_gid;
  d.atime = st->atime;
  d.mtime = st->mtime;
  d.invert_permissions = invert_permissions;
  d.permstatus = permstatus;
  d.after_links = false;
  d.change_dir = chdir_current();
  d.file_name = file_name;
  delayed_set_stat_list.push_back(std::move(d));
}

// The directory DIR, made as an intermediate directory of the current
// member, is the member itself: its record becomes the member's own.
void repair_delayed_set_stat(char const *dir, struct stat const *dir_stat_info) {
  int here = chdir_current();
  for (auto d = delayed_set_stat_list.rbegin(); d != delayed_set_stat_list.rend(); ++d) {
    if (d->change_dir != here) continue;
    if (same_object(*dir_stat_info, d->dev, d->ino)) {
      d->mode = current_stat_info.stat.st_mode;
      d->uid = current_stat_info.stat.st_uid;
      d->gid = current_stat_info.stat.st_gid;
      d->atime = current_stat_info.atime;
      d->mtime = current_stat_info.mtime;
      d->invert_permissions =
          (current_stat_info.stat.st_mode ^ dir_stat_info->st_mode) & MODE_RWX & ~current_umask;
      d->permstatus = ARCHIVED_PERMSTATUS;
      return;
    }
  }
  paxerror(0, "%s: Unexpected inconsistency when making directory", quotearg_colon(dir));
}

// True when the record D names a directory that contains FILE_NAME, a
// name relative to the -C entry HERE.
bool is_ancestor(delayed_set_stat const &d, char const *file_name, size_t file_name_len,
                 int here) {
  size_t len = d.file_name.size();
  return d.change_dir == here && len < file_name_len && len > 0 &&
         (file_name[len] == '/' || file_name[len - 1] == '/') &&
         memcmp(file_name, d.file_name.data(), len) == 0;
}

// Sets the status of the pending directories at the head of the stack that
// do not contain FILE_NAME ("" at the end: all of them).  Unless
// AFTER_LINKS, the records that wait for the delayed links stay.
void apply_nonancestor_delayed_set_stat(char const *file_name, bool after_links) {
  size_t file_name_len = strlen(file_name);
  int here = chdir_current();

  while (!delayed_set_stat_list.empty()) {
    delayed_set_stat &head = delayed_set_stat_list.back();
    if ((!after_links && head.after_links) || is_ancestor(head, file_name, file_name_len, here))
      break;

    delayed_set_stat d = std::move(head);
    delayed_set_stat_list.pop_back();
    chdir_do(d.change_dir);
    char const *name = d.file_name.c_str();

    // Members, links and others have been at work since the directory was
    // made: its status goes to that directory only, found again beneath
    // the extraction directory, never to whatever has its name now.
    unique_fd fd = open_directory(name);
    struct stat st;
    if (!fd) {
      if (errno != BENEATH_REFUSED) stat_error(name);
      continue;
    }
    if (fstat(fd.get(), &st) != 0) {
      stat_error(name);
      continue;
    }
    if (!same_object(st, d.dev, d.ino)) {
      paxerror(0, "%s: Directory renamed before its status could be extracted",
               quotearg_colon(name));
      continue;
    }
    struct zor_stat_info sb;
    zor_stat_init(&sb);
    sb.stat.st_mode = d.mode;
    sb.stat.st_uid = d.uid;
    sb.stat.st_gid = d.gid;
    sb.atime = d.atime;
    sb.mtime = d.mtime;
    set_stat(fd.get(), name, &sb, &st, d.invert_permissions, d.permstatus, DIRTYPE);
    // Its new owner or mode may let others in where names are resolved.
    extraction_root().changed(st);
  }
  chdir_do(here);
}

// Notes that the pending directories up to and including the one holding
// FILE_NAME, a name the delayed links make again at the end (a placeholder,
// or a hard link to one), must wait for them: making the link changes the
// directory's times.  Their identity was taken when they were made, so
// that a name that leads elsewhere by then is not touched.
void mark_after_links(char const *file_name) {
  int here = chdir_current();
  char const *base = last_component(file_name);
  size_t parent_len = base - file_name;
  bool found = false;
  size_t first_unmarked = delayed_set_stat_list.size();
  while (first_unmarked > 0 && !delayed_set_stat_list[first_unmarked - 1].after_links) {
    delayed_set_stat const &d = delayed_set_stat_list[first_unmarked - 1];
    size_t len = d.file_name.size();
    if (d.change_dir == here && parent_len > len && file_name[len] == '/' &&
        memcmp(file_name, d.file_name.data(), len) == 0 && base == file_name + len + 1)
      found = true;
    first_unmarked--;
  }
  if (!found) return;
  // The whole unmarked part is marked, so that the marked records stay at
  // the tail of the stack.
  for (size_t i = first_unmarked; i < delayed_set_stat_list.size(); i++)
    delayed_set_stat_list[i].after_links = true;
}

// Consumes what is left of the current member's data, once.  Every member
// leaves the archive where listing leaves it, whatever the extractor made
// of it: data a member type does not use (a directory or hard link with a
// size) is skipped, never read as headers.
void finish_member(void) {
  if (current_stat_info.skipped) return;
  skip_member();
  current_stat_info.skipped = true;
}

// A missing parent directory of the name being made could not be made;
// that failure, not the create's, has been reported.
bool parent_failed;

int maybe_recoverable(char *file_name, bool *interdir_made);

// What became of a create call retried under the overwrite policy.
enum made_outcome {
  made_new,     // the object was made
  made_kept,    // the policy leaves the existing object alone, silently
  made_failed   // reported; errno tells why
};

// Calls MAKE, which tries to create FILE_NAME and returns true when it
// did (false with errno set when not), again each time maybe_recoverable
// says the failure can be mended, and once after a want of descriptors
// when those kept for later names could be given back.  A failure that
// cannot be mended is reported with REPORT, which finds errno as MAKE left
// it, and errno is kept for the caller; when a missing parent directory
// could not be made, or a name was refused for a link on its way, that
// has been reported instead and REPORT is not called.
template <typename Make, typename Report>
made_outcome make_retrying(char *file_name, bool *interdir_made, Make make, Report report) {
  parent_failed = false;
  name_refused = false;
  bool given_back = false;
  while (!make()) {
    // Once per member: the same want again is final.
    if (!given_back && give_back_descriptors()) {
      given_back = true;
      continue;
    }
    switch (maybe_recoverable(file_name, interdir_made)) {
      case RECOVERY_RETRY:
        continue;
      case RECOVERY_SKIP:
        return made_kept;
      default: {
        int e = errno;
        if (!parent_failed && !name_refused) report();
        errno = e;
        return made_failed;
      }
    }
  }
  return made_new;
}

// Takes FILE_NAME with an empty file of mode 0 whose identity is noted, so
// that the link of the current member replaces it at the end.  0 when done
// (or when the policy keeps an existing file), -1 after an error.
int create_placeholder_file(char *file_name, bool is_symlink, bool *interdir_made) {
  int fd;
  made_outcome m = make_retrying(
      file_name, interdir_made,
      [&] {
        at_name at;
        if (!resolve(file_name, &at)) return false;
        fd = openat(at.dir, at.base.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
        return fd >= 0;
      },
      [&] { open_error(file_name); });
  if (m != made_new) return m == made_kept ? 0 : -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    stat_error(file_name);
    close(fd);
    return -1;
  }
  if (close(fd) != 0) {
    close_error(file_name);
    return -1;
  }

  delayed_link p{};
  p.dev = st.st_dev;
  p.ino = st.st_ino;
  p.mtime = get_stat_mtime(&st);
  p.is_symlink = is_symlink;
  if (is_symlink) {
    p.uid = current_stat_info.stat.st_uid;
    p.gid = current_stat_info.stat.st_gid;
  }
  p.change_dir = chdir_current();
  p.sources.emplace_back(file_name);
  p.target = member_link_name();
  delayed_link_list.push_back(std::move(p));

  mark_after_links(file_name);
  return 0;
}

// Links NEW_NAME to the existing EXISTING, both resolved beneath the
// extraction directory; the system's result (a refusal reported).
int link_beneath(char const *existing, char const *new_name) {
  at_name from, to;
  if (!resolve(existing, &from, true) || !resolve(new_name, &to)) return -1;
  return linkat(from.dir, from.base.c_str(), to.dir, to.base.c_str(), 0);
}

// Gives the symbolic link just made at AT the owner of ST, when owners are
// restored: through a descriptor of the link itself, so that nothing it
// points to is touched.
void set_symlink_owner(at_name const &at, char const *file_name, struct zor_stat_info const *st) {
  if (!(0 < same_owner_option)) return;
  unique_fd fd(openat(at.dir, at.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && give_back_descriptors())
    fd = unique_fd(openat(at.dir, at.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat now;
  if (!fd || fstat(fd.get(), &now) != 0) {
    stat_error(file_name);
    return;
  }
  // Replaced at once by something else: that is not ours to change.
  if (!S_ISLNK(now.st_mode)) return;
  set_stat(fd.get(), file_name, st, &now, 0, UNKNOWN_PERMSTATUS, SYMTYPE);
}

// Replaces each placeholder that is still there by its link.
void apply_delayed_links(void) {
  int here = chdir_current();
  for (auto ds = delayed_link_list.rbegin(); ds != delayed_link_list.rend(); ++ds) {
    chdir_do(ds->change_dir);
    char const *valid_source = nullptr;
    for (std::string const &source_name : ds->sources) {
      char const *source = source_name.c_str();
      at_name at;
      struct stat st;
      // A placeholder removed or replaced since is left alone.
      if (!resolve(source, &at, true) ||
          fstatat(at.dir, at.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          !is_placeholder(*ds, st))
        continue;
      if (unlinkat(at.dir, at.base.c_str(), 0) != 0) {
        unlink_error(source);
        continue;
      }
      if (valid_source && link_beneath(valid_source, source) == 0) continue;
      if (!ds->is_symlink) {
        name_refused = false;
        if (link_beneath(ds->target.c_str(), source) != 0 && !name_refused)
          link_error(ds->target.c_str(), source);
      } else if (symlinkat(ds->target.c_str(), at.dir, at.base.c_str()) != 0) {
        symlink_error(ds->target.c_str(), source);
      } else {
        struct zor_stat_info sb;
        zor_stat_init(&sb);
        sb.stat.st_uid = ds->uid;
        sb.stat.st_gid = ds->gid;
        set_symlink_owner(at, source, &sb);
        valid_source = source;
      }
    }
  }
  delayed_link_list.clear();
  chdir_do(here);
}

// Status.

// Warns about a time stamp that cannot be right.
void check_time(char const *file_name, struct timespec t) {
  if (t.tv_sec <= 0) {
    WARNOPT(WARN_TIMESTAMP, "%s: implausibly old time stamp %s", file_name, zortime(t, true));
  } else if (timespec_cmp(volume_start_time, t) < 0) {
    struct timespec now;
    gettime(&now);
    if (timespec_cmp(now, t) < 0) {
      char buf[TIMESPEC_STRSIZE_BOUND];
      struct timespec diff;
      diff.tv_sec = t.tv_sec - now.tv_sec;
      diff.tv_nsec = t.tv_nsec - now.tv_nsec;
      if (diff.tv_nsec < 0) {
        diff.tv_nsec += 1000000000;
        diff.tv_sec--;
      }
      WARNOPT(WARN_TIMESTAMP, "%s: time stamp %s is %s s in the future", file_name,
              zortime(t, true), code_timespec(diff, buf));
    }
  }
}

// Restores the mode of FILE_NAME from STAT_INFO, or gives back the bits
// INVERT_PERMISSIONS that creation withheld.  Without an owner the set-id
// bits are not given.
// Status through a descriptor of the object, opened for writing its data
// or O_PATH (which fchmod and futimens refuse).

int fd_utimens(int fd, struct timespec const ts[2]) {
  if (utimensat(fd, "", ts, AT_EMPTY_PATH) == 0) return 0;
  if (errno != EINVAL) return -1;
  // A kernel whose utimensat takes no empty name reaches the object
  // through its descriptor's entry in /proc.
  std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
  return utimensat(AT_FDCWD, by_fd.c_str(), ts, 0);
}

int fd_chmod(int fd, mode_t mode) {
  if (fchmod(fd, mode) == 0) return 0;
  if (errno != EBADF) return -1;
#ifndef SYS_fchmodat2
  constexpr long SYS_fchmodat2 = 452;
#endif
  if (syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
  return chmod(by_fd.c_str(), mode);
}

int fd_chown(int fd, uid_t uid, gid_t gid) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); }

void set_mode(int fd, char const *file_name, struct stat const *stat_info,
              struct stat const *cur_info, mode_t invert_permissions,
              enum permstatus permstatus, int typeflag, bool owner_failed) {
  mode_t mode;
  if (0 < same_permissions_option && permstatus != INTERDIR_PERMSTATUS) {
    mode = stat_info->st_mode & MODE_ALL;
    // A file made for its member was made with exactly this mode.
    if (permstatus == ARCHIVED_PERMSTATUS &&
        !(mode & ~(0 < same_owner_option ? S_IRWXU : MODE_RWX)) && typeflag != DIRTYPE &&
        typeflag != ZUB_DUMPDIR)
      return;
  } else if (!invert_permissions) {
    return;
  } else {
    struct stat st;
    if (!cur_info) {
      if (fstat(fd, &st) != 0) {
        stat_error(file_name);
        return;
      }
      cur_info = &st;
    }
    mode = (cur_info->st_mode ^ invert_permissions) & MODE_ALL;
  }
  if (owner_failed) mode &= ~MODE_SETID;

  int chmod_errno = fd_chmod(fd, mode) == 0 ? 0 : errno;
  if (chmod_errno == EPERM && priv_set_restore_linkdir() == 0) {
    chmod_errno = fd_chmod(fd, mode) == 0 ? 0 : errno;
    priv_set_remove_linkdir();
  }
  if (chmod_errno) {
    errno = chmod_errno;
    chmod_error_details(file_name, mode);
  }
}

// Restores the times, owner and mode of the object FD (FILE_NAME in
// messages) from ST.  CUR_INFO is its status now, when known.  Without
// SET_TIMES (data not written whole) the archived times are not given.
void set_stat(int fd, char const *file_name, struct zor_stat_info const *st,
              struct stat const *cur_info, mode_t invert_permissions,
              enum permstatus permstatus, int typeflag, bool set_times) {
  if (typeflag != SYMTYPE && !touch_option && permstatus != INTERDIR_PERMSTATUS && set_times) {
    struct timespec ts[2];
    ts[0] = incremental_option ? st->atime : start_time;
    ts[1] = st->mtime;
    if (fd_utimens(fd, ts) != 0) {
      utime_error(file_name);
    } else {
      check_time(file_name, ts[0]);
      check_time(file_name, ts[1]);
    }
  }

  bool owner_failed = false;
  if (0 < same_owner_option && permstatus != INTERDIR_PERMSTATUS) {
    uid_t uid = st->stat.st_uid;
    gid_t gid = st->stat.st_gid;
    // The descriptor is of the object itself, a symbolic link too.
    if (fd_chown(fd, uid, gid) < 0) {
      chown_error_details(file_name, uid, gid);
      owner_failed = true;
    } else if (cur_info && (cur_info->st_mode & MODE_EXEC) && (cur_info->st_mode & MODE_SETID)) {
      // The change of owner may have cleared the set-id bits.
      cur_info = nullptr;
    }
  }

  if (typeflag != SYMTYPE)
    set_mode(fd, file_name, &st->stat, cur_info, invert_permissions, permstatus, typeflag,
             owner_failed);
}

// Creation and recovery.

// True when FILE_NAME exists and is at least as new as the member ST; an
// existing directory never is, and one that cannot be examined always is.
// A symbolic link at the name is judged by its own time: what it points
// to may lie where whoever put it there cannot look, and whether the name
// is kept must not tell about that.
bool file_newer_p(char const *file_name, struct zor_stat_info const *st) {
  struct stat file_stat;
  at_name at;
  if (!resolve(file_name, &at) ||
      fstatat(at.dir, at.base.c_str(), &file_stat, AT_SYMLINK_NOFOLLOW) != 0) {
    if (name_refused) return true;
    if (errno != ENOENT) {
      stat_warn(file_name);
      return true;
    }
    return false;
  }
  if (S_ISDIR(file_stat.st_mode)) return false;
  return zor_timespec_cmp(st->mtime, get_stat_mtime(&file_stat)) <= 0;
}

// The status of the directory just made at AT into *ST, for its identity:
// taken from the name, without a descriptor, since the directory's status
// is found again later through a descriptor checked against it, which
// refuses whatever else stands there by then.  False with errno set when
// no directory stands there.
bool made_directory_status(at_name const &at, struct stat *st) {
  if (fstatat(at.dir, at.base.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (S_ISDIR(st->st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

// Makes the missing parent directories of FILE_NAME; each is pushed as a
// pending intermediate directory.  True when at least one was made.  A
// directory that cannot be made is reported by its own name and error
// ("Cannot mkdir", exit status 2), and parent_failed is set.
bool make_directories(char *file_name) {
  bool did_something = false;
  for (char *cursor = file_name + 1; *cursor; cursor++) {
    if (*cursor != '/' || cursor[-1] == '/') continue;
    // Nothing to make for a "." or ".." component.
    size_t comp = 0;
    while (cursor - comp > file_name && cursor[-1 - long(comp)] != '/') comp++;
    char const *start = cursor - comp;
    if ((comp == 1 && start[0] == '.') || (comp == 2 && start[0] == '.' && start[1] == '.'))
      continue;

    *cursor = '\0';
    mode_t mode = MODE_RWX & ~newdir_umask;
    mode_t invert = we_are_root ? 0 : MODE_WXUSR & ~mode;
    at_name at;
    if (!resolve(file_name, &at)) {
      int e = errno;
      if (!name_refused) {
        mkdir_error(file_name);
        parent_failed = true;
      }
      *cursor = '/';
      errno = e;
      break;
    }
    if (mkdirat(at.dir, at.base.c_str(), mode ^ invert) == 0) {
      struct stat st;
      if (!made_directory_status(at, &st)) {
        // Gone or swapped at once: nothing will be found to give a status.
        stat_error(file_name);
        st = {};
      }
      delay_set_stat(file_name, &current_stat_info, invert, INTERDIR_PERMSTATUS, st);
      print_for_mkdir(file_name, cursor - file_name, mode);
      did_something = true;
      *cursor = '/';
      continue;
    }
    int e = errno;
    // An automounted directory may refuse mkdir yet be there.
    bool go_on =
        e == EEXIST || (e == ENOSYS && faccessat(at.dir, at.base.c_str(), W_OK, 0) == 0);
    if (!go_on) {
      mkdir_error(file_name);
      parent_failed = true;
    }
    *cursor = '/';
    errno = e;
    if (!go_on) break;
  }
  return did_something;
}

// Removes what stands at FILE_NAME, resolved beneath the extraction
// directory, as remove_any_file_at does.
int remove_member_name(char const *file_name, enum remove_option option) {
  at_name at;
  if (!resolve(file_name, &at, true)) return 0;
  // A kept parent below what goes may be gone with it.
  forget_kept_parent();
  if (at.owned) return remove_any_file_in(std::move(at.owned), at.base.c_str(), option);
  return remove_any_file_at(at.dir, at.base.c_str(), option);
}

// After a create call on FILE_NAME failed with errno: whether to try
// again, to give up, or to leave the existing object alone.  EEXIST is
// met by the overwrite policy (the old object is removed unless the
// policy keeps it, or a newer one under --keep-newer-files); ENOENT by
// making the missing parent directories, at most once per member (once
// *INTERDIR_MADE is set, every failure is final).  On RECOVERY_FAILED
// errno is the create's failure (EEXIST when the old object stays); any
// other errno is final as it stands.  Nothing is reported here but a
// status that cannot be read under --keep-newer-files.
int maybe_recoverable(char *file_name, bool *interdir_made) {
  int e = errno;
  if (*interdir_made) return RECOVERY_FAILED;

  switch (e) {
    case EEXIST:
      switch (old_files_option) {
        case KEEP_OLD_FILES:
          return RECOVERY_SKIP;
        case KEEP_NEWER_FILES:
          if (file_newer_p(file_name, &current_stat_info)) {
            errno = e;
            return RECOVERY_FAILED;
          }
          [[fallthrough]];
        case DEFAULT_OLD_FILES:
        case NO_OVERWRITE_DIR_OLD_FILES:
        case OVERWRITE_OLD_FILES: {
          int r = remove_member_name(file_name, ORDINARY_REMOVE_OPTION);
          errno = EEXIST;
          return r > 0 ? RECOVERY_RETRY : RECOVERY_FAILED;
        }
        case UNLINK_FIRST_OLD_FILES:
          break;
      }
      [[fallthrough]];
    case ENOENT:
      if (make_directories(file_name)) {
        *interdir_made = true;
        return RECOVERY_RETRY;
      }
      errno = e;
      return RECOVERY_FAILED;
    default:
      errno = e;
      return RECOVERY_FAILED;
  }
}

// Opens FILE_NAME to write a regular file's data, made with MODE.  Without
// --overwrite the name must be new, so an old object is never written into
// and an old symbolic link never followed.  With it, only a regular file
// is truncated and written in place; anything else at the name fails with
// EEXIST, so that it is removed and the file made anew: a symbolic link is
// never written through (wherever it points, the data would land outside
// the name), a device or FIFO is never opened (nor waited on), and a
// directory fails with EISDIR.  -1 with errno on failure.
int open_output_file(char const *file_name, int typeflag, mode_t mode) {
  static bool conttype_diagnosed;
  if (typeflag == CONTTYPE && !conttype_diagnosed) {
    conttype_diagnosed = true;
    WARNOPT(WARN_CONTIGUOUS_CAST, "Extracting contiguous files as regular files");
  }
  at_name at;
  if (!resolve(file_name, &at)) return -1;
  char const *base = at.base.c_str();
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  if (old_files_option != OVERWRITE_OLD_FILES) return openat(at.dir, base, flags | O_EXCL, mode);

  struct stat st;
  if (fstatat(at.dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EEXIST;
    return -1;
  }
  // Should something other than a regular file take the name after the
  // look, O_NOFOLLOW still keeps a symbolic link from redirecting the open,
  // and O_NONBLOCK a FIFO from holding it.
  int fd = openat(at.dir, base, flags | O_TRUNC | O_NONBLOCK, mode);
  if (fd < 0) {
    if (errno == ELOOP && fstatat(at.dir, base, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
      errno = EEXIST;
    return -1;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EEXIST;
    return -1;
  }
  return fd;
}

// The bits of MODE, the creation mode of a file, device or FIFO, that are
// withheld until the owner is set.
mode_t withheld_bits(mode_t mode) {
  return 0 < same_owner_option ? mode & MODE_GROUP_OTHER : 0;
}

// Extractors.

int extract_file(char *file_name, int typeflag) {
  bool interdir_made = false;
  mode_t mode = current_stat_info.stat.st_mode & MODE_RWX & ~current_umask;
  mode_t invert_permissions = withheld_bits(mode);
  int fd;

  if (to_stdout_option) {
    fd = STDOUT_FILENO;
  } else if (to_command_option) {
    fd = sys_exec_command(file_name, 'f', &current_stat_info);
    if (fd < 0) return 0;
  } else {
    made_outcome m = make_retrying(
        file_name, &interdir_made,
        [&] {
          fd = open_output_file(file_name, typeflag, mode ^ invert_permissions);
          return fd >= 0;
        },
        [&] { open_error(file_name); });
    if (m != made_new) return m == made_kept ? 0 : 1;
  }

  bool whole = true;
  off_t size;
  // The sparse engine reports its data from where the data starts.
  if (current_stat_info.is_sparse) {
    if (sparse_extract_file(fd, &current_stat_info, &size) != dump_status_ok) whole = false;
  } else {
    mv_begin(&current_stat_info);
    size = current_stat_info.stat.st_size;
    while (size > 0) {
      mv_size_left(size);
      union block *data_block = find_next_block();
      if (!data_block) {
        paxerror(0, "Unexpected EOF in archive");
        whole = false;
        break;
      }
      // Straight from the record: the rest of it, or of the member.
      size_t wanted = available_space_after(data_block);
      if (off_t(wanted) > size) wanted = size_t(size);
      errno = 0;
      size_t written = full_write(fd, data_block->buffer, wanted);
      size -= off_t(wanted);
      set_next_block_after(reinterpret_cast<union block *>(data_block->buffer + wanted - 1));
      if (written != wanted) {
        if (!to_command_option) write_error_details(file_name, written, wanted);
        whole = false;
        break;
      }
    }
  }
  skip_file(size);
  mv_end();
  current_stat_info.skipped = true;

  if (to_stdout_option) return 0;

  // The status goes through the descriptor the data went through, so that
  // it reaches that file whatever takes its name meanwhile.  It is set
  // before the close: a close that fails (data a remote file system did
  // not store) is reported, but the times are given by then.
  if (!to_command_option)
    set_stat(fd, file_name, &current_stat_info, nullptr, invert_permissions,
             old_files_option == OVERWRITE_OLD_FILES ? UNKNOWN_PERMSTATUS : ARCHIVED_PERMSTATUS,
             typeflag, whole);
  int status = close(fd);
  if (status < 0) close_error(file_name);
  if (to_command_option) sys_wait_command();
  return status;
}

int extract_dir(char *file_name, int typeflag) {
  bool interdir_made = false;

  if (one_file_system_option && root_device == 0) {
    char *dir = xgetcwd();
    if (dir) {
      struct stat st;
      if (deref_stat(true, dir, &st) != 0)
        stat_diag(dir);
      else
        root_device = st.st_dev;
      free(dir);
    }
  }

  if (incremental_option) {
    purge_directory(file_name);
    // The purge removes and renames what the listing says.
    forget_kept_parent();
  }
  // Without the purge the listing is not used.
  if (typeflag == ZUB_DUMPDIR || incremental_option) finish_member();

  mode_t archived = current_stat_info.stat.st_mode;
  mode_t mode = archived | (we_are_root ? 0 : MODE_WXUSR);
  if (0 < same_owner_option || (archived & ~MODE_RWX)) mode &= S_IRWXU;

  bool repaired = false;
  struct stat made;  // the directory made or reused
  made_outcome m = make_retrying(
      file_name, &interdir_made,
      [&] {
        at_name at;
        if (!resolve(file_name, &at)) return false;
        if (mkdirat(at.dir, at.base.c_str(), mode) == 0) {
          if (!made_directory_status(at, &made)) {
            // Gone or swapped at once: nothing will be found to give a status.
            stat_error(file_name);
            made = {};
          }
          return true;
        }
        if (errno == EEXIST &&
            (interdir_made || old_files_option == DEFAULT_OLD_FILES ||
             old_files_option == OVERWRITE_OLD_FILES)) {
          // What stands there is reused when it is a directory, or a link
          // to one that may be followed.
          unique_fd fd = open_directory(file_name);
          if (fd && fstat(fd.get(), &made) == 0) {
            if (interdir_made) {
              repair_delayed_set_stat(file_name, &made);
              repaired = true;
              return true;
            }
            mode = made.st_mode;
            return true;
          }
          if (name_refused) return false;
          errno = EEXIST;
        }
        return false;
      },
      [&] {
        if (errno != EEXIST) mkdir_error(file_name);
      });
  if (repaired) return 0;
  if (m == made_failed && errno != EEXIST) return 1;
  int status = m == made_new ? 0 : -1;

  if (status == 0) {
    delay_set_stat(file_name, &current_stat_info, (mode ^ archived) & MODE_RWX & ~current_umask,
                   ARCHIVED_PERMSTATUS, made);
  } else if (old_files_option == DEFAULT_OLD_FILES || old_files_option == OVERWRITE_OLD_FILES) {
    unique_fd fd = open_directory(file_name);
    if (fd && fstat(fd.get(), &made) == 0)
      delay_set_stat(file_name, &current_stat_info, 0, UNKNOWN_PERMSTATUS, made);
  }
  return status;
}

int extract_link(char *file_name, int /*typeflag*/) {
  bool interdir_made = false;
  char const *link_name = member_link_name();

  if (!absolute_names_option && contains_dot_dot(link_name))
    return create_placeholder_file(file_name, false, &interdir_made);

  made_outcome m = make_retrying(
      file_name, &interdir_made,
      [&] {
        struct stat st1, st2;
        // Both names are resolved beneath: the target too may have a link
        // swapped onto its way, to a file outside that is not to be had.
        at_name from, to;
        if (!resolve(link_name, &from, true) || !resolve(file_name, &to)) return false;
        char const *from_base = from.base.c_str(), *to_base = to.base.c_str();
        int status = linkat(from.dir, from_base, to.dir, to_base, 0);
        int e = errno;
        if (status == 0) {
          // A link to a placeholder waits for the end with it.
          if (!delayed_link_list.empty() &&
              fstatat(from.dir, from_base, &st1, AT_SYMLINK_NOFOLLOW) == 0) {
            int here = chdir_current();
            for (auto ds = delayed_link_list.rbegin(); ds != delayed_link_list.rend(); ++ds) {
              if (ds->change_dir == here && is_placeholder(*ds, st1)) {
                ds->sources.insert(ds->sources.begin(), file_name);
                // The name is made again at the end: its directory's
                // times must wait for that.
                mark_after_links(file_name);
                break;
              }
            }
          }
          return true;
        }
        // Already linked.
        if ((e == EEXIST && strcmp(link_name, file_name) == 0) ||
            (fstatat(from.dir, from_base, &st1, AT_SYMLINK_NOFOLLOW) == 0 &&
             fstatat(to.dir, to_base, &st2, AT_SYMLINK_NOFOLLOW) == 0 &&
             st1.st_dev == st2.st_dev && st1.st_ino == st2.st_ino))
          return true;
        errno = e;
        return false;
      },
      [&] {
        if (!(incremental_option && errno == EEXIST)) link_error(link_name, file_name);
      });
  return m == made_failed && !(incremental_option && errno == EEXIST) ? 1 : 0;
}

int extract_symlink(char *file_name, int /*typeflag*/) {
  bool interdir_made = false;
  char const *link_name = member_link_name();

  // A link that could lead outside is made only when nothing more is
  // written through names.
  if (!absolute_names_option && (link_name[0] == '/' || contains_dot_dot(link_name)))
    return create_placeholder_file(file_name, true, &interdir_made);

  at_name at;
  made_outcome m = make_retrying(
      file_name, &interdir_made,
      [&] {
        return resolve(file_name, &at, true) &&
               symlinkat(link_name, at.dir, at.base.c_str()) == 0;
      },
      [&] { symlink_error(link_name, file_name); });
  if (m != made_new) return m == made_kept ? 0 : -1;
  set_symlink_owner(at, file_name, &current_stat_info);
  return 0;
}

// Makes a device or FIFO with MAKE (given the parent's descriptor, the
// last component and the mode to create it with), retrying as the
// overwrite policy allows; REPORT names a failure.
int extract_special(char *file_name, int typeflag, int (*make)(int, const char *, mode_t),
                    void (*report)(const char *)) {
  bool interdir_made = false;
  mode_t mode = current_stat_info.stat.st_mode & ~current_umask;
  mode_t invert_permissions = withheld_bits(mode);
  at_name at;
  made_outcome m = make_retrying(
      file_name, &interdir_made,
      [&] {
        return resolve(file_name, &at, true) &&
               make(at.dir, at.base.c_str(), mode ^ invert_permissions) == 0;
      },
      [&] { report(file_name); });
  if (m != made_new) return m == made_kept ? 0 : -1;

  // The status goes to the node made, never through a link put in its place.
  unique_fd fd(openat(at.dir, at.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && give_back_descriptors())
    fd = unique_fd(openat(at.dir, at.base.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    stat_error(file_name);
    return -1;
  }
  mode_t made_type = typeflag == FIFOTYPE ? S_IFIFO : mode & S_IFMT;
  if ((st.st_mode & S_IFMT) != made_type ||
      ((S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) &&
       st.st_rdev != current_stat_info.stat.st_rdev)) {
    paxerror(0, "%s: File replaced before its status could be extracted",
             quotearg_colon(file_name));
    return -1;
  }
  set_stat(fd.get(), file_name, &current_stat_info, &st, invert_permissions,
           ARCHIVED_PERMSTATUS, typeflag);
  return 0;
}

int extract_node(char *file_name, int typeflag) {
  return extract_special(
      file_name, typeflag,
      [](int dirfd, const char *name, mode_t mode) {
        return mknodat(dirfd, name, mode, current_stat_info.stat.st_rdev);
      },
      [](const char *name) { mknod_error(name); });
}

int extract_fifo(char *file_name, int typeflag) {
  return extract_special(
      file_name, typeflag,
      [](int dirfd, const char *name, mode_t mode) { return mkfifoat(dirfd, name, mode); },
      [](const char *name) { mkfifo_error(name); });
}

int extract_volhdr(char * /*file_name*/, int /*typeflag*/) { return 0; }

// A member extraction refuses: the error is out already.
int extract_failure(char * /*file_name*/, int /*typeflag*/) { return 1; }

// Whether the hard-link member FILE_NAME links to its own name, which
// holds something: both names are one entry of one directory beneath the
// extraction directory.  Such a member asks for nothing the name does not
// hold already, while removing or backing up the name first, as the
// overwrite policies would, leaves nothing to link to.  Nothing is
// reported: a name that cannot be resolved is the extractor's to report.
bool links_to_own_name(char const *file_name) {
  char const *link_name = member_link_name();
  size_t len = base_len(last_component(file_name));
  char const *base = last_component(link_name);
  if (base_len(base) != len || memcmp(base, last_component(file_name), len) != 0) return false;
  // Names are resolved as the extractor resolves them next, from where
  // the names before led: hard links of one base name in two trees (a
  // copy linked to its original) are many, and nothing stands at most of
  // their names yet.
  beneath_root &root = extraction_root();
  std::string link_base, name_base;
  unique_fd name_dir = root.open_parent(file_name, &name_base);
  struct stat a, b, there;
  if (!name_dir || fstatat(name_dir.get(), name_base.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  unique_fd link_dir = root.open_parent(link_name, &link_base);
  return link_dir && link_base == name_base && fstat(link_dir.get(), &a) == 0 &&
         fstat(name_dir.get(), &b) == 0 && same_object(a, b.st_dev, b.st_ino);
}

// Moves what stands at FILE_NAME aside to its backup name before the
// member takes the name.  Nothing stands at a name whose directory is not
// there yet (the extractor makes it, or fails as it would without
// --backup), and a file the keep policy keeps is never backed up.  What
// stands there is judged by its own status, a symbolic link as a link;
// only for a directory member (DIRECTORY) is a link that extraction goes
// on through, by the rule for links on the way, left as the directory it
// leads to is.  False after an error (reported): the member is skipped.
bool back_up_member(char const *file_name, bool directory) {
  forget_last_backup();
  at_name at;
  if (!resolve(file_name, &at)) {
    if (name_refused) return false;
    if (errno == ENOENT || errno == ENOTDIR) return true;
    paxerror(errno, "%s: Was unable to backup this file", quotearg_colon(file_name));
    return false;
  }
  struct stat st;
  bool there = fstatat(at.dir, at.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (there && old_files_option == KEEP_OLD_FILES) return true;
  if (there && directory && S_ISLNK(st.st_mode)) {
    beneath_root &root = extraction_root();
    if (open_directory_beneath(root.fd(), file_name, root.confined())) return true;
  }
  if (!maybe_backup_file_at(at.dir, at.base.c_str(), file_name)) {
    paxerror(errno, "%s: Was unable to backup this file", quotearg_colon(file_name));
    return false;
  }
  // A link moved aside may have been on the way of the names before: those
  // that follow start from the root again, as after a removal.
  if (there && S_ISLNK(st.st_mode)) forget_kept_parent();
  return true;
}

// Chooses the extractor for the member FILE_NAME of type TYPEFLAG and
// applies the policy for an existing object.  1 to extract with *FUN, 0
// to skip the member (its data is not consumed yet).  A member that cannot
// be made is reported here (exit status 2) and gives 0.
int prepare_to_extract(char *file_name, int typeflag, zor_extractor_t *fun) {
  bool rc = !(to_stdout_option || to_command_option);

  switch (typeflag) {
    case ZUB_SPARSE:
      *fun = extract_file;
      rc = true;
      break;
    case AREGTYPE:
    case REGTYPE:
    case CONTTYPE:
      if (current_stat_info.had_trailing_slash) {
        *fun = extract_dir;
      } else {
        *fun = extract_file;
        rc = true;
      }
      break;
    case SYMTYPE:
      *fun = extract_symlink;
      break;
    case LNKTYPE:
      *fun = extract_link;
      break;
    case CHRTYPE:
      current_stat_info.stat.st_mode |= S_IFCHR;
      *fun = extract_node;
      break;
    case BLKTYPE:
      current_stat_info.stat.st_mode |= S_IFBLK;
      *fun = extract_node;
      break;
    case FIFOTYPE:
      *fun = extract_fifo;
      break;
    case DIRTYPE:
    case ZUB_DUMPDIR:
      *fun = extract_dir;
      if (current_stat_info.is_dumpdir) delay_directory_restore_option = true;
      break;
    case ZUB_VOLHDR:
      *fun = extract_volhdr;
      break;
    case ZUB_MULTIVOL:
      paxerror(0, "%s: Cannot extract -- file is continued from another volume",
               quotearg_colon(current_stat_info.file_name));
      *fun = extract_failure;
      break;
    case ZUB_LONGNAME:
    case ZUB_LONGLINK:
      paxerror(0, "Unexpected long name header");
      *fun = extract_failure;
      break;
    default: {
      // The type byte is archive input: quoted, so a control byte is shown
      // escaped rather than sent to the terminal.
      char const type_byte = static_cast<char>(typeflag);
      WARNOPT(WARN_UNKNOWN_CAST, "%s: Unknown file type `%s', extracted as normal file",
              quotearg_colon(file_name), quotearg_n_mem(1, &type_byte, 1));
      *fun = extract_file;
    }
  }

  if (!rc) return 0;

  // The file is in place: no policy may remove it first.
  if (typeflag == LNKTYPE && links_to_own_name(file_name)) return 0;

  // The keep policies come first: a file that is kept is never backed up
  // or replaced.
  name_refused = false;
  if (old_files_option == KEEP_NEWER_FILES && file_newer_p(file_name, &current_stat_info)) {
    if (!name_refused)
      WARNOPT(WARN_IGNORE_NEWER, "Current %s is newer or same age", quote(file_name));
    return 0;
  }
  if (backup_option && !back_up_member(file_name, *fun == extract_dir)) return 0;
  if (old_files_option == UNLINK_FIRST_OLD_FILES &&
      !remove_member_name(file_name, recursive_unlink_option ? RECURSIVE_REMOVE_OPTION
                                                             : ORDINARY_REMOVE_OPTION) &&
      errno && errno != ENOENT) {
    if (!name_refused) unlink_error(file_name);
    return 0;
  }
  return 1;
}

}  // namespace

void extr_init(void) {
  we_are_root = geteuid() == 0;
  same_permissions_option += we_are_root;
  same_owner_option += we_are_root;

  newdir_umask = umask(0);
  if (0 < same_permissions_option) {
    current_umask = 0;
  } else {
    umask(newdir_umask);
    current_umask = newdir_umask;
  }
}

void extract_archive(void) {
  fatal_exit_hook = extract_finish;
  priv_set_remove_linkdir();

  set_next_block_after(current_header);
  decode_header(current_header, &current_stat_info, &current_format, true);
  char *file_name = current_stat_info.file_name;

  if (!file_name[0] || (interactive_option && !confirm("extract", file_name))) {
    finish_member();
    return;
  }

  if (verbose_option) print_header(&current_stat_info, current_header, -1);

  if (!delay_directory_restore_option) apply_nonancestor_delayed_set_stat(file_name, false);

  int typeflag = current_stat_info.is_sparse ? int(ZUB_SPARSE) : current_header->header.typeflag;

  zor_extractor_t fun;
  if (prepare_to_extract(file_name, typeflag, &fun)) {
    bool failed = fun(file_name, typeflag) != 0;
    // The directory held to undo the backup is held no longer than the
    // member.
    if (backup_option) {
      if (failed)
        undo_last_backup();
      else
        forget_last_backup();
    }
  }
  finish_member();
}

void extract_finish(void) {
  // From here on a fatal error has nothing left to apply.
  fatal_exit_hook = nullptr;
  apply_nonancestor_delayed_set_stat("", false);
  apply_delayed_links();
  apply_nonancestor_delayed_set_stat("", true);
  release_extraction_root();
}

bool rename_directory(int from_dir, char const *from_base, int to_dir, char const *to_base,
                      char const *src, char const *dst) {
  // A kept parent on the way of what moves would still lead to its old place.
  forget_kept_parent();
  if (renameat(from_dir, from_base, to_dir, to_base) == 0) return true;
  paxerror(errno, "Cannot rename %s to %s", quote_n(0, src), quote_n(1, dst));
  return false;
}

bool make_parent_directories(char *file_name) {
  // Called by the purge between its renames: the root is the working
  // directory as it is now, and nothing kept from before may be trusted.
  release_extraction_root();
  parent_failed = false;
  name_refused = false;
  bool made = make_directories(file_name);
  if (!made && name_refused) errno = BENEATH_REFUSED;
  return made;
}
