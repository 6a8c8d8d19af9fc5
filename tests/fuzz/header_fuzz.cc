// Feeds arbitrary bytes, as the blocks of an archive, through header
// reading, decoding and the long listing, the way the member loop does.
// The record buffer reads from memory through its read hook, so nothing
// touches the file system; fatal ends come back here through the fatal
// hook.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "src/buffer.h"
#include "src/list.h"
#include "src/zor.h"
#include "tests/fuzz/memory_archive.h"

namespace {

// Member data is passed over without the fatal end of the archive.
void skip_data(off_t size) {
  while (size > 0) {
    union block *b = find_next_block();
    if (!b) return;
    set_next_block_after(b);
    size -= BLOCKSIZE;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static char *listing;
  static size_t listing_size;

  verbose_option = 2;
  block_number_option = true;
  stdlis = open_memstream(&listing, &listing_size);
  fuzz_memory::start_reading(data, size);

  fuzz_memory::guarded([] {
    for (int members = 0; members < 1000; members++) {
      bool done = false;
      zor_stat_destroy(&current_stat_info);
      switch (read_header(&current_header, &current_stat_info, read_header_auto)) {
        case HEADER_SUCCESS: {
          decode_header(current_header, &current_stat_info, &current_format, false);
          print_header(&current_stat_info, current_header, -1);
          char typeflag = current_header->header.typeflag;
          set_next_block_after(current_header);
          if (typeflag != DIRTYPE) skip_data(current_stat_info.stat.st_size);
          break;
        }
        case HEADER_ZERO_BLOCK:
        case HEADER_FAILURE:
          set_next_block_after(current_header);
          break;
        default:
          done = true;
          break;
      }
      if (done) break;
    }
  });
  zor_stat_destroy(&current_stat_info);
  fclose(stdlis);
  stdlis = nullptr;
  free(listing);
  listing = nullptr;
  return 0;
}
