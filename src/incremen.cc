// Incremental dumps: the directory table and its scan, snapshot files,
// dumpdir listings, rename records and the purge of extracted directories.
#include "src/incremen.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/paxerror.h"
#include "lib/paxexit.h"
#include "lib/paxnames.h"
#include "src/buffer.h"
#include "src/create.h"
#include "src/exit.h"
#include "src/extract.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/names.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/beneath.h"
#include "zub/dirchain.h"
#include "zub/dirname.h"
#include "zub/gettime.h"
#include "zub/hash.h"
#include "zub/imaxtostr.h"
#include "zub/progname.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/savedir.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

struct dumpdir_iter {
  struct dumpdir *dump;
  int all;
  size_t next;
};

namespace {

constexpr time_t time_max = std::numeric_limits<time_t>::max();
constexpr time_t time_min = std::numeric_limits<time_t>::min();
constexpr uintmax_t dev_max = std::numeric_limits<dev_t>::max();
constexpr uintmax_t ino_max = std::numeric_limits<ino_t>::max();

// The file system type that statfs reports for nfs.
constexpr long nfs_super_magic = 0x6969;

bool comparing() { return subcommand_option == DIFF_SUBCOMMAND; }

// A flag bit of this unit alone, never saved: the record's listing was
// built by a scan of this run.
constexpr unsigned DIRECTORY_LISTED = 0x100;
// Another flag bit of this unit alone: the directory standing at a name
// the snapshot knew is not the one the snapshot knew there.
constexpr unsigned DIRECTORY_REPLACED = 0x200;
// Flag bits of this unit alone too: a restore of the dumps before this
// one, once this dump's rename records are performed, has a directory at
// this one's name (this one where it was before, or one it replaces)...
constexpr unsigned DIRECTORY_PLACED = 0x400;
// ...and creation wrote no member for it.
constexpr unsigned DIRECTORY_UNDUMPED = 0x800;

}  // namespace

// Dumpdir listings.

size_t dumpdir_size(const char *p) {
  size_t total = 0;
  while (p[total]) total += strlen(p + total) + 1;
  return total + 1;
}

namespace {

// Fills OFFSETS (ELC of them) with the offsets of the names of the entries
// of DUMP whose letter is in CMASK (all when null), sorted by name.
template <typename Offset>
void index_names(struct dumpdir *dump, const char *cmask, Offset *offsets) {
  const char *base = dump->contents;
  size_t i = 0;
  for (const char *p = base; *p; p += strlen(p) + 1)
    if (!cmask || strchr(cmask, *p)) offsets[i++] = Offset(p + 1 - base);
  // Equal names keep their order in the listing, so that the index is
  // the same whatever the sort.
  auto before = [base](Offset a, Offset b) {
    int c = strcmp(base + a, base + b);
    return c < 0 || (c == 0 && a < b);
  };
  // Listings of this program are sorted already; one from elsewhere must
  // not make the lookups miss.  The sort works in place: a listing may be
  // hundreds of megabytes.
  if (!std::is_sorted(offsets, offsets + dump->elc, before))
    std::sort(offsets, offsets + dump->elc, before);
}

// The first indexed entry of DUMP whose name is not below NAME, by its
// place in the index.
template <typename Offset>
size_t lower_name(const struct dumpdir *dump, const Offset *offsets, const char *name) {
  const char *base = dump->contents;
  auto below = [base](Offset a, const char *n) { return strcmp(base + a, n) < 0; };
  return size_t(std::lower_bound(offsets, offsets + dump->elc, name, below) - offsets);
}

// The offset of the name of the indexed entry at PLACE of DUMP.
size_t name_offset(const struct dumpdir *dump, size_t place) {
  return dump->elv ? dump->elv[place] : size_t(dump->elv_wide[place]);
}

// An index of the listing at CONTENTS (CTSIZE bytes with the final empty
// entry, TOTAL entries, ELC of them with a letter in CMASK) in DUMP.
void index_listing(struct dumpdir *dump, char *contents, size_t ctsize, size_t total, size_t elc,
                   const char *cmask) {
  dump->contents = contents;
  dump->total = total;
  dump->elc = elc;
  dump->elv = nullptr;
  dump->elv_wide = nullptr;
  if (ctsize <= UINT32_MAX) {
    dump->elv = static_cast<uint32_t *>(xnmalloc(elc + 1, sizeof dump->elv[0]));
    index_names(dump, cmask, dump->elv);
  } else {
    dump->elv_wide = static_cast<uint64_t *>(xnmalloc(elc + 1, sizeof dump->elv_wide[0]));
    index_names(dump, cmask, dump->elv_wide);
  }
}

// The bytes of CONTENTS up to and including its empty entry, in *CTSIZE,
// and its entries in *TOTAL, those with a letter in CMASK in *ELC.
void count_entries(const char *contents, const char *cmask, size_t *ctsize, size_t *total,
                   size_t *elc) {
  *ctsize = 1;
  *total = *elc = 0;
  for (const char *p = contents; *p; ++*total) {
    size_t len = strlen(p) + 1;
    *ctsize += len;
    if (!cmask || strchr(cmask, *p)) ++*elc;
    p += len;
  }
}

}  // namespace

struct dumpdir *dumpdir_create0(const char *contents, const char *cmask) {
  size_t ctsize, total, elc;
  count_entries(contents, cmask, &ctsize, &total, &elc);
  auto *dump = static_cast<struct dumpdir *>(xmalloc(sizeof(struct dumpdir) + ctsize));
  char *copy = reinterpret_cast<char *>(dump + 1);
  memcpy(copy, contents, ctsize);
  index_listing(dump, copy, ctsize, total, elc, cmask);
  return dump;
}

struct dumpdir *dumpdir_create(const char *contents) {
  return dumpdir_create0(contents, "YND");
}

struct dumpdir *dumpdir_view(char *listing) {
  size_t ctsize, total, elc;
  count_entries(listing, "YND", &ctsize, &total, &elc);
  auto *dump = static_cast<struct dumpdir *>(xmalloc(sizeof(struct dumpdir)));
  index_listing(dump, listing, ctsize, total, elc, "YND");
  return dump;
}

void dumpdir_free(struct dumpdir *dump) {
  if (!dump) return;
  free(dump->elv);
  free(dump->elv_wide);
  // The listing goes with the record when it is a copy in the same
  // allocation; a viewed one stays its owner's.
  free(dump);
}

char *dumpdir_locate(struct dumpdir *dump, const char *name) {
  if (!dump || dump->elc == 0) return nullptr;
  size_t place = dump->elv ? lower_name(dump, dump->elv, name)
                           : lower_name(dump, dump->elv_wide, name);
  if (place == dump->elc) return nullptr;
  char *found = dump->contents + name_offset(dump, place);
  return strcmp(found, name) == 0 ? found - 1 : nullptr;
}

char *dumpdir_next(struct dumpdir_iter *itr) {
  if (itr->all) {
    char *p = itr->dump->contents + itr->next;
    if (!*p) return nullptr;
    itr->next += strlen(p) + 1;
    return p;
  }
  if (itr->next < itr->dump->elc)
    return itr->dump->contents + name_offset(itr->dump, itr->next++) - 1;
  return nullptr;
}

char *dumpdir_first(struct dumpdir *dump, int all, struct dumpdir_iter **pitr) {
  auto *itr = static_cast<struct dumpdir_iter *>(xmalloc(sizeof **pitr));
  itr->dump = dump;
  itr->all = all;
  itr->next = 0;
  *pitr = itr;
  return dumpdir_next(itr);
}

bool dumpdir_ok(const char *listing) {
  int expect = 0;
  bool has_tempdir = false;
  for (const char *p = listing; *p; p += strlen(p) + 1) {
    if (expect && *p != expect) {
      paxerror(0, "Malformed dumpdir: expected '%c' but found %#3o", expect,
               unsigned(static_cast<unsigned char>(*p)));
      return false;
    }
    switch (*p) {
      case 'X':
        if (has_tempdir) {
          paxerror(0, "Malformed dumpdir: 'X' duplicated");
          return false;
        }
        has_tempdir = true;
        break;
      case 'R':
        if (p[1] == 0) {
          if (!has_tempdir) {
            paxerror(0, "Malformed dumpdir: empty name in 'R'");
            return false;
          }
          has_tempdir = false;
        }
        expect = 'T';
        break;
      case 'T':
        if (expect != 'T') {
          paxerror(0, "Malformed dumpdir: 'T' not preceeded by 'R'");
          return false;
        }
        if (p[1] == 0 && !has_tempdir) {
          paxerror(0, "Malformed dumpdir: empty name in 'T'");
          return false;
        }
        expect = 0;
        break;
      default:
        break;
    }
  }
  if (expect) {
    paxerror(0, "Malformed dumpdir: expected '%c' but found end of data", expect);
    return false;
  }
  if (has_tempdir) WARNOPT(WARN_BAD_DUMPDIR, "Malformed dumpdir: 'X' never used");
  return true;
}

bool dumpdir_data_ok(const char *data, size_t size) {
  size_t at = 0;
  while (at < size && data[at]) {
    const void *nul = memchr(data + at, 0, size - at);
    if (!nul) break;
    at = size_t(static_cast<const char *>(nul) - data) + 1;
  }
  // The empty entry, and nothing after it: a listing cut short (even to
  // the letter of its last entry) must not purge the entries it lost.
  if (at + 1 == size && !data[at]) return true;
  paxerror(0, "Malformed dumpdir: data does not end with an empty entry");
  return false;
}

bool dumpdir_has_renames(const char *listing) {
  for (const char *p = listing; *p; p += strlen(p) + 1)
    if (*p == 'R' || *p == 'X') return true;
  return false;
}

void list_dumpdir(const char *buffer, size_t size) {
  bool entry_start = true;
  for (size_t i = 0; i < size; i++) {
    char c = buffer[i];
    if (c == '\0') {
      fputc('\n', stdlis);
      entry_start = true;
      continue;
    }
    fputc(c, stdlis);
    if (entry_start && strchr("YNDRTX", c)) fputc(' ', stdlis);
    entry_start = false;
  }
}

// The directory table.

