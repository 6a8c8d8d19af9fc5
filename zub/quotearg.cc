// Quoting of names and other user-supplied text for messages and listings.
#include "zub/quotearg.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

#include "zub/xmalloc.h"

// Turns arbitrary bytes into text that is quoted and escaped by a chosen style. The public
// routines that quote end in quotearg_buffer_restyled, which can both measure and write; they
// differ in where the options come from and in who owns the result. quotearg_buffer writes to the
// caller's memory, quotearg_alloc_mem to a new heap string, and the slot routines pass through
// quotearg_n_options, which grows buffers kept between calls. The slots and the default options
// are plain static data without a lock, so calls that use them must not overlap between threads.
char const *const quoting_style_args[] = {
    "literal", "shell", "shell-always", "c", "c-maybe",
    "escape",  "locale", "clocale",     nullptr};

// The entries must stay in step with quoting_style_args. There is no null at the end here, so only
// the keyword array can be scanned for its end. The custom style has no entry, so no keyword
// selects a style that needs quote strings.
enum quoting_style const quoting_style_vals[] = {
    literal_quoting_style,  shell_quoting_style,  shell_always_quoting_style,
    c_quoting_style,        c_maybe_quoting_style, escape_quoting_style,
    locale_quoting_style,   clocale_quoting_style};

