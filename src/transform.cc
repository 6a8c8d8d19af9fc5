// Name transformation: each --transform expression is a sed-like
// substitution compiled once, with its replacement cut into literal text,
// group references and case controls.  Names are run through every
// expression whose kinds include theirs, each on the result of the one
// before.
#include "src/transform.h"

#include <regex.h>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/paxerror.h"
#include "zub/xmalloc.h"

namespace {

enum transform_type {
  transform_first,   // replace one occurrence
  transform_global   // replace every occurrence from the chosen one on
};

enum replace_segm_type { segm_literal, segm_backref, segm_case_ctl };

enum case_ctl_type {
  ctl_stop,          // no conversion
  ctl_upcase_next,   // upper-case the next character only
  ctl_locase_next,   // lower-case the next character only
  ctl_upcase,        // upper-case until told otherwise
  ctl_locase         // lower-case until told otherwise
};

struct replace_segm {
  replace_segm *next;
  replace_segm_type type;
  union {
    struct {
      char *ptr;     // owned, NUL-terminated
      size_t size;   // never 0
    } literal;
    size_t ref;      // group number; 0 is the whole match
    case_ctl_type ctl;
  } v;
};

struct transform {
  transform *next;
  enum transform_type transform_type;
  int flags;               // XFORM_KIND_* bits this expression applies to
  unsigned match_number;   // first occurrence to replace (1-based); 0 if not given
  regex_t regex;
  replace_segm *repl_head, *repl_tail;
  size_t segm_count;
};

transform *transform_head, *transform_tail;

// Kinds given to the expressions parsed from now on.
int transform_flags = XFORM_KIND_REGULAR | XFORM_KIND_HARDLINK | XFORM_KIND_SYMLINK;

// Applies one kind letter to *FLAGS; false when C is not one.
bool apply_kind_letter(int *flags, char c) {
  switch (c) {
    case 'r': *flags |= XFORM_KIND_REGULAR; return true;
    case 'R': *flags &= ~XFORM_KIND_REGULAR; return true;
    case 'h': *flags |= XFORM_KIND_HARDLINK; return true;
    case 'H': *flags &= ~XFORM_KIND_HARDLINK; return true;
    case 's': *flags |= XFORM_KIND_SYMLINK; return true;
    case 'S': *flags &= ~XFORM_KIND_SYMLINK; return true;
    default: return false;
  }
}

replace_segm *add_segment(transform *tf, replace_segm_type type) {
  auto *segm = static_cast<replace_segm *>(xzalloc(sizeof(replace_segm)));
  segm->type = type;
  if (tf->repl_tail)
    tf->repl_tail->next = segm;
  else
    tf->repl_head = segm;
  tf->repl_tail = segm;
  tf->segm_count++;
  return segm;
}

// Stores the pending literal text, if any, as a segment.
void flush_literal(transform *tf, std::string &text) {
  if (text.empty())
    return;
  replace_segm *segm = add_segment(tf, segm_literal);
  segm->v.literal.ptr = static_cast<char *>(xmemdup(text.c_str(), text.size() + 1));
  segm->v.literal.size = text.size();
  text.clear();
}

void add_backref(transform *tf, std::string &text, size_t ref) {
  flush_literal(tf, text);
  add_segment(tf, segm_backref)->v.ref = ref;
}

void add_case_ctl(transform *tf, std::string &text, case_ctl_type ctl) {
  flush_literal(tf, text);
  add_segment(tf, segm_case_ctl)->v.ctl = ctl;
}

// The delimiter that ends the part starting at P: a backslash takes the
// next character along, so an escaped delimiter does not end it.
const char *find_delimiter(const char *p, char delim) {
  for (; *p && *p != delim; p++)
    if (*p == '\\' && p[1])
      p++;
  if (!*p)
    paxusage("Invalid transform expression");
  return p;
}

void parse_replacement(transform *tf, const char *p, const char *end) {
  std::string text;
  while (p < end) {
    if (*p == '&') {
      add_backref(tf, text, 0);
      p++;
      continue;
    }
    if (*p != '\\' || p + 1 == end) {
      text += *p++;
      continue;
    }
    char c = p[1];
    if (isdigit(static_cast<unsigned char>(c))) {
      char *digits_end;
      unsigned long ref = strtoul(p + 1, &digits_end, 10);
      if (digits_end > end)
        digits_end = const_cast<char *>(end);
      if (ref > tf->regex.re_nsub)
        paxusage("Invalid transform replacement: back reference out of range");
      add_backref(tf, text, ref);
      p = digits_end;
      continue;
    }
    p += 2;
    switch (c) {
      case '&': text += '&'; break;
      case '\\': text += '\\'; break;
      case 'a': text += '\a'; break;
      case 'b': text += '\b'; break;
      case 'f': text += '\f'; break;
      case 'n': text += '\n'; break;
      case 'r': text += '\r'; break;
      case 't': text += '\t'; break;
      case 'v': text += '\v'; break;
      case 'U': add_case_ctl(tf, text, ctl_upcase); break;
      case 'L': add_case_ctl(tf, text, ctl_locase); break;
      case 'u': add_case_ctl(tf, text, ctl_upcase_next); break;
      case 'l': add_case_ctl(tf, text, ctl_locase_next); break;
      case 'E': add_case_ctl(tf, text, ctl_stop); break;
      default:
        text += '\\';
        text += c;
        break;
    }
  }
  flush_literal(tf, text);
}

// Parses one expression or "flags=" setting at EXPR and returns where the
// next one starts.
const char *parse_transform_expr(const char *expr) {
  if (*expr != 's') {
    if (strncmp(expr, "flags=", 6) != 0)
      paxusage("Invalid transform expression");
    transform_flags = 0;
    for (expr += 6; *expr && *expr != ';'; expr++)
      if (!apply_kind_letter(&transform_flags, *expr))
        paxusage("Unknown transform flag: %c", *expr);
    return *expr == ';' ? expr + 1 : expr;
  }

  char delim = expr[1];
  if (!delim)
    paxusage("Invalid transform expression");
  const char *regex_begin = expr + 2;
  const char *regex_end = find_delimiter(regex_begin, delim);
  const char *repl_begin = regex_end + 1;
  const char *repl_end = find_delimiter(repl_begin, delim);

  auto *tf = static_cast<transform *>(xzalloc(sizeof(transform)));
  tf->transform_type = transform_first;
  tf->flags = transform_flags;
  int cflags = 0;
  const char *p = repl_end + 1;
  while (*p && *p != ';') {
    char c = *p;
    if (c == 'g') {
      tf->transform_type = transform_global;
    } else if (c == 'i') {
      cflags |= REG_ICASE;
    } else if (c == 'x') {
      cflags |= REG_EXTENDED;
    } else if (isdigit(static_cast<unsigned char>(c))) {
      char *number_end;
      unsigned long n = strtoul(p, &number_end, 0);
      tf->match_number = n > UINT_MAX ? UINT_MAX : static_cast<unsigned>(n);
      p = number_end;
      continue;
    } else if (!apply_kind_letter(&tf->flags, c)) {
      paxusage("Unknown flag in transform expression: %c", c);
    }
    p++;
  }
  if (*p == ';')
    p++;

  // The expression is compiled exactly as written, escapes included.
  std::string re(regex_begin, regex_end);
  int rc = regcomp(&tf->regex, re.c_str(), cflags);
  if (rc != 0) {
    char errbuf[512];
    regerror(rc, &tf->regex, errbuf, sizeof errbuf);
    paxusage("Invalid transform expression: %s", errbuf);
  }
  if (!re.empty() && (re.front() == '^' || re.back() == '$'))
    tf->transform_type = transform_first;

  parse_replacement(tf, repl_begin, repl_end);

  if (transform_tail)
    transform_tail->next = tf;
  else
    transform_head = tf;
  transform_tail = tf;
  return p;
}

// The case conversion state of one application of an expression.
struct case_state {
  case_ctl_type mode = ctl_stop;
  case_ctl_type saved = ctl_stop;
};

// Appends the LEN bytes at PIECE to OUT, converted as the state says; a
// one-character conversion is used up even by an empty piece.
void emit_piece(case_state &cs, const char *piece, size_t len, std::string &out) {
  size_t start = out.size();
  out.append(piece, len);
  switch (cs.mode) {
    case ctl_stop:
      return;
    case ctl_upcase_next:
    case ctl_locase_next:
      if (len > 0) {
        unsigned char c = out[start];
        out[start] = static_cast<char>(cs.mode == ctl_upcase_next ? toupper(c) : tolower(c));
      }
      cs.mode = cs.saved;
      cs.saved = ctl_stop;
      return;
    case ctl_upcase:
    case ctl_locase:
      for (size_t i = start; i < out.size(); i++) {
        unsigned char c = out[i];
        out[i] = static_cast<char>(cs.mode == ctl_upcase ? toupper(c) : tolower(c));
      }
      return;
  }
}

void emit_replacement(const transform *tf, const char *input, const regmatch_t *rm,
                      case_state &cs, std::string &out) {
  for (const replace_segm *segm = tf->repl_head; segm; segm = segm->next) {
    switch (segm->type) {
      case segm_literal:
        emit_piece(cs, segm->v.literal.ptr, segm->v.literal.size, out);
        break;
      case segm_backref:
        if (rm[segm->v.ref].rm_so >= 0)
          emit_piece(cs, input + rm[segm->v.ref].rm_so,
                     rm[segm->v.ref].rm_eo - rm[segm->v.ref].rm_so, out);
        break;
      case segm_case_ctl:
        switch (segm->v.ctl) {
          case ctl_upcase_next:
          case ctl_locase_next:
            if (cs.saved == ctl_stop || cs.saved == ctl_upcase || cs.saved == ctl_locase)
              cs.saved = cs.mode;
            cs.mode = segm->v.ctl;
            break;
          default:
            cs.mode = segm->v.ctl;
            break;
        }
        break;
    }
  }
}

// Applies TF to INPUT, building the result in OUT.
void single_transform_name(const transform *tf, const char *input, std::string &out) {
  std::vector<regmatch_t> rm(tf->regex.re_nsub + 1);
  case_state cs;
  unsigned occurrences = 0;
  out.clear();
  while (*input) {
    if (regexec(&tf->regex, input, rm.size(), rm.data(), 0) != 0)
      break;
    out.append(input, rm[0].rm_so);
    occurrences++;
    bool replace = !(tf->match_number && occurrences < tf->match_number);
    if (replace)
      emit_replacement(tf, input, rm.data(), cs, out);
    else
      out.append(input + rm[0].rm_so, rm[0].rm_eo - rm[0].rm_so);
    const char *next = input + rm[0].rm_eo;
    // An empty match where the search started would be found again at
    // once: step over one character so that every search makes progress.
    if (rm[0].rm_eo == 0)
      out += *next++;
    input = next;
    if (replace && tf->transform_type == transform_first)
      break;
  }
  out += input;
}

}  // namespace

void set_transform_expr(const char *expr) {
  while (*expr)
    expr = parse_transform_expr(expr);
}

bool transform_name_fp(char **pinput, int flags, char *(*fun)(char *, void *),
                       void *dat) {
  std::string current = *pinput;
  std::string scratch;
  bool applied = false;
  for (const transform *tf = transform_head; tf; tf = tf->next) {
    if (!(tf->flags & flags))
      continue;
    single_transform_name(tf, current.c_str(), scratch);
    current.swap(scratch);
    applied = true;
  }
  char *result;
  if (applied)
    result = xstrdup(fun ? fun(current.data(), dat) : current.c_str());
  else if (fun)
    result = xstrdup(fun(*pinput, dat));
  else
    return false;
  free(*pinput);
  *pinput = result;
  return true;
}

bool transform_name(char **pinput, int type) {
  return transform_name_fp(pinput, type, nullptr, nullptr);
}
