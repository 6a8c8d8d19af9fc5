// Pax extended headers: their records written, read and decoded; the keyword table.
#include "src/xheader.h"

#include <fnmatch.h>
#include <obstack.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "lib/paxerror.h"
#include "lib/paxnames.h"
#include "src/buffer.h"
#include "src/create.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/misc.h"
#include "src/sparse.h"
#include "src/utf8.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/dirname.h"
#include "zub/quote.h"
#include "zub/quotearg.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

// Builds, writes, reads and decodes pax extended headers, whose records have the form "LEN
// KEYWORD=VALUE" and a newline, LEN counting the whole record. For writing, xheader_store runs a
// member's values through the coders of xhdr_tab onto an obstack, xheader_finish closes that into
// a buffer, and xheader_write puts the buffer out in blocks and frees it. For reading,
// xheader_read fills the buffer and xheader_decode hands its records to the decoders of the same
// table. The keyword lists set by options, and the values kept from global headers, are shared
// between members and decide which value wins.
#define obstack_chunk_alloc xmalloc
#define obstack_chunk_free free

// Name templates in the syntax of xheader_format_name. They stay null until an option sets them or
// the first header name is needed, when the default is stored here.
char *exthdr_name;
char *globexthdr_name;
// A non-null text marks the time in exthdr_mtime as given. The number alone could not tell, since
// 0 is a valid time.
char *exthdr_mtime_option;
time_t exthdr_mtime;
char *globexthdr_mtime_option;
time_t globexthdr_mtime;
// The keyword lists grow at the head, so a walk meets the newest entry first. This one holds shell
// patterns with null values; the others hold exact keywords, each with its value.
struct keyword_list *keyword_pattern_list;
struct keyword_list *keyword_global_override_list;
struct keyword_list *keyword_override_list;
// Values read from global headers. They apply to the members decoded afterwards, until a later
// global header names the same keyword.
struct keyword_list *global_header_override_list;
// Global headers written so far; the next one takes this number plus one for "%n" in its name.
size_t global_header_count;

// Where the volume decoders put what they find. They are called without a member, so the
// destination has to be set here first; with a null target the value is dropped.
char **xheader_volume_label_target;
char **xheader_continued_file_name_target;
uintmax_t *xheader_continued_file_size_target;
uintmax_t *xheader_continued_file_offset_target;

namespace {

// Native bounds of the values records carry.
constexpr uintmax_t ID_MAX = UINT32_MAX;   // uid_t, gid_t
constexpr uintmax_t OFF_MAX = INT64_MAX;   // off_t: sizes, offsets
constexpr uintmax_t TIME_MAX = INT64_MAX;  // time_t
// The magnitude of INT64_MIN, 2^63. It does not fit in int64_t, so the one is added after the
// conversion to unsigned.
constexpr uintmax_t TIME_MIN_MAGNITUDE = uintmax_t(INT64_MAX) + 1;

// What the ustar fields hold: beyond these, a record is the only place a
// value survives.
constexpr uintmax_t USTAR_SIZE_MAX = 077777777777;  // 8589934591
constexpr uintmax_t USTAR_ID_MAX = 07777777;        // 2097151

// Archive text shown in a message: control bytes escaped, so a crafted
// record cannot speak to the terminal.
char const *shown(int slot, char const *text) {
  // Two texts in one message need different slots, because a slot's buffer is reused by the next
  // call that names it.
  return quotearg_n_style(slot, escape_quoting_style, text);
}

}  // namespace

// Keyword lists.

void xheader_list_append(struct keyword_list **root, char const *kw, char const *value) {
  // The node owns copies of both strings, so the caller's text may go away; xheader_list_destroy
  // frees them. The new node becomes the head.
  struct keyword_list *kp = static_cast<struct keyword_list *>(xmalloc(sizeof *kp));
  kp->pattern = xstrdup(kw);
  kp->value = value ? xstrdup(value) : nullptr;
  kp->next = *root;
  *root = kp;
}

void xheader_list_destroy(struct keyword_list **root) {
  struct keyword_list *kw = *root;
  while (kw) {
    // Fetched before the node is freed, since it cannot be read afterwards.
    struct keyword_list *next = kw->next;
    free(kw->pattern);
    free(kw->value);
    free(kw);
    kw = next;
  }
  *root = nullptr;
}

// Options.

bool xheader_keyword_deleted_p(char const *keyword) {
  // The list entry is the pattern and KEYWORD the text: after "delete=*time", the keywords atime,
  // ctime and mtime all match.
  for (struct keyword_list *kp = keyword_pattern_list; kp; kp = kp->next)
    if (fnmatch(kp->pattern, keyword, 0) == 0) return true;
  return false;
}

// Looks only at the per-member overrides, by exact name. For such a keyword xheader_store writes
// no record and decx ignores the archive's, because the override supplies the value in
// xheader_finish and at the end of xheader_decode.
bool xheader_keyword_override_p(char const *keyword) {
  for (struct keyword_list *kp = keyword_override_list; kp; kp = kp->next)
    if (strcmp(kp->pattern, keyword) == 0) return true;
  return false;
}

// The reverse of xheader_keyword_deleted_p: one pattern is tried on each protected keyword of the
// table. "*" is refused because it would also match "ZUB.sparse.name", while "mtime" matches no
// protected keyword and passes.
bool xheader_protected_pattern_p(char const *pattern) {
  for (struct xhdr_tab const *p = xhdr_tab; p->keyword; p++)
    if ((p->flags & XHDR_PROTECTED) && fnmatch(pattern, p->keyword, 0) == 0) return true;
  return false;
}

// The exact-name form of the check, for overrides, where the text is a keyword and '*' has no
// special meaning.
bool xheader_protected_keyword_p(char const *keyword) {
  for (struct xhdr_tab const *p = xhdr_tab; p->keyword; p++)
    if ((p->flags & XHDR_PROTECTED) && strcmp(p->keyword, keyword) == 0) return true;
  return false;
}

namespace {

// An optionally signed decimal time with nothing after it, within time_t.
void assign_time_option(char **sval, time_t *tval, char const *input) {
  char *p;
  // strtoimax sets errno only on failure, so an old ERANGE must be cleared before the call.
  errno = 0;
  intmax_t t = strtoimax(input, &p, 10);
  // An unmoved P means there were no digits at all, as in an empty value, and a remaining
  // character means text after the number. In each case the time and text set earlier stay in
  // force.
  if (p == input || *p || errno == ERANGE) {
    paxerror(0, "Time stamp is out of allowed range");
    return;
  }
  *tval = time_t(t);
  assign_string(sval, input);
}

// A fixed set, independent of the locale: the blank and the characters from tab to carriage
// return.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Takes one option apart in place: KW is cut at its end and EQ points to its '='. A ':' directly
// before the '=' selects the per-member list, otherwise the value goes to the global one. "uid :=
// 7" becomes the keyword "uid" with the value "7" in keyword_override_list. Blanks around the
// operator are dropped, those at the end of the value are kept.
void xheader_set_keyword_equal(char *kw, char *eq) {
  bool global = true;
  char *p = eq;
  if (p > kw && p[-1] == ':') {
    p--;
    global = false;
  }
  while (p > kw && is_space(p[-1])) p--;
  *p = '\0';
  char *value = eq + 1;
  while (is_space(*value)) value++;

  // For the reserved words up to the last branch the ':' makes no difference, as GLOBAL is
  // consulted only there.
  if (strcmp(kw, "delete") == 0) {
    if (xheader_protected_pattern_p(value)) paxusage("Pattern %s cannot be used", quote(value));
    xheader_list_append(&keyword_pattern_list, value, nullptr);
  } else if (strcmp(kw, "exthdr.name") == 0) {
    assign_string(&exthdr_name, value);
  } else if (strcmp(kw, "globexthdr.name") == 0) {
    assign_string(&globexthdr_name, value);
  } else if (strcmp(kw, "exthdr.mtime") == 0) {
    assign_time_option(&exthdr_mtime_option, &exthdr_mtime, value);
  } else if (strcmp(kw, "globexthdr.mtime") == 0) {
    assign_time_option(&globexthdr_mtime_option, &globexthdr_mtime, value);
  } else {
    // Checked before the keyword enters a list, because the code that applies the lists does not
    // look at XHDR_PROTECTED again.
    if (xheader_protected_keyword_p(kw)) paxusage("Keyword %s cannot be overridden", kw);
    xheader_list_append(global ? &keyword_global_override_list : &keyword_override_list, kw, value);
  }
}

}  // namespace

