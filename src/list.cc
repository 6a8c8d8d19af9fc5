#include "src/list.h"

#include <cstdlib>
#include <cstring>

// The header layout is the archive format: every offset is fixed.
static_assert(sizeof(union block) == BLOCKSIZE);
static_assert(sizeof(struct posix_header) == 500);
static_assert(offsetof(struct posix_header, mode) == 100);
static_assert(offsetof(struct posix_header, uid) == 108);
static_assert(offsetof(struct posix_header, gid) == 116);
static_assert(offsetof(struct posix_header, size) == 124);
static_assert(offsetof(struct posix_header, mtime) == 136);
static_assert(offsetof(struct posix_header, chksum) == 148);
static_assert(offsetof(struct posix_header, typeflag) == 156);
static_assert(offsetof(struct posix_header, linkname) == 157);
static_assert(offsetof(struct posix_header, magic) == 257);
static_assert(offsetof(struct posix_header, version) == 263);
static_assert(offsetof(struct posix_header, uname) == 265);
static_assert(offsetof(struct posix_header, gname) == 297);
static_assert(offsetof(struct posix_header, devmajor) == 329);
static_assert(offsetof(struct posix_header, devminor) == 337);
static_assert(offsetof(struct posix_header, prefix) == 345);
static_assert(sizeof(struct star_header) == 500);
static_assert(offsetof(struct star_header, prefix) == 345);
static_assert(offsetof(struct star_header, atime) == 476);
static_assert(offsetof(struct star_header, ctime) == 488);
static_assert(sizeof(struct sparse) == 24);
static_assert(sizeof(struct oldzub_header) == 495);
static_assert(offsetof(struct oldzub_header, atime) == 345);
static_assert(offsetof(struct oldzub_header, ctime) == 357);
static_assert(offsetof(struct oldzub_header, offset) == 369);
static_assert(offsetof(struct oldzub_header, longnames) == 381);
static_assert(offsetof(struct oldzub_header, unused_pad2) == 385);
static_assert(offsetof(struct oldzub_header, sp) == 386);
static_assert(offsetof(struct oldzub_header, isextended) == 482);
static_assert(offsetof(struct oldzub_header, realsize) == 483);
static_assert(sizeof(struct sparse_header) == 505);
static_assert(offsetof(struct sparse_header, isextended) == 504);
static_assert(sizeof(struct star_ext_header) == 505);
static_assert(offsetof(struct star_ext_header, isextended) == 504);
static_assert(sizeof(struct star_in_header) == 512);
static_assert(offsetof(struct star_in_header, prefix) == 345);
static_assert(offsetof(struct star_in_header, fill2) == 346);
static_assert(offsetof(struct star_in_header, fill3) == 347);
static_assert(offsetof(struct star_in_header, isextended) == 355);
static_assert(offsetof(struct star_in_header, sp) == 356);
static_assert(offsetof(struct star_in_header, realsize) == 452);
static_assert(offsetof(struct star_in_header, offset) == 464);
static_assert(offsetof(struct star_in_header, atime) == 476);
static_assert(offsetof(struct star_in_header, ctime) == 488);
static_assert(offsetof(struct star_in_header, mfill) == 500);
static_assert(offsetof(struct star_in_header, xmagic) == 508);

struct zor_stat_info current_stat_info;

void (*xheader_decode_hook)(struct zor_stat_info *st);
void (*xheader_decode_global_hook)(struct xheader *xhdr);
void (*xheader_destroy_hook)(struct xheader *xhdr);

void zor_stat_init(struct zor_stat_info *st) {
  memset(st, 0, sizeof *st);
}

// Releases an xheader: the pax unit's hook when it is installed (the write
// side keeps its text in an obstack), else the read-side buffer.
static void release_xheader(struct xheader *xhdr) {
  if (xheader_destroy_hook) {
    xheader_destroy_hook(xhdr);
  } else {
    free(xhdr->buffer);
    xhdr->buffer = nullptr;
    xhdr->size = 0;
  }
}

void zor_stat_destroy(struct zor_stat_info *st) {
  free(st->orig_file_name);
  free(st->file_name);
  free(st->link_name);
  free(st->uname);
  free(st->gname);
  free(st->sparse_map);
  free(st->dumpdir);
  release_xheader(&st->xhdr);
  memset(st, 0, sizeof *st);
}
