// The harness shared by the fuzz targets of the sparse map decoders: the
// target builds an archive around its input, and the harness reads it
// member by member the way extraction and listing do, restoring sparse
// members into a memory file.  Whatever the map says, the reading must stay
// inside the member's blocks, and a map that is used must be in order and
// inside the real size.  Fatal ends come back here through the fatal hook.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/paxexit.h"
#include "src/buffer.h"
#include "src/list.h"
#include "src/sparse.h"
#include "src/zor.h"

namespace sparse_fuzz {

inline const char *input;
inline size_t input_left;
inline std::jmp_buf fatal_return;

// The record read hook: the next record of the archive, a last partial
// block padded with zeros; an empty record at the end.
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

// Octal text of WIDTH-1 digits and a NUL.
inline std::string octal(uint64_t value, size_t width) {
  std::string f(width, '\0');
  for (size_t i = width - 1; i-- > 0;) {
    f[i] = char('0' + (value & 7));
    value >>= 3;
  }
  return f;
}

// Sets the checksum of the header block B over its bytes as they are.
inline void set_checksum(std::string &b) {
  b.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : b) sum += c;
  b.replace(148, 7, octal(sum, 7));
}

// A header block named NAME of TYPEFLAG, SIZE data bytes and MAGIC (6 or 8
// bytes); OVERLAY is copied at OVERLAY_AT and the checksum set last.
inline std::string header(const std::string &name, char typeflag, uint64_t size,
                          const std::string &magic, const std::string &overlay = "",
                          size_t overlay_at = 0) {
  std::string b(BLOCKSIZE, '\0');
  b.replace(0, name.size(), name);
  b.replace(100, 8, octal(0644, 8));
  b.replace(108, 8, octal(0, 8));
  b.replace(116, 8, octal(0, 8));
  b.replace(124, 12, octal(size, 12));
  b.replace(136, 12, octal(1700000000, 12));
  b[156] = typeflag;
  b.replace(257, magic.size(), magic);
  if (!overlay.empty()) b.replace(overlay_at, overlay.size(), overlay);
  set_checksum(b);
  return b;
}

inline std::string pax_record(const std::string &keyword, const std::string &value) {
  size_t body = keyword.size() + value.size() + 3;
  size_t len = body + 1;
  while (std::to_string(len).size() + body != len) len++;
  return std::to_string(len) + " " + keyword + "=" + value + "\n";
}

inline std::string blocks(const std::string &data) {
  std::string d = data;
  d.resize((d.size() + BLOCKSIZE - 1) / BLOCKSIZE * BLOCKSIZE, '\0');
  return d;
}

// Reads ARCHIVE as extraction does, with sparse members restored into a
// memory file and every other member skipped.
inline void read_archive(const std::string &archive) {
  static std::vector<union block> record(20);
  static bool quiet = freopen("/dev/null", "w", stderr) != nullptr;
  static int sink = memfd_create("sparse", 0);
  (void)quiet;

  blocking_factor = 20;
  record_size = 20 * BLOCKSIZE;
  seekable_archive = false;
  base64_init();
  input = archive.data();
  input_left = archive.size();
  reset_eof();
  access_mode = ACCESS_READ;
  record_start = record.data();
  record_end = record_start;
  current_block = record_start;
  flush_read_ptr = read_from_input;

  if (setjmp(fatal_return) == 0) {
    fatal_exit_hook = back_to_harness;
    for (int members = 0; members < 100; members++) {
      zor_stat_destroy(&current_stat_info);
      enum read_header status = read_header(&current_header, &current_stat_info, read_header_auto);
      if (status != HEADER_SUCCESS) break;
      decode_header(current_header, &current_stat_info, &current_format, false);
      if (!current_stat_info.is_sparse) {
        skip_member();
        continue;
      }
      set_next_block_after(current_header);
      if (ftruncate(sink, 0) != 0) abort();
      off_t size;
      enum dump_status s = sparse_extract_file(sink, &current_stat_info, &size);
      // Never past the member's own blocks (the old extension blocks aside).
      struct zor_stat_info const &st = current_stat_info;
      if (size > st.archive_file_size) abort();
      if (s == dump_status_ok) {
        off_t end = 0;
        for (size_t i = 0; i < st.sparse_map_avail; i++) {
          if (st.sparse_map[i].offset < end) abort();
          end = st.sparse_map[i].offset + off_t(st.sparse_map[i].numbytes);
          if (end > st.stat.st_size) abort();
        }
      }
      skip_file(size);
    }
  }
  fatal_exit_hook = nullptr;
  zor_stat_destroy(&current_stat_info);
}

}  // namespace sparse_fuzz
