// Character-set conversion of pax string values.  This system offers none.
#pragma once

// Converting INPUT to (TO_UTF) or from UTF-8 into a new *OUTPUT; always
// false here, and *OUTPUT is untouched, so callers keep the text as it is.
bool utf8_convert(bool to_utf, const char *input, char **output);
// True when no byte of P has its high bit set.
bool string_ascii_p(const char *p);