// Splits the option text at every comma. There is no escape, so a value cannot contain a comma
// itself. "delete=uid,,path=x" yields two options, the empty piece between them being skipped.
void xheader_set_option(char const *string) {
  std::string text(string);
  size_t start = 0;
  // After the last piece START is one past the size, which ends the loop; after a trailing comma
  // it equals the size and gives one more, empty piece.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    // A separate copy, since xheader_set_keyword_equal writes a NUL into the text it is given.
    std::string piece = text.substr(start, comma - start);
    start = comma + 1;
    if (piece.empty()) continue;
    char *eq = strchr(piece.data(), '=');
    if (!eq) paxusage("Keyword %s is unknown or not yet implemented", piece.c_str());
    xheader_set_keyword_equal(piece.data(), eq);
  }
}

// Writing.

void x_obstack_grow(struct xheader *xhdr, char const *ptr, size_t length) {
  // The size is kept in step with the obstack by these three functions. It becomes the size given
  // to the header and the number of bytes xheader_write copies, so records must not be put on the
  // obstack in another way.
  obstack_grow(xhdr->stk, ptr, length);
  xhdr->size += length;
}

void x_obstack_1grow(struct xheader *xhdr, char c) {
  obstack_1grow(xhdr->stk, c);
  xhdr->size++;
}

// The added bytes have no defined content; the caller must fill them all before the header is
// finished, as xheader_string_end does.
void x_obstack_blank(struct xheader *xhdr, size_t length) {
  obstack_blank(xhdr->stk, length);
  xhdr->size += length;
}

// Creates the obstack on first use and does nothing later, so it can be called before each record.
// A null stk therefore means that nothing has been collected.
void xheader_init(struct xheader *xhdr) {
  if (!xhdr->stk) {
    xhdr->stk = static_cast<struct obstack *>(xmalloc(sizeof *xhdr->stk));
    obstack_init(xhdr->stk);
  }
}

// Handles both kinds of header. A buffer made by xheader_finish lies inside the obstack and goes
// away with it; one from xheader_read has no obstack and is freed directly. Everything ends null
// or zero, so the structure can be used again.
void xheader_destroy(struct xheader *xhdr) {
  if (xhdr->stk) {
    obstack_free(xhdr->stk, nullptr);
    free(xhdr->stk);
    xhdr->stk = nullptr;
  } else {
    free(xhdr->buffer);
  }
  xhdr->buffer = nullptr;
  xhdr->size = 0;
}

size_t decimal_digits(uintmax_t v) {
  // Starts at one because 0 also takes a digit: 9 gives 1, 10 gives 2.
  size_t n = 1;
  while (v >= 10) {
    v /= 10;
    n++;
  }
  return n;
}

namespace {

// The digit count N of a record whose other bytes number L: LEN = L + N
// must itself have N digits.
size_t length_digits(uintmax_t l) {
  // Repeats with the last count until it no longer changes. For L = 98 the first guess is 2, but
  // 98 + 2 = 100 has 3 digits, and 98 + 3 = 101 still has 3, so the record is 101 bytes long. For
  // L = 97 the count stays at 2 and the length is 99.
  size_t n = 0, p;
  do {
    p = n;
    n = decimal_digits(l + p);
  } while (n != p);
  return n;
}

// Whether ST cannot do without the record of KEYWORD because the ustar
// field would lose the value: such a record is kept whatever "delete" says.
bool record_needed(char const *keyword, struct zor_stat_info const *st, void const *data) {
  // A name of exactly NAME_FIELD_SIZE bytes still counts as fitting, without a NUL after it.
  if (strcmp(keyword, "path") == 0) return st->file_name && strlen(st->file_name) > NAME_FIELD_SIZE;
  if (strcmp(keyword, "linkpath") == 0)
    return st->link_name && strlen(st->link_name) > NAME_FIELD_SIZE;
  if (strcmp(keyword, "size") == 0) return uintmax_t(st->stat.st_size) > USTAR_SIZE_MAX;
  if (strcmp(keyword, "uid") == 0) return uintmax_t(st->stat.st_uid) > USTAR_ID_MAX;
  if (strcmp(keyword, "gid") == 0) return uintmax_t(st->stat.st_gid) > USTAR_ID_MAX;
  // Unlike the file names, a user or group name must leave room for a NUL, hence ">=".
  if (strcmp(keyword, "uname") == 0) return st->uname && strlen(st->uname) >= UNAME_FIELD_SIZE;
  if (strcmp(keyword, "gname") == 0) return st->gname && strlen(st->gname) >= GNAME_FIELD_SIZE;
  if (strcmp(keyword, "devmajor") == 0) return major(st->stat.st_rdev) > USTAR_ID_MAX;
  if (strcmp(keyword, "devminor") == 0) return minor(st->stat.st_rdev) > USTAR_ID_MAX;
  if (strcmp(keyword, "mtime") == 0) {
    // DATA may carry a time to write in place of the member's own, as in mtime_coder, and the test
    // must look at the same one.
    struct timespec t = data ? *static_cast<struct timespec const *>(data) : st->mtime;
    // The conversion to unsigned turns a time before 1970 into a huge number, so it is kept too. A
    // fraction of a second does not count: "delete" may drop it.
    return uintmax_t(t.tv_sec) > USTAR_SIZE_MAX;
  }
  return false;
}

}  // namespace

void xheader_store(char const *keyword, struct zor_stat_info *st, void const *data) {
  // Once xheader_finish has set the buffer, the header is closed and later records are ignored. A
  // member's records must all be stored before that.
  if (st->xhdr.buffer) return;
  struct xhdr_tab const *t = locate_handler(keyword);
  // An entry may have no coder: "ZUB.sparse.map" can be decoded through the table but not stored
  // through it.
  if (!t || !t->coder) return;
  if (xheader_keyword_override_p(keyword)) return;
  if (xheader_keyword_deleted_p(keyword) && !record_needed(keyword, st, data)) return;
  // The obstack is made only after the tests have passed, so a member that needs no records keeps
  // a null stk.
  xheader_init(&st->xhdr);
  t->coder(st, keyword, &st->xhdr, data);
}

