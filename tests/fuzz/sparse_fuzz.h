// The harness shared by the fuzz targets of the sparse map decoders: the
// target builds an archive around its input, and the harness reads it
// member by member the way extraction and listing do, restoring sparse
// members into a memory file.  Whatever the map says, the reading must stay
// inside the member's blocks, and a map that is used must be in order and
// inside the real size.  Fatal ends come back here through the fatal hook.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "src/buffer.h"
#include "src/list.h"
#include "src/sparse.h"
#include "src/zor.h"
#include "tests/fuzz/memory_archive.h"
#include "tests/support/blocks.h"

namespace sparse_fuzz {

// A header block named NAME of TYPEFLAG, SIZE data bytes and MAGIC, mode
// 0644, owner 0; OVERLAY is copied at OVERLAY_AT before the checksum.
inline std::string header(const std::string &name, char typeflag, int64_t size,
                          zortest::Magic magic, const std::string &overlay = "",
                          size_t overlay_at = 0) {
  zortest::Header h{.name = name, .size = size, .mtime = 1700000000, .typeflag = typeflag,
                    .magic = magic, .atime = 1700000000, .ctime = 1700000000};
  if (!overlay.empty()) h.raw.push_back({overlay_at, overlay});
  return zortest::header_block(h);
}

// Reads ARCHIVE as extraction does, with sparse members restored into a
// memory file and every other member skipped.
inline void read_archive(const std::string &archive) {
  static bool quiet = freopen("/dev/null", "w", stderr) != nullptr;
  static int sink = memfd_create("sparse", 0);
  (void)quiet;

  fuzz_memory::start_reading(archive.data(), archive.size());
  fuzz_memory::guarded([] {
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
  });
  zor_stat_destroy(&current_stat_info);
}

// Reads the archive of one 'S' member with MAGIC (zub or star), built from
// the fuzz input DATA of SIZE bytes: its first 12 bytes are the member's
// size field, the next TAIL_SIZE its header from byte 345 on, and the rest
// follows the header (extension blocks and data).  The checksum is set over
// the fields as given; a plain member follows.
inline void read_old_sparse_member(const uint8_t *data, size_t size, size_t tail_size,
                                   zortest::Magic magic) {
  std::string in(reinterpret_cast<const char *>(data), size);
  std::string size_field = in.substr(0, 12);
  std::string tail = in.size() > 12 ? in.substr(12, tail_size) : "";
  std::string rest = in.size() > 12 + tail_size ? in.substr(12 + tail_size) : "";
  std::string h = header("s", 'S', 0, magic, tail, zortest::OFF_PREFIX);
  zortest::set_bytes(h, zortest::OFF_SIZE, size_field);
  zortest::fix_checksum(h);
  read_archive(h + rest + header("next", '0', 0, zortest::Magic::ustar) +
               zortest::zero_blocks());
}

}  // namespace sparse_fuzz