namespace {

// Bits per word of quoting_options.quote_these_too.
constexpr unsigned kSetWordBits = 32;

// Static storage starts as zeros, which means the literal style only because literal_quoting_style
// is 0. The setters change this record when they are given a null pointer, and that affects later
// calls that rely on the defaults.
struct quoting_options default_quoting_options;

// One reusable result buffer.
struct slotvec {
  // Capacity of val including the NUL; 0 goes with a null val, so the first quoting into a fresh
  // slot only measures.
  size_t size;
  // Heap memory owned by the slot, except when it points to slot0, which must not be passed to
  // free.
  char *val;
};

// Slot 0 starts in static memory so that a short name can still be quoted
// when memory has run out.
char slot0[256];
// The vector used while slot 0 is the only slot. The first growth copies it to the heap, and from
// then on this copy is stale until quotearg_free resets it.
struct slotvec slotvec0 = {sizeof slot0, slot0};
struct slotvec *slotvec = &slotvec0;
unsigned int nslots = 1;

struct quoting_options quoting_options_from_style(enum quoting_style style) {
  // The custom style needs its quotes; a record made from a style alone
  // cannot have them.
  if (style == custom_quoting_style) abort();
  // Zeroing leaves no flags, an empty extra set and null quote pointers; the remaining styles that
  // need quotes choose their own while quoting.
  struct quoting_options o = {};
  o.style = style;
  return o;
}

// A null set counts as empty. For ':' (58) the test reads word 1, bit 26.
bool in_set(unsigned int const *set, unsigned char c) {
  return set && ((set[c / kSetWordBits] >> (c % kSetWordBits)) & 1);
}

// Output goes through a length counter: a byte is stored only while it fits
// in BUFFERSIZE, so a call with BUFFERSIZE 0 just measures.
size_t quotearg_buffer_restyled(char *buffer, size_t buffersize,
                                char const *arg, size_t argsize,
                                enum quoting_style quoting_style, int flags,
                                unsigned int const *quote_these_too,
                                char const *left_quote,
                                char const *right_quote) {
  size_t len = 0;
  auto store = [&](char ch) {
    if (len < buffersize) buffer[len] = ch;
    len++;
  };
  // The closing quote, and also the string that must be escaped when it occurs inside the text. It
  // stays null in the styles without surrounding quotes.
  char const *quote_string = nullptr;
  size_t quote_string_len = 0;
  bool backslash_escapes = false;
  bool unibyte_locale = MB_CUR_MAX == 1;
  bool elide_outer_quotes = (flags & QF_ELIDE_OUTER_QUOTES) != 0;

  // A definite size keeps every look-ahead inside the argument.
  if (argsize == SIZE_MAX) argsize = strlen(arg);

  // This reduces c-maybe to c and shell to shell-always, each with elide_outer_quotes set, so the
  // loop below has fewer styles to tell apart. The opening quote is stored here unless it is
  // elided.
  switch (quoting_style) {
    case c_maybe_quoting_style:
      quoting_style = c_quoting_style;
      elide_outer_quotes = true;
      [[fallthrough]];
    case c_quoting_style:
      if (!elide_outer_quotes) store('"');
      backslash_escapes = true;
      quote_string = "\"";
      quote_string_len = 1;
      break;

    case escape_quoting_style:
      backslash_escapes = true;
      // There are no outer quotes to leave out. If the flag stayed on, the first escape would
      // restart the quoting and drop the caller's extra set.
      elide_outer_quotes = false;
      break;

    case locale_quoting_style:
    case clocale_quoting_style:
    case custom_quoting_style:
      // No message catalogue is used, so the locale quotes are ASCII.
      if (quoting_style == locale_quoting_style) {
        left_quote = "`";
        right_quote = "'";
      } else if (quoting_style == clocale_quoting_style) {
        left_quote = "\"";
        right_quote = "\"";
      }
      // Only the custom style can arrive here with a null quote, for example when
      // set_quoting_style chose it and no quotes were ever supplied.
      if (!left_quote || !right_quote) abort();
      if (!elide_outer_quotes)
        for (char const *q = left_quote; *q; q++) store(*q);
      backslash_escapes = true;
      quote_string = right_quote;
      quote_string_len = strlen(quote_string);
      break;

    case shell_quoting_style:
      quoting_style = shell_always_quoting_style;
      elide_outer_quotes = true;
      [[fallthrough]];
    case shell_always_quoting_style:
      if (!elide_outer_quotes) store('\'');
      quote_string = "'";
      quote_string_len = 1;
      break;

    case literal_quoting_style:
      elide_outer_quotes = false;
      break;

    default:
      abort();
  }

  // While this holds, the text is written bare in the hope that the shell needs no quotes. The
  // first special character abandons that attempt and restarts with quotes.
  bool shell_eliding =
      quoting_style == shell_always_quoting_style && elide_outer_quotes;

  // Each turn takes one character, which may span several bytes, and normally ends at store_c with
  // its last byte in c. Cases that need a backslash store it first or go through store_escape.
  for (size_t i = 0; i < argsize; i++) {
    unsigned char c;
    unsigned char esc;
    bool is_right_quote = false;

    // Finds the closing quote inside the text, where it would seem to end the quoting. In the c
    // style a"b becomes "a\"b". The length test keeps memcmp within the argument.
    if (backslash_escapes && quote_string_len &&
        i + quote_string_len <= argsize &&
        memcmp(arg + i, quote_string, quote_string_len) == 0) {
      if (elide_outer_quotes) goto force_outer_quoting_style;
      is_right_quote = true;
    }

    c = arg[i];
    switch (c) {
      case '\0':
        if (backslash_escapes) {
          if (elide_outer_quotes) goto force_outer_quoting_style;
          store('\\');
          // "\0" before a digit would read as a longer octal escape.
          if (i + 1 < argsize && '0' <= arg[i + 1] && arg[i + 1] <= '9') {
            store('0');
            store('0');
          }
          // The last digit goes out through store_c. A NUL followed by 7 becomes \0007, which
          // reads back as \000 and then 7, because an octal escape takes at most three digits.
          c = '0';
        } else if (flags & QF_ELIDE_NUL) {
          // Nothing is stored, so a text made only of NULs leaves len at 0 and is treated as an
          // empty word by the shell style.
          continue;
        }
        break;

      case '?':
        if (quoting_style == shell_always_quoting_style) {
          if (elide_outer_quotes) goto force_outer_quoting_style;
        } else if (quoting_style == c_quoting_style &&
                   (flags & QF_SPLIT_TRIGRAPHS) && i + 2 < argsize &&
                   arg[i + 1] == '?') {
          switch (arg[i + 2]) {
            case '!': case '\'': case '(': case ')': case '-':
            case '/': case '<': case '=': case '>':
              // "??X" would be read as a trigraph; "?""?X" is not.
              if (elide_outer_quotes) goto force_outer_quoting_style;
              c = arg[i + 2];
              i += 2;
              store('?');
              store('"');
              store('"');
              store('?');
              break;
            default:
              break;
          }
        }
        break;

      case '\a': esc = 'a'; goto c_escape;
      case '\b': esc = 'b'; goto c_escape;
      case '\f': esc = 'f'; goto c_escape;
      case '\n': esc = 'n'; goto c_and_shell_escape;
      case '\r': esc = 'r'; goto c_and_shell_escape;
      case '\t': esc = 't'; goto c_and_shell_escape;
      case '\v': esc = 'v'; goto c_escape;
      case '\\':
        // A bare backslash is stored single, but if a later character forces the quotes, the
        // restart doubles it: a\b stays as it is, while the same text with a tab added becomes
        // "a\\b\t".
        esc = c;
        // c-maybe: a backslash alone does not call for the quotes.
        if (backslash_escapes && elide_outer_quotes && quote_string_len)
          goto store_c;
      // Newline, return, tab and backslash make the shell style add quotes. The other control
      // characters enter at c_escape and do not.
      c_and_shell_escape:
        if (shell_eliding) goto force_outer_quoting_style;
      c_escape:
        // Without backslash escapes the character falls through and is stored unchanged.
        if (backslash_escapes) {
          c = esc;
          goto store_escape;
        }
        break;

      case '{': case '}':
        // Special to the shell only as a whole word.
        if (argsize != 1) break;
        [[fallthrough]];
      case '#': case '~':
        // Special to the shell only at the start of a word.
        if (i != 0) break;
        [[fallthrough]];
      case ' ': case '!': case '"': case '$': case '&': case '(': case ')':
      case '*': case ';': case '<': case '=': case '>': case '[': case '^':
      case '`': case '|':
        if (shell_eliding) goto force_outer_quoting_style;
        break;

      case '\'':
        // Three bytes are stored here, and the fourth, the apostrophe that reopens the quoting, is
        // c itself at store_c. So it's becomes 'it'\''s'.
        if (quoting_style == shell_always_quoting_style) {
          if (elide_outer_quotes) goto force_outer_quoting_style;
          // Close the quoting, escape the apostrophe, reopen.
          store('\'');
          store('\\');
          store('\'');
        }
        break;

      // These are taken as single printable bytes without asking the locale. They can still get a
      // backslash below through the extra set or as the start of the right quote.
      case '%': case '+': case ',': case '-': case '.': case '/':
      case '0': case '1': case '2': case '3': case '4': case '5':
      case '6': case '7': case '8': case '9': case ':':
      case 'A': case 'B': case 'C': case 'D': case 'E': case 'F':
      case 'G': case 'H': case 'I': case 'J': case 'K': case 'L':
      case 'M': case 'N': case 'O': case 'P': case 'Q': case 'R':
      case 'S': case 'T': case 'U': case 'V': case 'W': case 'X':
      case 'Y': case 'Z': case ']': case '_':
      case 'a': case 'b': case 'c': case 'd': case 'e': case 'f':
      case 'g': case 'h': case 'i': case 'j': case 'k': case 'l':
      case 'm': case 'n': case 'o': case 'p': case 'q': case 'r':
      case 's': case 't': case 'u': case 'v': case 'w': case 'x':
      case 'y': case 'z':
        break;

      default: {
        // A character that may be multibyte or unprintable: M bytes long.
        size_t m;
        bool printable;
        if (unibyte_locale) {
          m = 1;
          printable = isprint(c) != 0;
        } else {
          mbstate_t mbstate = {};
          m = 0;
          printable = true;
          // Decoding goes on until the shift state is initial again, so a sequence that changes
          // the state is judged and copied as one unit.
          do {
            wchar_t w;
            size_t bytes =
                mbrtowc(&w, arg + i + m, argsize - (i + m), &mbstate);
            if (bytes == 0) break;
            // An invalid byte adds nothing to m. When it comes first, m stays 0 and the copy loop
            // below still handles exactly one byte.
            if (bytes == static_cast<size_t>(-1)) {
              printable = false;
              break;
            }
            // The argument ends inside a character, so the remaining bytes up to a NUL are treated
            // together as unprintable.
            if (bytes == static_cast<size_t>(-2)) {
              printable = false;
              while (i + m < argsize && arg[i + m]) m++;
              break;
            }
            // Older shells take these bytes as specials even inside a
            // multibyte character.
            if (shell_eliding)
              for (size_t j = 1; j < bytes; j++)
                switch (arg[i + m + j]) {
                  case '[': case '\\': case '^': case '`': case '|':
                    goto force_outer_quoting_style;
                  default:
                    break;
                }
            if (!iswprint(w)) printable = false;
            m += bytes;
          } while (!mbsinit(&mbstate));
        }

        // A lone byte 0xC3 in a UTF-8 locale becomes \303: 195 >> 6 is 3, the middle three bits
        // are 0 and the low three are 3.
        if (1 < m || (backslash_escapes && !printable)) {
          // Copy a printable multibyte character whole; show each byte of
          // an unprintable one as a backslash and three octal digits.
          size_t ilim = i + m;
          for (;;) {
            if (backslash_escapes && !printable) {
              if (elide_outer_quotes) goto force_outer_quoting_style;
              store('\\');
              store(static_cast<char>('0' + (c >> 6)));
              store(static_cast<char>('0' + ((c >> 3) & 7)));
              c = static_cast<unsigned char>('0' + (c & 7));
            } else if (is_right_quote) {
              store('\\');
              is_right_quote = false;
            }
            // The last byte, or its last octal digit, stays in c for store_c. Leaving that way
            // skips the extra-set test, which must not split a multibyte character with a
            // backslash.
            if (ilim <= i + 1) break;
            store(static_cast<char>(c));
            c = arg[++i];
          }
          goto store_c;
        }
        break;
      }
    }

    // The extra set counts only where backslashes are written or the outer quotes are being left
    // out. Literal text and text already between shell apostrophes ignore it.
    if (!(((backslash_escapes || elide_outer_quotes) &&
           in_set(quote_these_too, c)) ||
          is_right_quote))
      goto store_c;

  store_escape:
    // With the quotes elided, a character that needs escaping calls for the quotes instead of a
    // lone backslash.
    if (elide_outer_quotes) goto force_outer_quoting_style;
    store('\\');

  store_c:
    store(static_cast<char>(c));
  }

  // An empty word must be quoted for the shell to see it.
  if (len == 0 && shell_eliding) goto force_outer_quoting_style;

  if (quote_string && !elide_outer_quotes)
    for (char const *q = quote_string; *q; q++) store(*q);

  // The NUL is not counted in the result, so a return value equal to buffersize means the text
  // fitted but its terminator did not.
  if (len < buffersize) buffer[len] = '\0';
  return len;

// The restart writes from the beginning of buffer again and discards the bare attempt. Since the
// flag is cleared and the style is already reduced, it cannot come back here, so the recursion is
// one level deep. In the shell style a b is abandoned at the space and returns as 'a b', length 5.
force_outer_quoting_style:
  // Something needs quoting after all: quote the whole text.  The outer
  // quotes now protect the extra characters, so the set is dropped.
  return quotearg_buffer_restyled(buffer, buffersize, arg, argsize,
                                  quoting_style,
                                  flags & ~QF_ELIDE_OUTER_QUOTES, nullptr,
                                  left_quote, right_quote);
}

// Quotes straight into the slot's present buffer and repeats the work only when the result did not
// fit. Because that buffer is overwritten and may be freed before arg is read again, arg must not
// point into slot n itself.
char *quotearg_n_options(int n, char const *arg, size_t argsize,
                         struct quoting_options const *options) {
  int saved_errno = errno;
  if (n < 0) abort();