namespace {

Hash_table *directory_table;
Hash_table *directory_meta_table;
struct directory *dirhead, *dirtail;

size_t hash_directory_canonical_name(const void *entry, size_t n_buckets) {
  return hash_string(static_cast<const struct directory *>(entry)->caname, n_buckets);
}
bool compare_directory_canonical_names(const void *a, const void *b) {
  return strcmp(static_cast<const struct directory *>(a)->caname,
                static_cast<const struct directory *>(b)->caname) == 0;
}
size_t hash_directory_meta(const void *entry, size_t n_buckets) {
  auto *d = static_cast<const struct directory *>(entry);
  return (uint64_t(d->device_number) + uint64_t(d->inode_number)) % n_buckets;
}
bool compare_directory_meta(const void *a, const void *b) {
  auto *x = static_cast<const struct directory *>(a);
  auto *y = static_cast<const struct directory *>(b);
  return x->device_number == y->device_number && x->inode_number == y->inode_number;
}

// Inserts DIR into *TABLE (made on first use); an equal record already
// there is kept.
void table_insert(Hash_table **table, struct directory *dir, Hash_hasher hasher,
                  Hash_comparator comparator) {
  if (!*table) {
    *table = hash_initialize(0, nullptr, hasher, comparator, nullptr);
    if (!*table) xalloc_die();
  }
  if (!hash_insert(*table, dir)) xalloc_die();
}

void insert_by_name(struct directory *dir) {
  table_insert(&directory_table, dir, hash_directory_canonical_name,
               compare_directory_canonical_names);
}
void insert_by_meta(struct directory *dir) {
  table_insert(&directory_meta_table, dir, hash_directory_meta, compare_directory_meta);
}

// Removes DIR itself (not an equal record) from TABLE.
void table_remove(Hash_table *table, struct directory *dir) {
  if (table && hash_lookup(table, dir) == dir) hash_delete(table, dir);
}

// Gives DIR the identity DEV, INO: the identity table is keyed by it, so
// the record leaves that table and comes back under its new key.
void set_identity(struct directory *dir, dev_t dev, ino_t ino) {
  if (dir->device_number == dev && dir->inode_number == ino) return;
  table_remove(directory_meta_table, dir);
  dir->device_number = dev;
  dir->inode_number = ino;
  insert_by_meta(dir);
}

struct directory *make_directory(const char *name, char *caname) {
  auto *dir = static_cast<struct directory *>(xzalloc(sizeof(struct directory)));
  size_t len = strlen(name);
  if (len > 1 && name[len - 1] == '/') len--;
  dir->name = xcharalloc(len + 1);
  memcpy(dir->name, name, len);
  dir->name[len] = '\0';
  dir->caname = caname;
  return dir;
}

struct directory *attach_directory(const char *name) {
  char *caname = normalize_filename(name);
  struct directory *dir = make_directory(name, caname ? caname : xstrdup(name));
  if (dirtail)
    dirtail->next = dir;
  else
    dirhead = dir;
  dirtail = dir;
  return dir;
}

// Whether the directory open as FD (of any kind; -1 for none) lies on nfs.
bool is_nfs(int fd) {
  struct statfs fs;
  return fd >= 0 && fstatfs(fd, &fs) == 0 && fs.f_type == nfs_super_magic;
}


// The records of the loaded snapshot by their names there, with their
// places in creation order: each rename looks up the records below its
// old name here rather than walking every record, which a rotation of
// many directories, each one renamed, would make quadratic.  Records are
// taken in as they are appended to the list, from the one after the last
// taken, so the index is made once however many renames ask.
struct snapshot_name_index {
  std::map<std::string, std::vector<std::pair<size_t, struct directory *>>> by_name;
  struct directory *last = nullptr;  // the last record taken in
  size_t taken = 0;
};
snapshot_name_index snapshot_names;

// The records whose snapshot name lies below OLD (OLD, a '/', and more),
// in creation order.
std::vector<struct directory *> records_below(const char *old) {
  snapshot_name_index &index = snapshot_names;
  for (struct directory *r = index.last ? index.last->next : dirhead; r; r = r->next) {
    // The snapshot reader names a record right after making it, before
    // any scan can rename: a record taken in without a name keeps none.
    if (r->snapshot_name) index.by_name[r->snapshot_name].push_back({index.taken, r});
    index.taken++;
    index.last = r;
  }
  std::string prefix = std::string(old) + '/';
  std::vector<std::pair<size_t, struct directory *>> found;
  for (auto it = index.by_name.lower_bound(prefix);
       it != index.by_name.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
    found.insert(found.end(), it->second.begin(), it->second.end());
  std::sort(found.begin(), found.end(),
            [](const auto &a, const auto &b) { return a.first < b.first; });
  std::vector<struct directory *> records;
  records.reserve(found.size());
  for (const auto &f : found) records.push_back(f.second);
  return records;
}

// Moves every record that lay below OLD (a name of the loaded snapshot)
// to the same place below NEW_DIR, in name and canonical name.  Records
// are matched by their snapshot names, so that when two directories swap
// names neither takes the other's subtree.
void rename_subtree(const char *old, struct directory *new_dir) {
  size_t old_len = strlen(old);
  for (struct directory *r : records_below(old)) {
    // A record met already in this run is where it was met, whatever
    // became of the directory above its old name.
    if (r == new_dir || (r->flags & DIRECTORY_FOUND)) continue;
    const char *rest = r->snapshot_name + old_len;
    std::string name = std::string(new_dir->name) + rest;
    std::string caname = new_dir->caname;
    if (caname == "/") caname.clear();
    caname += rest;
    table_remove(directory_table, r);
    assign_string(&r->name, name.c_str());
    assign_string(&r->caname, caname.c_str());
    // A record still at the new name stands for a directory that has been
    // moved away: the one moved here replaces it.  One met in this run is
    // there now and keeps the name.
    if (directory_table) {
      auto *holder = static_cast<struct directory *>(hash_lookup(directory_table, r));
      if (holder && !(holder->flags & DIRECTORY_FOUND)) hash_delete(directory_table, holder);
    }
    insert_by_name(r);
  }
}

}  // namespace

struct directory *note_directory(const char *name, struct timespec mtime, dev_t dev, ino_t ino,
                                 bool nfs, bool found, const char *contents) {
  struct directory *dir = attach_directory(name);
  dir->mtime = mtime;
  dir->device_number = dev;
  dir->inode_number = ino;
  dir->children = CHANGED_CHILDREN;
  if (nfs) dir->flags |= DIRECTORY_ON_NFS;
  if (found) dir->flags |= DIRECTORY_FOUND;
  dir->found_device_number = dev;
  dir->found_inode_number = ino;
  if (contents) dir->dump = dumpdir_create(contents);
  insert_by_name(dir);
  insert_by_meta(dir);
  return dir;
}

struct directory *find_directory(const char *name) {
  if (!directory_table) return nullptr;
  char *caname = normalize_filename(name);
  if (!caname) return nullptr;
  struct directory probe = {};
  probe.caname = caname;
  auto *dir = static_cast<struct directory *>(hash_lookup(directory_table, &probe));
  free(caname);
  return dir;
}

struct directory *find_directory_meta(dev_t dev, ino_t ino) {
  if (!directory_meta_table) return nullptr;
  struct directory probe = {};
  probe.device_number = dev;
  probe.inode_number = ino;
  return static_cast<struct directory *>(hash_lookup(directory_meta_table, &probe));
}

void rebase_directory(struct directory *dir, const char *old_prefix, size_t old_len,
                      const char *new_prefix, size_t new_len) {
  replace_prefix(&dir->name, old_prefix, old_len, new_prefix, new_len);
}

void update_parent_directory(const char *name, int parent_fd) {
  // The files of one directory come one after another: the last lookup
  // is kept.
  static std::string last_parent;
  static struct directory *last_dir;
  char *parent = dir_name(name);
  struct directory *dir;
  if (last_dir && last_parent == parent) {
    dir = last_dir;
  } else {
    dir = find_directory(parent);
    last_parent = parent;
    last_dir = dir;
  }
  // A parent that lost its place in the tree keeps the time it had.
  if (dir && parent_fd != -1) {
    struct stat st;
    if ((parent_fd == AT_FDCWD ? deref_stat(dereference_option, parent, &st)
                               : fstat(parent_fd, &st)) != 0) {
      if (errno != ENOENT) stat_diag(dir->name);
    } else {
      dir->mtime = st.st_mtim;
    }
  }
  free(parent);
}

namespace {

enum { SCAN_FORCE_CHILDREN = 0x10, SCAN_FORCE_INIT = 0x20 };

bool same_directory(const struct directory *dir, const struct stat *st, bool nfs) {
  return (!check_device_option || ((dir->flags & DIRECTORY_ON_NFS) && nfs) ||
          dir->device_number == st->st_dev) &&
         dir->inode_number == st->st_ino;
}

// DIR was known under D's name: it takes D's previous listing as its
// reference, and the records below D's old name move below DIR.
void note_rename(struct directory *dir, struct directory *d, const char *name) {
  if (strcmp(d->name, name) == 0) return;
  WARNOPT(WARN_RENAME_DIRECTORY, "%s: Directory has been renamed from %s", quotearg_colon(name),
          quote_n(1, d->name));
  dir->orig = d;
  dir->flags |= DIRECTORY_RENAMED;
  rename_subtree(d->snapshot_name ? d->snapshot_name : d->name, dir);
}

// Classifies the directory NAME_BUFFER, examined as STAT_DATA and open as
// DIR_FD (of any kind; -1 when it could not be had: then it is on no nfs
// and holds no tag), and returns its record; may turn the letter ENTRY of
// it in its parent's listing into 'N'.
struct directory *procdir(const char *name_buffer, struct stat *stat_data, dev_t device,
                          int flag, char *entry, int dir_fd) {
  bool nfs = is_nfs(dir_fd);
  struct directory *directory = find_directory(name_buffer);
  if (directory && !(directory->flags & DIRECTORY_INITIALIZED) &&
      strcmp(directory->name, name_buffer) != 0) {
    // A record of the snapshot under another name, which leads here only
    // through the file system as it is now (a symbolic link that took a
    // directory's place): it is not this directory's record.
    table_remove(directory_table, directory);
    directory = nullptr;
  }
  if (directory) {
    if (directory->flags & DIRECTORY_INITIALIZED) {
      if (flag & SCAN_FORCE_INIT) {
        assign_string(&directory->name, name_buffer);
      } else {
        *entry = 'N';
        return directory;
      }
    }
    if (same_directory(directory, stat_data, nfs)) {
      directory->children = CHANGED_CHILDREN;
    } else {
      directory->flags |= DIRECTORY_REPLACED;
      struct directory *d = find_directory_meta(stat_data->st_dev, stat_data->st_ino);
      if (d && d != directory) {
        note_rename(directory, d, name_buffer);
        directory->children = CHANGED_CHILDREN;
      } else {
        WARNOPT(WARN_RENAME_DIRECTORY, "%s: Directory has been renamed",
                quotearg_colon(name_buffer));
        directory->children = ALL_CHILDREN;
        set_identity(directory, stat_data->st_dev, stat_data->st_ino);
      }
      if (nfs) directory->flags |= DIRECTORY_ON_NFS;
    }
    // The next snapshot knows the directory by what it is now; the
    // identity table keeps the old identity for the renames still to be
    // recognised in this run.
    directory->found_device_number = stat_data->st_dev;
    directory->found_inode_number = stat_data->st_ino;
    directory->mtime = stat_data->st_mtim;
    directory->flags |= DIRECTORY_FOUND;
  } else {
    struct directory *d = find_directory_meta(stat_data->st_dev, stat_data->st_ino);
    directory = note_directory(name_buffer, stat_data->st_mtim, stat_data->st_dev,
                               stat_data->st_ino, nfs, true, nullptr);
    if (d) {
      note_rename(directory, d, name_buffer);
      directory->children = CHANGED_CHILDREN;
    } else {
      directory->flags |= DIRECTORY_NEW;
      WARNOPT(WARN_NEW_DIRECTORY, "%s: Directory is new", quotearg_colon(name_buffer));
      directory->children =
          (listed_incremental_option ||
           timespec_cmp(stat_data->st_mtim, newer_mtime_option) < 0 ||
           (after_date_option && timespec_cmp(stat_data->st_ctim, newer_mtime_option) < 0))
              ? ALL_CHILDREN
              : CHANGED_CHILDREN;
    }
  }

  if (one_file_system_option && device != stat_data->st_dev && !is_individual_file(name_buffer)) {
    directory->children = NO_CHILDREN;
  } else if (flag & SCAN_FORCE_CHILDREN) {
    directory->children = static_cast<enum children>(flag & 3);
    if (directory->children == NO_CHILDREN) *entry = 'N';
  }
  directory->flags |= DIRECTORY_INITIALIZED;

  if (directory->children != NO_CHILDREN) {
    const char *tag_file_name = nullptr;
    switch (dir_fd >= 0 ? check_exclusion_tags(dir_fd, &tag_file_name) : exclusion_tag_none) {
      case exclusion_tag_all:
        exclusion_tag_warning(name_buffer, tag_file_name, "directory not dumped");
        *entry = 'N';
        directory->children = NO_CHILDREN;
        break;
      case exclusion_tag_contents:
        exclusion_tag_warning(name_buffer, tag_file_name, "contents not dumped");
        directory->children = NO_CHILDREN;
        break;
      case exclusion_tag_under:
        exclusion_tag_warning(name_buffer, tag_file_name, "contents not dumped");
        directory->tagfile = tag_file_name;
        break;
      case exclusion_tag_none:
        break;
    }
  }
  return directory;
}

// Builds DIRECTORY's new listing from the entry names DIR (a savedir
// listing): sorted, each entry marked ' ' when the previous listing had it,
// 'Y' when it is new, 'I' when an --exclude-tag-under tag hides it.
void makedumpdir(struct directory *directory, const char *dir) {
  struct dumpdir *dump = nullptr;
  if (directory->children == ALL_CHILDREN)
    dump = nullptr;
  else if (directory->orig)
    dump = directory->orig->idump ? directory->orig->idump : directory->orig->dump;
  else
    dump = directory->dump;

  std::vector<const char *> names;
  size_t bytes = 1;
  for (const char *p = dir; *p; p += strlen(p) + 1) {
    names.push_back(p);
    bytes += strlen(p) + 2;
  }
  std::sort(names.begin(), names.end(),
            [](const char *a, const char *b) { return strcmp(a, b) < 0; });
  std::string text;
  text.reserve(bytes);
  for (const char *p : names) {
    if (directory->tagfile)
      text += strcmp(directory->tagfile, p) == 0 ? ' ' : 'I';
    else
      text += dumpdir_locate(dump, p) ? ' ' : 'Y';
    text += p;
    text += '\0';
  }
  text += '\0';
  directory->idump = directory->dump;
  directory->dump = dumpdir_create0(text.c_str(), nullptr);
  directory->flags |= DIRECTORY_LISTED;
}

}  // namespace

namespace {

void changed_diag(const char *name) {
  WARNOPT(WARN_FILE_CHANGED, "%s: file changed as we read it", quotearg_colon(name));
  set_exit_status(ZOREXIT_DIFFERS);
}

bool same_identity(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The records of the subdirectories that each scan of this run classified,
// by the record of the directory scanned and the entry's name: the scan of
// a subdirectory takes the record its parent's scan made, not one that a
// name, resolved as the file system stands then, would find.  Each is
// taken once, when the subdirectory is scanned, and goes.
std::map<std::pair<const struct directory *, std::string>, struct directory *> classified;

// Marks every entry of DIRECTORY's new listing (the directory NAME) as
// archived or not, each examined relative to the directory itself, open
// as FD, and classifies its subdirectories.  A subdirectory is classified
// through a descriptor of its own, opened beside the entry examined and
// checked to be it: its tags and file system are those of the directory
// listed, whatever takes its name.
void mark_entries(struct directory *directory, const char *name, int fd, dev_t device) {
  namebuf_t nbuf = namebuf_create(name);
  int stat_flags = dereference_option ? 0 : AT_SYMLINK_NOFOLLOW;
  struct dumpdir_iter *itr;
  for (char *entry = dumpdir_first(directory->dump, 1, &itr); entry; entry = dumpdir_next(itr)) {
    const char *full_name = namebuf_name(nbuf, entry + 1);
    if (*entry == 'I') {
      *entry = 'N';
      continue;
    }
    if (excluded_name(full_name)) {
      *entry = 'N';
      continue;
    }
    struct stat est;
    if (fstatat(fd, entry + 1, &est, stat_flags) != 0) {
      file_removed_diag(full_name, false, stat_diag);
      *entry = 'N';
      continue;
    }
    if (S_ISDIR(est.st_mode)) {
      int pd_flag = 0;
      if (!recursion_option)
        pd_flag = SCAN_FORCE_CHILDREN | int(NO_CHILDREN);
      else if (directory->children == ALL_CHILDREN)
        pd_flag = SCAN_FORCE_CHILDREN | int(ALL_CHILDREN);
      unique_fd sub = open_directory_at(fd, entry + 1, dir_use::base, dereference_option);
      struct stat sub_st;
      if (!sub || fstat(sub.get(), &sub_st) != 0 || !same_identity(sub_st, est)) {
        if (!sub && errno == ENOENT)
          file_removed_diag(full_name, false, stat_diag);
        else if (!sub && errno != ELOOP && errno != ENOTDIR)
          open_diag(full_name);
        else
          changed_diag(full_name);
        *entry = 'N';
        continue;
      }
      *entry = 'D';
      // procdir may look the name up again: keep a copy, the buffer is
      // reused by nothing in between but stays ours.
      std::string sub_name(full_name);
      classified[{directory, entry + 1}] =
          procdir(sub_name.c_str(), &est, device, pd_flag, entry, sub.get());
    } else if (one_file_system_option && device != est.st_dev) {
      *entry = 'N';
    } else if (*entry == 'Y') {
      // New since the previous listing.
    } else if (timespec_cmp(est.st_mtim, newer_mtime_option) < 0 &&
               (!after_date_option || timespec_cmp(est.st_ctim, newer_mtime_option) < 0)) {
      *entry = 'N';
    } else {
      *entry = 'Y';
    }
  }
  free(itr);
  namebuf_free(nbuf);
}

// Scans the directory NAME (no trailing slash), open as FD and examined
// as *ST: when LISTABLE, its listing is read through FD (which stays for
// examining the entries; a failure is reported), else
// FD is only a base and the directory has no new listing; classifies it
// and marks its entries.  Its record.
struct directory *scan_open_directory(const char *name, int fd, bool listable,
                                      struct stat *st, dev_t device, bool cmdline) {
  char *dirp = nullptr;
  if (listable) {
    dirp = savedir_at(fd);
    if (!dirp) savedir_error(name);
  }
  char scratch = 0;
  struct directory *directory =
      procdir(name, st, device, cmdline ? SCAN_FORCE_INIT : 0, &scratch, fd);
  if (dirp && directory->children != NO_CHILDREN) {
    makedumpdir(directory, dirp);
    mark_entries(directory, name, fd, device);
  }
  free(dirp);
  return directory;
}

// NAME without its trailing slashes ("/" stays).
std::string without_slashes(const char *name) {
  char *copy = xstrdup(name);
  zap_slashes(copy);
  std::string out = copy;
  free(copy);
  return out;
}

}  // namespace

struct directory *scan_directory(const char *dir, dev_t device, bool cmdline) {
  std::string name = without_slashes(dir);
  // The name is resolved as the system does, as a directory stream's is,
  // but in pieces where it is longer than the system takes in one call:
  // creation archives such names, and comparison lists them.
  unique_fd at = open_directory_beneath(AT_FDCWD, dir, false);
  unique_fd fd = at ? open_directory_at(at.get(), ".", dir_use::listing) : unique_fd();
  bool listable = bool(fd);
  if (!listable) {
    int e = errno;
    savedir_error(dir);
    fd = std::move(at);
    errno = e;
  }
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) {
    dir_removed_diag(name.c_str(), cmdline, stat_diag);
    return nullptr;
  }
  return scan_open_directory(name.c_str(), fd.get(), listable, &st, device, cmdline);
}

const char *directory_contents(struct directory *dir) {
  // A listing kept from the snapshot for a directory whose entries are
  // not archived is for the next snapshot only.
  return dir && dir->dump && dir->children != NO_CHILDREN ? dir->dump->contents : nullptr;
}

dir_scan name_fill_directory(struct name *name, dir_chain &chain, dev_t device,
                                  bool cmdline) {
  name->directory = nullptr;
  std::string dir = without_slashes(name->name);
  bool top = chain.depth() == 0;
  const char *last = strrchr(dir.c_str(), '/');
  const char *component = top ? name->name : last ? last + 1 : dir.c_str();
  // Below the top, the directory is the one the scan of its parent met
  // there: its record holds what that scan found.
  struct directory *record = nullptr;
  if (!top && name->parent) {
    auto it = classified.find({name->parent->directory, component});
    if (it != classified.end()) {
      record = it->second;
      classified.erase(it);
    }
  }
  // The parent lost its place in the tree (it gave its descriptor up for
  // deeper ones, and moved) or no record stands for the directory: it is
  // not where the scan of its parent met it.
  int at = chain.fd();
  if (!top && (!record || at < 0)) {
    changed_diag(dir.c_str());
    if (record) directory_not_dumped(record);
    return dir_scan::dropped;
  }
  unique_fd fd = open_directory_at(at, component, dir_use::listing, dereference_option);
  int list_errno = fd ? 0 : errno;
  // A directory that cannot be read is still classified: its status and
  // tags are had through a descriptor that needs no permission.
  if (!fd && errno == EACCES) fd = open_directory_at(at, component, dir_use::base, dereference_option);
  struct stat st;
  bool opened = fd && fstat(fd.get(), &st) == 0;
  if (!opened || (record && (st.st_dev != record->found_device_number ||
                             st.st_ino != record->found_inode_number))) {
    int e = opened ? 0 : fd ? errno : list_errno;
    errno = e;
    if (e == ENOENT) {
      dir_removed_diag(dir.c_str(), cmdline, stat_diag);
    } else if (!e || e == ELOOP || e == ENOTDIR) {
      // A link or another file in its place, or another directory.
      changed_diag(dir.c_str());
    } else {
      savedir_error(dir.c_str());
    }
    if (record) directory_not_dumped(record);
    return dir_scan::dropped;
  }
  if (list_errno) {
    errno = list_errno;
    savedir_error(dir.c_str());
    name->directory = scan_open_directory(dir.c_str(), fd.get(), false, &st, device, cmdline);
    return dir_scan::unlisted;
  }
  chain.push(std::move(fd), st, component, dereference_option);
  name->directory = scan_open_directory(dir.c_str(), chain.fd(), true, &st, device, cmdline);
  return dir_scan::entered;
}

namespace {

// The letter of a listed entry that the dump did not store: the listing
// went into the archive before, and only the snapshot sees it, which
// leaves such an entry out.
constexpr char NOT_DUMPED = '-';

}  // namespace

void directory_not_dumped(struct directory *dir) { dir->flags |= DIRECTORY_UNDUMPED; }

void listed_entry_not_dumped(struct directory *dir, const char *name) {
  char *entry = dir ? dumpdir_locate(dir->dump, name) : nullptr;
  if (entry) *entry = NOT_DUMPED;
}

// Rename records.

namespace {

void obstack_code_rename(std::string &stk, const char *from, const char *to) {
  const char *s = *from ? safer_name_suffix(from, false, absolute_names_option) : from;
  stk += 'R';
  stk += s;
  stk += '\0';
  s = *to ? safer_name_suffix(to, false, absolute_names_option) : to;
  stk += 'T';
  stk += s;
  stk += '\0';
}

// The components of NAME, "." left out; a leading '/' is an empty first
// component.
std::vector<std::string> name_components(const char *name) {
  std::vector<std::string> out;
  const char *p = name;
  if (*p == '/') out.emplace_back();
  while (*p) {
    while (*p == '/') p++;
    const char *end = p;
    while (*end && *end != '/') end++;
    // "a" and "./a" are one name.
    if (end != p && !(end - p == 1 && *p == '.')) out.emplace_back(p, size_t(end - p));
    p = end;
  }
  return out;
}

// The name made of the first COUNT of COMPONENTS ("." for none).
std::string join_components(const std::vector<std::string> &components, size_t count) {
  if (count == 0) return ".";
  std::string out = components[0];
  for (size_t i = 1; i < count; i++) out += '/' + components[i];
  return out.empty() ? "/" : out;
}

// The name of ENTRY in the directory DIR.
std::string entry_name(const std::string &dir, const std::string &entry) {
  if (dir == ".") return entry;
  return dir.back() == '/' ? dir + entry : dir + '/' + entry;
}

bool listing_has(const struct dumpdir *dump, const std::string &name) {
  return dumpdir_locate(const_cast<struct dumpdir *>(dump), name.c_str()) != nullptr;
}

// Whether DIR's member carries a listing, by which a restore purges it:
// not when its contents are outside the dump (NO_CHILDREN), nor when the
// listing is too large for its member (the room is reckoned as for the
// rename records, with more to spare than a member's other records take).
bool listing_stored(const struct directory *dir) {
  const char *listing = directory_contents(const_cast<struct directory *>(dir));
  return listing && dumpdir_size(listing) <= dumpdir_room(nullptr);
}

// The rename records of a dump.  A restore applies them one after another
// to the tree as the previous dump left it, before anything else of this
// dump is extracted, so each record names a directory by the name it has
// at that moment of the restore.  The plan keeps that tree (the directories
// of the loaded snapshot, by their names there) and changes it as each
// record would, until every directory known to both dumps stands at its
// name of this run:
// - a directory whose place is free, and below directories already in
//   place, is renamed there (its subdirectories go with it);
// - a directory that stands in the way of others (renames that form a
//   cycle, or a directory that moves below its own old name) is moved aside
//   to the restore's temporary directory ('X', then a rename to and from the
//   empty name), when the renames it waits for can then follow at once;
//   otherwise to a free name beside it;
// - a directory of the previous dump that is gone now but stands at the
//   name another one takes is moved, under a free name, into that one,
//   whose own listing then has the restore remove it.  That relies on the
//   listing being stored: a directory whose contents are outside the dump
//   (a tag, another file system) or whose listing is too large for its
//   member has none, and the restore leaves what it holds alone.  The gone
//   one then goes into the nearest directory above it that has one, or
//   into any other directory of both dumps that has one; where none has,
//   the rename is recorded over it, and a restore that finds the gone
//   directory not empty fails on it rather than keep it;
// - the same holds of a gone directory at the name of a new one that has
//   no listing: once every rename is done, it goes where a purge removes
//   it, or a fresh temporary directory is renamed over it;
// - a new directory needed on the way to a name where a file was is made
//   from the temporary directory, and the file removed by the restore.
// A file standing at a rename's target is obsolete (a directory is there
// now): the restore removes it.
class rename_plan {
 public:
  explicit rename_plan(std::string &out) : out_(out) {}
  void build();
  void run();
  // Marks each directory of this run at whose name the tree stands with a
  // directory once the records are performed (DIRECTORY_PLACED).
  void mark_placed() const;

