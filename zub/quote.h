// Quoting of a name in the locale style (`name', with a backslash before an
// apostrophe inside) for messages, whatever the default quoting style.
#pragma once

// NAME quoted in the locale style into quoting slot N (see zub/quotearg.h);
// valid until the next quoting into slot N.  errno is unchanged.
char const *quote_n(int n, char const *name);
// quote_n into slot 0.
char const *quote(char const *name);
