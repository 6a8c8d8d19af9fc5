// The member name list.  Names, -C directories and matching-flag changes
// are recorded in command-line order while options are parsed; each
// operation gathers them into a doubly linked list of entries that selects
// members, counts matches, enters each entry's -C directory and reports
// what was never found.
#include "src/names.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/paxerror.h"
#include "lib/paxnames.h"
#include "src/incremen.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/zor.h"
#include "zub/dirchain.h"
#include "zub/exclude.h"
#include "zub/hash.h"
#include "zub/quotearg.h"
#include "zub/xmalloc.h"


struct name *namelist;
struct name *nametail;
struct name *zub_list_name;

namespace {

// One element of the argument array.
struct name_elt {
  char type;   // NAME_ELT_*
  union {
    const char *name;     // NAME_ELT_NAME, NAME_ELT_CHDIR: the caller's text
    int matching_flags;   // NAME_ELT_FLAGS
  } v;
};

name_elt *name_array;
size_t allocated_names;
size_t names;
size_t name_index;

// Holds the text of the element read last.
char *name_buffer;
size_t name_buffer_length;

// Flags in force while the array is read; every entry made copies them.
int matching_flags;
// Flags passed with the last name_add_name call.
int recorded_flags;

// The -C directories read so far by name_next_elt without entering them,
// joined: names after them are examined on disk inside that directory.
std::string gather_dir_prefix;

// Names given by the user that are not directories (incremental mode).
Hash_table *individual_file_table;

name_elt *new_name_elt(char type) {
  if (names == allocated_names) {
    if (allocated_names == 0) {
      allocated_names = 10;
      name_array = static_cast<name_elt *>(xnmalloc(allocated_names, sizeof *name_array));
    } else {
      name_array = static_cast<name_elt *>(
          x2nrealloc(name_array, &allocated_names, sizeof *name_array));
    }
  }
  name_elt *ep = &name_array[names++];
  ep->type = type;
  return ep;
}

void register_individual_file_at(const std::string &dir, const char *name) {
  struct stat st;
  std::string path = dir.empty() ? name : dir + "/" + name;
  if (deref_stat(dereference_option, path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
    return;
  hash_string_insert(&individual_file_table, name);
}

// The next name or -C directory of the argument array (text in the name
// buffer), or null at the end.  See name_next for CHANGE_DIRS.
name_elt *name_next_elt(int change_dirs) {
  static name_elt entry;
  if (!name_buffer)
    name_init();
  while (name_index < names) {
    name_elt *ep = &name_array[name_index++];
    if (ep->type == NAME_ELT_FLAGS) {
      matching_flags = ep->v.matching_flags;
      continue;
    }
    size_t source_len = strlen(ep->v.name);
    if (name_buffer_length < source_len) {
      do {
        name_buffer_length *= 2;
        if (!name_buffer_length)
          xalloc_die();
      } while (name_buffer_length < source_len);
      free(name_buffer);
      name_buffer = xcharalloc(xsum(name_buffer_length, 2));
    }
    memcpy(name_buffer, ep->v.name, source_len + 1);
    zap_slashes(name_buffer);

    if (change_dirs && ep->type == NAME_ELT_CHDIR) {
      if (chdir(name_buffer) < 0)
        chdir_fatal(name_buffer);
      gather_dir_prefix.clear();
      continue;
    }
    if (unquote_option)
      unquote_string(name_buffer);
    if (ep->type == NAME_ELT_CHDIR) {
      if (name_buffer[0] == '/' || gather_dir_prefix.empty())
        gather_dir_prefix = name_buffer;
      else
        gather_dir_prefix += std::string("/") + name_buffer;
    }
    if (incremental_option)
      register_individual_file_at(ep->type == NAME_ELT_CHDIR ? std::string() : gather_dir_prefix,
                                  name_buffer);
    entry.type = ep->type;
    entry.v.name = name_buffer;
    return &entry;
  }
  return nullptr;
}

// The entry has been found at least as often as asked.
bool found_often_enough(const struct name *p) {
  return occurrence_option == 0 ? p->found_count != 0 : p->found_count >= occurrence_option;
}

// Under --same-order: the single entry that stands for the current name,
// the current -C index, and whether the closing placeholder was added.
struct name *same_order_entry;
int same_order_change_dir;
bool same_order_placeholder;

void name_gather_same_order() {
  name_elt *ep;
  while ((ep = name_next_elt(0)) && ep->type == NAME_ELT_CHDIR)
    same_order_change_dir = chdir_arg(ep->v.name);
  if (ep) {
    free_name(same_order_entry);
    same_order_entry = make_name(ep->v.name);
    same_order_entry->change_dir = same_order_change_dir;
    same_order_entry->matching_flags = matching_flags;
    same_order_entry->cmdline = true;
    namelist = nametail = same_order_entry;
  } else if (same_order_change_dir != 0 && !same_order_placeholder) {
    // Added once: further calls at the end find nothing new either.
    same_order_placeholder = true;
    addname(nullptr, same_order_change_dir, false, nullptr);
  }
}

void name_gather_all() {
  int change_dir = 0;
  int name_change_dir = 0;
  name_elt *ep;
  while ((ep = name_next_elt(0))) {
    if (ep->type == NAME_ELT_CHDIR) {
      change_dir = chdir_arg(ep->v.name);
      continue;
    }
    addname(ep->v.name, change_dir, true, nullptr);
    name_change_dir = change_dir;
  }
  // A -C with no name after it: its directory is entered for every member.
  if (change_dir != name_change_dir)
    addname(nullptr, change_dir, false, nullptr);
}

// Empties the list and frees its entries: nothing refers to them once the
// list has been dropped.
void drop_name_list() {
  struct name *p = namelist;
  namelist = nametail = nullptr;
  zub_list_name = nullptr;
  while (p) {
    struct name *next = p->next;
    if (p == same_order_entry)
      same_order_entry = nullptr;
    free_name(p);
    p = next;
  }
}

struct name *namelist_match(const char *file_name) {
  for (struct name *p = namelist; p; p = p->next)
    if (p->name[0] && exclude_fnmatch(p->name, file_name, p->matching_flags))
      return p;
  return nullptr;
}

void regex_usage_warning(const char *name) {
  if (warn_regex_usage && fnmatch_pattern_has_wildcards(name, 0)) {
    paxwarn(0, "Pattern matching characters used in file names");
    paxwarn(0, "Use --wildcards to enable pattern matching, or --no-wildcards to suppress this warning");
  }
}

}  // namespace

bool is_found(const struct name *p) {
  return occurrence_option == 0 ? p->found_count != 0 : p->found_count == occurrence_option;
}

void name_init(void) {
  name_buffer_length = 100;
  free(name_buffer);
  name_buffer = xcharalloc(name_buffer_length + 2);
}

void name_term(void) {
  free(name_buffer);
  name_buffer = nullptr;
  name_buffer_length = 0;
  free(name_array);
  name_array = nullptr;
  names = allocated_names = name_index = 0;
}

void name_add_name(const char *name, int flags) {
  if (flags != recorded_flags) {
    new_name_elt(NAME_ELT_FLAGS)->v.matching_flags = flags;
    recorded_flags = flags;
  }
  new_name_elt(NAME_ELT_NAME)->v.name = name;
}

void name_add_dir(const char *dir) {
  new_name_elt(NAME_ELT_CHDIR)->v.name = dir;
}

const char *name_next(int change_dirs) {
  name_elt *ep = name_next_elt(change_dirs);
  return ep ? ep->v.name : nullptr;
}

void name_gather(void) {
  if (same_order_option)
    name_gather_same_order();
  else
    name_gather_all();
}

struct name *make_name(const char *text) {
  auto *p = static_cast<struct name *>(xzalloc(sizeof(struct name)));
  if (!text)
    text = "";
  p->name = xstrdup(text);
  p->length = strlen(text);
  return p;
}

void free_name(struct name *p) {
  if (!p)
    return;
  free(p->name);
  free(p->caname);
  free(p);
}

struct name *addname(const char *text, int change_dir, bool cmdline, struct name *parent) {
  struct name *p = make_name(text);
  p->prev = nametail;
  p->next = nullptr;
  p->found_count = 0;
  p->matching_flags = matching_flags;
  p->change_dir = change_dir;
  p->directory = nullptr;
  p->parent = parent;
  p->cmdline = cmdline;
  if (nametail)
    nametail->next = p;
  else
    namelist = p;
  nametail = p;
  return p;
}

void remname(struct name *p) {
  if (p->prev)
    p->prev->next = p->next;
  else
    namelist = p->next;
  if (p->next)
    p->next->prev = p->prev;
  else
    nametail = p->prev;
  p->next = p->prev = nullptr;
}

bool name_match(const char *file_name) {
  size_t length = strlen(file_name);
  for (;;) {
    struct name *cursor = namelist;
    if (!cursor)
      return true;

    if (!cursor->name[0]) {
      // Only a -C placeholder is left: enter its directory and take all.
      chdir_do(cursor->change_dir);
      drop_name_list();
      return true;
    }

    cursor = namelist_match(file_name);
    if (cursor) {
      // A directory entry counts the directory member (or its first member
      // when the directory itself is absent), not each file below it.
      bool below = length > cursor->length && file_name[cursor->length] == '/' &&
                   recursion_option;
      if (!(below && cursor->found_count != 0))
        cursor->found_count++;
      bool result = is_found(cursor);
      int change_dir = cursor->change_dir;
      if (starting_file_option)
        drop_name_list();
      chdir_do(change_dir);
      return result;
    }

    if (!same_order_option || namelist->found_count == 0)
      return false;
    name_gather();
    if (namelist->found_count)
      return false;
  }
}

struct name *name_scan(const char *file_name) {
  for (;;) {
    struct name *cursor = namelist_match(file_name);
    if (cursor)
      return cursor;
    if (!same_order_option || !namelist || namelist->found_count == 0)
      return nullptr;
    name_gather();
    if (namelist->found_count)
      return nullptr;
  }
}

bool all_names_found(struct zor_stat_info *member) {
  if (!member->file_name || occurrence_option == 0 || member->had_trailing_slash)
    return false;
  size_t len = strlen(member->file_name);
  for (struct name *cursor = namelist; cursor; cursor = cursor->next) {
    if (cursor->name[0] && !found_often_enough(cursor))
      return false;
    // More members below a listed directory may follow.
    if (len >= cursor->length && member->file_name[cursor->length] == '/')
      return false;
  }
  return true;
}

void names_notfound(void) {
  for (struct name *cursor = namelist; cursor; cursor = cursor->next) {
    if (!cursor->name[0] || found_often_enough(cursor))
      continue;
    regex_usage_warning(cursor->name);
    paxerror(0, cursor->found_count == 0 ? "%s: Not found in archive"
                                         : "%s: Required occurrence not found in archive",
             quotearg_colon(cursor->name));
  }
  drop_name_list();

  if (same_order_option) {
    const char *name;
    while ((name = name_next(1))) {
      regex_usage_warning(name);
      paxerror(0, "%s: Not found in archive", quotearg_colon(name));
    }
  }
}

struct name *name_from_list(void) {
  if (!zub_list_name)
    zub_list_name = namelist;
  while (zub_list_name && (zub_list_name->found_count || !zub_list_name->name[0]))
    zub_list_name = zub_list_name->next;
  if (!zub_list_name)
    return nullptr;
  zub_list_name->found_count++;
  chdir_do(zub_list_name->change_dir);
  return zub_list_name;
}

void blank_name_list(void) {
  zub_list_name = nullptr;
  for (struct name *p = namelist; p; p = p->next)
    p->found_count = 0;
}

bool excluded_name(const char *name) {
  return excluded && excluded_file_name(excluded, name);
}

void register_individual_file(const char *name) {
  register_individual_file_at(std::string(), name);
}

bool is_individual_file(const char *name) {
  return individual_file_table && hash_string_lookup(individual_file_table, name);
}

// Owner and group names.

namespace {

bool same_name(const char *cached, const char *name) {
  return cached && cached[0] == name[0] && strcmp(cached, name) == 0;
}

// The lookups of one database (users or groups) with their cache: the last
// entry found, and the last name and the last id not found.
template <typename Id, typename Entry, Entry *(*by_id)(Id), Entry *(*by_name)(const char *),
          char *Entry::*name_field, Id Entry::*id_field>
struct owner_db {
  static inline char *cached_name;
  static inline Id cached_id;
  static inline char *cached_no_such_name;
  static inline Id cached_no_such_id;  // 0: none (so id 0 is never remembered as missing)

  static void id_to_name(Id id, char **name) {
    if (id != 0 && id == cached_no_such_id) {
      *name = xstrdup("");
      return;
    }
    if (!cached_name || id != cached_id) {
      Entry *entry = by_id(id);
      if (!entry) {
        cached_no_such_id = id;
        *name = xstrdup("");
        return;
      }
      cached_id = id;
      assign_string(&cached_name, entry->*name_field);
    }
    *name = xstrdup(cached_name);
  }

  static int name_to_id(const char *name, Id *idp) {
    if (!name || same_name(cached_no_such_name, name)) return 0;
    if (!same_name(cached_name, name)) {
      Entry *entry = by_name(name);
      if (!entry) {
        assign_string(&cached_no_such_name, name);
        return 0;
      }
      cached_id = entry->*id_field;
      assign_string(&cached_name, entry->*name_field);
    }
    *idp = cached_id;
    return 1;
  }
};

using users = owner_db<uid_t, struct passwd, getpwuid, getpwnam, &passwd::pw_name, &passwd::pw_uid>;
using groups = owner_db<gid_t, struct group, getgrgid, getgrnam, &group::gr_name, &group::gr_gid>;

}  // namespace

void uid_to_uname(uid_t uid, char **uname) { users::id_to_name(uid, uname); }
void gid_to_gname(gid_t gid, char **gname) { groups::id_to_name(gid, gname); }
int uname_to_uid(const char *uname, uid_t *uidp) { return users::name_to_id(uname, uidp); }
int gname_to_gid(const char *gname, gid_t *gidp) { return groups::name_to_id(gname, gidp); }

// Name collection for incremental creation.

namespace {

int compare_names(const struct name *n1, const struct name *n2) {
  return strcmp(n1->name, n2->name);
}

// Entries found more often come first; among equals, byte-wise order.
int compare_names_found(const struct name *n1, const struct name *n2) {
  auto count = [](const struct name *n) -> uint64_t {
    return occurrence_option ? n->found_count >= occurrence_option : n->found_count;
  };
  uint64_t a = count(n1), b = count(n2);
  if (a != b) return b > a ? 1 : -1;
  return strcmp(n1->name, n2->name);
}

typedef int (*name_comparator)(const struct name *, const struct name *);

// Sorts the LENGTH entries of LIST along their next links; stable, the
// second half winning ties as the merge below takes it only on less.
struct name *merge_sort_sll(struct name *list, int length, name_comparator compare) {
  if (length == 1) return list;
  if (length == 2) {
    if (compare(list, list->next) > 0) {
      struct name *second = list->next;
      list->next = second->next;
      second->next = list;
      return second;
    }
    return list;
  }
  int first_length = (length + 1) / 2;
  int second_length = length / 2;
  struct name *cursor = list;
  for (int i = first_length - 1; i > 0; i--) cursor = cursor->next;
  struct name *second_list = cursor->next;
  cursor->next = nullptr;
  struct name *first = merge_sort_sll(list, first_length, compare);
  struct name *second = merge_sort_sll(second_list, second_length, compare);

  struct name *result = nullptr;
  struct name **merge_point = &result;
  while (first && second) {
    if (compare(first, second) < 0) {
      cursor = first->next;
      *merge_point = first;
      merge_point = &first->next;
      first = cursor;
    } else {
      cursor = second->next;
      *merge_point = second;
      merge_point = &second->next;
      second = cursor;
    }
  }
  *merge_point = first ? first : second;
  return result;
}

struct name *merge_sort(struct name *list, int length, name_comparator compare) {
  if (!list || length <= 0) return list;
  struct name *head = merge_sort_sll(list, length, compare);
  struct name *prev = nullptr;
  for (struct name *p = head; p; prev = p, p = p->next) p->prev = prev;
  nametail = prev;
  return head;
}

// Scans the directory of NAME, found through CHAIN (see
// name_fill_directory), and adds an entry for each of its subdirectories,
// scanned in turn through the directory they were listed in: depth first,
// the chain standing in the directories from the top one down.  False when
// NAME was dropped (reported).
bool add_hierarchy_to_namelist(struct name *name, dir_chain &chain, dev_t device, bool cmdline) {
  switch (name_fill_directory(name, chain, device, cmdline)) {
    case dir_scan::dropped:
      return false;
    case dir_scan::unlisted:
      return true;
    case dir_scan::entered:
      break;
  }
  const char *buffer = directory_contents(name->directory);
  std::string prefix = name->name;
  if (prefix.empty() || prefix.back() != '/') prefix += '/';
  struct name *child_tail = nullptr;
  for (const char *entry = buffer; entry && *entry; entry += strlen(entry) + 1) {
    if (*entry != 'D') continue;
    std::string child_name = prefix + (entry + 1);
    struct name *np = addname(child_name.c_str(), name->change_dir, false, name);
    if (!add_hierarchy_to_namelist(np, chain, device, false)) {
      remname(np);
      free_name(np);
      continue;
    }
    if (child_tail)
      child_tail->sibling = np;
    else
      name->child = np;
    child_tail = np;
  }
  chain.pop();
  return true;
}

// Moves CHILD and its siblings from below their parent's name to below
// PARENT's name, with their directory records.
void rebase_child_list(struct name *child, struct name *parent) {
  if (!child) return;
  const char *old_prefix = child->parent->name;
  size_t old_prefix_len = child->parent->length;
  for (; child; child = child->sibling) {
    std::string moved = std::string(parent->name) + (child->name + old_prefix_len);
    // The dump finds the child's directory in its new parent's.
    child->parent = parent;
    if (child->directory)
      rebase_directory(child->directory, old_prefix, old_prefix_len, parent->name,
                       parent->length);
    free(child->name);
    child->name = xstrdup(moved.c_str());
    child->length = moved.size();
  }
}

// Entries dropped as duplicates, chained through next: the children moved
// away still point at them as their parent, so they live to the end of
// the run.
struct name *merged_names;

void keep_merged(struct name *p) {
  p->next = merged_names;
  merged_names = p;
}

size_t name_hash(const void *entry, size_t n_buckets) {
  return hash_string(static_cast<const struct name *>(entry)->caname, n_buckets);
}

bool name_compare(const void *a, const void *b) {
  return strcmp(static_cast<const struct name *>(a)->caname,
                static_cast<const struct name *>(b)->caname) == 0;
}

}  // namespace

void collect_and_sort_names(void) {
  name_gather();
  if (!namelist) addname(".", 0, false, nullptr);

  if (listed_incremental_option) {
    switch (chdir_count()) {
      case 0:
        break;
      case 1:
        if (namelist->change_dir == 0)
          paxusage("Using -C option inside file list is not allowed with --listed-incremental");
        break;
      default:
        paxusage("Only one -C option is allowed with --listed-incremental");
    }
    read_directory_file();
  }

  int num_names = 0;
  for (struct name *name = namelist; name; name = name->next, num_names++) {
    if (name->found_count || name->directory) continue;
    if (name->matching_flags & EXCL_WILDCARDS) continue;
    chdir_do(name->change_dir);
    if (name->name[0] == '\0') continue;
    struct stat st;
    if (deref_stat(dereference_option, name->name, &st) != 0) {
      stat_diag(name->name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      name->found_count++;
      // Entries of the hierarchy that are gone or replaced are left out;
      // the name given stays, as what it is now.
      dir_chain chain(AT_FDCWD, dir_use::base);
      add_hierarchy_to_namelist(name, chain, st.st_dev, true);
    }
  }

  namelist = merge_sort(namelist, num_names, compare_names);

  // Entries that name one file in two forms are merged.  A dropped entry
  // stays allocated: its children still point at it, and it is out of the
  // table before it leaves the list.
  num_names = 0;
  Hash_table *nametab = hash_initialize(0, nullptr, name_hash, name_compare, nullptr);
  if (!nametab) xalloc_die();
  struct name *next_name;
  for (struct name *name = namelist; name; name = next_name) {
    next_name = name->next;
    if (name->name[0] != '\0') {
      // Each name is canonical in its own -C directory.
      chdir_do(name->change_dir);
      name->caname = normalize_filename(name->name);
    }
    if (name->caname) {
      auto *p = static_cast<struct name *>(hash_lookup(nametab, name));
      if (p) {
        if (!name->parent) {
          rebase_child_list(p->child, name);
          hash_delete(nametab, p);
          remname(p);
          keep_merged(p);
          num_names--;
        } else {
          rebase_child_list(name->child, p);
          remname(name);
          keep_merged(name);
          continue;
        }
      }
      if (!hash_insert(nametab, name)) xalloc_die();
    }
    name->found_count = 0;
    num_names++;
  }
  hash_free(nametab);

  namelist = merge_sort(namelist, num_names, compare_names_found);

  if (listed_incremental_option) {
    struct name *first = namelist;
    while (first && first->name[0] == '\0') first = first->next;
    struct name *carrier = first ? append_incremental_renames(first) : nullptr;
    // The restore performs the renames before anything else of the dump
    // is extracted: the directory whose listing holds them goes first.
    if (carrier && carrier != first) {
      remname(carrier);
      carrier->prev = first->prev;
      carrier->next = first;
      if (first->prev)
        first->prev->next = carrier;
      else
        namelist = carrier;
      first->prev = carrier;
    }
  }
}