 private:
  struct node {
    node *parent = nullptr;
    std::string name;
    std::map<std::string, node *> children;
    // Its entries in the previous dump, for a directory of the snapshot.
    const struct dumpdir *old_listing = nullptr;
    // The directory of this run it is, or null (gone, or not a directory
    // of the snapshot).
    struct directory *found = nullptr;
    std::vector<std::string> final_name;  // the components of found->name
  };

  enum what_next { is_done, is_ready, needs_dir, needs_follow, needs_dispose };
  enum edge { edge_target, edge_prefix, edge_occupied };
  struct assessment {
    what_next what;
    node *other = nullptr;  // follow: the next directory; dispose: the gone one
    node *container = nullptr;  // needs_dir: where to make it
    edge via = edge_target;
    size_t component = 0;  // needs_dir: the component of the name to make
  };

  // The directories one loop of the plan tries to put in place, taken in
  // list order, round and round, until none can move.  What a directory
  // needs depends only on the tree at its name and the names above it, so
  // after it was found waiting it is looked at again only once something
  // was attached or detached at one of those names: a loop over many
  // directories that free one another one by one (a long cycle) then
  // costs one look each, not one pass over all of them for each move.
  struct round {
    std::vector<node *> items;
    std::unordered_map<const node *, size_t> where;  // item -> its place
    std::vector<bool> settled;  // moved or in place: not looked at again
    std::set<size_t> stale;     // places to look at again
    size_t cursor = 0;          // the place after the last looked at
  };

