// Character classes and case conversion by the ASCII rules.
#include "zub/c-ctype.h"

// Classifies by comparing the int with fixed ranges, the wider classes being built from the
// narrower ones; no table is indexed, so a negative value such as EOF needs no check beforehand.
bool c_isascii(int c) { return 0 <= c && c <= 127; }
bool c_isdigit(int c) { return '0' <= c && c <= '9'; }
bool c_islower(int c) { return 'a' <= c && c <= 'z'; }
bool c_isupper(int c) { return 'A' <= c && c <= 'Z'; }
bool c_isalpha(int c) { return c_islower(c) || c_isupper(c); }
bool c_isalnum(int c) { return c_isalpha(c) || c_isdigit(c); }
bool c_isblank(int c) { return c == ' ' || c == '\t'; }
bool c_iscntrl(int c) { return (0 <= c && c <= 31) || c == 127; }
bool c_isgraph(int c) { return 33 <= c && c <= 126; }
bool c_isprint(int c) { return 32 <= c && c <= 126; }
bool c_ispunct(int c) { return c_isgraph(c) && !c_isalnum(c); }
bool c_isspace(int c) { return c == ' ' || (9 <= c && c <= 13); }
bool c_isxdigit(int c) {
  return c_isdigit(c) || ('A' <= c && c <= 'F') || ('a' <= c && c <= 'f');
}
// Moves the letter by its offset in the alphabet: 'C' is 67, and 67 - 65 + 97 gives 99, 'c'.
int c_tolower(int c) { return c_isupper(c) ? c - 'A' + 'a' : c; }
int c_toupper(int c) { return c_islower(c) ? c - 'a' + 'A' : c; }
