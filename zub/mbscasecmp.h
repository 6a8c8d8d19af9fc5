// Case-insensitive comparison of multibyte strings in the current locale.
#pragma once

// Negative, 0 or positive as S1 sorts before, equal to or after S2,
// ignoring case, character by character.  An invalid byte sorts after
// every valid character at the same position.
int mbscasecmp(const char *s1, const char *s2);
