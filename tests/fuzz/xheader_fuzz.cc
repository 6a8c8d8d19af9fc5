// Pax records come from archives: whatever the data of an extended header
// holds, decoding must stay inside it, hand every handler a keyword and a
// value that lie within the data, and leave a sparse map no larger than
// its allocation.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/list.h"
#include "src/xheader.h"
#include "zub/xmalloc.h"

namespace {

struct bounds {
  const char *begin, *end;
};

void check_record(void *data, const char *keyword, const char *value, size_t size) {
  const bounds *b = static_cast<const bounds *>(data);
  if (keyword < b->begin || value <= keyword || value + size >= b->end || value[size] != '\0')
    abort();
}

void load(struct xheader *xhdr, const uint8_t *data, size_t size) {
  xhdr->size = BLOCKSIZE + size;
  xhdr->buffer = static_cast<char *>(xzalloc(xhdr->size + 1));
  memcpy(xhdr->buffer + BLOCKSIZE, data, size);
}

void check_member(const struct zor_stat_info *st) {
  if (st->sparse_map_avail > st->sparse_map_size) abort();
  if ((st->orig_file_name == nullptr) != (st->file_name == nullptr)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool quiet = freopen("/dev/null", "w", stderr) != nullptr;
  (void)quiet;

  // The raw walk: every record handed over lies inside the data.
  struct xheader walk = {};
  load(&walk, data, size);
  bounds b = {walk.buffer + BLOCKSIZE, walk.buffer + walk.size + 1};
  char *p = walk.buffer + BLOCKSIZE;
  for (;;) {
    char *before = p;
    if (!decode_record(&walk, &p, check_record, &b)) break;
    if (p <= before || p > walk.buffer + walk.size) abort();
  }
  // The text is put back as it was.
  if (memcmp(walk.buffer + BLOCKSIZE, data, size) != 0) abort();
  xheader_destroy(&walk);

  // As a member's own header, then as a global header applied to the next.
  struct zor_stat_info st;
  zor_stat_init(&st);
  load(&st.xhdr, data, size);
  xheader_decode(&st);
  check_member(&st);
  zor_stat_destroy(&st);

  struct xheader global = {};
  load(&global, data, size);
  xheader_decode_global(&global);
  xheader_destroy(&global);
  zor_stat_init(&st);
  xheader_decode(&st);
  check_member(&st);
  zor_stat_destroy(&st);
  xheader_list_destroy(&global_header_override_list);
  return 0;
}