  if (nslots <= static_cast<unsigned int>(n)) {
    // The static vector cannot be reallocated, so the first growth allocates a new one and copies
    // slot 0 into it.
    bool preallocated = slotvec == &slotvec0;
    size_t new_nslots = static_cast<size_t>(n) + 1;
    if (SIZE_MAX / sizeof *slotvec < new_nslots) xalloc_die();
    struct slotvec *sv =
        preallocated
            ? static_cast<struct slotvec *>(xnmalloc(new_nslots, sizeof *sv))
            : static_cast<struct slotvec *>(
                  xnrealloc(slotvec, new_nslots, sizeof *sv));
    if (preallocated) sv[0] = slotvec0;
    for (size_t k = nslots; k < new_nslots; k++) sv[k] = {0, nullptr};
    slotvec = sv;
    nslots = static_cast<unsigned int>(new_nslots);
  }

  size_t size = slotvec[n].size;
  char *val = slotvec[n].val;
  // A slot returns no length, so a NUL in the text would cut it short.
  int flags = options->flags | QF_ELIDE_NUL;
  size_t qsize = quotearg_buffer_restyled(
      val, size, arg, argsize, options->style, flags, options->quote_these_too,
      options->left_quote, options->right_quote);
  // qsize leaves out the NUL, so equality is already too small: 255 literal bytes fit the initial
  // 256-byte slot, while 256 bytes need a new buffer of 257.
  if (size <= qsize) {
    slotvec[n].size = size = qsize + 1;
    // The old contents are not needed, because the second pass writes everything again. That pass
    // must get the same arguments, or the measured size would not apply.
    if (val != slot0) free(val);
    slotvec[n].val = val = xcharalloc(size);
    quotearg_buffer_restyled(val, size, arg, argsize, options->style, flags,
                             options->quote_these_too, options->left_quote,
                             options->right_quote);
  }