  // Starts R over ITEMS, each to be looked at, and has the tree's changes
  // reach it.
  void open_round(round &r, std::vector<node *> items);
  void close_round(round &r);
  // The place of the next item of R to look at, from its cursor round and
  // round, or false when there is none.
  static bool next_in_round(round &r, size_t *place);

  node *new_node() {
    nodes_.emplace_back();
    return &nodes_.back();
  }
  node *child(node *n, const std::string &name) const {
    auto it = n->children.find(name);
    return it == n->children.end() ? nullptr : it->second;
  }
  std::string path(const node *n) const;
  bool inside(const node *n, const node *ancestor) const;
  void attach(node *n, node *parent, const std::string &name);
  void detach(node *n);
  void changed_at(const node *n);
  void place(node *n, const std::vector<std::string> &target, size_t count);
  node *owner(const std::vector<std::string> &name, size_t count) const;
  bool file_at(const node *c, const std::string &name) const;
  std::string free_name(node *c);
  assessment assess(node *x) const;

  void emit_rename(const std::string &from, const std::string &to);
  void emit_temp(const std::string &dir);
  void move(node *x);
  void make_dir(node *c, const std::string &name);
  void park(node *n, node *c);
  bool purges(const node *n) const;
  void clear_unlisted();
  node *disposal(node *gone, node *x) const;
  void dispose(node *gone, node *x);
  bool try_temp(node *w, const std::vector<node *> &others);
  void resolve(node *start);