// Writes one whole record. The value is given by its size and may contain NUL bytes, as a
// directory listing does. For "uid" and "7" the bytes besides the length are 3 + 1 + 3 = 7, the 3
// being the blank, the '=' and the newline; one digit makes 8, so the record is "8 uid=7" and a
// newline.
void xheader_print_n(struct xheader *xhdr, char const *keyword, char const *value, size_t size) {
  size_t klen = strlen(keyword);
  uintmax_t l = uintmax_t(klen) + size + 3;
  size_t n = length_digits(l);
  char nbuf[INT_BUFSIZE_BOUND_64];
  char const *np = umaxtostr(l + n, nbuf);
  x_obstack_grow(xhdr, np, strlen(np));
  x_obstack_1grow(xhdr, ' ');
  x_obstack_grow(xhdr, keyword, klen);
  x_obstack_1grow(xhdr, '=');
  x_obstack_grow(xhdr, value, size);
  x_obstack_1grow(xhdr, '\n');
}

void xheader_print(struct xheader *xhdr, char const *keyword, char const *value) {
  xheader_print_n(xhdr, keyword, value, strlen(value));
}

// Needs an obstack, so xheader_init must have run before, here or through xheader_store. The
// overrides come last because a later record of the same keyword replaces an earlier one when the
// header is read.
void xheader_finish(struct xheader *xhdr) {
  for (struct keyword_list *kp = keyword_override_list; kp; kp = kp->next)
    code_string(kp->value, kp->pattern, xhdr);
  // The buffer stays part of the obstack and gets no NUL at its end; SIZE alone says where it
  // stops.
  xhdr->buffer = static_cast<char *>(obstack_finish(xhdr->stk));
}

uintmax_t xheader_record_size(char const *keyword, uintmax_t value_size) {
  uintmax_t l = uintmax_t(strlen(keyword)) + value_size + 3;
  return l + length_digits(l);
}

uintmax_t xheader_finished_size(struct xheader const *xhdr) {
  uintmax_t size = xhdr->stk ? xhdr->size : 0;
  if (xhdr->buffer) return size;
  if (keyword_override_list) {
    // The settings are coded as xheader_finish codes them (converted to
    // UTF-8), into a scratch header.
    struct xheader scratch = {};
    xheader_init(&scratch);
    for (struct keyword_list *kp = keyword_override_list; kp; kp = kp->next)
      code_string(kp->value, kp->pattern, &scratch);
    size += scratch.size;
    xheader_destroy(&scratch);
  }
  return size;
}

// Starts a value that is collected in pieces: one call of this, xheader_string_add for each piece,
// then xheader_string_end. No other record may be stored in between, as the end step takes the
// last string_length bytes for the value.
void xheader_string_begin(struct xheader *xhdr) { xhdr->string_length = 0; }

void xheader_string_add(struct xheader *xhdr, char const *s) {
  if (xhdr->buffer) return;
  xheader_init(xhdr);
  size_t len = strlen(s);
  xhdr->string_length += len;
  x_obstack_grow(xhdr, s, len);
}

// Turns the collected text into a record, or returns false when the header was already finished.
// The length must come first but is known only now, so the value is shifted. For "ZUB.sparse.map"
// and "0,512" the other bytes are 14 + 5 + 3 = 22, the length is 24, and the prefix takes 2 + 14 +
// 2 = 18 bytes.
bool xheader_string_end(struct xheader *xhdr, char const *keyword) {
  if (xhdr->buffer) return false;
  xheader_init(xhdr);
  size_t klen = strlen(keyword);
  uintmax_t l = uintmax_t(klen) + xhdr->string_length + 3;
  size_t n = length_digits(l);
  size_t prefix = n + klen + 2;
  x_obstack_blank(xhdr, prefix);
  x_obstack_1grow(xhdr, '\n');
  // The value is the last text collected: move it past the room just made
  // and write the length, the blank and the keyword where it began.
  char *end = static_cast<char *>(obstack_next_free(xhdr->stk));
  // Computed only after the growing above, which may have moved the whole object to another chunk.
  // The 1 is the newline just added.
  char *cp = end - 1 - prefix - xhdr->string_length;
  // The old and new places overlap when the value is longer than the prefix, so memcpy would not
  // do.
  memmove(cp + prefix, cp, xhdr->string_length);
  char nbuf[INT_BUFSIZE_BOUND_64];
  char const *np = umaxtostr(l + n, nbuf);
  // Only the N digits are copied, without the NUL, which would end up inside the record.
  memcpy(cp, np, n);
  cp += n;
  *cp++ = ' ';
  memcpy(cp, keyword, klen);
  cp[klen] = '=';
  return true;
}

void xheader_write(char type, char const *name, time_t t, struct xheader *xhdr) {
  if (xhdr->size > PSEUDO_MEMBER_MAX) {
    char size_buf[INT_BUFSIZE_BOUND_64], max_buf[INT_BUFSIZE_BOUND_64];
    paxfatal(0, "%s of %s bytes exceeds the limit of %s bytes",
             type == XGLTYPE ? "Global extended header" : "Extended header",
             umaxtostr(xhdr->size, size_buf), umaxtostr(PSEUDO_MEMBER_MAX, max_buf));
  }
  if (type == XGLTYPE) {
    if (globexthdr_mtime_option) t = globexthdr_mtime;
  } else if (exthdr_mtime_option) {
    t = exthdr_mtime;
  }
  union block *header = start_private_header(name, xhdr->size, t);
  header->header.typeflag = type;
  simple_finish_header(header);

  char const *p = xhdr->buffer;
  size_t left = xhdr->size;
  while (left > 0) {
    union block *b = find_next_block();
    size_t len = left < size_t(BLOCKSIZE) ? left : size_t(BLOCKSIZE);
    memcpy(b->buffer, p, len);
    if (len < BLOCKSIZE) memset(b->buffer + len, 0, BLOCKSIZE - len);
    set_next_block_after(b);
    p += len;
    left -= len;
  }

  xheader_destroy(xhdr);
  if (type == XGLTYPE) global_header_count++;
}

void xheader_write_global(struct xheader *xhdr) {
  if (keyword_global_override_list) {
    xheader_init(xhdr);
    for (struct keyword_list *kp = keyword_global_override_list; kp; kp = kp->next)
      code_string(kp->value, kp->pattern, xhdr);
  }
  // True for records collected by the caller as well as for the overrides just added. Without
  // either, no global header is written.
  if (xhdr->stk) {
    xheader_finish(xhdr);
    char *name = xheader_ghdr_name();
    xheader_write(XGLTYPE, name, time(nullptr), xhdr);
    free(name);
  }
}