  errno = saved_errno;
  return val;
}

struct quoting_options const *or_default(struct quoting_options const *o) {
  return o ? o : &default_quoting_options;
}

// The setters use this overload, so a null pointer there modifies the shared defaults and not a
// temporary copy.
struct quoting_options *or_default(struct quoting_options *o) {
  return o ? o : &default_quoting_options;
}

}  // namespace

// The quote pointers are copied but not the strings behind them, so those must outlive the clone
// as well.
struct quoting_options *clone_quoting_options(struct quoting_options *o) {
  int saved_errno = errno;
  auto *p = static_cast<struct quoting_options *>(
      xmemdup(or_default(o), sizeof *o));
  errno = saved_errno;
  return p;
}

enum quoting_style get_quoting_style(struct quoting_options const *o) {
  return or_default(o)->style;
}

void set_quoting_style(struct quoting_options *o, enum quoting_style s) {
  or_default(o)->style = s;
}

int set_char_quoting(struct quoting_options *o, char c, int i) {
  // Without the cast, a byte above 127 could be negative where char is signed and index outside
  // the set.
  unsigned char uc = static_cast<unsigned char>(c);
  unsigned int *word = or_default(o)->quote_these_too + uc / kSetWordBits;
  unsigned shift = uc % kSetWordBits;
  // The exclusive or below flips the bit only when the wanted value differs from the present one,
  // so repeating a call changes nothing.
  int previous = (*word >> shift) & 1;
  *word ^= static_cast<unsigned int>((i & 1) ^ previous) << shift;
  return previous;
}

