// Exclusion lists: literal names and shell patterns, and the files that list them.
#include "zub/exclude.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>

#include "zub/hash.h"
#include "zub/mbscasecmp.h"
#include "zub/xmalloc.h"

namespace {

// The option bits that are this module's own and mean nothing to fnmatch.
constexpr int exclude_bits = EXCL_ANCHORED | EXCL_INCLUDE | EXCL_WILDCARDS;

enum exclude_type { exclude_hash, exclude_pattern };

struct patopts {
  char const *pattern;  // the caller's text, not copied
  int options;
};

struct exclude_pattern {
  patopts *exclude;
  size_t exclude_alloc;
  size_t exclude_count;
};

}  // namespace

struct exclude_segment {
  exclude_segment *next;
  exclude_type type;
  int options;  // of the entry that created the segment
  union {
    Hash_table *table;    // exclude_hash: heap copies of literal names
    struct exclude_pattern pat;  // exclude_pattern
  } v;
};

struct exclude {
  exclude_segment *head;
  exclude_segment *tail;
};

namespace {

bool included(int options) { return (options & EXCL_INCLUDE) != 0; }

size_t string_hasher(void const *data, size_t n_buckets) {
  return hash_string(static_cast<char const *>(data), n_buckets);
}

bool string_compare(void const *a, void const *b) {
  return strcmp(static_cast<char const *>(a), static_cast<char const *>(b)) == 0;
}

// Hashes the characters folded to lower case, so that names equal under
// mbscasecmp land in the same bucket.  Bytes that do not decode count as
// themselves.
size_t string_hasher_ci(void const *data, size_t n_buckets) {
  char const *p = static_cast<char const *>(data);
  char const *end = p + strlen(p);
  mbstate_t state = {};
  size_t value = 0;
  while (p < end) {
    wchar_t wc;
    size_t n = mbrtowc(&wc, p, end - p, &state);
    size_t c;
    if (n == (size_t)-1 || n == (size_t)-2 || n == 0) {
      c = (unsigned char)*p;
      n = 1;
      state = mbstate_t{};
    } else {
      c = (size_t)towlower(wc);
    }
    value = (value * 31 + c) % n_buckets;
    p += n;
  }
  return value;
}

bool string_compare_ci(void const *a, void const *b) {
  return mbscasecmp(static_cast<char const *>(a), static_cast<char const *>(b)) == 0;
}

void string_free(void *data) { free(data); }

exclude_segment *new_exclude_segment(exclude *ex, exclude_type type, int options) {
  exclude_segment *seg = static_cast<exclude_segment *>(xzalloc(sizeof *seg));
  seg->type = type;
  seg->options = options;
  if (type == exclude_hash) {
    seg->v.table = hash_initialize(0, nullptr,
                                   options & FNM_CASEFOLD ? string_hasher_ci : string_hasher,
                                   options & FNM_CASEFOLD ? string_compare_ci : string_compare,
                                   string_free);
    if (!seg->v.table) xalloc_die();
  }
  if (ex->tail)
    ex->tail->next = seg;
  else
    ex->head = seg;
  ex->tail = seg;
  return seg;
}

// A heap copy of a literal name.  Under EXCL_WILDCARDS the text was written
// as a pattern, so its backslash escapes are undone: "a\*" names "a*".
char *literal_copy(char const *pattern, int options) {
  char *copy = xstrdup(pattern);
  if ((options & EXCL_WILDCARDS) && !(options & FNM_NOESCAPE)) {
    char *out = copy;
    for (char const *in = copy; *in; in++) {
      if (*in == '\\' && in[1]) in++;
      *out++ = *in;
    }
    *out = '\0';
  }
  return copy;
}

// The literal matcher: 0 when F matches PATTERN taken as plain text.
int fnmatch_no_wildcards(char const *pattern, char const *f, int options) {
  if (!(options & FNM_LEADING_DIR))
    return options & FNM_CASEFOLD ? mbscasecmp(pattern, f) : strcmp(pattern, f);
  if (!(options & FNM_CASEFOLD)) {
    size_t len = strlen(pattern);
    int r = strncmp(pattern, f, len);
    if (r == 0) {
      r = (unsigned char)f[len];
      if (r == '/') r = 0;
    }
    return r;
  }
  // Case-insensitive leading parts: try each part ending before a '/',
  // shortest first, then the whole name.  Once the pattern sorts below a
  // part, no longer part can equal it.
  std::string part(f);
  for (size_t i = 0;; i++) {
    if (part[i] == '/' || part[i] == '\0') {
      char saved = part[i];
      part[i] = '\0';
      int r = mbscasecmp(pattern, part.c_str());
      part[i] = saved;
      if (r <= 0 || saved == '\0') return r;
    }
  }
}

// The match result of one pattern, turned around for an include entry.
bool exclude_patopts(patopts const &opts, char const *f) {
  bool matched = exclude_fnmatch(opts.pattern, f, opts.options);
  return included(opts.options) ? !matched : matched;
}

bool pattern_segment_verdict(exclude_segment const *seg, char const *f) {
  struct exclude_pattern const &pat = seg->v.pat;
  bool verdict = included(pat.exclude[0].options);
  for (size_t i = 0; i < pat.exclude_count; i++)
    if (exclude_patopts(pat.exclude[i], f) != verdict) return !verdict;
  return verdict;
}

// BUFFER has room for a copy of F.
bool hash_segment_verdict(exclude_segment const *seg, char const *f, char *buffer) {
  int options = seg->options;
  for (char const *start = f;;) {
    strcpy(buffer, start);
    for (;;) {
      if (hash_lookup(seg->v.table, buffer)) return !included(options);
      if (!(options & FNM_LEADING_DIR)) break;
      char *slash = strrchr(buffer, '/');
      if (!slash) break;
      *slash = '\0';
    }
    if (options & EXCL_ANCHORED) break;
    start = strchr(start, '/');
    if (!start) break;
    start++;
  }
  return included(options);
}

}  // namespace

