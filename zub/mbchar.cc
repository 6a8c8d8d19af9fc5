// Multibyte characters of the current locale and the iterator over them.
#include "zub/mbchar.h"

#include <cstdlib>
#include <cstring>
#include <cwctype>

const unsigned int is_basic_table[8] = {0x00001A00, 0xFFFFFFEF, 0xFFFFFFFE,
                                        0x7FFFFFFE, 0, 0, 0, 0};

namespace {

// Length of S including its NUL, but at most MAXLEN.
size_t strnlen1(const char *s, size_t maxlen) {
  size_t len = strnlen(s, maxlen);
  return len < maxlen ? len + 1 : maxlen;
}

}  // namespace

void mbuiter_multi_next(struct mbuiter_multi *it) {
  if (it->next_done) return;
  struct mbchar &cur = it->cur;
  if (!it->in_shift && is_basic(*cur.ptr)) {
    // Basic characters are their own wide value in every locale: no
    // conversion needed.
    cur.bytes = 1;
    cur.wc = static_cast<unsigned char>(*cur.ptr);
    cur.wc_valid = true;
  } else {
    it->in_shift = true;
    cur.bytes = mbrtowc(&cur.wc, cur.ptr, strnlen1(cur.ptr, MB_CUR_MAX),
                        &it->state);
    if (cur.bytes == static_cast<size_t>(-1)) {
      // An invalid byte is a character of its own.  The conversion state
      // is undefined after it: start afresh.
      cur.bytes = 1;
      cur.wc_valid = false;
      it->state = mbstate_t();
      it->in_shift = false;
    } else if (cur.bytes == static_cast<size_t>(-2)) {
      // Cut short by the end of the string: the rest is one character.
      cur.bytes = strlen(cur.ptr);
      cur.wc_valid = false;
      it->state = mbstate_t();
      it->in_shift = false;
    } else {
      if (cur.bytes == 0) cur.bytes = 1;   // the terminating NUL
      cur.wc_valid = true;
      if (mbsinit(&it->state)) it->in_shift = false;
    }
  }
  it->next_done = true;
}

void mbuiter_multi_reloc(struct mbuiter_multi *it, ptrdiff_t ptrdiff) {
  it->cur.ptr += ptrdiff;
}

void mb_copy(mbchar_t *new_mbc, const mbchar_t *old_mbc) {
  if (old_mbc->ptr == &old_mbc->buf[0]) {
    memcpy(&new_mbc->buf[0], &old_mbc->buf[0], old_mbc->bytes);
    new_mbc->ptr = &new_mbc->buf[0];
  } else {
    new_mbc->ptr = old_mbc->ptr;
  }
  new_mbc->bytes = old_mbc->bytes;
  new_mbc->wc_valid = old_mbc->wc_valid;
  if (new_mbc->wc_valid) new_mbc->wc = old_mbc->wc;
}

void mbuiter_multi_copy(struct mbuiter_multi *new_it,
                        const struct mbuiter_multi *old_it) {
  new_it->in_shift = old_it->in_shift;
  new_it->state = old_it->in_shift ? old_it->state : mbstate_t();
  new_it->next_done = old_it->next_done;
  mb_copy(&new_it->cur, &old_it->cur);
}

int mb_width_aux(wint_t wc) {
  int w = wcwidth(wc);
  return w >= 0 ? w : iswcntrl(wc) ? 0 : 1;
}