// Expands FMT into a new string that the caller frees. With process number 42 and the member
// "a/b", "%d/PaxHeaders.%p/%f" gives "a/PaxHeaders.42/b".
char *xheader_format_name(struct zor_stat_info *st, char const *fmt, size_t n) {
  std::string out;
  char buf[INT_BUFSIZE_BOUND_64];
  for (char const *p = fmt; *p; p++) {
    // A '%' at the very end has no letter after it and is copied as it is.
    if (*p != '%' || !p[1]) {
      out += *p;
      continue;
    }
    switch (*++p) {
      case '%':
        out += '%';
        break;
      case 'd':
        // Global headers have no member, so "%d" and "%f" then add nothing.
        if (st && st->orig_file_name) {
          char *dir = dir_name(st->orig_file_name);
          out += safer_name_suffix(dir, false, absolute_names_option);
          free(dir);
        }
        break;
      case 'f':
        if (st && st->orig_file_name) out += last_component(st->orig_file_name);
        break;
      case 'p':
        out += umaxtostr(uintmax_t(getpid()), buf);
        break;
      case 'n':
        out += umaxtostr(n, buf);
        break;
      default:
        // An unknown sequence is kept whole, both the '%' and its letter.
        out += '%';
        out += *p;
        break;
    }
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return xstrdup(out.c_str());
}

// Returns a new string owned by the caller. "%n" gives 0 here, since only global headers are
// numbered.
char *xheader_xhdr_name(struct zor_stat_info *st) {
  if (!exthdr_name) assign_string(&exthdr_name, "%d/PaxHeaders.%p/%f");
  return xheader_format_name(st, exthdr_name, 0);
}

char *xheader_ghdr_name(void) {
  if (!globexthdr_name) {
    char const *tmp = getenv("TMPDIR");
    // An empty TMPDIR is treated like an unset one.
    if (!tmp || !*tmp) tmp = "/tmp";
    // The directory is taken as it is: a '%' in it is no template sequence.
    std::string name;
    for (char const *p = tmp; *p; p++) {
      // Doubled here and made single again by xheader_format_name: "/a%b" is stored as "/a%%b" and
      // comes out as "/a%b".
      if (*p == '%') name += '%';
      name += *p;
    }
    name += "/GlobalHead.%p.%n";
    globexthdr_name = xstrdup(name.c_str());
  }
  return xheader_format_name(nullptr, globexthdr_name, global_header_count + 1);
}

// Reading.

void xheader_read(struct xheader *xhdr, union block *header, off_t size) {
  // Whatever XHDR held is released first, as the new buffer replaces it.
  xheader_destroy(xhdr);
  size_t length;
  bool complete;
  // The buffer starts with the header block itself and LENGTH includes it, which is why the
  // decoding functions begin BLOCKSIZE bytes in. A negative size is read as zero.
  char *buffer = read_pseudo_member(header, size > 0 ? uintmax_t(size) : 0, &length, &complete);
  if (!complete) {
    free(buffer);
    paxfatal(0, "Unexpected EOF in archive");
  }
  xhdr->buffer = buffer;
  xhdr->size = length;
}

namespace {

// Set while a pass only peeks at the records; the full decoding reports.
bool quiet_records;

// Printed like a warning, yet the exit status becomes a failure, since part of the header could
// not be used. The run goes on.
__attribute__((format(printf, 1, 2))) void record_error(char const *format, ...) {
  if (quiet_records) return;
  va_list ap;
  va_start(ap, format);
  vpaxwarn(0, format, ap);
  va_end(ap);
  set_exit_status(ZOREXIT_FAILURE);
}

}  // namespace

// Handles the record at *PTR and moves *PTR to the next one. False means the end or a malformed
// record; *PTR then stays and the rest of the header is not read. In "8 uid=7" with its newline,
// LEN is 8, the '=' stands at offset 5, and the value has 8 - 5 - 2 = 1 byte.
bool decode_record(struct xheader *xhdr, char **ptr,
                   void (*handler)(void *, char const *, char const *, size_t), void *data) {
  char *start = *ptr;
  char *end = xhdr->buffer + xhdr->size;
  if (start >= end) return false;
  size_t room = size_t(end - start);
  char *p = start;

  while (p < end && (*p == ' ' || *p == '\t')) p++;
  // A NUL here is zero padding and ends the records without a message.
  if (p == end || *p == '\0') return false;
  if (!('0' <= *p && *p <= '9')) {
    record_error("Malformed extended header: missing length");
    return false;
  }

  char *digits = p;
  uintmax_t len = 0;
  bool overflow = false;
  // Goes on through all the digits even after an overflow, so that P ends up behind the number.
  for (; p < end && '0' <= *p && *p <= '9'; p++) {
    unsigned d = unsigned(*p - '0');
    // Tests before multiplying, because the unsigned sum would wrap round unnoticed: LEN * 10 + D
    // fits exactly when LEN is at most (UINTMAX_MAX - D) / 10.
    if (len > (UINTMAX_MAX - d) / 10)
      overflow = true;
    else
      len = len * 10 + d;
  }
  if (overflow || len > SIZE_MAX) {
    record_error("Extended header length is out of allowed range");
    return false;
  }
  // Must come before NEXT is formed, which would otherwise point outside the buffer. The digits
  // have no NUL after them, so the message limits their number.
  if (len > room) {
    record_error("Extended header length %.*s is out of range", int(p - digits), digits);
    return false;
  }

  // The length counts from START, so blanks before the number belong to it.
  char *next = start + len;
  if (p >= end || (*p != ' ' && *p != '\t')) {
    record_error("Malformed extended header: missing blank after length");
    return false;
  }
  while (p < end && (*p == ' ' || *p == '\t')) p++;

  char *keyword = p;
  // P can already be past NEXT when the length is too small, as in "1 a=b", and then there is
  // nothing to search. The first '=' ends the keyword; later ones belong to the value.
  char *eq = p < next ? static_cast<char *>(memchr(p, '=', size_t(next - p))) : nullptr;
  if (!eq) {
    record_error("Malformed extended header: missing equal sign");
    return false;
  }
  // Also rules out an '=' as the last byte of the record, so the value size below cannot go under
  // zero.
  if (next[-1] != '\n') {
    record_error("Malformed extended header: missing newline");
    return false;
  }

  // The keyword and the value are handed over in place, each ended by a
  // NUL put where the '=' and the newline stand for the call.
  *eq = '\0';
  // A handler may read the value as a string, but the value can contain NUL bytes of its own, so
  // the size is passed along as well.
  next[-1] = '\0';
  handler(data, keyword, eq + 1, size_t(next - eq - 2));
  *eq = '=';
  // Both bytes are put back because the same buffer is decoded more than once:
  // xheader_archive_size and xheader_decode_names run over it as well as xheader_decode.
  next[-1] = '\n';
  *ptr = next;
  return true;
}

namespace {

// A "size" record, stored through DATA (an off_t) when it is a plain
// decimal number that fits.
void take_size_record(void *data, char const *keyword, char const *value, size_t) {
  // Other keywords and an empty value leave the result as it was.
  if (strcmp(keyword, "size") != 0 || !*value) return;
  constexpr off_t max_size = INT64_MAX;
  off_t size = 0;
  for (char const *p = value; *p; p++) {
    // One wrong character drops the whole record, so a sign or a fraction is never taken in part.
    if (*p < '0' || *p > '9') return;
    int digit = *p - '0';
    // Checked before the multiplication, since signed overflow is undefined.
    if (size > (max_size - digit) / 10) return;
    size = size * 10 + digit;
  }
  *static_cast<off_t *>(data) = size;
}

}  // namespace

// Returns the last usable "size" record, or SIZE when there is none. It reads the raw records and
// does not consult the delete and override lists as decx does: those change what a member is taken
// to be, not how many bytes the archive holds for it.
off_t xheader_archive_size(struct xheader *xhdr, off_t size) {
  // A buffer of one block holds the header block and no records.
  if (!xhdr->buffer || xhdr->size <= BLOCKSIZE) return size;
  char *p = xhdr->buffer + BLOCKSIZE;
  // Saved rather than cleared at the end, so that a caller that is already peeking stays quiet.
  bool saved = quiet_records;
  // The full decoding reports malformed records; this pass only looks.
  quiet_records = true;
  while (decode_record(xhdr, &p, take_size_record, &size)) {
  }
  quiet_records = saved;
  return size;
}

namespace {

// The count a sparse map was announced with, by the member description it
// belongs to, while one description is decoded; maps made elsewhere are
// bounded by their allocation instead.
struct {
  // Only compared with other pointers, never followed.
  struct zor_stat_info const *st;
  size_t announced;
} map_announcement;

// Runs a list of stored values through the decoders, as if they were records of ST. Keywords
// without a table entry are passed over silently.
void run_override_list(struct keyword_list *kp, struct zor_stat_info *st) {
  for (; kp; kp = kp->next) {
    struct xhdr_tab const *t = locate_handler(kp->pattern);
    if (t) t->decoder(st, t->keyword, kp->value, strlen(kp->value));
  }
}

// The member whose records gave it a "ZUB.sparse.name", while one
// description is decoded: that name is the member's, and a "path" record
// after it only names the sparse member's stand-in.
struct zor_stat_info const *sparse_name_holder;

void decx(void *data, char const *keyword, char const *value, size_t size) {
  struct zor_stat_info *st = static_cast<struct zor_stat_info *>(data);
  // An overridden keyword is skipped because xheader_decode applies the override itself after the
  // records.
  if (xheader_keyword_deleted_p(keyword) || xheader_keyword_override_p(keyword)) return;
  // Only the order with "path" last needs this: a "path" that comes first is simply replaced, as
  // both keywords use the same decoder.
  if (sparse_name_holder == st && strcmp(keyword, "path") == 0) return;
  struct xhdr_tab const *t = locate_handler(keyword);
  if (t) {
    t->decoder(st, keyword, value, size);
    if (strcmp(keyword, "ZUB.sparse.name") == 0) sparse_name_holder = st;
  } else
    WARNOPT(WARN_UNKNOWN_KEYWORD, "Ignoring unknown extended header keyword `%s'",
            shown(0, keyword));
}

// One record of a global header, kept in archive order.
struct global_record {
  // Copies, because the handler's pointers lead into the buffer and decode_record puts the '=' and
  // the newline back right after the call.
  std::string keyword;
  std::string value;
};

void decg(void *data, char const *keyword, char const *value, size_t size) {
  auto *records = static_cast<std::vector<global_record> *>(data);
  struct xhdr_tab const *t = locate_handler(keyword);
  if (t && (t->flags & XHDR_GLOBAL)) {
    // These values belong to the volume and act at once. There is no member yet, so a decoder
    // marked XHDR_GLOBAL must not touch its member argument.
    t->decoder(nullptr, keyword, value, size);
    return;
  }
  if (xheader_keyword_deleted_p(keyword)) return;
  // Unknown keywords are kept as well; xheader_decode skips those without a table entry.
  records->push_back({keyword, value});
}

}  // namespace

// Applies the sources from weakest to strongest, each replacing what came before: global
// overrides, values from global headers, the member's own records, and per-member overrides. With
// uid 1 from a global header and uid 2 in the member's record, the member gets 2, unless an
// override for uid follows.
void xheader_decode(struct zor_stat_info *st) {
  map_announcement = {nullptr, 0};
  sparse_name_holder = nullptr;
  run_override_list(keyword_global_override_list, st);

  // The global records in the order they were read, so that they act as
  // the member's own records would.
  std::vector<struct keyword_list *> globals;
  for (struct keyword_list *kp = global_header_override_list; kp; kp = kp->next)
    globals.push_back(kp);
  // The list is newest first, so it is walked from its far end.
  for (auto it = globals.rbegin(); it != globals.rend(); ++it) {
    struct xhdr_tab const *t = locate_handler((*it)->pattern);
    if (t) t->decoder(st, t->keyword, (*it)->value, strlen((*it)->value));
  }

  if (st->xhdr.size > BLOCKSIZE && st->xhdr.buffer) {
    char *p = st->xhdr.buffer + BLOCKSIZE;
    while (decode_record(&st->xhdr, &p, decx, st)) continue;
  }
  // Comes last, so these values win over everything read from the archive.
  run_override_list(keyword_override_list, st);
  // The announcement holds only for this decoding; afterwards map_limit goes back to the allocated
  // size.
  map_announcement = {nullptr, 0};
  sparse_name_holder = nullptr;
}

namespace {

// The three keywords must stay in xhdr_tab: decode_name_entry uses what locate_handler returns for
// them without a null check.
bool name_keyword_p(char const *keyword) {
  return strcmp(keyword, "path") == 0 || strcmp(keyword, "linkpath") == 0 ||
         strcmp(keyword, "ZUB.sparse.name") == 0;
}

void decode_names(void *data, char const *keyword, char const *value, size_t size) {
  // Going through decx applies the delete and override lists and the sparse name rule exactly as
  // the full decoding does.
  if (name_keyword_p(keyword)) decx(data, keyword, value, size);
}

void decode_name_entry(struct keyword_list const *kp, struct zor_stat_info *st) {
  if (name_keyword_p(kp->pattern))
    locate_handler(kp->pattern)->decoder(st, kp->pattern, kp->value, strlen(kp->value));
}

}  // namespace

// Sets only the names, from the same sources in the same order as xheader_decode, so both arrive
// at the same names. Other keywords are left alone, and malformed records are not reported here.
void xheader_decode_names(struct zor_stat_info *st) {
  for (struct keyword_list *kp = keyword_global_override_list; kp; kp = kp->next)
    decode_name_entry(kp, st);
  std::vector<struct keyword_list *> globals;
  for (struct keyword_list *kp = global_header_override_list; kp; kp = kp->next)
    globals.push_back(kp);
  for (auto it = globals.rbegin(); it != globals.rend(); ++it) decode_name_entry(*it, st);
  if (st->xhdr.size > BLOCKSIZE && st->xhdr.buffer) {
    sparse_name_holder = nullptr;
    quiet_records = true;
    char *p = st->xhdr.buffer + BLOCKSIZE;
    while (decode_record(&st->xhdr, &p, decode_names, st)) continue;
    quiet_records = false;
    // Forgotten again, so that this pass does not make a later one ignore a "path" record.
    sparse_name_holder = nullptr;
  }
  for (struct keyword_list *kp = keyword_override_list; kp; kp = kp->next)
    decode_name_entry(kp, st);
}

// Merges a global header into global_header_override_list. Records are collected first and merged
// afterwards, so a keyword repeated within the header counts once, with its last value.
void xheader_decode_global(struct xheader *xhdr) {
  if (!xhdr->size || !xhdr->buffer) return;
  std::vector<global_record> records;
  if (xhdr->size > BLOCKSIZE) {
    char *p = xhdr->buffer + BLOCKSIZE;
    while (decode_record(xhdr, &p, decg, &records)) continue;
  }

  // Within this header the last record of a keyword wins; the keywords it
  // names replace their earlier global values, the others stay.
  std::unordered_set<std::string> named;
  // Points into RECORDS, which must not grow from here on.
  std::vector<global_record const *> kept;
  // Walking backwards makes the first insertion of a keyword its last record: from gid=1, uname=a,
  // gid=2 the entries gid=2 and uname=a are kept.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (named.insert(it->keyword).second) kept.push_back(&*it);

  // LINK is the place that points to the current node, either the root or a next field, so
  // removing the head needs no special case. It moves on only when a node stays.
  struct keyword_list **link = &global_header_override_list;
  while (*link) {
    struct keyword_list *kp = *link;
    if (named.count(kp->pattern)) {
      *link = kp->next;
      free(kp->pattern);
      free(kp->value);
      free(kp);
    } else {
      link = &kp->next;
    }
  }
  // Newest first: the last record read goes to the head.
  for (auto it = kept.rbegin(); it != kept.rend(); ++it)
    xheader_list_append(&global_header_override_list, (*it)->keyword.c_str(), (*it)->value.c_str());
}

// Value forms.

void code_string(char const *string, char const *keyword, struct xheader *xhdr) {
  // Set only when the conversion succeeds, and then freed here. Otherwise the text goes into the
  // record unchanged.
  char *converted;
  if (utf8_convert(true, string, &converted)) {
    xheader_print(xhdr, keyword, converted);
    free(converted);
  } else {
    xheader_print(xhdr, keyword, string);
  }
}

void code_num(uintmax_t value, char const *keyword, struct xheader *xhdr) {
  char buf[INT_BUFSIZE_BOUND_64];
  xheader_print(xhdr, keyword, umaxtostr(value, buf));
}

void code_time(struct timespec t, char const *keyword, struct xheader *xhdr) {
  char buf[TIMESPEC_STRSIZE_BOUND];
  xheader_print(xhdr, keyword, code_timespec(t, buf));
}

// Reports the allowed range. The lower bound comes as a magnitude, because -2^63 has no positive
// counterpart in intmax_t; 9223372036854775808 is printed with a '-' before it, and 0 without one.
void out_of_range_header(char const *keyword, char const *value, uintmax_t minval_magnitude,
                         uintmax_t maxval) {
  // One byte more than the number needs, and the digits are written from the second byte on, so
  // the sign always has room before them.
  char minbuf[INT_BUFSIZE_BOUND_64 + 1];
  char maxbuf[INT_BUFSIZE_BOUND_64];
  char *minp = umaxtostr(minval_magnitude, minbuf + 1);
  if (minval_magnitude) *--minp = '-';
  paxerror(0, "Extended header %s=%s is out of range %s..%s", shown(0, keyword), shown(1, value),
           minp, umaxtostr(maxval, maxbuf));
}

namespace {

bool is_digit(char c) { return '0' <= c && c <= '9'; }

void invalid_header(char const *keyword, char const *value) {
  paxerror(0, "Malformed extended header: invalid %s=%s", shown(0, keyword), shown(1, value));
}

}  // namespace

// Accepts only plain digits up to MAXVAL with nothing after them. Every failure is reported and
// leaves *NUM unset, so callers must use it only after true.
bool decode_num(uintmax_t *num, char const *arg, uintmax_t maxval, char const *keyword) {
  // strtoumax would skip leading blanks and accept a sign, turning "-1" into the largest value.
  if (!is_digit(*arg)) {
    invalid_header(keyword, arg);
    return false;
  }
  char *end;
  errno = 0;
  uintmax_t u = strtoumax(arg, &end, 10);
  // Comes before the range test, so a number that is both too large and followed by text is
  // reported as malformed.
  if (*end) {
    invalid_header(keyword, arg);
    return false;
  }
  if (errno == ERANGE || u > maxval) {
    out_of_range_header(keyword, arg, 0, maxval);
    return false;
  }
  *num = u;
  return true;
}

namespace {

// The two failures are kept apart because decode_time reports them with different messages.
enum decode_time_status { decode_time_success, decode_time_range, decode_time_bad_header };

// Reads seconds with an optional fraction. The nanoseconds of the result lie between 0 and
// 999999999 even for negative times: "-1.25" gives first -1 and 250000000, then -2 and 750000000.
// *TS is written only on success.
enum decode_time_status _decode_time(struct timespec *ts, char const *arg) {
  bool negative = *arg == '-';
  char const *p = arg + negative;
  if (!is_digit(*p)) return decode_time_bad_header;
  char *end;
  errno = 0;
  int64_t s;
  if (negative) {
    // Parsed together with its sign, because INT64_MIN could not be reached by negating a positive
    // number.
    intmax_t i = strtoimax(arg, &end, 10);
    if (errno == ERANGE) return decode_time_range;
    s = int64_t(i);
  } else {
    uintmax_t u = strtoumax(p, &end, 10);
    if (errno == ERANGE || u > TIME_MAX) return decode_time_range;
    s = int64_t(u);
  }

  long ns = 0;
  if (*end == '.') {
    int digits = 0;
    bool trailing_nonzero = false;
    for (end++; is_digit(*end); end++) {
      if (digits < 9) {
        ns = 10 * ns + (*end - '0');
        digits++;
      } else if (*end != '0') {
        // Digits past the ninth are dropped from a positive time, but for a negative one it
        // matters whether any of them was not zero.
        trailing_nonzero = true;
      }
    }
    // Scales a short fraction: ".5" was read as 5 and becomes 500000000.
    for (; digits < 9; digits++) ns *= 10;
    // Rounding down: past the ninth digit a negative value moves away
    // from zero by one more nanosecond.
    if (negative) {
      // "-0.0000000001" has no nanoseconds in its first nine digits; this makes it 1, and the
      // result is -1 second and 999999999 nanoseconds.
      ns += trailing_nonzero;
      if (ns != 0) {
        // One second less than INT64_MIN cannot be represented.
        if (s == INT64_MIN) return decode_time_range;
        s--;
        ns = 1000000000 - ns;
      }
    }
  }
  if (*end) return decode_time_bad_header;
  ts->tv_sec = time_t(s);
  ts->tv_nsec = ns;
  return decode_time_success;
}

}  // namespace

bool decode_time(struct timespec *ts, char const *arg, char const *keyword) {
  switch (_decode_time(ts, arg)) {
    case decode_time_success:
      return true;
    case decode_time_bad_header:
      invalid_header(keyword, arg);
      return false;
    case decode_time_range:
      out_of_range_header(keyword, arg, TIME_MIN_MAGNITUDE, TIME_MAX);
      return false;
  }
  return false;
}

// The keyword table.

namespace {

void decode_string(char **string, char const *arg) {
  // The old string is freed before ARG is read, so ARG must not point into it.
  free(*string);
  *string = nullptr;
  if (!utf8_convert(false, arg, string)) *string = xstrdup(arg);
}

// Coders.

void dummy_coder(struct zor_stat_info const *, char const *, struct xheader *, void const *) {}

void atime_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                 void const *) {
  code_time(st->atime, keyword, xhdr);
}

void ctime_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                 void const *) {
  code_time(st->ctime, keyword, xhdr);
}

