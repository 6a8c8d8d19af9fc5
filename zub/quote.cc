// Quoting of a name in the locale style for messages.
#include "zub/quote.h"

#include "zub/quotearg.h"

char const *quote_n(int n, char const *name) {
  return quotearg_n_style(n, locale_quoting_style, name);
}

char const *quote(char const *name) { return quote_n(0, name); }
