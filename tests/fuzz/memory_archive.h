// What the fuzz targets that read their input from memory as the blocks of
// an archive share: the record buffer reading the input through its read
// hook, so that nothing touches the file system, and a run from which a
// fatal end comes back to the target.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <vector>

#include "lib/paxexit.h"
#include "src/buffer.h"
#include "src/zor.h"

namespace fuzz_memory {

inline const char *input;
inline size_t input_left;
inline std::jmp_buf fatal_return;

// The record read hook: the next record_size bytes of the input, a last
// partial block padded with zeros; an empty record at the end.
inline void read_from_input(void) {
  size_t n = input_left < record_size ? input_left : record_size;
  size_t blocks = (n + BLOCKSIZE - 1) / BLOCKSIZE;
  memset(record_start->buffer, 0, blocks * BLOCKSIZE);
  memcpy(record_start->buffer, input, n);
  input += n;
  input_left -= n;
  record_end = record_start + blocks;
}

[[noreturn]] inline void back_to_harness(void) { std::longjmp(fatal_return, 1); }

// Makes the SIZE bytes at DATA the archive, read from its start in records
// of 20 blocks.  DATA must outlive the reading.
inline void start_reading(const void *data, size_t size) {
  static std::vector<union block> record(20);
  blocking_factor = 20;
  record_size = 20 * BLOCKSIZE;
  seekable_archive = false;
  base64_init();
  input = static_cast<const char *>(data);
  input_left = size;
  reset_eof();
  access_mode = ACCESS_READ;
  record_start = record.data();
  record_end = record_start;
  current_block = record_start;
  flush_read_ptr = read_from_input;
}

// Runs READ, which reads the archive; a fatal end inside it comes back here.
// What READ holds when it ends that way is left as it stands.
template <typename Read>
inline void guarded(Read read) {
  if (setjmp(fatal_return) == 0) {
    fatal_exit_hook = back_to_harness;
    read();
  }
  fatal_exit_hook = nullptr;
}

}  // namespace fuzz_memory
