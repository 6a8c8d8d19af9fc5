// The absolute canonical form of a file name.
#include "zub/canonicalize.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include "zub/areadlink-with-size.h"
#include "zub/file-set.h"
#include "zub/hash-triple.h"
#include "zub/xgetcwd.h"
#include "zub/xmalloc.h"

namespace {

struct TableDeleter {
  void operator()(Hash_table *t) const { hash_free(t); }
};
typedef std::unique_ptr<Hash_table, TableDeleter> TablePtr;

struct FreeDeleter {
  void operator()(char *p) const { free(p); }
};

// True when (name, st) was met before; records it otherwise.  The table is
// made on the first link met, so names without links cost nothing.
bool seen_triple(TablePtr &table, char const *name, struct stat const *st) {
  if (!table) {
    table.reset(hash_initialize(7, nullptr, triple_hash, triple_compare_ino_str, triple_free));
    if (!table)
      xalloc_die();
  }
  if (seen_file(table.get(), name, st))
    return true;
  record_file(table.get(), name, st);
  return false;
}

// Drops the last component of an absolute name, keeping the root.
void drop_last_component(std::string &name) {
  size_t slash = name.rfind('/');
  name.resize(slash == 0 ? 1 : slash);
}

bool only_slashes(std::string const &s, size_t from) {
  return s.find_first_not_of('/', from) == std::string::npos;
}

}  // namespace

char *canonicalize_filename_mode(const char *name, canonicalize_mode_t can_mode) {
  if (!name) {
    errno = EINVAL;
    return nullptr;
  }
  if (!*name) {
    errno = ENOENT;
    return nullptr;
  }

  // The result so far: absolute, without a trailing slash unless it is
  // the root.
  std::string rname;
  if (name[0] != '/') {
    std::unique_ptr<char, FreeDeleter> cwd(xgetcwd());
    if (!cwd)
      return nullptr;
    rname = cwd.get();
  } else {
    rname = "/";
  }

  std::string rest = name;    // what is left to walk
  std::string loop_name = rest;  // key of the loop detector
  TablePtr table;
  size_t pos = 0;

  while (pos < rest.size()) {
    pos = rest.find_first_not_of('/', pos);
    if (pos == std::string::npos)
      break;
    size_t end = rest.find('/', pos);
    if (end == std::string::npos)
      end = rest.size();
    std::string component = rest.substr(pos, end - pos);

    if (component == ".") {
      pos = end;
      continue;
    }
    if (component == "..") {
      drop_last_component(rname);
      pos = end;
      continue;
    }

    if (rname.back() != '/')
      rname += '/';
    rname += component;

    struct stat st;
    if (lstat(rname.c_str(), &st) != 0) {
      if (can_mode == CAN_EXISTING)
        return nullptr;
      if (can_mode == CAN_ALL_BUT_LAST) {
        if (errno != ENOENT || !only_slashes(rest, end))
          return nullptr;
        pos = end;
        continue;
      }
      st.st_mode = 0;  // neither link nor directory
    }

    if (S_ISLNK(st.st_mode)) {
      if (seen_triple(table, loop_name.c_str(), &st)) {
        if (can_mode == CAN_MISSING) {
          pos = end;
          continue;
        }
        errno = ELOOP;
        return nullptr;
      }
      std::unique_ptr<char, FreeDeleter> link(areadlink_with_size(rname.c_str(), st.st_size));
      if (!link) {
        if (can_mode == CAN_MISSING && errno != ENOMEM) {
          pos = end;
          continue;
        }
        return nullptr;
      }
      rest = std::string(link.get()) + rest.substr(end);
      loop_name = rest;
      pos = 0;
      if (link.get()[0] == '/')
        rname = "/";
      else
        drop_last_component(rname);
      continue;
    }

    if (!S_ISDIR(st.st_mode) && end < rest.size() && can_mode != CAN_MISSING) {
      errno = ENOTDIR;
      return nullptr;
    }
    pos = end;
  }
  return xstrdup(rname.c_str());
}