  std::string &out_;
  // While a move aside is tried: what it would write, and how to undo its
  // changes of the tree.
  std::string *trial_ = nullptr;
  std::vector<std::pair<node *, std::pair<node *, std::string>>> undo_;
  std::deque<node> nodes_;
  node *root_ = nullptr;  // the working directory
  std::map<std::string, node *> owners_;  // this run's name -> its directory
  std::map<std::string, struct directory *> found_;  // this run's directories
  std::vector<node *> moving_;  // the directories known to both dumps
  // The names of the directories this dump archives without a listing.
  std::vector<std::string> unlisted_;
  uintmax_t free_names_ = 0;
  std::vector<round *> rounds_;  // the loops running, outermost first
};

void rename_plan::open_round(round &r, std::vector<node *> items) {
  r.items = std::move(items);
  r.settled.assign(r.items.size(), false);
  for (size_t i = 0; i < r.items.size(); i++) {
    r.where.emplace(r.items[i], i);
    r.stale.insert(r.stale.end(), i);
  }
  rounds_.push_back(&r);
}

void rename_plan::close_round(round &r) {
  rounds_.erase(std::find(rounds_.begin(), rounds_.end(), &r));
}

bool rename_plan::next_in_round(round &r, size_t *place) {
  if (r.stale.empty()) return false;
  auto it = r.stale.lower_bound(r.cursor);
  if (it == r.stale.end()) it = r.stale.begin();
  *place = *it;
  r.stale.erase(it);
  r.cursor = *place + 1;
  return true;
}

// Something was attached or detached at N's name: the directories of the
// running loops whose names of this run lie at or below it are looked at
// again.  N's name is taken as the tree gives it; for N outside the tree
// (in the temporary directory) that is a name nothing there depends on,
// and looking at a few directories again changes nothing but the cost.
void rename_plan::changed_at(const node *n) {
  if (rounds_.empty()) return;
  std::string at = path(n);
  std::string below = at.back() == '/' ? at : at + '/';
  auto mark = [&](const node *x) {
    for (round *r : rounds_) {
      auto w = r->where.find(x);
      if (w != r->where.end() && !r->settled[w->second]) r->stale.insert(w->second);
    }
  };
  auto it = owners_.find(at);
  if (it != owners_.end()) mark(it->second);
  for (it = owners_.lower_bound(below);
       it != owners_.end() && it->first.compare(0, below.size(), below) == 0; ++it)
    mark(it->second);
}

std::string rename_plan::path(const node *n) const {
  std::vector<std::string> parts;
  for (; n && n != root_; n = n->parent) parts.push_back(n->name);
  std::reverse(parts.begin(), parts.end());
  return join_components(parts, parts.size());
}

bool rename_plan::inside(const node *n, const node *ancestor) const {
  for (; n; n = n->parent)
    if (n == ancestor) return true;
  return false;
}

void rename_plan::attach(node *n, node *parent, const std::string &name) {
  n->parent = parent;
  n->name = name;
  parent->children[name] = n;
  changed_at(n);
}

void rename_plan::detach(node *n) {
  if (trial_) undo_.push_back({n, {n->parent, n->name}});
  if (n->parent) {
    changed_at(n);
    n->parent->children.erase(n->name);
  }
  n->parent = nullptr;
}

// Puts N at the first COUNT components of TARGET, making the directories
// missing on the way as the restore's rename does.
void rename_plan::place(node *n, const std::vector<std::string> &target, size_t count) {
  detach(n);
  node *at = root_;
  for (size_t i = 0; i + 1 < count; i++) {
    node *next = child(at, target[i]);
    if (!next) {
      next = new_node();
      attach(next, at, target[i]);
      if (trial_) undo_.push_back({next, {nullptr, std::string()}});
    }
    at = next;
  }
  attach(n, at, target[count - 1]);
}

// The directory of the snapshot that must end at the first COUNT
// components of NAME, or null when none must (a new directory's name).
rename_plan::node *rename_plan::owner(const std::vector<std::string> &name,
                                      size_t count) const {
  auto it = owners_.find(join_components(name, count));
  return it == owners_.end() ? nullptr : it->second;
}

// Whether the previous dump left something other than a directory at NAME
// in C.
bool rename_plan::file_at(const node *c, const std::string &name) const {
  if (!c->old_listing) return false;
  const char *entry = dumpdir_locate(const_cast<struct dumpdir *>(c->old_listing), name.c_str());
  return entry && *entry != 'D';
}

// A name free in C now and in what C is to hold.
std::string rename_plan::free_name(node *c) {
  std::vector<const struct dumpdir *> listings = {c->old_listing};
  if (c->found) listings.push_back(c->found->dump);
  auto at = found_.find(path(c));
  if (at != found_.end()) listings.push_back(at->second->dump);
  for (;;) {
    char buf[INT_BUFSIZE_BOUND_64];
    std::string name = std::string("zor.") + umaxtostr(++free_names_, buf);
    bool taken = child(c, name) != nullptr;
    for (const struct dumpdir *l : listings) taken = taken || (l && listing_has(l, name));
    if (!taken) return name;
  }
}

// What X needs before it can be renamed to its name of this run.  The
// directories on the way must be those that end there (or, at a new
// directory's name, none of those that move), and the name itself free.
rename_plan::assessment rename_plan::assess(node *x) const {
  const std::vector<std::string> &f = x->final_name;
  node *at = root_;
  for (size_t i = 0; i + 1 < f.size(); i++) {
    node *n = at ? child(at, f[i]) : nullptr;
    node *must = owner(f, i + 1);
    if (must) {
      if (n == must) {
        at = n;
        continue;
      }
      return {needs_follow, must, nullptr, edge_prefix};
    }
    if (!n) {
      if (at && file_at(at, f[i])) return {needs_dir, nullptr, at, edge_target, i};
      at = nullptr;
      continue;
    }
    if (!n->found) {
      // A gone directory at a new one's name becomes the new one.
      at = n;
      continue;
    }
    // X itself, when it stands on the way to its own name: a cycle of one.
    return {needs_follow, n, nullptr, edge_occupied};
  }
  node *t = at ? child(at, f.back()) : nullptr;
  if (t == x) return {is_done};
  if (!t) return {is_ready};
  if (!t->found) return {needs_dispose, t, nullptr, edge_target};
  return {needs_follow, t, nullptr, edge_target};
}

void rename_plan::emit_rename(const std::string &from, const std::string &to) {
  obstack_code_rename(trial_ ? *trial_ : out_, from.c_str(), to.c_str());
}

void rename_plan::emit_temp(const std::string &dir) {
  std::string &sink = trial_ ? *trial_ : out_;
  sink += 'X';
  sink += safer_name_suffix(dir.c_str(), false, absolute_names_option);
  sink += '\0';
}

void rename_plan::move(node *x) {
  emit_rename(x->parent ? path(x) : std::string(), join_components(x->final_name, x->final_name.size()));
  place(x, x->final_name, x->final_name.size());
}

// A new directory at NAME in C, where the previous dump left a file.
void rename_plan::make_dir(node *c, const std::string &name) {
  std::string where = path(c);
  emit_temp(where);
  emit_rename("", entry_name(where, name));
  node *n = new_node();
  attach(n, c, name);
}

// Moves N aside to a free name in C.
void rename_plan::park(node *n, node *c) {
  std::string name = free_name(c);
  std::string where = path(c);
  emit_rename(path(n), entry_name(where, name));
  detach(n);
  attach(n, c, name);
}

// Whether the restore purges the directory N stands for by a listing of
// this dump, once the renames are done: one of both dumps, or one made
// new at N's name, whose member carries its listing.
bool rename_plan::purges(const node *n) const {
  const struct directory *d = n->found;
  if (!d && n != root_ && !owners_.count(path(n))) {
    auto at = found_.find(path(n));
    if (at != found_.end()) d = at->second;
  }
  return d && listing_stored(d);
}

// A directory this dump archives without a listing, at whose name the
// previous dump had another one (deleted, or replaced by a new one): the
// restore would leave what that one held in it.  It goes where a purge
// removes it, or a fresh temporary directory is renamed over it, which a
// restore does only where it is empty and otherwise fails on.
void rename_plan::clear_unlisted() {
  for (const std::string &key : unlisted_) {
    std::vector<std::string> c = name_components(key.c_str());
    node *n = root_;
    for (const std::string &part : c) n = n ? child(n, part) : nullptr;
    if (!n || n->found) continue;
    node *into = disposal(n, nullptr);
    if (into) {
      std::string name = free_name(into);
      emit_rename(path(n), entry_name(path(into), name));
      detach(n);
      attach(n, into, name);
    } else {
      node *parent = n->parent;
      emit_temp(path(parent));
      emit_rename("", path(n));
      detach(n);
    }
  }
}

// Where GONE, standing at X's name, is to go so that a restore removes
// it: X, the nearest directory above it, or another directory of both
// dumps, that the restore purges; null when none is.
rename_plan::node *rename_plan::disposal(node *gone, node *x) const {
  if (x && purges(x)) return x;
  for (node *n = gone->parent; n && n != root_; n = n->parent)
    if (purges(n)) return n;
  for (node *m : moving_)
    if (!inside(m, gone) && purges(m)) return m;
  return nullptr;
}

// GONE, a directory of the previous dump only, stands at X's name: it
// goes under a free name into a directory whose listing does not name it.
void rename_plan::dispose(node *gone, node *x) {
  if (inside(x, gone)) park(x, gone->parent);
  node *into = disposal(gone, x);
  if (!into) {
    // Renamed over it: a restore does that where it is empty, and
    // otherwise fails there and performs none of the records after it.
    // The plan goes on as if it were empty (what is below it leaves the
    // tree with it).
    detach(gone);
    move(x);
    return;
  }
  std::string name = free_name(into);
  emit_rename(path(gone), entry_name(path(into), name));
  detach(gone);
  attach(gone, into, name);
}

// Moves W aside to the temporary directory, renames OTHERS as they become
// free to go, and W from the temporary directory to its name.  Nothing is
// written, and the tree is left as it was, when W cannot follow at once:
// the temporary directory would have to stay in use, or to move.
bool rename_plan::try_temp(node *w, const std::vector<node *> &others) {
  for (node *m : others)
    if (inside(m, w)) return false;
  node *home = w->parent;
  std::string home_name = path(home);
  std::string text;
  trial_ = &text;
  undo_.clear();
  emit_temp(home_name);
  emit_rename(path(w), std::string());
  detach(w);
  round left;
  open_round(left, others);
  bool ok = true;
  for (size_t i; ok && next_in_round(left, &i);) {
    what_next what = assess(left.items[i]).what;
    if (what != is_ready && what != is_done) continue;
    left.settled[i] = true;
    if (what == is_ready) move(left.items[i]);
    ok = inside(home, root_) && path(home) == home_name;
  }
  close_round(left);
  ok = ok && assess(w).what == is_ready;
  if (ok) move(w);
  trial_ = nullptr;
  if (!ok) {
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) {
      node *n = it->first;
      if (n->parent) {
        changed_at(n);
        n->parent->children.erase(n->name);
      }
      n->parent = nullptr;
      if (it->second.first) attach(n, it->second.first, it->second.second);
    }
    undo_.clear();
    return false;
  }
  undo_.clear();
  out_ += text;
  return true;
}

// No directory can be renamed to its name yet: follows what START waits
// for until one step can be taken, and takes it.
void rename_plan::resolve(node *start) {
  std::vector<node *> chain;
  std::vector<edge> edges;  // edges[i] leads from chain[i] to chain[i + 1]
  std::unordered_map<const node *, size_t> in_chain;  // chain[i] -> i
  for (node *cur = start;;) {
    auto found = in_chain.find(cur);
    if (found != in_chain.end()) {
      // A cycle: each waits for the next.  One that stands where the one
      // before it must go is moved aside.
      size_t first = found->second;
      auto seen = chain.begin() + long(first);
      std::vector<node *> cycle(seen, chain.end());
      std::vector<edge> via(edges.begin() + long(first), edges.end());
      for (size_t i = 0; i < cycle.size(); i++) {
        if (via[i] == edge_prefix) continue;
        node *w = cycle[(i + 1) % cycle.size()];
        std::vector<node *> others;
        for (node *m : cycle)
          if (m != w) others.push_back(m);
        if (try_temp(w, others)) return;
      }
      for (size_t i = 0; i < cycle.size(); i++)
        if (via[i] != edge_prefix) {
          node *w = cycle[(i + 1) % cycle.size()];
          park(w, w->parent);
          return;
        }
      return;
    }
    in_chain.emplace(cur, chain.size());
    chain.push_back(cur);
    assessment a = assess(cur);
    switch (a.what) {
      case is_done:
        return;
      case is_ready:
        move(cur);
        return;
      case needs_dir:
        make_dir(a.container, cur->final_name[a.component]);
        return;
      case needs_dispose:
        dispose(a.other, cur);
        return;
      case needs_follow:
        edges.push_back(a.via);
        cur = a.other;
        break;
    }
  }
}

void rename_plan::build() {
  root_ = new_node();
  // The snapshot's directories, by their names there.
  std::map<const struct directory *, node *> old_nodes;
  std::set<node *> known;
  for (struct directory *d = dirhead; d; d = d->next) {
    if (!d->snapshot_name) continue;
    std::vector<std::string> c = name_components(d->snapshot_name);
    if (c.empty()) continue;
    node *at = root_;
    for (const std::string &part : c) {
      node *next = child(at, part);
      if (!next) {
        next = new_node();
        attach(next, at, part);
      }
      at = next;
    }
    if (!known.insert(at).second) continue;
    at->old_listing = (d->flags & DIRECTORY_LISTED) ? d->idump : d->dump;
    old_nodes[d] = at;
  }

  for (struct directory *d = dirhead; d; d = d->next)
    if (d->flags & DIRECTORY_FOUND) {
      std::vector<std::string> c = name_components(d->name);
      if (!c.empty()) found_.emplace(join_components(c, c.size()), d);
    }
  // Each directory of this dump that the snapshot knew, under this or
  // another name, is to end at its name of this run.
  for (struct directory *d = dirhead; d; d = d->next) {
    if (!(d->flags & DIRECTORY_FOUND)) continue;
    std::vector<std::string> c = name_components(d->name);
    if (c.empty()) continue;
    std::string key = join_components(c, c.size());
    if (found_[key] != d) continue;
    // Only the directories this dump archives are restored.
    if (c.size() > 1) {
      auto parent = found_.find(join_components(c, c.size() - 1));
      if (parent != found_.end() && directory_contents(parent->second)) {
        const char *entry = dumpdir_locate(parent->second->dump, c.back().c_str());
        if (!entry || *entry != 'D') continue;
      }
    }
    if (!listing_stored(d)) unlisted_.push_back(key);
    struct directory *was = nullptr;
    if (d->orig && d->orig->snapshot_name)
      was = d->orig;
    else if (d->snapshot_name && !(d->flags & DIRECTORY_REPLACED))
      was = d;
    auto it = old_nodes.find(was);
    if (it == old_nodes.end() || it->second->found) continue;
    node *n = it->second;
    n->found = d;
    n->final_name = c;
    owners_[key] = n;
    moving_.push_back(n);
  }
}

void rename_plan::run() {
  // Parents before their subdirectories.
  std::sort(moving_.begin(), moving_.end(), [](const node *a, const node *b) {
    if (a->final_name.size() != b->final_name.size())
      return a->final_name.size() < b->final_name.size();
    return a->final_name < b->final_name;
  });
  round pending;
  open_round(pending, moving_);
  // Each step puts a directory in place for good, or moves one out of the
  // way for good; more steps than that is a fault of the plan.
  size_t steps = 0, limit = 2 * nodes_.size() + moving_.size() + 16;
  size_t first = 0;  // the first place not settled
  for (;;) {
    for (size_t i; next_in_round(pending, &i);) {
      what_next what = assess(pending.items[i]).what;
      if (what != is_ready && what != is_done) continue;
      pending.settled[i] = true;
      if (what == is_ready) move(pending.items[i]);
    }
    while (first < pending.items.size() && pending.settled[first]) first++;
    if (first == pending.items.size()) {
      clear_unlisted();
      break;
    }
    if (++steps > limit) {
      paxerror(0, "%s: Directory renames not recorded",
               quotearg_colon(pending.items[first]->found->name));
      break;
    }
    // What is left is taken again from the start of the list.
    resolve(pending.items[first]);
    pending.cursor = 0;
  }
  close_round(pending);
}

}  // namespace

namespace {

// Whether the previous dump had a directory at DIR's name: a restore of
// the dumps before this one has made it, and meets it before the renames.
bool in_previous_dump(const struct directory *dir) {
  return dir->snapshot_name && name_components(dir->snapshot_name) == name_components(dir->name);
}

// The name a run of rename records names first as a target, for messages.
const char *first_target(const std::string &records) {
  for (const char *p = records.c_str(); *p; p += strlen(p) + 1)
    if (*p == 'T' && p[1]) return p + 1;
  return records.c_str() + 1;
}

}  // namespace

void rename_plan::mark_placed() const {
  for (const auto &[key, d] : found_) {
    node *n = root_;
    for (const std::string &part : name_components(key.c_str())) n = n ? child(n, part) : nullptr;
    if (n && n != root_) d->flags |= DIRECTORY_PLACED;
  }
}

struct name *append_incremental_renames(struct name *list) {
  if (!dirhead) return nullptr;
  std::string renames;
  rename_plan plan(renames);
  plan.build();
  plan.run();
  plan.mark_placed();
  if (renames.empty()) return nullptr;
  // The restore performs the records when it purges the directory whose
  // listing holds them, whose listing must be stored in full (one too
  // large for its member is not stored).  A directory the previous dump
  // had is there then, and purged as before.  When every directory has a
  // name the previous dump did not know (the directory dumped was renamed
  // itself), one of them carries the records all the same: the restore
  // meets it before it is made, performs the renames, which often make it,
  // and purges it when it is there.
  uintmax_t room = dumpdir_room(nullptr);
  struct name *carrier = nullptr;
  for (struct name *entry = list; entry; entry = entry->next) {
    struct directory *dir = entry->directory;
    const char *dump = entry->name[0] ? directory_contents(dir) : nullptr;
    if (!dump || dumpdir_size(dump) + renames.size() > room) continue;
    if (!carrier) carrier = entry;
    if (in_previous_dump(dir)) {
      carrier = entry;
      break;
    }
  }
  if (!carrier) {
    std::string target = first_target(renames);
    paxerror(0, "%s: Directory renames not recorded", quotearg_colon(target.c_str()));
    return nullptr;
  }
  struct directory *dir = carrier->directory;
  const char *dump = directory_contents(dir);
  std::string stk(dump, dumpdir_size(dump) - 1);
  stk += renames;
  stk += '\0';
  dumpdir_free(dir->dump);
  dir->dump = dumpdir_create(stk.c_str());
  return carrier;
}

