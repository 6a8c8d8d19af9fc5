// Safe member names: leading slashes and ".." prefixes removed, and the sets behind the warnings.
#include "lib/paxnames.h"

#include <cstdlib>
#include <cstring>

#include "lib/paxerror.h"
#include "zub/quotearg.h"
#include "zub/xmalloc.h"

namespace {

size_t hash_string_hasher(void const *name, size_t n_buckets) {
  return hash_string(static_cast<char const *>(name), n_buckets);
}

bool hash_string_compare(void const *a, void const *b) {
  return strcmp(static_cast<char const *>(a), static_cast<char const *>(b)) == 0;
}

// Prefixes removed so far: [0] from member names, [1] from hard-link targets.
Hash_table *prefix_table[2];

}  // namespace

bool hash_string_insert_prefix(Hash_table **table, char const *string, size_t len,
                               char const **return_prefix) {
  if (len == 0) len = strlen(string);
  char *copy = xcharalloc(len + 1);
  memcpy(copy, string, len);
  copy[len] = '\0';
  if (!*table) {
    *table = hash_initialize(0, nullptr, hash_string_hasher, hash_string_compare, nullptr);
    if (!*table) xalloc_die();
  }
  void *stored = hash_insert(*table, copy);
  if (!stored) xalloc_die();
  if (stored != copy) {
    free(copy);
    return false;
  }
  if (return_prefix) *return_prefix = copy;
  return true;
}

bool hash_string_insert(Hash_table **table, char const *string) {
  return hash_string_insert_prefix(table, string, 0, nullptr);
}

bool hash_string_lookup(Hash_table const *table, char const *string) {
  return table && hash_lookup(table, string);
}

bool removed_prefixes_p(void) {
  for (Hash_table const *t : prefix_table)
    if (t && hash_get_n_entries(t) != 0) return true;
  return false;
}

char *safer_name_suffix(char const *file_name, bool link_target, bool absolute_names) {
  char const *p;
  if (absolute_names) {
    p = file_name;
  } else {
    // The prefix runs to just after the last ".." component, then takes in
    // the slashes that follow it (or that start the name).
    p = file_name;
    for (char const *q = file_name; *q;) {
      if (q[0] == '.' && q[1] == '.' && (q[2] == '/' || q[2] == '\0')) p = q + 2;
      while (*q && *q != '/') q++;
      if (*q == '/') q++;
    }
    while (*p == '/') p++;

    if (p != file_name) {
      size_t prefix_len = p - file_name;
      char const *prefix;
      // The prefix comes from the archive: quoted like any name, so that
      // its control bytes cannot reach the terminal.
      if (hash_string_insert_prefix(&prefix_table[link_target], file_name, prefix_len, &prefix))
        paxwarn(0,
                link_target ? "Removing leading `%s' from hard link targets"
                            : "Removing leading `%s' from member names",
                quotearg(prefix));
    }
  }

  if (!*p) {
    if (p == file_name)
      paxwarn(0, "%s",
              link_target ? "Substituting `.' for empty hard link target"
                          : "Substituting `.' for empty member name");
    static char dot[] = ".";
    return dot;
  }
  return const_cast<char *>(p);
}

size_t stripped_prefix_len(char const *file_name, size_t num) {
  char const *p = file_name;
  while (*p == '/') p++;
  for (; *p; p++)
    if (*p == '/') {
      // A run of slashes between components separates them once.
      while (p[1] == '/') p++;
      if (--num == 0) return p + 1 - file_name;
    }
  return (size_t)-1;
}

bool contains_dot_dot(char const *name) {
  for (char const *p = name;;) {
    if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == '\0')) return true;
    while (*p && *p != '/') p++;
    if (!*p) return false;
    p++;
  }
}
