// Character classes and case conversion by the ASCII rules, whatever the
// locale, for parsers whose syntax must not change with it.  Every routine
// takes any int; values outside 0 to 127 belong to no class and are
// returned unchanged by the converters.
#pragma once

// 0 to 127.
bool c_isascii(int c);
// '0'-'9', 'A'-'Z', 'a'-'z'.
bool c_isalnum(int c);
// 'A'-'Z', 'a'-'z'.
bool c_isalpha(int c);
// Space and tab.
bool c_isblank(int c);
// 0 to 31, and 127.
bool c_iscntrl(int c);
// '0'-'9'.
bool c_isdigit(int c);
// 'a'-'z'.
bool c_islower(int c);
// 33 to 126.
bool c_isgraph(int c);
// 32 to 126.
bool c_isprint(int c);
// 33 to 126 except digits and letters.
bool c_ispunct(int c);
// Space, and 9 to 13 (tab, newline, vertical tab, form feed, carriage return).
bool c_isspace(int c);
// 'A'-'Z'.
bool c_isupper(int c);
// '0'-'9', 'A'-'F', 'a'-'f'.
bool c_isxdigit(int c);
// 'A'-'Z' mapped to 'a'-'z'; anything else unchanged.
int c_tolower(int c);
// 'a'-'z' mapped to 'A'-'Z'; anything else unchanged.
int c_toupper(int c);