// Snapshot files.

namespace {

FILE *listed_incremental_stream;
// Set once the snapshot was opened: the run writes the new one at its end.
bool snapshot_opened;

// Closes the snapshot once it is read: the new one goes to a file of its
// own, and a walk near the descriptor limit needs the descriptor.
void close_snapshot_stream() {
  if (listed_incremental_stream) fclose(listed_incremental_stream);
  listed_incremental_stream = nullptr;
}
// The directory holding the snapshot, open from the reading on: the
// working directory may change before the new snapshot is written.
int snapshot_dir_fd = -1;
// The mode, owner and group of the snapshot as it was opened.
struct stat snapshot_stat;
// The snapshot's name in that directory: a snapshot reached through a
// symbolic link is replaced where the link leads, the link left alone.
std::string snapshot_base;
// What comes before that name in the snapshot's name, for messages.
std::string snapshot_prefix;

const char *const snapshot_product = "ZUB zor";
const char *const snapshot_version = "1.23";
enum { snapshot_format = 2 };

// The end for a snapshot that cannot be read at all: status 1, without
// the closing line.
[[noreturn]] void snapshot_format_end(const char *format, uintmax_t version = 0) {
  paxwarn(0, format, (unsigned long long)version);
  exit(ZOREXIT_DIFFERS);
}

void snapshot_field_error(long lineno, const char *message) {
  paxerror(0, "%s:%ld: %s", quotearg_colon(listed_incremental_option), lineno, message);
}

// Parses a decimal number at *P (not above MAX), which must be followed
// by a space: *P is left after the space, or where the conversion stopped.
// A bad number is reported with MESSAGE and gives all bits set.
uintmax_t field_01(char **p, uintmax_t max, long lineno, const char *message) {
  char *end;
  errno = 0;
  uintmax_t v = strtoumax(*p, &end, 10);
  bool ok = end != *p && errno == 0 && v <= max && **p != '-' && *end == ' ';
  if (!ok) {
    snapshot_field_error(lineno, message);
    v = UINTMAX_MAX;
  }
  *p = *end == ' ' ? end + 1 : end;
  return v;
}

void read_incr_db_01(int version, const char *initbuf) {
  char *buf = nullptr;
  size_t bufsize = 0;
  long lineno = 1;
  ssize_t n;

  if (version == 1) {
    if (getline(&buf, &bufsize, listed_incremental_stream) <= 0) {
      read_error(listed_incremental_option);
      free(buf);
      return;
    }
    lineno++;
  } else {
    buf = xstrdup(initbuf);
    bufsize = strlen(buf) + 1;
  }

  char *ebuf;
  errno = 0;
  intmax_t t = strtoimax(buf, &ebuf, 10);
  if (buf == ebuf || errno || t > time_max) {
    snapshot_field_error(lineno, "Invalid time stamp");
    newer_mtime_option.tv_sec = time_min;
    newer_mtime_option.tv_nsec = -1;
  } else {
    newer_mtime_option.tv_sec = time_t(t);
    newer_mtime_option.tv_nsec = 0;
    if (version == 1 && *ebuf && *ebuf != '\n') {
      char *nsp = ebuf + 1;
      errno = 0;
      char *end;
      uintmax_t ns = strtoumax(nsp, &end, 10);
      if (nsp == end || *nsp == '-' || errno || ns >= 1000000000) {
        snapshot_field_error(lineno, "Invalid time stamp");
        newer_mtime_option.tv_sec = time_min;
        newer_mtime_option.tv_nsec = -1;
      } else {
        newer_mtime_option.tv_nsec = long(ns);
      }
    } else if (version == 1 && *ebuf == '\n') {
      // The newline is the separator, and no digits follow it.
      snapshot_field_error(lineno, "Invalid time stamp");
      newer_mtime_option.tv_sec = time_min;
      newer_mtime_option.tv_nsec = -1;
    }
  }

  while ((n = getline(&buf, &bufsize, listed_incremental_stream)) > 0) {
    lineno++;
    if (buf[n - 1] == '\n') buf[n - 1] = '\0';
    char *strp = buf;
    bool nfs = *strp == '+';
    if (nfs) strp++;
    struct timespec mtime = {0, 0};
    if (version == 1) {
      char *end;
      errno = 0;
      intmax_t s = strtoimax(strp, &end, 10);
      if (end == strp || errno || s > time_max || s < time_min || *end != ' ') {
        snapshot_field_error(lineno, "Invalid modification time (seconds)");
        s = -1;
      }
      mtime.tv_sec = time_t(s);
      strp = *end == ' ' ? end + 1 : end;
      mtime.tv_nsec = long(field_01(&strp, 999999999, lineno,
                                    "Invalid modification time (nanoseconds)"));
      if (mtime.tv_nsec < 0 || mtime.tv_nsec > 999999999) mtime.tv_nsec = -1;
    }
    dev_t dev = dev_t(field_01(&strp, dev_max, lineno, "Invalid device number"));
    // The name follows the inode number and its space, up to the end.
    char *end;
    errno = 0;
    uintmax_t ino = strtoumax(strp, &end, 10);
    if (end == strp || errno || *strp == '-' || ino > ino_max || *end != ' ') {
      snapshot_field_error(lineno, "Invalid inode number");
      ino = UINTMAX_MAX;
    }
    char *name = *end ? end + 1 : end;
    unquote_string(name);
    struct directory *dir = note_directory(name, mtime, dev, ino_t(ino), nfs, false, nullptr);
    assign_string(&dir->snapshot_name, dir->name);
  }
  free(buf);
}

// Reads bytes up to a NUL or the end of the file into TEXT (without the
// NUL); returns the last character read (0 or EOF).
int read_obstack(FILE *fp, std::string &text) {
  text.clear();
  int c;
  while ((c = getc(fp)) != EOF && c != 0) text += char(c);
  return c;
}

// Collects the digits of a number field starting with C into BUF (at most
// MAX_DIGITS of them) and checks its NUL terminator.  Returns the number
// of digits, or -1 when the file ended before the first digit.
int read_digits(int c, FILE *fp, char *buf, int max_digits) {
  int i = 0;
  for (; c >= '0' && c <= '9'; i++) {
    if (i == max_digits) paxfatal(0, "Field too long while reading snapshot file");
    buf[i] = char(c);
    c = getc(fp);
  }
  buf[i] = '\0';
  if (c == EOF) {
    if (ferror(fp)) paxfatal(errno, "Read error in snapshot file");
    if (i != 0) paxfatal(0, "Unexpected EOF in snapshot file");
    return -1;
  }
  if (c != 0 || i == 0) paxfatal(0, "Unexpected field value in snapshot file");
  return i;
}

// Reads an unsigned NUL-ended number starting with C, not above MAX_VAL.
// EOF when the file ended before the first digit, else 0.
int read_unsigned_num(int c, FILE *fp, uintmax_t max_val, uintmax_t *pval) {
  char buf[21];
  if (read_digits(c, fp, buf, 20) < 0) return EOF;
  errno = 0;
  uintmax_t v = strtoumax(buf, nullptr, 10);
  if (errno || v > max_val)
    paxfatal(errno, "Unexpected field value in snapshot file");
  *pval = v;
  return 0;
}

int read_num(FILE *fp, uintmax_t max_val, uintmax_t *pval) {
  return read_unsigned_num(getc(fp), fp, max_val, pval);
}

// Reads the digits after a '-' as a number not below MIN_VAL.
int read_negative_num(FILE *fp, intmax_t min_val, intmax_t *pval) {
  char buf[21];
  buf[0] = '-';
  if (read_digits(getc(fp), fp, buf + 1, 19) < 0) return EOF;
  errno = 0;
  intmax_t v = strtoimax(buf, nullptr, 10);
  if (errno || v < min_val) paxfatal(errno, "Unexpected field value in snapshot file");
  *pval = v;
  return 0;
}

[[noreturn]] void snapshot_eof() {
  paxfatal(0, "%s: %s", quotearg_colon(listed_incremental_option),
           "Unexpected EOF in snapshot file");
}

void read_timespec(FILE *fp, struct timespec *pval) {
  int c = getc(fp);
  if (c == '-') {
    intmax_t s;
    if (read_negative_num(fp, time_min, &s) == EOF) snapshot_eof();
    pval->tv_sec = time_t(s);
  } else {
    uintmax_t s;
    if (read_unsigned_num(c, fp, uintmax_t(time_max), &s) == EOF) snapshot_eof();
    pval->tv_sec = time_t(s);
  }
  uintmax_t ns;
  if (read_num(fp, 999999999, &ns) == EOF) snapshot_eof();
  pval->tv_nsec = long(ns);
}

void read_incr_db_2() {
  FILE *fp = listed_incremental_stream;
  read_timespec(fp, &newer_mtime_option);
  std::string name, entry, listing;
  for (;;) {
    uintmax_t u;
    if (read_num(fp, 1, &u) == EOF) return;
    bool nfs = u != 0;
    struct timespec mtime;
    read_timespec(fp, &mtime);
    if (read_num(fp, dev_max, &u) == EOF) snapshot_eof();
    dev_t dev = dev_t(u);
    if (read_num(fp, ino_max, &u) == EOF) snapshot_eof();
    ino_t ino = ino_t(u);
    if (read_obstack(fp, name) == EOF) snapshot_eof();
    listing.clear();
    while (read_obstack(fp, entry) == 0 && entry.size() > 1) {
      listing += entry;
      listing += '\0';
    }
    listing += '\0';
    if (getc(fp) != 0)
      paxfatal(0, "%s: %s", quotearg_colon(listed_incremental_option),
               "Missing record terminator");
    struct directory *dir = note_directory(name.c_str(), mtime, dev, ino, nfs, false,
                                           listing.c_str());
    assign_string(&dir->snapshot_name, dir->name);
  }
}

}  // namespace