int set_quoting_flags(struct quoting_options *o, int i) {
  o = or_default(o);
  int previous = o->flags;
  o->flags = i;
  return previous;
}

void set_custom_quoting(struct quoting_options *o, char const *left_quote,
                        char const *right_quote) {
  if (!left_quote || !right_quote) abort();
  o = or_default(o);
  o->style = custom_quoting_style;
  o->left_quote = left_quote;
  o->right_quote = right_quote;
}

size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg,
                       size_t argsize, struct quoting_options const *o) {
  struct quoting_options const *p = or_default(o);
  // Decoding an invalid multibyte sequence can set errno, and callers often quote a name just
  // before they report errno.
  int saved_errno = errno;
  size_t r = quotearg_buffer_restyled(buffer, buffersize, arg, argsize,
                                      p->style, p->flags, p->quote_these_too,
                                      p->left_quote, p->right_quote);
  errno = saved_errno;
  return r;
}

char *quotearg_alloc(char const *arg, size_t argsize,
                     struct quoting_options const *o) {
  return quotearg_alloc_mem(arg, argsize, nullptr, o);
}

char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size,
                         struct quoting_options const *o) {
  struct quoting_options const *p = or_default(o);
  int saved_errno = errno;
  // Without a length, a NUL in the text would look like its end.
  int flags = p->flags | (size ? 0 : QF_ELIDE_NUL);
  // The first pass has no buffer and only measures; the second writes into exactly that much. In
  // the clocale style ab gives "ab", so bufsize is 5 and the length reported through size is 4.
  size_t bufsize =
      quotearg_buffer_restyled(nullptr, 0, arg, argsize, p->style, flags,
                               p->quote_these_too, p->left_quote,
                               p->right_quote) + 1;
  char *buf = xcharalloc(bufsize);
  quotearg_buffer_restyled(buf, bufsize, arg, argsize, p->style, flags,
                           p->quote_these_too, p->left_quote, p->right_quote);
  errno = saved_errno;
  if (size) *size = bufsize - 1;
  return buf;
}

