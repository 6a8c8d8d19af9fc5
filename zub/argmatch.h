// Lookup of a keyword, possibly abbreviated, in a fixed list, with the
// diagnosis of a failed lookup.
//
// A keyword list is an array of texts ended by a null pointer; a value
// list, when given, is a parallel array of values VALSIZE bytes each,
// compared bytewise.  Keywords with equal values are synonyms and never
// make an abbreviation ambiguous.
#pragma once

#include <cstddef>

// Called after a failed lookup; must not return.
typedef void (*argmatch_exit_fn)(void);

// The exit routine the programs pass to __xargmatch_internal; initially
// __argmatch_die.
extern argmatch_exit_fn argmatch_die;

// Ends the process with status exit_failure.
[[noreturn]] void __argmatch_die(void);

// The index of the keyword equal to ARG, else of the one keyword ARG
// abbreviates; -1 when none matches; -2 when ARG abbreviates several
// keywords with different values (or several, when VALLIST is null).
ptrdiff_t argmatch(char const *arg, char const *const *arglist,
                   void const *vallist, size_t valsize);

// Diagnoses PROBLEM (-1 invalid, -2 ambiguous) with VALUE given for option
// CONTEXT through the platform's error routine, without an error number.
void argmatch_invalid(char const *context, char const *value,
                      ptrdiff_t problem);

// Prints on standard error "Valid arguments are:" and the keywords, one
// line per group of synonyms.
void argmatch_valid(char const *const *arglist, void const *vallist,
                    size_t valsize);

// argmatch; a failed lookup is diagnosed (argmatch_invalid, argmatch_valid)
// and EXIT_FN is called; returns -1 only if EXIT_FN returns.
ptrdiff_t __xargmatch_internal(char const *context, char const *arg,
                               char const *const *arglist,
                               void const *vallist, size_t valsize,
                               argmatch_exit_fn exit_fn);

// The first keyword whose value equals *VALUE, or null.
char const *argmatch_to_argument(void const *value,
                                 char const *const *arglist,
                                 void const *vallist, size_t valsize);

// The value of VALLIST matching keyword ARG of ARGLIST; a failed lookup is
// diagnosed under CONTEXT and ends the process through argmatch_die.
#define XARGMATCH(Context, Arg, Arglist, Vallist)                      \
  ((Vallist)[__xargmatch_internal(Context, Arg, Arglist,               \
                                  (void const *)(Vallist),             \
                                  sizeof *(Vallist), argmatch_die)])

// argmatch with the element size of VALLIST.
#define ARGMATCH(Arg, Arglist, Vallist) \
  argmatch(Arg, Arglist, (void const *)(Vallist), sizeof *(Vallist))

// argmatch_to_argument with the element size of VALLIST.
#define ARGMATCH_TO_ARGUMENT(Value, Arglist, Vallist)                   \
  argmatch_to_argument(Value, Arglist, (void const *)(Vallist),         \
                       sizeof *(Vallist))
