#include "src/sparse.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <string>
#include <utility>
#include <vector>

#include "src/list.h"
#include "tests/support/cli.h"

namespace {

struct Piece {
  off_t offset;
  std::string data;
};

// A file of SIZE bytes at PATH, open for reading: holes except for PIECES
// (which may hold zeros, written out as data).
int make_file(const std::string &path, off_t size, const std::vector<Piece> &pieces) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  for (const auto &p : pieces)
    EXPECT_EQ(pwrite(fd, p.data.data(), p.data.size(), p.offset), ssize_t(p.data.size()));
  EXPECT_EQ(ftruncate(fd, size), 0);
  return fd;
}

using Map = std::vector<std::pair<off_t, size_t>>;

Map map_of(const struct zor_stat_info &st) {
  Map m;
  for (size_t i = 0; i < st.sparse_map_avail; i++)
    m.push_back({st.sparse_map[i].offset, st.sparse_map[i].numbytes});
  return m;
}

// The scan judges whole 512-byte pieces from offset 0, whether it reads
// the file whole or skips what the file system reports as holes.
TEST(SparseScan, MapsOfFileShapes) {
  const off_t mib = 1 << 20;
  struct Case {
    std::string what;
    off_t size;
    std::vector<Piece> pieces;
    Map map;
    off_t data;
    off_t stated = -1;  // the size the header states, when not the file's
  } cases[] = {
      {"empty", 0, {}, {{0, 0}}, 0},
      {"all zeros", 10000, {}, {{10000, 0}}, 0},
      {"zeros written out", 10000, {{0, std::string(10000, '\0')}}, {{10000, 0}}, 0},
      {"data, hole, data", 5220, {{0, std::string(1024, 'a')}, {5120, std::string(100, 'b')}},
       {{0, 1024}, {5120, 100}}, 1124},
      {"zero tail", 1000, {{0, std::string(512, 'x')}}, {{0, 512}, {1000, 0}}, 512},
      {"short zero run inside a piece", 1024,
       {{0, std::string(100, 'x')}, {400, std::string(624, 'y')}}, {{0, 1024}}, 1024},
      {"unaligned byte in a hole", 3 * mib, {{mib + 700, "z"}}, {{mib + 512, 512}, {3 * mib, 0}},
       512},
      {"data in the last partial piece", 2 * mib + 10, {{2 * mib + 9, "e"}},
       {{2 * mib, 10}}, 10},
      {"zeros written inside data", 3 * mib,
       {{0, std::string(4096, 'a') + std::string(8192, '\0') + std::string(4096, 'b')}},
       {{0, 4096}, {12288, 4096}, {3 * mib, 0}}, 8192},
      // A file that grew after its status call is scanned to the size its
      // header states, and one that shrank reads as a hole up to it.
      {"grown inside data", 3 * mib, {{0, std::string(1024, 'a')}, {2 * mib, "b"}},
       {{0, 1000}}, 1000, 1000},
      {"grown into a hole", 3 * mib, {{0, std::string(512, 'a')}, {2 * mib, "b"}},
       {{0, 512}, {mib, 0}}, 512, mib},
      {"shrunk", 1000, {{0, std::string(1000, 'x')}}, {{0, 1000}, {4096, 0}}, 1000, 4096},
  };
  zortest::Scratch scratch;
  for (const auto &c : cases) {
    for (bool skip_holes : {false, true}) {
      SCOPED_TRACE(c.what + (skip_holes ? ", skipping holes" : ", reading all"));
      int fd = make_file(scratch / "f", c.size, c.pieces);
      struct zor_stat_info st;
      zor_stat_init(&st);
      st.orig_file_name = strdup("f");
      st.stat.st_size = c.stated < 0 ? c.size : c.stated;
      EXPECT_TRUE(sparse_scan_file(fd, &st, skip_holes));
      EXPECT_EQ(map_of(st), c.map);
      EXPECT_EQ(st.archive_file_size, c.data);
      zor_stat_destroy(&st);
      close(fd);
    }
  }
}

// A file of the largest size (as tmpfs allows) whose one byte of data is
// its last: the hole after the data, at the end of the file, is rounded up
// to a piece without passing the largest offset.
TEST(SparseScan, FileOfTheLargestSize) {
  zortest::Scratch scratch;
  scratch.mkdir("mnt");
  zortest::TmpfsMount mnt(scratch / "mnt");
  if (!mnt.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  int fd = open((scratch / "mnt/f").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, "x", 1, INT64_MAX - 1), 1);
  struct zor_stat_info st;
  zor_stat_init(&st);
  st.orig_file_name = strdup("f");
  st.stat.st_size = INT64_MAX;
  EXPECT_TRUE(sparse_scan_file(fd, &st, true));
  EXPECT_EQ(map_of(st), (Map{{INT64_MAX - 511, 511}}));
  EXPECT_EQ(st.archive_file_size, 511);
  zor_stat_destroy(&st);
  close(fd);
}

// A run of data longer than one map entry holds is split where an entry
// is full, each new region starting on a block; the pieces are fed to the
// scan's step, as no test can write gigabytes.
TEST(SparseScan, LongRunsAreSplitIntoRegionsEveryReaderAccepts) {
  const off_t max = off_t(SPARSE_REGION_MAX);
  struct Case {
    std::string what;
    off_t data;  // bytes of data from offset 0, the last piece maybe short
    Map map;     // the regions the run gives, the last one closed by a hole
  } cases[] = {
      {"a full region", max, {{0, size_t(max)}}},
      {"a block more and a short piece", max + 522, {{0, size_t(max)}, {max, 522}}},
      {"two full regions and a block", 2 * max + 512,
       {{0, size_t(max)}, {max, size_t(max)}, {2 * max, 512}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    struct zor_stat_info st;
    zor_stat_init(&st);
    struct sp_array region = {0, 0};
    for (off_t at = 0; at < c.data; at += 512)
      sparse_scan_piece(&st, &region, at, size_t(std::min<off_t>(512, c.data - at)), false);
    sparse_scan_piece(&st, &region, c.data, 512, true);
    EXPECT_EQ(map_of(st), c.map);
    EXPECT_EQ(st.archive_file_size, c.data);
    zor_stat_destroy(&st);
  }
}

// Both ways of scanning give the same map for a file with many regions of
// every alignment, holes of every length among them.
TEST(SparseScan, SkippingHolesGivesTheSameMap) {
  zortest::Scratch scratch;
  std::vector<Piece> pieces;
  off_t at = 0;
  for (int i = 0; i < 60; i++) {
    at += off_t(i % 7) * 4096 + off_t(i % 5) * 512 + off_t(i % 3) * 100;
    pieces.push_back({at, std::string(size_t(1 + (i * 37) % 3000), char('a' + i % 26))});
    at += off_t(pieces.back().data.size());
  }
  int fd = make_file(scratch / "f", at + 9000, pieces);
  Map maps[2];
  off_t data[2];
  for (int skip = 0; skip < 2; skip++) {
    struct zor_stat_info st;
    zor_stat_init(&st);
    st.orig_file_name = strdup("f");
    st.stat.st_size = at + 9000;
    EXPECT_TRUE(sparse_scan_file(fd, &st, skip == 1));
    maps[skip] = map_of(st);
    data[skip] = st.archive_file_size;
    zor_stat_destroy(&st);
  }
  close(fd);
  EXPECT_EQ(maps[0], maps[1]);
  EXPECT_EQ(data[0], data[1]);
  EXPECT_GT(maps[0].size(), 10u);
}

}  // namespace