void quotearg_free(void) {
  struct slotvec *sv = slotvec;
  // Slot 0 is handled separately because its buffer may be the static one. The vector goes last,
  // since the buffer pointers are read from it.
  for (unsigned int i = 1; i < nslots; i++) free(sv[i].val);
  if (sv[0].val != slot0) free(sv[0].val);
  if (sv != &slotvec0) free(sv);
  // Slot 0 may have moved to the heap while this static vector was in use, so its entry must be
  // restored or it would keep a freed pointer.
  slotvec0 = {sizeof slot0, slot0};
  slotvec = &slotvec0;
  nslots = 1;
}

char *quotearg_n(int n, char const *arg) {
  return quotearg_n_options(n, arg, SIZE_MAX, &default_quoting_options);
}

char *quotearg_n_mem(int n, char const *arg, size_t argsize) {
  return quotearg_n_options(n, arg, argsize, &default_quoting_options);
}

char *quotearg(char const *arg) { return quotearg_n(0, arg); }

char *quotearg_mem(char const *arg, size_t argsize) {
  return quotearg_n_mem(0, arg, argsize);
}

// The default options play no part here, so changes made to them do not affect the result.
char *quotearg_n_style(int n, enum quoting_style s, char const *arg) {
  struct quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, SIZE_MAX, &o);
}

char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg,
                           size_t argsize) {
  struct quoting_options const o = quoting_options_from_style(s);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_style(enum quoting_style s, char const *arg) {
  return quotearg_n_style(0, s, arg);
}

char *quotearg_style_mem(enum quoting_style s, char const *arg,
                         size_t argsize) {
  return quotearg_n_style_mem(0, s, arg, argsize);
}

char *quotearg_char_mem(char const *arg, size_t argsize, char ch) {
  // Working on a copy keeps the added character out of the defaults, while their style, flags and
  // extra set still apply.
  struct quoting_options options = default_quoting_options;
  set_char_quoting(&options, ch, 1);
  return quotearg_n_options(0, arg, argsize, &options);
}

char *quotearg_char(char const *arg, char ch) {
  return quotearg_char_mem(arg, SIZE_MAX, ch);
}

char *quotearg_colon(char const *arg) { return quotearg_char(arg, ':'); }

char *quotearg_colon_mem(char const *arg, size_t argsize) {
  return quotearg_char_mem(arg, argsize, ':');
}

char *quotearg_n_custom_mem(int n, char const *left_quote,
                            char const *right_quote, char const *arg,
                            size_t argsize) {
  // The defaults supply the flags and the extra set; only the style and the quotes are replaced,
  // and only for this call.
  struct quoting_options o = default_quoting_options;
  set_custom_quoting(&o, left_quote, right_quote);
  return quotearg_n_options(n, arg, argsize, &o);
}

char *quotearg_n_custom(int n, char const *left_quote,
                        char const *right_quote, char const *arg) {
  return quotearg_n_custom_mem(n, left_quote, right_quote, arg, SIZE_MAX);
}

char *quotearg_custom(char const *left_quote, char const *right_quote,
                      char const *arg) {
  return quotearg_n_custom(0, left_quote, right_quote, arg);
}

char *quotearg_custom_mem(char const *left_quote, char const *right_quote,
                          char const *arg, size_t argsize) {
  return quotearg_n_custom_mem(0, left_quote, right_quote, arg, argsize);
}
