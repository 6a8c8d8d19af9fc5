#include "tests/support/tree_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace zortest {

namespace {

const char *kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return "file";
    case S_IFDIR: return "dir";
    case S_IFLNK: return "link";
    case S_IFIFO: return "fifo";
    case S_IFSOCK: return "socket";
    case S_IFCHR: return "chr";
    case S_IFBLK: return "blk";
  }
  return "unknown";
}

std::string time_text(const timespec &t, bool nanoseconds) {
  if (!nanoseconds) return std::to_string(t.tv_sec);
  char buf[48];
  snprintf(buf, sizeof buf, "%lld.%09ld", static_cast<long long>(t.tv_sec), t.tv_nsec);
  return buf;
}

// DATA whole when short, else its size and a hash, so that a failure does
// not print a megabyte.
std::string shown_data(const std::string &data) {
  if (data.size() <= 64) return "[" + data + "]";
  return "<" + std::to_string(data.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(data)) + ">";
}

// What the entry NAME of the directory open as DIR holds: its data, link
// target or device numbers.
std::string payload(int dir, const char *name, const struct stat &st) {
  if (S_ISREG(st.st_mode)) {
    int fd = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::string("(unreadable: ") + strerror(errno) + ")";
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, size_t(n));
    int error = errno;
    close(fd);
    if (n < 0) return std::string("(unreadable: ") + strerror(error) + ")";
    return shown_data(data);
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(size_t(st.st_size) + 1, '\0');
    ssize_t n = readlinkat(dir, name, target.data(), target.size());
    if (n < 0) return std::string("(unreadable: ") + strerror(errno) + ")";
    target.resize(size_t(n));
    return "-> " + target;
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
    return std::to_string(major(st.st_rdev)) + "," + std::to_string(minor(st.st_rdev));
  return "";
}

// The line of the entry NAME (of kind and attributes ST) of the directory
// open as DIR.
std::string describe(int dir, const char *name, const struct stat &st, const TreeView &view) {
  char mode[16];
  snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  std::string line = std::string(kind_of(st.st_mode)) + " " + mode + " " +
                     std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
  if (view.link_counts) line += " n" + std::to_string(st.st_nlink);
  if ((view.dir_times || !S_ISDIR(st.st_mode)) && (view.link_times || !S_ISLNK(st.st_mode)))
    line += " t" + time_text(st.st_mtim, view.nanoseconds);
  if (view.change_times) line += " c" + time_text(st.st_ctim, view.nanoseconds);
  std::string held = payload(dir, name, st);
  if (!held.empty()) line += " " + held;
  return line;
}

// The names in the directory open as FD (which stays open).
std::vector<std::string> entries(int fd, std::string *error) {
  std::vector<std::string> names;
  int copy = dup(fd);
  DIR *d = copy < 0 ? nullptr : fdopendir(copy);
  if (!d) {
    *error = strerror(errno);
    if (copy >= 0) close(copy);
    return names;
  }
  // Read from the start whatever an earlier stream of the same open file read.
  rewinddir(d);
  while (struct dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

std::string joined(const std::string &rel, const std::string &name) {
  return rel.empty() ? name : rel + "/" + name;
}

// Adds to OUT every name below the directory open as FD, itself named REL.
// FD is given up on the way down, so that only a descriptor or two are
// open at any depth; the result is a descriptor of the same directory
// again (found through ".." of each child), or -1 when the way back was
// lost, which OUT then says.
int walk(int fd, const std::string &rel, const TreeView &view,
         std::map<std::string, std::string> *out) {
  struct stat self;
  if (fstat(fd, &self) != 0) return fd;
  std::string error;
  for (const std::string &name : entries(fd, &error)) {
    const std::string r = joined(rel, name);
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      (*out)[r] = std::string("? ") + strerror(errno);
      continue;
    }
    (*out)[r] = describe(fd, name.c_str(), st, view);
    if (!S_ISDIR(st.st_mode)) continue;
    int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
      (*out)[r] += std::string(" (unlisted: ") + strerror(errno) + ")";
      continue;
    }
    close(fd);
    child = walk(child, r, view, out);
    fd = child < 0 ? -1 : openat(child, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (child >= 0) close(child);
    struct stat back;
    if (fd < 0 || fstat(fd, &back) != 0 || back.st_dev != self.st_dev ||
        back.st_ino != self.st_ino) {
      if (fd >= 0) close(fd);
      (*out)[joined(rel, "..")] = "lost the way back from " + r;
      return -1;
    }
  }
  if (!error.empty()) (*out)[joined(rel, ".")] = "unlisted: " + error;
  return fd;
}

// LINE with each run of more than 16 of one character shown as the
// character and the run's length in braces.
std::string shortened(const std::string &line) {
  std::string out;
  for (size_t i = 0; i < line.size();) {
    size_t j = i;
    while (j < line.size() && line[j] == line[i]) j++;
    out += j - i > 16 ? line.substr(i, 1) + "{" + std::to_string(j - i) + "}" : line.substr(i, j - i);
    i = j;
  }
  return out;
}

}  // namespace

std::map<std::string, std::string> tree_state(const std::string &dir, const TreeView &view) {
  std::map<std::string, std::string> out;
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0) return out;
  if (view.top) out[""] = describe(AT_FDCWD, dir.c_str(), st, view);
  if (!S_ISDIR(st.st_mode)) return out;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    out["."] = std::string("unlisted: ") + strerror(errno);
    return out;
  }
  fd = walk(fd, "", view, &out);
  if (fd >= 0) close(fd);
  return out;
}

std::string tree_changes(const std::map<std::string, std::string> &before,
                         const std::map<std::string, std::string> &after) {
  std::vector<std::string> gone, came, changed;
  for (const auto &[name, line] : before) {
    auto it = after.find(name);
    if (it == after.end())
      gone.push_back("- " + name + ": " + line);
    else if (it->second != line)
      changed.push_back("~ " + name + ": " + line + "\n  now " + it->second);
  }
  for (const auto &[name, line] : after)
    if (!before.count(name)) came.push_back("+ " + name + ": " + line);
  if (gone.empty() && came.empty() && changed.empty()) return "";
  std::string out = std::to_string(gone.size()) + " gone, " + std::to_string(came.size()) +
                    " new, " + std::to_string(changed.size()) + " changed:";
  for (const auto *list : {&gone, &came, &changed})
    for (size_t i = 0; i < list->size() && i < 3; i++) out += "\n" + shortened((*list)[i]);
  return out;
}

}  // namespace zortest
