// Quoting of names and other user-supplied text for messages and listings,
// so that control characters, non-printable bytes, quotes and shell specials
// come out visible and unambiguous.
//
// Argument sizes are byte counts, or SIZE_MAX for "up to the terminating
// NUL".  A null options pointer means the module's default options, which
// start as the literal style with no flags and no extra characters.  No
// routine here changes errno.
#pragma once

#include <cstddef>

enum quoting_style {
  // Bytes copied unchanged.
  literal_quoting_style = 0,
  // Bare when safe for the shell, else as shell-always.
  shell_quoting_style = 1,
  // Always between apostrophes; an apostrophe becomes '\''.
  shell_always_quoting_style = 2,
  // Between double quotes with C backslash escapes.
  c_quoting_style = 3,
  // As c, without the double quotes when nothing needs escaping.
  c_maybe_quoting_style = 4,
  // C backslash escapes, no surrounding quotes.
  escape_quoting_style = 5,
  // As escape, between a grave accent and an apostrophe.
  locale_quoting_style = 6,
  // As escape, between double quotes.
  clocale_quoting_style = 7,
  // As escape, between caller-supplied quote strings.
  custom_quoting_style = 8
};

// Flag bits of quoting_options.flags.
enum quoting_flags {
  // In styles without backslash escapes, drop NUL bytes instead of copying.
  QF_ELIDE_NUL = 1,
  // Leave out the surrounding quotes when the text needs none.
  QF_ELIDE_OUTER_QUOTES = 2,
  // In the c style, break "??" that would start a C trigraph.
  QF_SPLIT_TRIGRAPHS = 4
};

// The keywords of the styles literal to clocale in value order, then null.
extern char const *const quoting_style_args[];
// The styles named by quoting_style_args, index for index.
extern enum quoting_style const quoting_style_vals[];

// One quoting configuration; copied by value, never shared between owners.
struct quoting_options {
  enum quoting_style style;
  int flags;
  // Extra byte values to escape: byte c is in the set when bit c % 32 of
  // word c / 32 is 1.
  unsigned int quote_these_too[8];
  // Quotes of the custom style; not owned.
  char const *left_quote;
  char const *right_quote;
};

// A new heap copy of *O; the caller frees it.
struct quoting_options *clone_quoting_options(struct quoting_options *o);
// The style of *O.
enum quoting_style get_quoting_style(struct quoting_options const *o);
// Sets the style of *O to S.
void set_quoting_style(struct quoting_options *o, enum quoting_style s);
// Puts byte C into the extra set of *O when the low bit of I is 1, takes it
// out when 0; returns whether it was in the set (0 or 1).
int set_char_quoting(struct quoting_options *o, char c, int i);
// Replaces the flags of *O by I; returns the previous flags.
int set_quoting_flags(struct quoting_options *o, int i);
// Sets *O to the custom style with these quotes (neither may be null; the
// strings are not copied).
void set_custom_quoting(struct quoting_options *o, char const *left_quote,
                        char const *right_quote);

// Quotes ARG by *O into BUFFER, storing at most BUFFERSIZE bytes (a NUL
// only when there is room for it); returns the full length of the quoted
// text without the NUL, even when it did not fit.
size_t quotearg_buffer(char *buffer, size_t buffersize, char const *arg,
                       size_t argsize, struct quoting_options const *o);
// quotearg_alloc_mem with a null SIZE.
char *quotearg_alloc(char const *arg, size_t argsize,
                     struct quoting_options const *o);
// A new heap string holding ARG quoted by *O; the caller frees it.  Stores
// the length through SIZE when it is not null; when it is null, NUL bytes
// are dropped in the styles that would copy them.
char *quotearg_alloc_mem(char const *arg, size_t argsize, size_t *size,
                         struct quoting_options const *o);

// The slot routines below quote into reusable buffers ("slots") owned by
// this module and return slot N's buffer, NUL-terminated and valid until
// the next quoting into the same slot.  NUL bytes are dropped in the styles
// that would copy them.  A negative N aborts.

// ARG quoted by the default options into slot N.
char *quotearg_n(int n, char const *arg);
char *quotearg_n_mem(int n, char const *arg, size_t argsize);
// ARG quoted by the default options into slot 0.
char *quotearg(char const *arg);
char *quotearg_mem(char const *arg, size_t argsize);
// ARG quoted in style S (no flags, no extra characters) into slot N.
char *quotearg_n_style(int n, enum quoting_style s, char const *arg);
char *quotearg_n_style_mem(int n, enum quoting_style s, char const *arg,
                           size_t argsize);
// ARG quoted in style S (no flags, no extra characters) into slot 0.
char *quotearg_style(enum quoting_style s, char const *arg);
char *quotearg_style_mem(enum quoting_style s, char const *arg,
                         size_t argsize);
// ARG quoted by the default options with CH also escaped, into slot 0.
char *quotearg_char(char const *arg, char ch);
char *quotearg_char_mem(char const *arg, size_t argsize, char ch);
// ARG quoted by the default options with ':' also escaped, into slot 0:
// the form for a file name at the head of a diagnostic.
char *quotearg_colon(char const *arg);
char *quotearg_colon_mem(char const *arg, size_t argsize);
// ARG quoted by the default options set to the custom style with these
// quotes, into slot N (or slot 0).
char *quotearg_n_custom(int n, char const *left_quote,
                        char const *right_quote, char const *arg);
char *quotearg_n_custom_mem(int n, char const *left_quote,
                            char const *right_quote, char const *arg,
                            size_t argsize);
char *quotearg_custom(char const *left_quote, char const *right_quote,
                      char const *arg);
char *quotearg_custom_mem(char const *left_quote, char const *right_quote,
                          char const *arg, size_t argsize);

// Frees every slot buffer and returns the slots to their initial state.
// Every pointer returned by a slot routine becomes invalid.
void quotearg_free(void);
