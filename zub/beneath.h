// Names walked component by component through directory descriptors, so that no link put on their way leads them out.
#pragma once

#include <sys/stat.h>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

// Owns one open descriptor (-1 for none) and closes it when it goes.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
  unique_fd &operator=(unique_fd &&other) noexcept {
    reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }

  // The descriptor, still owned here; -1 for none.
  int get() const { return fd_; }
  // The descriptor, no longer owned here (the caller closes it).
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (errno is kept) and takes FD instead.
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// What a directory descriptor is opened for.
enum class dir_use {
  base,     // only as the base of *at calls and for fstat (O_PATH): needs no permission to read
  listing   // also for reading its entries (O_RDONLY)
};

// Opens NAME, one component, relative to the directory DIRFD (AT_FDCWD for
// the working directory) as a directory, close-on-exec, with EXTRA_FLAGS
// (O_NOATIME and the like) or-ed in.  A symbolic link at NAME is not
// followed (ELOOP or ENOTDIR) unless FOLLOW.  The descriptor, or none with
// errno set.
unique_fd open_directory_at(int dirfd, const char *name, dir_use use, bool follow = false,
                            int extra_flags = 0);

// The errno of a name refused because a symbolic link on its way leads
// outside the directory it is resolved beneath (the kernel's own answer to
// such a walk).  Nothing else in a walk gives it.
constexpr int BENEATH_REFUSED = EXDEV;

// Opens the parent directory of NAME beneath the directory ROOTFD
// (AT_FDCWD for the working directory), for use as the base of *at calls
// (dir_use::base), and points *LAST at NAME's last component (a copy,
// without slashes: "." when NAME has no component).
// Every component but the last is walked through directory descriptors;
// "" and "." components and trailing slashes change nothing, and a name
// of any length is walked.  A symbolic link met on the way is judged by
// where it ends, whatever it passes on its way there: followed when it
// ends in a directory beneath ROOTFD.  One that leads elsewhere is
// followed only when no other user could have placed it there: the link
// is owned by the effective user or by root, and so is every directory the
// walk stood in to reach it, from ROOTFD down, none of them writable by
// another user (a group write bit counts, whatever the group), and no link
// followed on the way to it stood where another user could have placed
// it.  A sticky directory that others may write still keeps them off the
// directories in it that are owned so and that they cannot write, but not
// off a link, which they may move in from elsewhere, nor off a directory
// they can write, which they may move in too.  Any other
// is refused with BENEATH_REFUSED, and so is a ".." of NAME itself that
// climbs out of ROOTFD.  When not CONFINED, and for an absolute NAME, the
// parent is opened as the system resolves it (from "/" for an absolute
// name), links and all, whatever its length.
// The descriptor, or none with errno set (ENOENT and ENOTDIR as the system
// gives them for a missing or non-directory component).
unique_fd open_parent_beneath(int rootfd, const char *name, std::string *last,
                              bool confined = true);

// Opens the directory NAME itself beneath ROOTFD (dir_use::base), a
// symbolic link at its end followed by the same rule as the links on its
// way: an existing directory reused for a directory member.  NAME "" or
// "." is ROOTFD again.  The descriptor, or none with errno set (ENOTDIR
// when NAME is no directory).
unique_fd open_directory_beneath(int rootfd, const char *name, bool confined = true);

class beneath_walk;

// A directory that names are resolved beneath, by the rule of
// open_parent_beneath, for members in a row that mostly share their
// directories.  Where the kernel cannot resolve a name beneath the root by
// itself, or a directory comes twice in a row, the directories the walk
// stood in are kept, within the descriptor budget of dir_chain, and a name
// that shares a leading part with the last one walked starts where that
// part led, as long as no other user could have moved anything on it;
// otherwise it is resolved again from the root.  A directory is held on
// one descriptor at a time, and one that the kernel resolved is given up
// before the walk.  When the descriptors run out (EMFILE, ENFILE), those
// kept only for later names are given back and the name is resolved once
// more.  A directory this program removes or renames on the way must be
// followed by forget(), and one whose owner or mode it changes by
// changed().
class beneath_root {
 public:
  beneath_root();
  ~beneath_root();
  beneath_root(const beneath_root &) = delete;
  beneath_root &operator=(const beneath_root &) = delete;
  // Resolves names beneath ROOT (taken over) from now on, CONFINED as for
  // open_parent_beneath.
  void reset(unique_fd root, bool confined);
  // Resolves names beneath the working directory from now on, as AT_FDCWD,
  // which takes no descriptor: the caller resets this before the working
  // directory changes.
  void reset_to_working_directory(bool confined);
  // The root's descriptor (AT_FDCWD for the working directory), or -1
  // before reset.
  int fd() const { return root_fd_; }
  bool confined() const { return confined_; }
  // The parent of NAME, as open_parent_beneath resolves it, with *LAST set
  // as there: the root's own descriptor when NAME has a single component,
  // else one that stays owned here and is valid until the next call,
  // reset, forget or changed.  -1 with errno set when it cannot be had.
  int parent(const char *name, std::string *last);
  // The same, valid as long as the caller keeps *HELD: the root's
  // descriptor (valid until reset) with *HELD left empty, or one handed to
  // the caller in *HELD.  -1 with errno set when it cannot be had.
  int hold_parent(const char *name, std::string *last, unique_fd *held);
  // The same on a descriptor of the caller's own (a new one on the root
  // too), valid as long as it keeps it.
  unique_fd open_parent(const char *name, std::string *last);
  // The directory NAME itself, as open_directory_beneath opens it, on a
  // descriptor of the caller's own.
  unique_fd open_directory(const char *name);
  // After a name was refused (BENEATH_REFUSED): how many bytes of it lead
  // to the symbolic link refused, the name of that link as reached from
  // the root.
  size_t refused_length() const { return refused_length_; }
  // Drops everything kept, so that the next name is walked again.
  void forget();
  // After a call failed for want of descriptors (EMFILE, ENFILE): gives
  // back those the walk kept for later names, as forget does, but not the
  // parent the last call gave when the kernel resolved it; the name asked
  // for last is not walked again at once.  True when any was held, so
  // that the call may be tried once more, with its names resolved anew.
  bool give_back();
  // The owner or mode of the directory whose status was ST changed: it
  // and what was kept below it are walked again, since they may no longer
  // keep others out.
  void changed(const struct stat &st);

 private:
  // The directory PATH (ABSOLUTE: of an absolute name) beneath the root,
  // owned here; -1 with errno set.
  int resolve(std::string_view path, bool absolute);
  // resolve, once; the walk is tried first for a name that comes twice in
  // a row unless SPARING (its descriptors were just given back).
  int resolve_once(std::string_view path, bool absolute, bool sparing);
  // Walks PATH from where the walk kept stands; false with errno set, and
  // refused_length_ after a refusal.
  bool walk(std::string_view path);
  // FD, as resolve gave it, on a descriptor of the caller's own.
  unique_fd hand_over(int fd);

  unique_fd root_;
  int root_fd_ = -1;  // root_'s, or AT_FDCWD
  bool confined_ = true;
  unique_fd kept_;  // the parent resolved last, when the kernel resolved it
  std::unique_ptr<beneath_walk> walk_;
  std::string last_path_;    // the directory resolved last
  std::string walked_path_;  // the last one walked after the kernel resolved it
  size_t refused_length_ = 0;
};