void mtime_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                 void const *data) {
  // A time passed through DATA takes the place of the member's own.
  code_time(data ? *static_cast<struct timespec const *>(data) : st->mtime, keyword, xhdr);
}

void gid_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
               void const *) {
  code_num(uintmax_t(st->stat.st_gid), keyword, xhdr);
}

void uid_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
               void const *) {
  code_num(uintmax_t(st->stat.st_uid), keyword, xhdr);
}

void gname_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                 void const *) {
  // A missing name becomes a record with an empty value rather than being left out.
  code_string(st->gname ? st->gname : "", keyword, xhdr);
}

void uname_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                 void const *) {
  code_string(st->uname ? st->uname : "", keyword, xhdr);
}

void linkpath_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                    void const *) {
  code_string(st->link_name ? st->link_name : "", keyword, xhdr);
}

void path_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                void const *) {
  code_string(st->file_name ? st->file_name : "", keyword, xhdr);
}

void size_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                void const *) {
  code_num(uintmax_t(st->stat.st_size), keyword, xhdr);
}

void sparse_size_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                       void const *) {
  // Writes the same field as size_coder, though under its own keyword the decoder stores it in
  // sparse_real_size.
  code_num(uintmax_t(st->stat.st_size), keyword, xhdr);
}

void sparse_major_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                        void const *) {
  code_num(st->sparse_major, keyword, xhdr);
}