void read_directory_file(void) {
  // Once a run: the verification of a dump compares with the table the
  // dump built, and a second opening would take the snapshot's name
  // relative to the directory -C has entered since.
  static bool opened;
  if (opened) return;
  opened = true;
  const char *file = listed_incremental_option;
  int fd = comparing() ? open(file, O_RDONLY) : open(file, O_RDONLY | O_CREAT, 0666);
  if (fd < 0) {
    open_error(file);
    return;
  }
  if (fstat(fd, &snapshot_stat) != 0) snapshot_stat.st_mode = S_IFREG | 0600;
  listed_incremental_stream = fdopen(fd, "r");
  if (!listed_incremental_stream) {
    open_error(file);
    close(fd);
    return;
  }
  snapshot_opened = true;
  if (!comparing()) {
    struct stat lst;
    char *real = lstat(file, &lst) == 0 && S_ISLNK(lst.st_mode) ? realpath(file, nullptr) : nullptr;
    const char *target = real ? real : file;
    const char *base = last_component(target);
    snapshot_base = *base ? base : target;
    snapshot_prefix.assign(target, size_t(base - target));
    char *dir = dir_name(target);
    snapshot_dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (snapshot_dir_fd < 0) open_error(dir);
    free(dir);
    free(real);
  }

  // Enters the directory of the first name (a -C before it).
  name_from_list();
  blank_name_list();

  // --level=0 starts from an empty snapshot; the old one stays in place
  // until the new one is complete.
  if (incremental_level == 0 && !comparing()) {
    close_snapshot_stream();
    return;
  }

  // Comparison reads the table only: its members are not skipped by the
  // snapshot's date.
  struct timespec threshold = newer_mtime_option;

  char *buf = nullptr;
  size_t bufsize = 0;
  ssize_t n = getline(&buf, &bufsize, listed_incremental_stream);
  if (n > 0) {
    uintmax_t incremental_version = 0;
    size_t plen = strlen(snapshot_product);
    if (strncmp(buf, snapshot_product, plen) == 0) {
      char *ebuf = buf + plen;
      if (*ebuf++ != '-') snapshot_format_end("Bad incremental file format");
      for (; *ebuf != '-'; ebuf++)
        if (!*ebuf || *ebuf == '\n') snapshot_format_end("Bad incremental file format");
      char *end;
      errno = 0;
      incremental_version = strtoumax(ebuf + 1, &end, 10);
      if (errno == ERANGE) incremental_version = UINTMAX_MAX;
    }
    switch (incremental_version) {
      case 0:
      case 1:
        read_incr_db_01(int(incremental_version), buf);
        break;
      case snapshot_format:
        read_incr_db_2();
        break;
      default:
        snapshot_format_end("Unsupported incremental format version: %llu", incremental_version);
    }
  }
  if (ferror(listed_incremental_stream)) read_error(file);
  free(buf);
  close_snapshot_stream();
  if (comparing()) newer_mtime_option = threshold;
}

namespace {

bool write_directory_file_entry(void *entry, void *data) {
  auto *directory = static_cast<struct directory *>(entry);
  FILE *fp = static_cast<FILE *>(data);
  // A directory creation wrote no member for has in the restore of this
  // dump what a restore of the dumps before left at its name, once this
  // dump's renames are performed: where that is a directory, it is saved,
  // for the renames of the next level to know that one is there, but not
  // its entries this dump would have stored (or, when this run did not
  // list it, any but its subdirectories: it did not look which of its
  // files changed since the dump before), so that the next level takes
  // each as new and dumps it; its member's listing then has the restore
  // remove what it does not name.  Where nothing is there, it is not
  // saved, and the next level takes it as new and dumps it whole.
  unsigned flags = directory->flags;
  bool undumped = flags & DIRECTORY_UNDUMPED;
  if ((flags & DIRECTORY_FOUND) && (!undumped || (flags & DIRECTORY_PLACED))) {
    const char *kept = !undumped ? nullptr : (flags & DIRECTORY_LISTED) ? "ND" : "D";
    char buf[INT_BUFSIZE_BOUND_64];
    fputs((directory->flags & DIRECTORY_ON_NFS) ? "1" : "0", fp);
    fputc(0, fp);
    fputs(imaxtostr(directory->mtime.tv_sec, buf), fp);
    fputc(0, fp);
    fputs(umaxtostr(uintmax_t(directory->mtime.tv_nsec), buf), fp);
    fputc(0, fp);
    fputs(umaxtostr(directory->found_device_number, buf), fp);
    fputc(0, fp);
    fputs(umaxtostr(directory->found_inode_number, buf), fp);
    fputc(0, fp);
    fwrite(directory->name, strlen(directory->name) + 1, 1, fp);
    if (directory->dump) {
      struct dumpdir_iter *itr;
      for (const char *p = dumpdir_first(directory->dump, 0, &itr); p; p = dumpdir_next(itr))
        if (*p != NOT_DUMPED && (!kept || strchr(kept, *p))) fwrite(p, strlen(p) + 1, 1, fp);
      free(itr);
    }
    fwrite("\0\0", 2, 1, fp);
  }
  return !ferror(fp);
}

}  // namespace

namespace {

// Writes the snapshot's header and table to FD, which becomes the stream's
// (closed here), reporting a failure under FILE's name.  True when all of
// it was written.
bool write_snapshot_table(int fd, const char *file) {
  FILE *fp = fdopen(fd, "w");
  if (!fp) {
    open_error(file);
    close(fd);
    return false;
  }
  char buf[INT_BUFSIZE_BOUND_64];
  fprintf(fp, "%s-%s-%d\n", snapshot_product, snapshot_version, snapshot_format);
  fputs(imaxtostr(start_time.tv_sec, buf), fp);
  fputc(0, fp);
  fputs(umaxtostr(uintmax_t(start_time.tv_nsec), buf), fp);
  fputc(0, fp);
  if (!ferror(fp) && directory_table)
    hash_do_for_each(directory_table, write_directory_file_entry, fp);

  bool ok = true;
  struct stat st;
  // Only a regular file is synced: a device or a FIFO may refuse it.
  if (fflush(fp) != 0 || ferror(fp) ||
      (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && fsync(fd) != 0)) {
    write_error(file);
    ok = false;
  }
  if (fclose(fp) != 0 && ok) {
    close_error(file);
    ok = false;
  }
  return ok;
}

}  // namespace

