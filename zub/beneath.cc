// Names walked component by component through directory descriptors.
#include "zub/beneath.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>
#include <string_view>
#include <vector>

#include "zub/dirchain.h"

void unique_fd::reset(int fd) {
  if (fd_ >= 0) {
    int e = errno;
    close(fd_);
    errno = e;
  }
  fd_ = fd;
}

unique_fd open_directory_at(int dirfd, const char *name, dir_use use, bool follow,
                            int extra_flags) {
  int flags = O_DIRECTORY | O_CLOEXEC | extra_flags;
  flags |= use == dir_use::base ? O_PATH : O_RDONLY | O_NOCTTY | O_NONBLOCK;
  if (!follow) flags |= O_NOFOLLOW;
  return unique_fd(openat(dirfd, name, flags));
}

namespace {

constexpr int BASE_FLAGS = O_PATH | O_DIRECTORY | O_CLOEXEC;
// As many links as the system follows in one name.
constexpr int MAX_LINKS = 40;
// What the kernel resolves beneath a directory by itself: links that stay
// beneath it, and no magic link of /proc.
constexpr uint64_t KERNEL_BENEATH = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;

// Splits NAME into its directory part (up to the slash before the last
// component, empty when none) and its last component ("." when none).
void split_name(const char *name, std::string_view *dir, std::string *last) {
  size_t end = strlen(name);
  while (end > 0 && name[end - 1] == '/') end--;
  size_t start = end;
  while (start > 0 && name[start - 1] != '/') start--;
  if (start == end) {
    // Nothing but slashes, or nothing at all.
    *dir = std::string_view(name, name[0] == '/' ? 1 : 0);
    *last = ".";
    return;
  }
  *dir = std::string_view(name, start);
  last->assign(name + start, end - start);
}

bool same_file(struct stat const &a, struct stat const &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The leading part of PATH that the kernel takes in one name: all of it
// when shorter than PATH_MAX, else up to the last slash that leaves it
// shorter (a component longer than that gets the kernel's ENAMETOOLONG).
std::string_view first_piece(std::string_view path) {
  if (path.size() < PATH_MAX) return path;
  size_t cut = path.rfind('/', PATH_MAX - 1);
  return path.substr(0, cut == std::string_view::npos || cut == 0 ? PATH_MAX : cut);
}

// Opens the directory PATH relative to DIRFD with OPEN (a call that takes
// a directory and a name), piece by piece when PATH is longer than the
// kernel takes at once, each piece from where the one before led: a walk
// of the whole name.
template <typename Open>
unique_fd open_in_pieces(int dirfd, std::string_view path, Open open) {
  if (path.empty()) path = ".";
  unique_fd held;
  for (;;) {
    std::string_view piece = first_piece(path);
    unique_fd next(open(held ? held.get() : dirfd, std::string(piece).c_str()));
    if (!next) return next;
    held = std::move(next);
    path.remove_prefix(piece.size());
    while (!path.empty() && path[0] == '/') path.remove_prefix(1);
    if (path.empty()) return held;
  }
}

// Set once the kernel has answered that it has no openat2.
bool openat2_missing;

// openat2 of the directory PATH relative to DIRFD with RESOLVE; -1 with
// errno, ENOSYS when the kernel has none.
int openat2_once(int dirfd, const char *path, uint64_t resolve) {
  if (openat2_missing) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = BASE_FLAGS;
  how.resolve = resolve;
  // EAGAIN: a rename elsewhere ran during a ".." step; the walk is safe to
  // try again.
  for (int tries = 0;; tries++) {
    long fd = syscall(SYS_openat2, dirfd, path, &how, sizeof how);
    if (fd >= 0) return int(fd);
    if (errno == ENOSYS) openat2_missing = true;
    if (errno != EAGAIN || tries == 3) return -1;
  }
}

// The directory PATH as the kernel resolves it beneath DIRFD with RESOLVE,
// a long name piece by piece (each piece beneath where the one before
// led, which refuses no more than the walk here would have to judge).
unique_fd openat2_beneath(int dirfd, std::string_view path, uint64_t resolve) {
  return open_in_pieces(dirfd, path,
                        [&](int at, const char *piece) { return openat2_once(at, piece, resolve); });
}

// Whether a name the kernel did not resolve beneath its root is walked
// here instead: a link or ".." that leaves the directory it was resolved
// from, more links than the kernel follows, a rename meanwhile, or no
// openat2.  Any other failure is the answer the walk would give too.
bool walk_instead(int e) { return e == EXDEV || e == ELOOP || e == EAGAIN || e == ENOSYS; }

// The errno of a call that wanted one more descriptor than the process
// (EMFILE) or the system (ENFILE) had.
bool out_of_descriptors(int e) { return e == EMFILE || e == ENFILE; }

// The directory PATH as the system resolves it from DIRFD, links and all.
unique_fd open_as_named(int dirfd, std::string_view path) {
  return open_in_pieces(dirfd, path,
                        [](int at, const char *piece) { return openat(at, piece, BASE_FLAGS); });
}

// A descriptor of its own on the directory FD (AT_FDCWD too).
unique_fd duplicate(int fd) { return unique_fd(openat(fd, ".", BASE_FLAGS)); }

}  // namespace

// The walk of names beneath one root, for the names the kernel does not
// resolve beneath it by itself.  It stands in the directories of a
// dir_chain, so that ".." returns to the directory the walk came from (as
// the system's own walk does) within the process's descriptor budget.
// Each directory carries whether no other user could have changed what it
// is since the walk left the root (the way to it keeps others off), which
// is what decides whether a link that leads elsewhere may be followed from
// it, and whether a later name may start from it without walking again.
class beneath_walk {
 public:
  // Walks beneath the directory ROOTFD, which the caller keeps open as
  // long as this lives.
  explicit beneath_walk(int rootfd);
  beneath_walk(const beneath_walk &) = delete;
  beneath_walk &operator=(const beneath_walk &) = delete;