void sparse_minor_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                        void const *) {
  code_num(st->sparse_minor, keyword, xhdr);
}

void sparse_numblocks_coder(struct zor_stat_info const *st, char const *keyword,
                            struct xheader *xhdr, void const *) {
  code_num(st->sparse_map_avail, keyword, xhdr);
}

// The map entry whose index DATA points to; index checked against the
// entries in use.
struct sp_array const *map_entry(struct zor_stat_info const *st, void const *data) {
  // An index at or beyond the entries in use gives null, and the two coders below then write no
  // record.
  size_t i = *static_cast<size_t const *>(data);
  return i < st->sparse_map_avail ? &st->sparse_map[i] : nullptr;
}

void sparse_offset_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                         void const *data) {
  if (struct sp_array const *e = map_entry(st, data)) code_num(uintmax_t(e->offset), keyword, xhdr);
}

void sparse_numbytes_coder(struct zor_stat_info const *st, char const *keyword,
                           struct xheader *xhdr, void const *data) {
  if (struct sp_array const *e = map_entry(st, data)) code_num(e->numbytes, keyword, xhdr);
}

// Bytes of a directory listing: its NUL-ended entries and the empty entry
// that ends it.
size_t listing_size(char const *p) {
  // Each entry counts with its NUL: "Ya" and "Nb" take 3 + 3 bytes, and the empty entry at the end
  // makes 7.
  size_t total = 0;
  while (p[total]) total += strlen(p + total) + 1;
  return total + 1;
}

