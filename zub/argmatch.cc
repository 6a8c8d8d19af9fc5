// Lookup of a possibly abbreviated keyword in a fixed list, and its diagnosis.
#include "zub/argmatch.h"

#include <error.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zub/exitfail.h"
#include "zub/quote.h"
#include "zub/quotearg.h"

void __argmatch_die(void) { exit(exit_failure); }

// A variable rather than a plain function, so that a program can substitute its own way to end.
argmatch_exit_fn argmatch_die = __argmatch_die;

namespace {

void const *value_at(void const *vallist, size_t valsize, size_t i) {
  return static_cast<char const *>(vallist) + valsize * i;
}

}  // namespace

// Returns the index of the match, -1 for none or -2 for an ambiguous abbreviation. With the list
// "always", "auto" and differing values, "au" gives 1 and "a" gives -2. An empty ARG is a prefix
// of every keyword. The scan goes on after an ambiguity because an exact match may still follow.
ptrdiff_t argmatch(char const *arg, char const *const *arglist,
                   void const *vallist, size_t valsize) {
  size_t arglen = strlen(arg);
  ptrdiff_t matchind = -1;
  bool ambiguous = false;

  for (size_t i = 0; arglist[i]; i++) {
    if (strncmp(arglist[i], arg, arglen) != 0) continue;
    // An exact match wins, even after abbreviation matches.
    if (strlen(arglist[i]) == arglen) return static_cast<ptrdiff_t>(i);
    // Later matches are compared with the first one only: one differing value is enough for
    // ambiguity. Without VALLIST synonyms cannot be told, so a second match is ambiguous.
    if (matchind == -1)
      matchind = static_cast<ptrdiff_t>(i);
    else if (vallist == nullptr ||
             memcmp(value_at(vallist, valsize, matchind),
                    value_at(vallist, valsize, i), valsize) != 0)
      // Abbreviating two synonyms is not ambiguous.
      ambiguous = true;
  }
  return ambiguous ? -2 : matchind;
}

void argmatch_invalid(char const *context, char const *value,
                      ptrdiff_t problem) {
  char const *format = problem == -1 ? "invalid argument %s for %s"
                                     : "ambiguous argument %s for %s";
  // The two quoted texts use separate slots, 0 and 1, so that the second does not overwrite the
  // first before both are printed. Status 0 makes error return.
  error(0, 0, format, quotearg_n_style(0, locale_quoting_style, value),
        quote_n(1, context));
}

void argmatch_valid(char const *const *arglist, void const *vallist,
                    size_t valsize) {
  void const *group_value = nullptr;
  fputs("Valid arguments are:", stderr);
  for (size_t i = 0; arglist[i]; i++) {
    void const *value = vallist ? value_at(vallist, valsize, i) : nullptr;
    // Synonyms share a line only when they are neighbours in the list: values 1, 1, 2 print two
    // names on one line and the third on its own. Testing i == 0 first keeps memcmp away from the
    // null group_value.
    if (i == 0 || !vallist || memcmp(group_value, value, valsize) != 0) {
      fprintf(stderr, "\n  - `%s'", arglist[i]);
      group_value = value;
    } else {
      fprintf(stderr, ", `%s'", arglist[i]);
    }
  }
  putc('\n', stderr);
}

ptrdiff_t __xargmatch_internal(char const *context, char const *arg,
                               char const *const *arglist,
                               void const *vallist, size_t valsize,
                               argmatch_exit_fn exit_fn) {
  ptrdiff_t res = argmatch(arg, arglist, vallist, valsize);
  if (res >= 0) return res;
  argmatch_invalid(context, arg, res);
  argmatch_valid(arglist, vallist, valsize);
  // EXIT_FN may return; the caller then gets -1 for an ambiguous argument as well.
  exit_fn();
  return -1;
}

char const *argmatch_to_argument(void const *value,
                                 char const *const *arglist,
                                 void const *vallist, size_t valsize) {
  // Among synonyms the first listed name is returned. Unlike argmatch, this needs a VALLIST that
  // is not null.
  for (size_t i = 0; arglist[i]; i++)
    if (memcmp(value, value_at(vallist, valsize, i), valsize) == 0)
      return arglist[i];
  return nullptr;
}
