// Feeds arbitrary bytes, as the blocks of an archive, through header
// reading, decoding and the long listing, the way the member loop does.
// The record buffer reads from memory through its read hook, so nothing
// touches the file system; fatal ends come back here through the fatal
// hook.
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/paxexit.h"
#include "src/buffer.h"
#include "src/list.h"
#include "src/zor.h"

namespace {

const uint8_t *input;
size_t input_left;
std::jmp_buf fatal_return;

// The record read hook: the next record_size bytes of the input, a last
// partial block padded with zeros; an empty record at the end.
void read_from_input(void) {
  size_t n = input_left < record_size ? input_left : record_size;
  size_t blocks = (n + BLOCKSIZE - 1) / BLOCKSIZE;
  memset(record_start->buffer, 0, blocks * BLOCKSIZE);
  memcpy(record_start->buffer, input, n);
  input += n;
  input_left -= n;
  record_end = record_start + blocks;
}

[[noreturn]] void back_to_harness(void) { std::longjmp(fatal_return, 1); }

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
  static std::vector<union block> record(20);
  static char *listing;
  static size_t listing_size;

  blocking_factor = 20;
  record_size = 20 * BLOCKSIZE;
  verbose_option = 2;
  block_number_option = true;
  seekable_archive = false;
  stdlis = open_memstream(&listing, &listing_size);
  base64_init();

  input = data;
  input_left = size;
  reset_eof();
  access_mode = ACCESS_READ;
  record_start = record.data();
  record_end = record_start;
  current_block = record_start;
  flush_read_ptr = read_from_input;

  if (setjmp(fatal_return) == 0) {
    fatal_exit_hook = back_to_harness;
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
  }
  fatal_exit_hook = nullptr;
  zor_stat_destroy(&current_stat_info);
  fclose(stdlis);
  stdlis = nullptr;
  free(listing);
  listing = nullptr;
  return 0;
}