void dumpdir_coder(struct zor_stat_info const *, char const *keyword, struct xheader *xhdr,
                   void const *data) {
  char const *listing = static_cast<char const *>(data);
  // The size is passed explicitly, because the NULs between the entries would end the value after
  // the first one.
  xheader_print_n(xhdr, keyword, listing, listing_size(listing));
}

// Also serves "ZUB.volume.filename". DATA is the text itself and must not be null.
void volume_label_coder(struct zor_stat_info const *, char const *keyword, struct xheader *xhdr,
                        void const *data) {
  code_string(static_cast<char const *>(data), keyword, xhdr);
}

void volume_size_coder(struct zor_stat_info const *, char const *keyword, struct xheader *xhdr,
                       void const *data) {
  // DATA is read as uintmax_t, so the caller must point to exactly that type.
  code_num(*static_cast<uintmax_t const *>(data), keyword, xhdr);
}

void volume_offset_coder(struct zor_stat_info const *, char const *keyword, struct xheader *xhdr,
                         void const *data) {
  code_num(*static_cast<uintmax_t const *>(data), keyword, xhdr);
}

// Device numbers too large for their ustar fields.
void devmajor_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                    void const *) {
  code_num(major(st->stat.st_rdev), keyword, xhdr);
}

void devminor_coder(struct zor_stat_info const *st, char const *keyword, struct xheader *xhdr,
                    void const *) {
  code_num(minor(st->stat.st_rdev), keyword, xhdr);
}

// Decoders.

void dummy_decoder(struct zor_stat_info *, char const *, char const *, size_t) {}

void atime_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  // Decoded into a local first, so a bad record leaves the member's earlier time in place. The
  // numeric decoders below work the same way.
  struct timespec ts;
  if (decode_time(&ts, arg, keyword)) st->atime = ts;
}

void ctime_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  struct timespec ts;
  if (decode_time(&ts, arg, keyword)) st->ctime = ts;
}

void mtime_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  struct timespec ts;
  if (decode_time(&ts, arg, keyword)) st->mtime = ts;
}

void gid_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, ID_MAX, keyword)) st->stat.st_gid = gid_t(u);
}

void uid_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, ID_MAX, keyword)) st->stat.st_uid = uid_t(u);
}

void gname_decoder(struct zor_stat_info *st, char const *, char const *arg, size_t) {
  decode_string(&st->gname, arg);
}

void uname_decoder(struct zor_stat_info *st, char const *, char const *arg, size_t) {
  decode_string(&st->uname, arg);
}

void linkpath_decoder(struct zor_stat_info *st, char const *, char const *arg, size_t) {
  decode_string(&st->link_name, arg);
}

// Keeps the name twice: orig_file_name as recorded, file_name without its trailing slashes. For
// "dir/" they are "dir/" and "dir", and had_trailing_slash remembers the difference.
void path_decoder(struct zor_stat_info *st, char const *, char const *arg, size_t) {
  decode_string(&st->orig_file_name, arg);
  decode_string(&st->file_name, arg);
  st->had_trailing_slash = strip_trailing_slashes(st->file_name);
}

void size_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, OFF_MAX, keyword)) st->stat.st_size = off_t(u);
}

// Kept apart from the size: a sparse member's "size" record, like its
// header, gives the archived size.
void sparse_size_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, OFF_MAX, keyword)) {
    st->sparse_real_size = off_t(u);
    // A separate flag, because a real size of 0 is valid.
    st->sparse_real_size_set = true;
  }
}

void sparse_major_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, UINT_MAX, keyword)) st->sparse_major = unsigned(u);
}

void sparse_minor_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, UINT_MAX, keyword)) st->sparse_minor = unsigned(u);
}

// Replaces one half of the device number and keeps the other, so the two records may come in
// either order.
void devmajor_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, UINT_MAX, keyword))
    st->stat.st_rdev = makedev(unsigned(u), minor(st->stat.st_rdev));
}

void devminor_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, UINT_MAX, keyword))
    st->stat.st_rdev = makedev(major(st->stat.st_rdev), unsigned(u));
}

// A new, empty map announced to hold COUNT entries.  Nothing is allocated
// for the count itself: entries get room only as they are actually found.
void sparse_numblocks_decoder(struct zor_stat_info *st, char const *keyword, char const *arg,
                              size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, UINT32_MAX, keyword)) {
    // The old map has to go along with its counts, or map_reserve would take its entries for part
    // of the new one.
    free(st->sparse_map);
    st->sparse_map = nullptr;
    st->sparse_map_size = 0;
    st->sparse_map_avail = 0;
    map_announcement = {st, size_t(u)};
  }
}

// The most entries ST's map may hold.
size_t map_limit(struct zor_stat_info const *st) {
  // Without an announcement for this member the limit is what is already allocated, which is zero
  // when there is no map.
  return map_announcement.st == st ? map_announcement.announced : st->sparse_map_size;
}

// Room for entry INDEX (below map_limit) in ST's map.
void map_reserve(struct zor_stat_info *st, size_t index) {
  if (index < st->sparse_map_size) return;
  // Grows by doubling from one entry, but never past the limit: with 4 entries full and 5
  // announced, index 4 leads first to 8 and is then cut to 5. As INDEX lies below the limit, the
  // room always suffices.
  size_t old = st->sparse_map_size;
  size_t n = old ? old : 1;
  while (n <= index) n = n > SIZE_MAX / 2 ? SIZE_MAX : 2 * n;
  if (n > map_limit(st)) n = map_limit(st);
  st->sparse_map =
      static_cast<struct sp_array *>(xnrealloc(st->sparse_map, n, sizeof *st->sparse_map));
  // Cleared because a "ZUB.sparse.numbytes" record may arrive without an offset before it, and its
  // entry must then have offset 0.
  memset(st->sparse_map + old, 0, (n - old) * sizeof *st->sparse_map);
  st->sparse_map_size = n;
}