  // Resolves the directory PATH beneath the root, by the rule of
  // open_parent_beneath; false with errno set when it cannot be had.
  bool resolve(std::string_view path);
  // The directory resolved last: a descriptor owned here (AT_FDCWD when
  // that is the root), valid until the next resolve or changed().
  int fd() { return result_ ? result_.get() : chain_.fd(); }
  // After a refusal: how many bytes of PATH lead to the link refused.
  size_t refused_length() const { return refused_; }
  // Whether PATH is where the last walk led, and nobody else could have
  // changed the way there since: resolve gives it at no cost.
  bool kept(std::string_view path) const;
  // The directory resolved last on a descriptor of the caller's own; the
  // walk keeps nothing.
  unique_fd take();
  // The owner or mode of the directory ST were changed: it and what lies
  // below it are walked again.
  void changed(const struct stat &st);

 private:
  // How far a name resolved before led: its first END bytes to the chain's
  // directories up to DEPTH, after LINKS links, TAINTED when a link another
  // user could have placed was followed on the way.
  struct mark {
    size_t end;
    size_t depth;
    int links;
    bool tainted;
  };

  const struct stat &top_status() const {
    return chain_.depth() ? chain_.status(chain_.depth() - 1) : base_;
  }
  bool top_safe() const { return chain_.depth() ? bool(safe_.back()) : base_safe_; }
  bool safe_at(size_t depth) const { return depth ? bool(safe_[depth - 1]) : base_safe_; }
  bool owned_here(const struct stat &st) const { return st.st_uid == 0 || st.st_uid == euid_; }
  bool keeps_others_off(const struct stat &dir, const struct stat &entry) const;
  bool shares(std::string_view path, size_t end) const;

  size_t start(std::string_view path);
  void fresh(std::string_view path);
  void leave_to(size_t depth);
  void rebase(const struct stat &st, bool safe, const std::string &name = "",
              unique_fd fd = unique_fd());
  void enter(unique_fd fd, const struct stat &st, const std::string &name);
  bool leave();
  bool step(std::string_view component, bool strict, bool own);
  bool climb(bool own);
  bool follow(int dir, const std::string &name, bool strict);
  bool go(std::string_view path, bool strict);
  void refuse();

