// The directories a walk stands in, within one descriptor budget.
#include "zub/dirchain.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cerrno>
#include <utility>

namespace {

size_t budget;  // 0 until fixed
size_t held;

// Descriptors left free beside the chains' own: the file being read or
// written, the copy a listing is read through, and the directory opened
// below the innermost before it is pushed.
constexpr size_t kReserve = 3;

size_t descriptor_limit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY ||
      rl.rlim_cur > (rlim_t(1) << 20))
    return size_t(1) << 20;
  return size_t(rl.rlim_cur);
}

// The descriptors this process has open.
size_t open_descriptors(size_t limit) {
  if (DIR *dir = opendir("/proc/self/fd")) {
    size_t n = 0;
    while (struct dirent *e = readdir(dir))
      if (e->d_name[0] != '.') n++;
    closedir(dir);
    return n > 0 ? n - 1 : 0;  // the listing's own
  }
  size_t n = 0;
  for (size_t fd = 0; fd < limit && fd < 65536; fd++)
    if (fcntl(int(fd), F_GETFD) != -1) n++;
  return n;
}

// The budget from the descriptors open now, OWN of them the chains'.
size_t initial_budget(size_t own) {
  size_t limit = descriptor_limit();
  size_t open_now = open_descriptors(limit);
  open_now = open_now > own ? open_now - own : 0;
  size_t free_now = limit > open_now ? limit - open_now : 0;
  // A generous limit keeps a quarter free for whatever else the run opens.
  size_t reserve = free_now / 4 > kReserve ? free_now / 4 : kReserve;
  return free_now > reserve + 1 ? free_now - reserve : 1;
}

bool same_directory(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

size_t dir_chain_budget(void) {
  if (!budget) budget = initial_budget(held);
  return budget;
}

void set_dir_chain_budget(size_t n) { budget = n ? n : 1; }

size_t dir_chain_held(void) { return held; }

dir_chain::dir_chain(int base, dir_use use, int extra_flags)
    : base_(base), use_(use), extra_flags_(extra_flags) {}

dir_chain::~dir_chain() { truncate(0); }

namespace {

// Opens NAME of DIRFD as a directory of a chain, as it was opened first.
unique_fd open_level(int dirfd, const std::string &name, dir_use use, bool followed,
                     int extra_flags) {
  unique_fd fd = open_directory_at(dirfd, name.c_str(), use, followed, extra_flags);
  // O_NOATIME is for the file's owner (or the privileged) only.
  if (!fd && errno == EPERM && (extra_flags & O_NOATIME))
    fd = open_directory_at(dirfd, name.c_str(), use, followed, extra_flags & ~O_NOATIME);
  return fd;
}

}  // namespace

void dir_chain::push(unique_fd fd, const struct stat &st, const std::string &name,
                     bool followed) {
  bool open = bool(fd);
  // The directory pushed is the chain's own already.
  if (!budget) budget = initial_budget(held + open);
  bool first_named = !named_.empty() && levels_.empty();
  std::string path = name;
  if (first_named) path = (named_.back() == '/' ? named_ : named_ + "/") + name;
  levels_.push_back({std::move(fd), st, std::move(path), followed,
                     open ? state::open : state::closed, 0});
  // Whenever the chain comes back to it, the named directory is opened by
  // its name again.
  if (first_named) named_fd_.reset();
  ids_.emplace(st.st_ino, levels_.size() - 1);
  if (open) {
    held++;
    if (held > budget) spend();
  }
}

void dir_chain::spend() {
  for (size_t i = levels_.size() - 1; i-- > 0;)
    if (levels_[i].how == state::open) {
      drop_fd(levels_[i]);
      return;
    }
}

void dir_chain::drop_fd(level &l) {
  if (l.how == state::open) held--;
  l.fd.reset();
  if (l.how == state::open) l.how = state::closed;
}

bool dir_chain::reopen(size_t i) {
  size_t first = i;
  while (first > 0 && levels_[first - 1].how != state::open) first--;
  unique_fd step;  // the level opened last, when it is not kept
  for (size_t k = first; k <= i; k++) {
    level &l = levels_[k];
    int at = k == first ? fd_before(k) : step ? step.get() : levels_[k - 1].fd.get();
    unique_fd fd = open_level(at, l.name, use_, l.followed, extra_flags_);
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !same_directory(st, l.st)) {
      // A link or a file at its name is no more the directory than
      // another directory there would be.
      int e = fd || errno == ELOOP || errno == ENOTDIR ? ENOENT : errno;
      l.how = state::lost;
      l.error = e;
      levels_[i].how = state::lost;
      levels_[i].error = e;
      errno = e;
      return false;
    }
    step.reset();
    // A directory on the way keeps its descriptor while the budget has
    // room for it and the one sought.
    if (k == i || held + 2 <= budget) {
      l.fd = std::move(fd);
      l.how = state::open;
      held++;
    } else {
      step = std::move(fd);
      if (l.how == state::lost) l.how = state::closed;
    }
  }
  return true;
}