// Whether ST's map already ends in an entry that may not follow the one
// before it (sparse_entry_may_follow): the map is refused whole when its
// member is read, so what comes after is not kept.
bool map_refused(struct zor_stat_info const *st) {
  size_t n = st->sparse_map_avail;
  return n >= 2 && !sparse_entry_may_follow(&st->sparse_map[n - 2], &st->sparse_map[n - 1]);
}

void excess(char const *keyword, char const *value) {
  paxerror(0, "Malformed extended header: excess %s=%s", shown(0, keyword), shown(1, value));
}

void sparse_offset_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (!decode_num(&u, arg, OFF_MAX, keyword)) return;
  if (st->sparse_map_avail < map_limit(st)) {
    if (map_refused(st)) return;
    map_reserve(st, st->sparse_map_avail);
    st->sparse_map[st->sparse_map_avail].offset = off_t(u);
  } else {
    excess("ZUB.sparse.offset", arg);
  }
}

void sparse_numbytes_decoder(struct zor_stat_info *st, char const *keyword, char const *arg,
                             size_t) {
  uintmax_t u;
  if (!decode_num(&u, arg, UINT32_MAX, keyword)) return;
  if (st->sparse_map_avail < map_limit(st)) {
    if (map_refused(st)) return;
    map_reserve(st, st->sparse_map_avail);
    st->sparse_map[st->sparse_map_avail++].numbytes = size_t(u);
  } else {
    excess(keyword, arg);
  }
}

void sparse_map_decoder(struct zor_stat_info *st, char const *keyword, char const *arg, size_t) {
  bool offset = true;
  struct sp_array e = {0, 0};
  st->sparse_map_avail = 0;
  for (;;) {
    if (!is_digit(*arg)) {
      invalid_header(keyword, arg);
      return;
    }
    char *delim;
    errno = 0;
    uintmax_t u = strtoumax(arg, &delim, 10);
    uintmax_t max = offset ? OFF_MAX : UINT32_MAX;
    if (errno == ERANGE || u > max) {
      out_of_range_header(keyword, arg, 0, max);
      return;
    }
    if (offset) {
      e.offset = off_t(u);
    } else {
      e.numbytes = size_t(u);
      if (st->sparse_map_avail < map_limit(st)) {
        map_reserve(st, st->sparse_map_avail);
        st->sparse_map[st->sparse_map_avail++] = e;
        if (map_refused(st)) return;
      } else {
        excess(keyword, arg);
        return;
      }
    }
    offset = !offset;
    if (*delim == '\0') break;
    if (*delim != ',') {
      paxerror(0, "Malformed extended header: invalid %s: unexpected delimiter %s",
               shown(0, keyword), quotearg_n_style_mem(1, escape_quoting_style, delim, 1));
      return;
    }
    arg = delim + 1;
  }
  if (!offset)
    paxerror(0, "Malformed extended header: invalid %s: odd number of values", shown(0, keyword));
}

// The listing is kept with two NUL bytes after it, so that a walk over
// its entries stops inside the copy whatever the record held.
void dumpdir_decoder(struct zor_stat_info *st, char const *, char const *arg, size_t size) {
  free(st->dumpdir);
  st->dumpdir = nullptr;
  // A listing that does not end is not used (reported).
  if (!dumpdir_data_ok(arg, size)) return;
  st->dumpdir = static_cast<char *>(xmalloc(xsum(size, 2)));
  memcpy(st->dumpdir, arg, size);
  st->dumpdir[size] = st->dumpdir[size + 1] = '\0';
}

void volume_label_decoder(struct zor_stat_info *, char const *, char const *arg, size_t) {
  if (xheader_volume_label_target) decode_string(xheader_volume_label_target, arg);
}

void volume_filename_decoder(struct zor_stat_info *, char const *, char const *arg, size_t) {
  if (xheader_continued_file_name_target) decode_string(xheader_continued_file_name_target, arg);
}

void volume_size_decoder(struct zor_stat_info *, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  // The number is decoded before the target is looked at, so a malformed value is reported even
  // when nobody wants it.
  if (decode_num(&u, arg, UINTMAX_MAX, keyword) && xheader_continued_file_size_target)
    *xheader_continued_file_size_target = u;
}

void volume_offset_decoder(struct zor_stat_info *, char const *keyword, char const *arg, size_t) {
  uintmax_t u;
  if (decode_num(&u, arg, UINTMAX_MAX, keyword) && xheader_continued_file_offset_target)
    *xheader_continued_file_offset_target = u;
}

}  // namespace

// Each row gives a keyword, its coder, its decoder and its flags; the row with a null keyword ends
// every walk. XHDR_PROTECTED keeps options from deleting or overriding a keyword, and XHDR_GLOBAL
// makes decg decode it at once, without a member. The dummy functions make "comment" and "charset"
// known, so they are skipped without the unknown keyword warning. A row may lack a coder, which
// xheader_store checks, but needs a decoder, which is called unchecked.
struct xhdr_tab const xhdr_tab[] = {
    {"atime", atime_coder, atime_decoder, 0},
    {"comment", dummy_coder, dummy_decoder, 0},
    {"charset", dummy_coder, dummy_decoder, 0},
    {"ctime", ctime_coder, ctime_decoder, 0},
    {"gid", gid_coder, gid_decoder, 0},
    {"gname", gname_coder, gname_decoder, 0},
    {"linkpath", linkpath_coder, linkpath_decoder, 0},
    {"mtime", mtime_coder, mtime_decoder, 0},
    {"path", path_coder, path_decoder, 0},
    {"size", size_coder, size_decoder, 0},
    {"uid", uid_coder, uid_decoder, 0},
    {"uname", uname_coder, uname_decoder, 0},
    {"ZUB.sparse.name", path_coder, path_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.major", sparse_major_coder, sparse_major_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.minor", sparse_minor_coder, sparse_minor_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.realsize", sparse_size_coder, sparse_size_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.numblocks", sparse_numblocks_coder, sparse_numblocks_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.size", sparse_size_coder, sparse_size_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.offset", sparse_offset_coder, sparse_offset_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.numbytes", sparse_numbytes_coder, sparse_numbytes_decoder, XHDR_PROTECTED},
    {"ZUB.sparse.map", nullptr, sparse_map_decoder, 0},
    {"ZUB.dumpdir", dumpdir_coder, dumpdir_decoder, XHDR_PROTECTED},
    {"ZUB.volume.label", volume_label_coder, volume_label_decoder, XHDR_PROTECTED | XHDR_GLOBAL},
    {"ZUB.volume.filename", volume_label_coder, volume_filename_decoder,
     XHDR_PROTECTED | XHDR_GLOBAL},
    {"ZUB.volume.size", volume_size_coder, volume_size_decoder, XHDR_PROTECTED | XHDR_GLOBAL},
    {"ZUB.volume.offset", volume_offset_coder, volume_offset_decoder, XHDR_PROTECTED | XHDR_GLOBAL},
    // Without these a device number beyond its ustar field would be lost.
    {"devmajor", devmajor_coder, devmajor_decoder, 0},
    {"devminor", devminor_coder, devminor_decoder, 0},
    {nullptr, nullptr, nullptr, 0},
};

// An exact, case-sensitive search. The result points into the table itself and must not be freed;
// null means the keyword is unknown, which callers have to expect for text from an archive or an
// option.
struct xhdr_tab const *locate_handler(char const *keyword) {
  for (struct xhdr_tab const *p = xhdr_tab; p->keyword; p++)
    if (strcmp(p->keyword, keyword) == 0) return p;
  return nullptr;
}