  int root_fd_;
  struct stat root_;
  int root_errno_ = 0;  // set when the root's status cannot be had
  uid_t euid_;
  dir_chain chain_;
  std::string base_name_;  // the first directory from the root ("" for it)
  struct stat base_;
  bool base_safe_ = true;
  bool outside_ = false;         // the walk stands outside the root
  std::vector<char> safe_;       // per directory of the chain
  bool tainted_ = false;
  int links_ = 0;
  bool followed_ = false;        // the last component was a link
  std::string path_;             // the name the marks are of
  std::vector<mark> marks_;      // by end, and so by depth
  unique_fd result_;             // the directory resolved, when not in the chain
  size_t own_end_ = 0;           // the end of the component of PATH being walked
  size_t refused_ = 0;
};

beneath_walk::beneath_walk(int rootfd)
    : root_fd_(rootfd), euid_(geteuid()), chain_(rootfd, dir_use::base) {
  if (fstatat(rootfd, ".", &root_, 0) != 0) root_errno_ = errno;
  base_ = root_;
}

// No user but root and the effective one can rename or remove the entry
// ENTRY of the directory DIR, or put another in its place.  A group write
// bit counts whatever the group: it is also the mask of any user an access
// control list lets write.
bool beneath_walk::keeps_others_off(const struct stat &dir, const struct stat &entry) const {
  constexpr mode_t others_write = S_IWGRP | S_IWOTH;
  if (!owned_here(dir)) return false;
  if (!(dir.st_mode & others_write)) return true;
  // Others may make entries in a sticky directory, but move or remove only
  // their own.  They may also move in from a directory they can write
  // anything of anyone's they may give another parent: a link (it needs no
  // permission of its own to be moved), or a directory they can write (its
  // ".." changes).  Only a directory they cannot write is kept from them.
  return (dir.st_mode & S_ISVTX) && owned_here(entry) && S_ISDIR(entry.st_mode) &&
         !(entry.st_mode & others_write);
}

// Whether PATH has the first END bytes of the name walked last, ending
// where a component of it ends.
bool beneath_walk::shares(std::string_view path, size_t end) const {
  return end <= path.size() && path.substr(0, end) == std::string_view(path_).substr(0, end) &&
         (end == path.size() || path[end] == '/');
}

bool beneath_walk::kept(std::string_view path) const {
  size_t end = path.size();
  while (end > 0 && path[end - 1] == '/') end--;
  if (marks_.empty() || marks_.back().end != end) return false;
  const mark &m = marks_.back();
  return !m.tainted && safe_at(m.depth) && shares(path, m.end);
}

// Where the walk of PATH starts: the deepest point a leading part of the
// name walked last led to that no other user could have changed since,
// else the root.  The offset in PATH to go on from.
size_t beneath_walk::start(std::string_view path) {
  for (size_t i = marks_.size(); i-- > 0;) {
    const mark m = marks_[i];
    if (m.tainted || !safe_at(m.depth) || !shares(path, m.end)) continue;
    marks_.resize(i + 1);
    leave_to(m.depth);
    links_ = m.links;
    tainted_ = false;
    path_.assign(path);
    // A directory given up for the budget that is not where it was.
    if (chain_.fd() != -1) return m.end;
    break;
  }
  fresh(path);
  return 0;
}

void beneath_walk::fresh(std::string_view path) {
  rebase(root_, true);
  links_ = 0;
  tainted_ = false;
  path_.assign(path);
}

// Leaves directories until DEPTH remain.
void beneath_walk::leave_to(size_t depth) {
  // One or two levels up, ".." of the directory left (checked) costs less
  // than opening the new innermost again by name from the nearest one above
  // that kept its descriptor.
  while (chain_.depth() > depth && chain_.depth() <= depth + 2) {
    safe_.pop_back();
    if (!chain_.pop()) break;
  }
  chain_.truncate(depth);
  safe_.resize(chain_.depth());
}

// Makes the directory NAME from the root ("/", or ".." steps up; "" for
// the root itself), of status ST and open on FD when that is given, the
// first one of the walk, the way to it keeping others off when SAFE.
// Outside the root it is found by its name whenever the walk comes back
// to it: it holds no descriptor while the walk stands below it.
void beneath_walk::rebase(const struct stat &st, bool safe, const std::string &name,
                          unique_fd fd) {
  if (name.empty())
    chain_.clear(root_fd_);
  else
    chain_.clear_to_named(root_fd_, name, st, std::move(fd));
  safe_.clear();
  base_name_ = name;
  base_ = st;
  base_safe_ = safe;
  outside_ = !name.empty();
  marks_.clear();
}

// Enters the directory FD of status ST, the entry NAME of the one the walk
// stands in.
void beneath_walk::enter(unique_fd fd, const struct stat &st, const std::string &name) {
  bool safe = top_safe() && keeps_others_off(top_status(), st);
  // Outside, the root itself puts the walk beneath it again.
  if (outside_ && same_file(st, root_)) {
    rebase(root_, safe);
    return;
  }
  chain_.push(std::move(fd), st, name, false);
  safe_.push_back(safe);
}

// Returns to the directory the walk came from.
bool beneath_walk::leave() {
  size_t depth = chain_.depth() - 1;
  while (!marks_.empty() && marks_.back().depth > depth) marks_.pop_back();
  safe_.pop_back();
  if (chain_.pop()) return true;
  // It is no longer where the walk met it.
  errno = ENOENT;
  return false;
}

void beneath_walk::refuse() {
  refused_ = own_end_;
  errno = BENEATH_REFUSED;
}

// Walks one COMPONENT from where the walk stands.  STRICT: within the
// target of a link judged by where it ends.  OWN: COMPONENT is of the name
// itself, not of a link's target.
bool beneath_walk::step(std::string_view component, bool strict, bool own) {
  if (component.empty() || component == ".") return true;
  if (component == "..") return climb(own);
  int dir = chain_.fd();
  if (dir == -1) return false;  // AT_FDCWD is the working directory as the root
  std::string name(component);
  unique_fd next(openat(dir, name.c_str(), BASE_FLAGS | O_NOFOLLOW));
  // The directories above kept for the way back give their descriptors
  // up when there are none to spare.
  if (!next && out_of_descriptors(errno) && chain_.make_room())
    next = unique_fd(openat(dir, name.c_str(), BASE_FLAGS | O_NOFOLLOW));
  if (next) {
    struct stat st;
    if (fstat(next.get(), &st) != 0) return false;
    enter(std::move(next), st, name);
    return true;
  }
  if (errno != ENOTDIR && errno != ELOOP) return false;
  return follow(dir, name, strict);
}

// "..": back to the directory the walk came from, or, from the first
// directory of the walk, to its parent.
bool beneath_walk::climb(bool own) {
  if (chain_.depth() > 0) return leave();
  // The name itself never climbs out of the root; a link's target may, to
  // be judged by where it ends or because it is trusted to lead anywhere.
  if (!outside_ && own) {
    refuse();
    return false;
  }
  unique_fd up(openat(chain_.fd(), "..", BASE_FLAGS));
  struct stat st;
  if (!up || fstat(up.get(), &st) != 0) return false;
  // The top of the file system is its own parent.
  if (same_file(st, base_)) return true;
  bool safe = base_safe_ && keeps_others_off(st, base_);
  if (same_file(st, root_))
    rebase(root_, safe);
  else
    rebase(st, safe, base_name_.empty() ? ".." : base_name_ + "/..", std::move(up));
  return true;
}

// NAME in the directory DIR, where the walk stands, is no directory: a
// symbolic link is followed by the rule, anything else ends the walk.
bool beneath_walk::follow(int dir, const std::string &name, bool strict) {
  // The link itself is held open while its owner and text are read, so
  // that another link swapped in meanwhile is never the one judged.
  unique_fd link_fd(openat(dir, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!link_fd || fstat(link_fd.get(), &st) != 0) return false;
  if (!S_ISLNK(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (++links_ > MAX_LINKS) {
    errno = ELOOP;
    return false;
  }
  // Ownership says who made a link, not who put it at its name: only a
  // link no other user could have made or moved where the walk meets it
  // may lead anywhere.
  bool placed_here = !tainted_ && top_safe() && keeps_others_off(top_status(), st);
  bool trusted = placed_here && owned_here(st);
  std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
  for (;;) {
    ssize_t n = readlinkat(link_fd.get(), "", target.data(), target.size());
    if (n < 0) return false;
    if (size_t(n) < target.size()) {
      target.resize(size_t(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (target.empty()) {
    errno = ENOENT;
    return false;
  }
  link_fd.reset();
  // Another user who could have placed this link chose where the rest of
  // the name goes: no link met after it is trusted either, and what it
  // leads to is never taken up again without a walk.
  if (!placed_here) tainted_ = true;
  followed_ = true;
  // A link not trusted is judged by where it ends, whatever it passes on
  // its way there (the links inside it are followed as they come).
  bool judged_here = !strict && !trusted;
  if (!go(target, strict || !trusted)) return false;
  if (judged_here && outside_) {
    refuse();
    return false;
  }
  return true;
}

// Walks the target PATH of a link from where the walk stands.
bool beneath_walk::go(std::string_view path, bool strict) {
  if (path[0] == '/') {
    unique_fd top_dir(open("/", BASE_FLAGS));
    struct stat st;
    if (!top_dir || fstat(top_dir.get(), &st) != 0) return false;
    bool safe = top_safe() && !tainted_;
    if (same_file(st, root_))
      rebase(root_, safe);
    else
      rebase(st, safe, "/", std::move(top_dir));
  }
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    if (!step(path.substr(at, slash - at), strict, false)) return false;
    at = slash + 1;
  }
  return true;
}

bool beneath_walk::resolve(std::string_view path) {
  result_.reset();
  refused_ = 0;
  if (root_errno_) {
    errno = root_errno_;
    return false;
  }
  size_t at = start(path);
  // Where another user could change what comes next (or a link not
  // trusted led), nothing walked from there on is kept for later names:
  // the kernel may take the rest of the name in one call instead, when it
  // can.  Beneath the root it follows only links that stay beneath where
  // the walk stands, outside it none (each of those is judged here).  It
  // is asked where the walk first comes to such a place, and after each
  // link.
  bool ask_kernel = true;
  for (;;) {
    while (at < path.size() && path[at] == '/') at++;
    if (at >= path.size()) break;
    if (ask_kernel && !(top_safe() && !tainted_)) {
      uint64_t resolve = outside_ ? KERNEL_BENEATH | RESOLVE_NO_SYMLINKS : KERNEL_BENEATH;
      unique_fd fd = openat2_beneath(chain_.fd(), path.substr(at), resolve);
      if (fd) {
        result_ = std::move(fd);
        return true;
      }
      if (!walk_instead(errno)) return false;
      ask_kernel = false;
    }
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    own_end_ = end;
    followed_ = false;
    if (!step(path.substr(at, end - at), false, true)) return false;
    marks_.push_back({end, chain_.depth(), links_, tainted_});
    if (followed_) ask_kernel = true;
    at = end;
  }
  // A directory given up for the budget that is not where it was.
  return chain_.fd() != -1;
}

unique_fd beneath_walk::take() {
  if (result_) return std::move(result_);
  if (chain_.depth()) return chain_.take();
  return duplicate(chain_.fd());
}

void beneath_walk::changed(const struct stat &st) {
  if (same_file(st, root_) || same_file(st, base_)) {
    if (fstatat(root_fd_, ".", &root_, 0) != 0) root_errno_ = errno;
    fresh("");
    return;
  }
  if (!chain_.holds(st.st_dev, st.st_ino)) return;
  for (size_t i = 0; i < chain_.depth(); i++) {
    if (!same_file(chain_.status(i), st)) continue;
    while (!marks_.empty() && marks_.back().depth > i) marks_.pop_back();
    chain_.truncate(i);
    safe_.resize(i);
    return;
  }
}

namespace {

// Opens the directory PATH beneath ROOTFD by the rule of the header.
unique_fd open_beneath(int rootfd, std::string_view path) {
  unique_fd fd = openat2_beneath(rootfd, path, KERNEL_BENEATH);
  if (fd || !walk_instead(errno)) return fd;
  beneath_walk walk(rootfd);
  if (!walk.resolve(path)) return unique_fd();
  return walk.take();
}

}  // namespace

unique_fd open_parent_beneath(int rootfd, const char *name, std::string *last, bool confined) {
  std::string_view dir;
  split_name(name, &dir, last);
  if (!confined || name[0] == '/') return open_as_named(rootfd, dir);
  return open_beneath(rootfd, dir);
}

unique_fd open_directory_beneath(int rootfd, const char *name, bool confined) {
  if (!confined || name[0] == '/') return open_as_named(rootfd, name);
  return open_beneath(rootfd, name);
}

beneath_root::beneath_root() = default;
beneath_root::~beneath_root() = default;

void beneath_root::reset(unique_fd root, bool confined) {
  forget();
  root_ = std::move(root);
  root_fd_ = root_ ? root_.get() : -1;
  confined_ = confined;
}

void beneath_root::reset_to_working_directory(bool confined) {
  forget();
  root_.reset();
  root_fd_ = AT_FDCWD;
  confined_ = confined;
}

bool beneath_root::walk(std::string_view path) {
  if (!walk_) walk_ = std::make_unique<beneath_walk>(root_fd_);
  if (walk_->resolve(path)) return true;
  if (errno == BENEATH_REFUSED) refused_length_ = walk_->refused_length();
  return false;
}

int beneath_root::resolve_once(std::string_view path, bool absolute, bool sparing) {
  if (!confined_ || absolute) {
    kept_ = open_as_named(root_fd_, path);
    return kept_ ? kept_.get() : -1;
  }
  bool again = path == last_path_;
  last_path_.assign(path);
  if (walk_ && walk_->kept(path) && walk_->resolve(path)) return walk_->fd();
  // Members in a row mostly share their directory: the second name in a
  // row with this one is walked here once, so that the names after it
  // start where it led, without a call, while no one else could have
  // changed the way.  The kernel's answer stands when the walk cannot be
  // made.
  if (again && !sparing && walked_path_ != last_path_) {
    walked_path_ = last_path_;
    if (walk(path)) return walk_->fd();
    int e = errno;
    size_t refused = refused_length_;
    kept_ = openat2_beneath(root_fd_, path, KERNEL_BENEATH);
    if (kept_) {
      refused_length_ = 0;
      return kept_.get();
    }
    // Where the kernel would have the name walked, the walk's answer is
    // the one.
    if (walk_instead(errno)) {
      errno = e;
      refused_length_ = refused;
    }
    return -1;
  }
  kept_ = openat2_beneath(root_fd_, path, KERNEL_BENEATH);
  if (kept_) return kept_.get();
  if (!walk_instead(errno)) return -1;
  return walk(path) ? walk_->fd() : -1;
}

int beneath_root::resolve(std::string_view path, bool absolute) {
  kept_.reset();
  refused_length_ = 0;
  if (path.empty()) return root_fd_;
  int fd = resolve_once(path, absolute, false);
  if (fd != -1 || !out_of_descriptors(errno) || !walk_) return fd;
  // What the walk kept only spares later names their walk: it is given
  // back for this one.
  walk_.reset();
  walked_path_.clear();
  return resolve_once(path, absolute, true);
}

// FD, a directory resolve gave, on a descriptor of the caller's own.
unique_fd beneath_root::hand_over(int fd) {
  if (fd == -1) return unique_fd();
  if (kept_ && fd == kept_.get()) return std::move(kept_);
  unique_fd copy = duplicate(fd);
  if (copy || !out_of_descriptors(errno) || !walk_) return copy;
  // With no descriptor to spare, the walk gives up what it kept for later
  // names: the directory itself, when it is the one handed over.
  if (walk_->fd() == fd) copy = walk_->take();
  walk_.reset();
  walked_path_.clear();
  return copy ? std::move(copy) : duplicate(fd);
}

int beneath_root::parent(const char *name, std::string *last) {
  std::string_view dir;
  split_name(name, &dir, last);
  return resolve(dir, name[0] == '/');
}

int beneath_root::hold_parent(const char *name, std::string *last, unique_fd *held) {
  held->reset();
  int fd = parent(name, last);
  if (fd == -1 || fd == root_fd_) return fd;
  *held = hand_over(fd);
  return held->get();
}

unique_fd beneath_root::open_parent(const char *name, std::string *last) {
  return hand_over(parent(name, last));
}

unique_fd beneath_root::open_directory(const char *name) {
  std::string_view path(name);
  // "" is the root, as "." is.
  return hand_over(resolve(path.empty() ? std::string_view(".") : path, name[0] == '/'));
}

void beneath_root::forget() {
  kept_.reset();
  walk_.reset();
  last_path_.clear();
  walked_path_.clear();
}

bool beneath_root::give_back() {
  if (!walk_) return false;
  walk_.reset();
  walked_path_ = last_path_;
  return true;
}

void beneath_root::changed(const struct stat &st) {
  kept_.reset();
  walked_path_.clear();
  if (walk_) walk_->changed(st);
}