struct exclude *new_exclude(void) {
  return static_cast<exclude *>(xzalloc(sizeof(exclude)));
}

void free_exclude(struct exclude *ex) {
  for (exclude_segment *seg = ex->head; seg;) {
    exclude_segment *next = seg->next;
    if (seg->type == exclude_hash)
      hash_free(seg->v.table);
    else
      free(seg->v.pat.exclude);
    free(seg);
    seg = next;
  }
  free(ex);
}

bool fnmatch_pattern_has_wildcards(char const *str, int options) {
  for (;; str++) {
    switch (*str) {
      case '\0':
        return false;
      case '\\':
        if (options & FNM_NOESCAPE) break;
        if (str[1]) str++;
        break;
      case '?':
      case '*':
      case '[':
      case ']':
        return true;
    }
  }
}

void add_exclude(struct exclude *ex, char const *pattern, int options) {
  if ((options & EXCL_WILDCARDS) && fnmatch_pattern_has_wildcards(pattern, options)) {
    exclude_segment *seg = ex->tail;
    if (!seg || seg->type != exclude_pattern ||
        included(seg->options) != included(options))
      seg = new_exclude_segment(ex, exclude_pattern, options);
    struct exclude_pattern &pat = seg->v.pat;
    if (pat.exclude_count == pat.exclude_alloc)
      pat.exclude = static_cast<patopts *>(
          x2nrealloc(pat.exclude, &pat.exclude_alloc, sizeof *pat.exclude));
    pat.exclude[pat.exclude_count++] = patopts{pattern, options};
    return;
  }

  int const segment_bits = EXCL_INCLUDE | EXCL_ANCHORED | FNM_LEADING_DIR | FNM_CASEFOLD;
  exclude_segment *seg = ex->tail;
  if (!seg || seg->type != exclude_hash || ((seg->options ^ options) & segment_bits))
    seg = new_exclude_segment(ex, exclude_hash, options);
  char *copy = literal_copy(pattern, options);
  void *stored = hash_insert(seg->v.table, copy);
  // A name the set cannot take would silently stop being excluded.
  if (!stored) xalloc_die();
  if (stored != copy) free(copy);
}

bool exclude_fnmatch(char const *pattern, char const *f, int options) {
  int (*matcher)(char const *, char const *, int) =
      options & EXCL_WILDCARDS ? fnmatch : fnmatch_no_wildcards;
  int flags = options & ~exclude_bits;
  bool matched = matcher(pattern, f, flags) == 0;
  if (!(options & EXCL_ANCHORED))
    for (char const *p = f; *p && !matched; p++)
      if (*p == '/' && p[1] != '/') matched = matcher(pattern, p + 1, flags) == 0;
  return matched;
}

bool excluded_file_name(struct exclude const *ex, char const *f) {
  if (!ex->head) return false;
  bool const initial = included(ex->head->options);
  char *buffer = nullptr;
  bool verdict = initial;
  for (exclude_segment const *seg = ex->head; seg; seg = seg->next) {
    bool v;
    if (seg->type == exclude_hash) {
      if (!buffer) buffer = xcharalloc(strlen(f) + 1);
      v = hash_segment_verdict(seg, f, buffer);
    } else {
      v = pattern_segment_verdict(seg, f);
    }
    if (v != initial) {
      verdict = v;
      break;
    }
  }
  free(buffer);
  return verdict;
}

int add_exclude_file(void (*add_func)(struct exclude *, char const *, int),
                     struct exclude *ex, char const *file_name, int options,
                     char line_end) {
  bool use_stdin = strcmp(file_name, "-") == 0;
  FILE *in = use_stdin ? stdin : fopen(file_name, "r");
  if (!in) return -1;

  size_t buf_alloc = 1024;
  size_t buf_count = 0;
  char *buf = xcharalloc(buf_alloc);
  int saved_errno = 0;
  for (;;) {
    buf_count += fread(buf + buf_count, 1, buf_alloc - buf_count - 1, in);
    if (buf_count + 1 < buf_alloc) {
      if (ferror(in)) saved_errno = errno;
      break;
    }
    buf = static_cast<char *>(x2nrealloc(buf, &buf_alloc, 1));
  }
  if (!use_stdin && fclose(in) != 0 && !saved_errno) saved_errno = errno;

  // One terminator more ends an unterminated last piece; it is not counted
  // when the text is empty or already ends with one.
  char *lim = buf + buf_count;
  *lim = line_end;
  if (buf_count != 0 && lim[-1] != line_end) lim++;

  bool trim = isspace((unsigned char)line_end) != 0;
  char *piece = buf;
  for (char *p = buf; p < lim; p++) {
    if (*p != line_end) continue;
    char *end = p;
    if (trim)
      while (end > piece && isspace((unsigned char)end[-1])) end--;
    *end = '\0';
    if (!trim || end != piece) add_func(ex, piece, options);
    piece = p + 1;
  }
  // The pattern entries point into BUF, so it lives as long as the program.

  if (saved_errno) {
    errno = saved_errno;
    return -1;
  }
  return 0;
}