void write_directory_file(void) {
  if (!snapshot_opened) return;
  snapshot_opened = false;
  if (comparing() || snapshot_dir_fd < 0) return;

  const char *file = listed_incremental_option;
  const std::string &base_name = snapshot_base;
  unique_fd snapshot_dir(snapshot_dir_fd);
  snapshot_dir_fd = -1;

  // A snapshot that is no regular file (a device such as /dev/null, a
  // FIFO) is written to in place: a new file renamed over it would take
  // the device's name.
  if (!S_ISREG(snapshot_stat.st_mode)) {
    int fd = openat(snapshot_dir.get(), base_name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      open_error(file);
    else
      write_snapshot_table(fd, file);
    return;
  }

  std::string temp_name;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
    char pid_buf[INT_BUFSIZE_BOUND_64], attempt_buf[INT_BUFSIZE_BOUND_64];
    temp_name = base_name + ".zor" + umaxtostr(uintmax_t(getpid()), pid_buf) + "-" +
                umaxtostr(uintmax_t(attempt), attempt_buf);
    fd = openat(snapshot_dir.get(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    open_error((snapshot_prefix + temp_name).c_str());
    return;
  }
  // The new snapshot takes the old one's permissions.
  if (geteuid() == 0) (void)!fchown(fd, snapshot_stat.st_uid, snapshot_stat.st_gid);
  (void)!fchmod(fd, snapshot_stat.st_mode & 07777);

  bool ok = write_snapshot_table(fd, file);
  if (ok && renameat(snapshot_dir.get(), temp_name.c_str(), snapshot_dir.get(),
                     base_name.c_str()) != 0) {
    paxerror(errno, "Cannot rename %s to %s", quote_n(0, (snapshot_prefix + temp_name).c_str()),
             quote_n(1, file));
    ok = false;
  }
  if (!ok) unlinkat(snapshot_dir.get(), temp_name.c_str(), 0);
}

// Archive members.

namespace {

// Reads the member's listing (its st_size bytes of data) into
// ST->dumpdir, followed by two NULs.  A listing too long, or malformed at
// its end, is reported and not used: ST is then no dumpdir, and its data
// is left to be skipped (too long) or consumed.
void get_zub_dumpdir(struct zor_stat_info *st) {
  off_t size = st->stat.st_size;
  // The header may not have been consumed yet (listing).
  set_next_block_after(current_header);
  if (size < 0 || uintmax_t(size) > DUMPDIR_MAX) {
    char size_buf[INT_BUFSIZE_BOUND_64], max_buf[INT_BUFSIZE_BOUND_64];
    paxerror(0, "%s: Dumpdir of %s bytes exceeds the limit of %s bytes",
             quotearg_colon(st->file_name), umaxtostr(uintmax_t(size), size_buf),
             umaxtostr(DUMPDIR_MAX, max_buf));
    st->is_dumpdir = false;
    return;
  }
  // One buffer of the size the header gives (bounded above), filled as
  // the data arrives: a growing buffer would hold up to twice the listing,
  // and copy it as it grows.  The pages the archive does not back are
  // never touched, so a size it does not back costs address space only.
  size_t used = 0;
  char *data = xcharalloc(size_t(size) + 2);
  mv_begin(st);
  while (size > 0) {
    union block *data_block = find_next_block();
    if (!data_block) {
      paxwarn(0, "Unexpected EOF in archive");
      exit(ZOREXIT_DIFFERS);
    }
    size_t copied = available_space_after(data_block);
    if (off_t(copied) > size) copied = size_t(size);
    memcpy(data + used, data_block->buffer, copied);
    used += copied;
    set_next_block_after(reinterpret_cast<union block *>(data_block->buffer + copied - 1));
    size -= off_t(copied);
    mv_size_left(size);
  }
  mv_end();
  st->skipped = true;
  if (!dumpdir_data_ok(data, used)) {
    free(data);
    st->is_dumpdir = false;
    return;
  }
  data[used] = data[used + 1] = '\0';
  free(st->dumpdir);
  st->dumpdir = data;
}

// A name that a listing gives, reached from the working directory: its
// parent directory, open, and its last component.  Whatever takes a name
// on the way afterwards, what is done at the name is done there.
struct listed_name {
  unique_fd dir;
  std::string base;
  struct stat st = {};  // the last component's own status, when walked whole
};

// How a listed name was walked.
enum class listed_walk {
  reached,  // its parent is open (and, when walked whole, its last component examined)
  refused,  // absolute, with a ".." component, or a symbolic link on its way
  failed    // a component missing, no directory, or not to be opened: errno
};

// Walks NAME from the working directory, each directory opened relative
// to the one before and no symbolic link followed, into *OUT.  With WHOLE
// the last component is examined too, and a link there is refused as
// well.  A name with no component ("." or "./") is the working directory,
// as the last component "." of itself.  Renames and purging act on the
// names a listing gives only through such a walk: a listing may name
// anything, and others may write where the restore goes.
listed_walk walk_listed_name(const std::string &name, bool whole, listed_name *out) {
  if (name.empty() || name[0] == '/') return listed_walk::refused;
  std::vector<std::string> components = name_components(name.c_str());
  for (const std::string &c : components)
    if (c == "..") return listed_walk::refused;
  out->dir = open_directory_at(AT_FDCWD, ".", dir_use::base);
  if (!out->dir) return listed_walk::failed;
  out->base = components.empty() ? "." : components.back();
  for (size_t i = 0; i + 1 < components.size(); i++) {
    unique_fd next = open_directory_at(out->dir.get(), components[i].c_str(), dir_use::base);
    if (!next) {
      int e = errno;
      struct stat st;
      if (fstatat(out->dir.get(), components[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(st.st_mode))
        return listed_walk::refused;
      errno = e;
      return listed_walk::failed;
    }
    out->dir = std::move(next);
  }
  if (!whole) return listed_walk::reached;
  if (fstatat(out->dir.get(), out->base.c_str(), &out->st, AT_SYMLINK_NOFOLLOW) != 0)
    return listed_walk::failed;
  return S_ISLNK(out->st.st_mode) ? listed_walk::refused : listed_walk::reached;
}

void unsafe_rename_error(const char *name) {
  paxerror(0, "%s: Cannot rename: name leads outside the working directory or through a "
           "symbolic link", quotearg_colon(name));
}

// What stands at TO (found as AT), the target of a rename, when it is not
// a directory: the dump found a directory there, and it goes once the
// rename is done.  Till then it waits under another name in the same
// directory (*ASIDE, a component of AT's directory; empty when nothing was
// set aside), so that a rename that fails leaves it as it was.  Left in
// place where the purge would leave it (on another file system under
// --one-file-system, or declined): the rename then fails on it by itself.
// False after a failure (reported).
bool set_rename_target_aside(const listed_name &at, const std::string &to, std::string *aside) {
  aside->clear();
  struct stat st;
  if (fstatat(at.dir.get(), at.base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      S_ISDIR(st.st_mode))
    return true;
  if (one_file_system_option && st.st_dev != root_device) {
    paxwarn(0, "%s: directory is on a different device: not purging", quotearg_colon(to.c_str()));
    return true;
  }
  if (interactive_option && !confirm("delete", to.c_str())) return true;
  for (unsigned attempt = 0;; attempt++) {
    char buf[INT_BUFSIZE_BOUND_64];
    std::string name = at.base + ".zor" + umaxtostr(attempt, buf);
    if (renameat2(at.dir.get(), at.base.c_str(), at.dir.get(), name.c_str(), RENAME_NOREPLACE) ==
        0) {
      *aside = name;
      return true;
    }
    if (errno != EEXIST || attempt == 1000) {
      paxerror(errno, "%s: Cannot remove", quotearg_colon(to.c_str()));
      return false;
    }
  }
}

// After the rename to TO (found as AT): removes what was set aside as
// ASIDE when it succeeded (RENAMED), else puts it back.
void settle_rename_target(const listed_name &at, const std::string &to, const std::string &aside,
                          bool renamed) {
  if (aside.empty()) return;
  int dir = at.dir.get();
  if (!renamed) {
    if (renameat(dir, aside.c_str(), dir, at.base.c_str()) != 0) {
      std::string shown = to + aside.substr(at.base.size());
      paxerror(errno, "Cannot rename %s to %s", quote_n(0, shown.c_str()), quote_n(1, to.c_str()));
    }
    return;
  }
  if (verbose_option) fprintf(stdlis, "%s: Deleting %s\n", program_name, quote(to.c_str()));
  if (unlinkat(dir, aside.c_str(), 0) != 0)
    paxerror(errno, "%s: Cannot remove", quotearg_colon(to.c_str()));
}

// Makes a fresh directory in the directory open as PARENT, named LAST with
// its last six characters replaced by random ones, as mkdtemp does; MADE,
// the whole name, gets the same characters.  False with errno set.
bool make_temp_directory(int parent, std::string last, std::string &made) {
  static const char letters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  if (made.size() < 6 || last.size() < 6) {
    errno = EINVAL;
    return false;
  }
  for (int tries = 0; tries < 100; tries++) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return false;
    for (size_t i = 0; i < 6; i++) {
      char c = letters[random[i] % (sizeof letters - 1)];
      made[made.size() - 6 + i] = c;
      last[last.size() - 6 + i] = c;
    }
    if (mkdirat(parent, last.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// After the walk to TO, the target of a rename, failed with errno E:
// makes the missing parent directories as a member's are made, and walks
// again into *AT.  False after a failure (reported, FROM and TO named).
bool reach_rename_target(const std::string &from, const std::string &to, int e,
                         listed_name *at) {
  if (e == ENOENT) {
    std::string made = to;
    if (!make_parent_directories(made.data())) {
      if (errno != BENEATH_REFUSED)
        paxerror(ENOENT, "Cannot rename %s to %s", quote_n(0, from.c_str()),
                 quote_n(1, to.c_str()));
      return false;
    }
    switch (walk_listed_name(to, false, at)) {
      case listed_walk::reached:
        return true;
      case listed_walk::refused:
        unsafe_rename_error(to.c_str());
        return false;
      case listed_walk::failed:
        e = errno;
        break;
    }
  }
  paxerror(e, "Cannot rename %s to %s", quote_n(0, from.c_str()), quote_n(1, to.c_str()));
  return false;
}

// Performs the rename records of LISTING in order; sets *RENAMED when one
// was performed.  Each name is walked once, and the rename, the setting
// aside of what stands at its target, and the undoing or removal of that,
// act in the directories that walk found.  False after a failure
// (reported).
bool perform_renames(const char *listing, bool *renamed) {
  std::string temp_stub;
  for (const char *arc = listing; *arc; arc += strlen(arc) + 1) {
    if (*arc == 'X') {
      std::string dir = safer_name_suffix(arc + 1, false, absolute_names_option);
      const std::string templ = dir + "/zor.XXXXXX";
      listed_name parent;
      listed_walk w = walk_listed_name(templ, false, &parent);
      if (w == listed_walk::refused) {
        unsafe_rename_error(dir.c_str());
        return false;
      }
      std::string made = templ;
      if (w == listed_walk::failed || !make_temp_directory(parent.dir.get(), parent.base, made)) {
        paxerror(errno, "Cannot create temporary directory using template %s",
                 quote(templ.c_str()));
        return false;
      }
      temp_stub = made;
    } else if (*arc == 'R') {
      const char *src = arc + 1;
      arc += strlen(arc) + 1;
      const char *dst = arc + 1;
      std::string from = *src ? safer_name_suffix(src, false, absolute_names_option) : temp_stub;
      std::string to = *dst ? safer_name_suffix(dst, false, absolute_names_option) : temp_stub;
      listed_name source, target;
      listed_walk source_walk = walk_listed_name(from, true, &source);
      int source_errno = errno;
      if (source_walk == listed_walk::refused) {
        unsafe_rename_error(from.c_str());
        return false;
      }
      listed_walk target_walk = walk_listed_name(to, false, &target);
      int target_errno = errno;
      if (target_walk == listed_walk::refused) {
        unsafe_rename_error(to.c_str());
        return false;
      }
      // A source that is missing, or no directory, is reported as such
      // before anything is removed or made for it.
      int e = source_walk == listed_walk::failed ? source_errno
              : S_ISDIR(source.st.st_mode)       ? 0
                                                 : ENOTDIR;
      if (e) {
        paxerror(e, "Cannot rename %s to %s", quote_n(0, from.c_str()), quote_n(1, to.c_str()));
        return false;
      }
      if (target_walk == listed_walk::failed &&
          !reach_rename_target(from, to, target_errno, &target))
        return false;
      std::string aside;
      if (!set_rename_target_aside(target, to, &aside)) return false;
      bool done = rename_directory(source.dir.get(), source.base.c_str(), target.dir.get(),
                                   target.base.c_str(), from.c_str(), to.c_str());
      settle_rename_target(target, to, aside, done);
      if (!done) return false;
      *renamed = true;
    }
  }
  return true;
}

void not_purging_warning(const char *directory_name) {
  paxwarn(0, "%s: Not purging directory: not a directory inside the working directory",
          quotearg_colon(directory_name));
}

// Finds the directory NAME that the purge empties, reached as
// walk_listed_name reaches a name walked whole, opens it as *DIR, for
// reading and as the base of its removals, and reads its entries through
// that descriptor into *ENTRIES (heap; the caller frees it).  Anything
// but a directory there is failed with ENOTDIR.  Reached with *ENTRIES
// null: a directory that cannot be opened or read.
listed_walk open_purged_directory(const char *name, unique_fd *dir, char **entries) {
  *entries = nullptr;
  dir->reset();
  listed_name at;
  listed_walk w = walk_listed_name(name, true, &at);
  if (w != listed_walk::reached) return w;
  if (!S_ISDIR(at.st.st_mode)) {
    errno = ENOTDIR;
    return listed_walk::failed;
  }
  *dir = open_directory_at(at.dir.get(), at.base.c_str(), dir_use::listing);
  if (*dir) *entries = savedir_at(dir->get());
  return listed_walk::reached;
}

// Warns that the purge leaves NAME alone, its walk having given W with
// errno E: unless nothing is there (a directory the member makes).
void warn_unless_missing(const char *name, listed_walk w, int e) {
  if (!(w == listed_walk::failed && e == ENOENT)) not_purging_warning(name);
}

bool try_purge_directory(const char *directory_name) {
  if (!is_dumpdir(&current_stat_info)) return false;
  const char *listing = current_stat_info.dumpdir;
  char *current_dir = nullptr;
  bool renamed = false;
  // The directory is listed through the descriptor its entries are then
  // removed through: a directory swapped in between is neither listed nor
  // purged by the other's listing.
  unique_fd dir;
  listed_walk w = open_purged_directory(directory_name, &dir, &current_dir);
  int e = errno;
  listed_name on_way;
  if (w == listed_walk::reached) {
    if (!current_dir) return false;
    if (!dumpdir_ok(listing) || !perform_renames(listing, &renamed)) {
      free(current_dir);
      return false;
    }
  } else if (dumpdir_has_renames(listing) &&
             walk_listed_name(directory_name, false, &on_way) != listed_walk::refused) {
    // No directory here yet, or something else in its place: the records
    // come first all the same (a dump whose directories all have new
    // names gives them to one of those), and may put the directory here.
    // Each name they give is walked as it is used, and what stands here
    // after them is judged below.
    if (!dumpdir_ok(listing) || !perform_renames(listing, &renamed)) return false;
    renamed = true;
  } else {
    // Includes a symbolic link standing at the directory's name.
    warn_unless_missing(directory_name, w, e);
    return false;
  }
  if (renamed) {
    // The renames may have put something else, a link even, at the
    // directory's name or on the way to it; what they brought here is
    // judged by the listing too.
    free(current_dir);
    w = open_purged_directory(directory_name, &dir, &current_dir);
    if (w != listed_walk::reached) {
      warn_unless_missing(directory_name, w, errno);
      return true;
    }
    if (!current_dir) return true;
  }

  // Deletions: what the directory holds that its listing does not name
  // (or names as another kind of file).
  struct dumpdir *dump = dumpdir_view(current_stat_info.dumpdir);
  for (const char *cur = current_dir; *cur; cur += strlen(cur) + 1) {
    char *p = new_name(directory_name, cur);
    struct stat st;
    if (fstatat(dir.get(), cur, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        stat_diag(p);
        paxwarn(0, "%s: Not purging directory: unable to stat", quotearg_colon(p));
      }
      free(p);
      continue;
    }
    const char *entry = dumpdir_locate(dump, cur);
    bool keep = entry && (*entry == 'N' || (S_ISDIR(st.st_mode) ? *entry == 'D' : *entry == 'Y'));
    if (!keep) {
      if (one_file_system_option && st.st_dev != root_device) {
        paxwarn(0, "%s: directory is on a different device: not purging", quotearg_colon(p));
      } else if (!interactive_option || confirm("delete", p)) {
        if (verbose_option) fprintf(stdlis, "%s: Deleting %s\n", program_name, quote(p));
        if (!remove_any_file_at(dir.get(), cur, RECURSIVE_REMOVE_OPTION))
          paxerror(errno, "%s: Cannot remove", quotearg_colon(p));
      }
    }
    free(p);
  }
  dumpdir_free(dump);
  free(current_dir);
  return true;
}

}  // namespace

bool is_dumpdir(struct zor_stat_info *st) {
  if (st->is_dumpdir && !st->dumpdir) get_zub_dumpdir(st);
  return st->is_dumpdir;
}

void purge_directory(const char *dir_name) {
  if (try_purge_directory(dir_name)) return;
  // A listing refused unread leaves its data here: skipped once, and only
  // once, however extraction ends the member.
  skip_member();
  current_stat_info.skipped = true;
}

char *dumpdir_listing_now(struct zor_stat_info *st, const char *dir_name, dev_t device) {
  is_dumpdir(st);
  // A directory this run has listed already (verifying what was just
  // dumped) is not scanned again: a second scan would see its
  // subdirectories as met before and change the listing the new snapshot
  // saves.
  struct directory *dir = find_directory(dir_name);
  if (!dir || !(dir->flags & DIRECTORY_LISTED)) dir = scan_directory(dir_name, device, false);
  const char *contents = directory_contents(dir);
  if (!contents) return nullptr;
  size_t size = dumpdir_size(contents);
  char *copy = xcharalloc(size);
  memcpy(copy, contents, size);
  return copy;
}
