// Names walked component by component through directory descriptors.
#include "zub/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cstring>
#include <string_view>
#include <vector>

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

// Set once the kernel has answered that it has no openat2.
bool openat2_missing;

// openat2 of PATH beneath ROOTFD as a base directory; -1 with errno, ENOSYS
// when the kernel has none.
int openat2_beneath(int rootfd, const std::string &path) {
  if (openat2_missing) {
    errno = ENOSYS;
    return -1;
  }
  struct open_how how {};
  how.flags = BASE_FLAGS;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere ran during a ".." step; the walk is safe to
  // try again.
  for (int tries = 0;; tries++) {
    long fd = syscall(SYS_openat2, rootfd, path.c_str(), &how, sizeof how);
    if (fd >= 0) return int(fd);
    if (errno == ENOSYS) openat2_missing = true;
    if (errno != EAGAIN || tries == 3) return -1;
  }
}

bool same_file(struct stat const &a, struct stat const &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The walk of one name: the directories from the root (or, once a trusted
// link led out of it, from the outside directory it led to) down to where
// the walk stands, each held open, so that ".." returns to the directory
// the walk came from, as the system's own walk does.
struct walk {
  struct stat root;
  bool outside = false;  // the stack starts outside the root
  int links = 0;
  std::vector<unique_fd> stack;

  int top() const { return stack.back().get(); }

  // Pushes FD; while outside, a directory that is the root puts the walk
  // beneath it again.
  bool push(unique_fd fd) {
    if (outside) {
      struct stat st;
      if (fstat(fd.get(), &st) != 0) return false;
      if (same_file(st, root)) {
        stack.clear();
        outside = false;
      }
    }
    stack.push_back(std::move(fd));
    return true;
  }

  // Walks PATH from where the walk stands.  STRICT: within the target of a
  // link that must lead beneath the root.  OWN_NAME: PATH is the name
  // itself, whose ".." never climbs out of the root.  0, or -1 with errno.
  int go(std::string_view path, bool strict, bool own_name);
};

int walk::go(std::string_view path, bool strict, bool own_name) {
  if (!path.empty() && path[0] == '/') {
    unique_fd top_dir(open("/", BASE_FLAGS));
    if (!top_dir) return -1;
    stack.clear();
    outside = true;
    if (!push(std::move(top_dir))) return -1;
  }
  size_t at = 0;
  while (at < path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string component(path.substr(at, slash - at));
    at = slash + 1;
    if (component.empty() || component == ".") continue;

    if (component == "..") {
      if (stack.size() > 1) {
        stack.pop_back();
        continue;
      }
      // Climbing out of the root (or further out).
      if (!outside && (strict || own_name)) {
        errno = BENEATH_REFUSED;
        return -1;
      }
      unique_fd up(openat(top(), "..", BASE_FLAGS));
      if (!up) return -1;
      stack.clear();
      outside = true;
      if (!push(std::move(up))) return -1;
      continue;
    }

    unique_fd next(openat(top(), component.c_str(), BASE_FLAGS | O_NOFOLLOW));
    if (next) {
      if (!push(std::move(next))) return -1;
      continue;
    }
    if (errno != ENOTDIR && errno != ELOOP) return -1;

    // A symbolic link, or no directory at all.  The link itself is held
    // open while its owner and text are read, so that another link swapped
    // in meanwhile is never the one judged.
    unique_fd link_fd(openat(top(), component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!link_fd || fstat(link_fd.get(), &st) != 0) return -1;
    if (!S_ISLNK(st.st_mode)) {
      errno = ENOTDIR;
      return -1;
    }
    if (++links > MAX_LINKS) {
      errno = ELOOP;
      return -1;
    }
    bool trusted = st.st_uid == 0 || st.st_uid == geteuid();
    std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
    for (;;) {
      ssize_t n = readlinkat(link_fd.get(), "", target.data(), target.size());
      if (n < 0) return -1;
      if (size_t(n) < target.size()) {
        target.resize(size_t(n));
        break;
      }
      target.resize(target.size() * 2);
    }
    // A link nobody trusted made is followed only as far as it ends
    // beneath the root, whatever it passes on its way there.
    bool link_strict = strict || !trusted;
    if (go(target, link_strict, false) != 0) return -1;
    if (link_strict && outside) {
      errno = BENEATH_REFUSED;
      return -1;
    }
  }
  return 0;
}

// Opens the directory PATH beneath ROOTFD by the rule of the header.
unique_fd open_beneath(int rootfd, std::string_view path) {
  std::string p(path);
  if (p.empty()) p = ".";
  int fd = openat2_beneath(rootfd, p);
  if (fd >= 0) return unique_fd(fd);
  // Anything but a way out of the root (or too many links, or no openat2)
  // is the answer the walk would give too.
  if (errno != EXDEV && errno != ELOOP && errno != EAGAIN && errno != ENOSYS)
    return unique_fd();

  walk w;
  if (fstatat(rootfd, ".", &w.root, 0) != 0) return unique_fd();
  unique_fd root(openat(rootfd, ".", BASE_FLAGS));
  if (!root) return unique_fd();
  w.stack.push_back(std::move(root));
  if (w.go(p, false, true) != 0) return unique_fd();
  return std::move(w.stack.back());
}

// Opens the directory PATH as the system resolves it from DIRFD.
unique_fd open_as_named(int dirfd, std::string_view path) {
  std::string p(path);
  if (p.empty()) p = ".";
  return unique_fd(openat(dirfd, p.c_str(), BASE_FLAGS));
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

void beneath_root::reset(unique_fd root, bool confined) {
  root_ = std::move(root);
  confined_ = confined;
  forget();
}

int beneath_root::parent(const char *name, std::string *last) {
  std::string_view dir;
  split_name(name, &dir, last);
  if (dir.empty()) return root_.get();
  if (kept_ && dir == kept_name_) return kept_.get();
  forget();
  kept_ = !confined_ || name[0] == '/' ? open_as_named(root_.get(), dir)
                                       : open_beneath(root_.get(), dir);
  if (!kept_) return -1;
  kept_name_ = dir;
  return kept_.get();
}

void beneath_root::forget() {
  kept_.reset();
  kept_name_.clear();
}