bool dir_chain::pop() {
  size_t n = levels_.size();
  if (n == 0) return true;
  level &inner = levels_[n - 1];
  if (n >= 2) {
    level &above = levels_[n - 2];
    // ".." leads back only when no link was followed to come here, and
    // only while it is still the directory the walk came from.
    if (above.how != state::open && inner.how == state::open && !inner.followed) {
      unique_fd up = open_level(inner.fd.get(), "..", use_, false, extra_flags_);
      struct stat st;
      if (up && fstat(up.get(), &st) == 0 && same_directory(st, above.st)) {
        above.fd = std::move(up);
        above.how = state::open;
        held++;
      }
    }
  }
  truncate(n - 1);
  if (n < 2) return true;
  switch (levels_.back().how) {
    case state::open:
      return true;
    case state::closed:
      return reopen(n - 2);
    case state::lost:
      break;
  }
  errno = levels_.back().error;
  return false;
}

void dir_chain::truncate(size_t depth) {
  while (levels_.size() > depth) {
    size_t i = levels_.size() - 1;
    auto range = ids_.equal_range(levels_[i].st.st_ino);
    for (auto it = range.first; it != range.second; ++it)
      if (it->second == i) {
        ids_.erase(it);
        break;
      }
    drop_fd(levels_[i]);
    levels_.pop_back();
  }
}

bool dir_chain::make_room() {
  bool given = false;
  for (size_t i = 0; i + 1 < levels_.size(); i++)
    if (levels_[i].how == state::open) {
      drop_fd(levels_[i]);
      given = true;
    }
  if (given) budget = held ? held : 1;
  return given;
}

void dir_chain::clear(int base) {
  truncate(0);
  base_ = base;
  named_.clear();
  named_fd_.reset();
}

void dir_chain::clear_to_named(int base, const std::string &name, const struct stat &st,
                               unique_fd fd) {
  clear(base);
  named_ = name;
  named_st_ = st;
  named_fd_ = std::move(fd);
}

int dir_chain::fd() {
  if (levels_.empty()) {
    if (named_.empty() || named_fd_) return named_.empty() ? base_ : named_fd_.get();
    unique_fd fd = open_level(base_, named_, use_, false, extra_flags_);
    struct stat st;
    if (!fd) return -1;
    if (fstat(fd.get(), &st) != 0 || !same_directory(st, named_st_)) {
      errno = ENOENT;
      return -1;
    }
    named_fd_ = std::move(fd);
    return named_fd_.get();
  }
  level &inner = levels_.back();
  switch (inner.how) {
    case state::open:
      return inner.fd.get();
    case state::closed:
      return reopen(levels_.size() - 1) ? inner.fd.get() : -1;
    case state::lost:
      break;
  }
  errno = inner.error;
  return -1;
}

unique_fd dir_chain::take() {
  if (levels_.empty() || fd() < 0) {
    truncate(0);
    return unique_fd();
  }
  level &inner = levels_.back();
  unique_fd fd = std::move(inner.fd);
  inner.how = state::closed;
  held--;
  truncate(0);
  return fd;
}

bool dir_chain::holds(dev_t dev, ino_t ino) const {
  auto range = ids_.equal_range(ino);
  for (auto it = range.first; it != range.second; ++it)
    if (levels_[it->second].st.st_dev == dev) return true;
  return false;
}
