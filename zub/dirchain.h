// The directories a walk stands in, from where it started down to where it
// is, each known by its name in the one above and by its device and inode,
// held open within one descriptor budget shared by every walk of the process.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "zub/beneath.h"

// How many descriptors the directories of every chain may hold together.
// Unless set, it is fixed at the first push of the process: what the
// descriptor limit leaves once the descriptors open then, but the chains'
// own (the archive, a compressor's pipe, the working directories saved),
// and a reserve for the file being read or written, a listing being read
// and a directory being opened are counted; at least 1, the innermost
// directory of a walk.  make_room lowers it.
size_t dir_chain_budget(void);
// Sets the budget to N (at least 1) from now on.
void set_dir_chain_budget(size_t n);
// How many descriptors the chains hold now.
size_t dir_chain_held(void);

// One walk's directories.  The innermost keeps its descriptor as long as
// it can be had; when the budget is spent, the one above it gives its
// descriptor up (the first ones of a deep walk keep theirs), and a
// directory whose descriptor was given up is opened again when the walk
// comes back to it: through ".." of the one below, unless that was
// entered through a symbolic link, otherwise by name from the nearest
// directory above that is open (or from the base, through the named
// directory after clear_to_named), every step checked to be the directory
// the walk met there.  Nothing is ever taken for a
// directory of the chain that has another device or inode.
class dir_chain {
 public:
  // A chain whose first directory is found relative to BASE (AT_FDCWD, or
  // a descriptor the caller keeps open as long as the chain lives, not
  // counted in the budget); directories opened again are opened for USE
  // with EXTRA_FLAGS (O_NOATIME: tried, and left out where the system
  // refuses it with EPERM).
  explicit dir_chain(int base = AT_FDCWD, dir_use use = dir_use::listing, int extra_flags = 0);
  ~dir_chain();
  dir_chain(const dir_chain &) = delete;
  dir_chain &operator=(const dir_chain &) = delete;

  // Enters the directory open on FD (taken over), whose status is ST, as
  // the new innermost one: the entry NAME of the innermost directory, or,
  // for the first, NAME as opened relative to the base, or in the named
  // directory after clear_to_named (it may have several components; ""
  // for one that no name finds again, only ".." of the one below).
  // FOLLOWED: a symbolic link at NAME (its last component) was followed to
  // it, so it is opened again the same way and its ".." does not lead back.  A directory above gives its descriptor
  // up when the budget is spent.
  void push(unique_fd fd, const struct stat &st, const std::string &name, bool followed);
  // Leaves the innermost directory.  True when the chain is then empty or
  // its new innermost directory is open (opened again as told above);
  // false, errno set, when that directory cannot be found again (it was
  // moved away from the name it had, or lost its permissions): it stays in
  // the chain with no descriptor, and fd() is -1 until it is left in turn.
  bool pop();
  // Leaves directories until DEPTH remain, opening none of those left on
  // the way; the new innermost is opened again only when fd() asks.
  void truncate(size_t depth);
  // After an open failed for want of descriptors (EMFILE, ENFILE): the
  // directories above the innermost give their descriptors up, to be
  // opened again as told above, and the budget is lowered to what the
  // chains hold then (at least 1), so that they are not taken again.  True
  // when any was given up: the open may be tried once more.
  bool make_room();
  // Leaves every directory and finds the first one relative to BASE from
  // now on.
  void clear(int base);
  // Leaves every directory and finds the first one from now on in the
  // directory NAME of BASE (of status ST: "/", or ".." steps up from BASE),
  // by its name from BASE through NAME: that directory holds a descriptor
  // of the chain's, not counted in the budget, only while the chain is
  // empty (FD, when open on it already, taken over; else fd() opens it,
  // and takes nothing with another device or inode for it).
  void clear_to_named(int base, const std::string &name, const struct stat &st,
                      unique_fd fd = unique_fd());

  // The descriptor of the innermost directory (the base, or the named
  // directory, when the chain is empty), opened again as pop does when it
  // was given up; -1 when it
  // cannot be found again, errno set to why (ENOENT when something else
  // stands at its name), each time it is asked.  Valid until the chain
  // next changes.
  int fd();
  // The innermost directory's descriptor handed to the caller (opened again
  // if need be; none when that fails), and the chain emptied.
  unique_fd take();

  size_t depth() const { return levels_.size(); }
  // The status recorded for the directory at DEPTH I (0 the first).
  const struct stat &status(size_t i) const { return levels_[i].st; }
  // The name recorded for the directory at DEPTH I.
  const std::string &name(size_t i) const { return levels_[i].name; }
  // Whether a directory of the chain has device DEV and inode INO: a walk
  // that follows links is about to enter one of its own ancestors.
  bool holds(dev_t dev, ino_t ino) const;

 private:
  enum class state { open, closed, lost };
  struct level {
    unique_fd fd;
    struct stat st;
    std::string name;
    bool followed;
    state how;
    int error;  // why it was lost
  };

  // The descriptor of the directory at index I relative to which the level
  // after it is opened: the base before the first.
  int fd_before(size_t i) const { return i == 0 ? base_ : levels_[i - 1].fd.get(); }
  // Opens level I again (its fd empty), by name from the nearest open
  // level above it; false, and the level lost, when that fails.
  bool reopen(size_t i);
  // Gives up a descriptor for the budget: the one of the deepest open level
  // above the innermost.
  void spend();
  void drop_fd(level &l);

  int base_;
  // After clear_to_named: the name of the directory the first one is in,
  // relative to the base, its status, and its descriptor while the chain
  // is empty.
  std::string named_;
  struct stat named_st_;
  unique_fd named_fd_;
  dir_use use_;
  int extra_flags_;
  std::vector<level> levels_;
  std::unordered_multimap<ino_t, size_t> ids_;  // level index by inode
};
