// Multibyte characters of the current locale, and an iterator over the
// characters of a NUL-terminated multibyte string.  Invalid and incomplete
// byte sequences are characters too (not valid ones), so nothing is skipped.
#pragma once

#include <cstddef>
#include <cwchar>

// One multibyte character: BYTES bytes at PTR; WC is its wide value when
// WC_VALID.  BUF holds the bytes of a copied character.
struct mbchar {
  const char *ptr;
  size_t bytes;
  bool wc_valid;
  wchar_t wc;
  char buf[24];
};
typedef struct mbchar mbchar_t;

// Iterator over a NUL-terminated multibyte string; CUR.ptr is the current
// position.  IN_SHIFT: the conversion state is not the initial one, so every
// character must be converted.  NEXT_DONE: CUR already describes the
// character at the current position.
struct mbuiter_multi {
  bool in_shift;
  mbstate_t state;
  bool next_done;
  struct mbchar cur;
};

// One bit per byte value, set for the bytes of the basic character set whose
// wide value equals the byte in every locale (bit n of word k is byte 32k+n).
extern const unsigned int is_basic_table[8];

// Whether byte C is a basic character (its own wide value in every locale).
inline bool is_basic(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (is_basic_table[u >> 5] >> (u & 31)) & 1;
}

// Makes IT->cur describe the character at the current position; does
// nothing when IT->next_done is set.
void mbuiter_multi_next(struct mbuiter_multi *it);
// Moves the current position of IT by PTRDIFF bytes (the string was moved).
void mbuiter_multi_reloc(struct mbuiter_multi *it, ptrdiff_t ptrdiff);
// Copies iterator OLD_IT into NEW_IT, keeping a copied character's bytes.
void mbuiter_multi_copy(struct mbuiter_multi *new_it,
                        const struct mbuiter_multi *old_it);
// Copies character OLD_MBC into NEW_MBC; bytes kept in OLD_MBC's own buffer
// are copied into NEW_MBC's.
void mb_copy(mbchar_t *new_mbc, const mbchar_t *old_mbc);
// Display width of WC: wcwidth, or 0 for a control character and 1 for any
// other character of unknown width.
int mb_width_aux(wint_t wc);

// Starts IT at the first character of the NUL-terminated string S.
inline void mbui_init(struct mbuiter_multi &it, const char *s) {
  it.cur.ptr = s;
  it.in_shift = false;
  it.state = mbstate_t();
  it.next_done = false;
}
// Whether IT is at a character (everything but the terminating NUL).
inline bool mbui_avail(struct mbuiter_multi &it) {
  mbuiter_multi_next(&it);
  return !(it.cur.wc_valid && it.cur.wc == 0);
}
// Moves IT past the current character.
inline void mbui_advance(struct mbuiter_multi &it) {
  it.cur.ptr += it.cur.bytes;
  it.next_done = false;
}
