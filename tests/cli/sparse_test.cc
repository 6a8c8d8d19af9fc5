// Sparse members end to end: archives written with -S in every encoding,
// byte for byte; round trips that keep the holes; listing and -O; star
// members; hostile maps, which are refused without losing the members
// after them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::Magic;
using zortest::member;
using zortest::octal_field;
using zortest::pax_member;
using zortest::pax_record;
using zortest::zero_blocks;

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kTime = 1700000000;
const std::string kFailureLine = "./zor: Exiting with failure status due to previous errors\n";

struct Zor : zortest::ShortZor {
  zortest::Result run(const std::vector<std::string> &args) const {
    zortest::RunOptions options;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return ShortZor::run(args, options);
  }
  // Runs a shell command line in the scratch directory.
  zortest::Result sh(const std::string &line) const {
    zortest::RunOptions options;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return s.run("/bin/sh", {"-c", line}, options);
  }
};

// A file of SIZE bytes that holds only the given pieces of data; the rest
// is holes.
using Piece = zortest::SparsePiece;

std::string content(off_t size, const std::vector<Piece> &pieces) {
  std::string s(size_t(size), '\0');
  for (const auto &p : pieces) s.replace(size_t(p.offset), p.data.size(), p.data);
  return s;
}

struct stat stat_of(const std::string &path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

// Extracts a.zor into the new directory "out" of the scratch directory.
zortest::Result extract_into_out(const Zor &z) {
  z.s.mkdir("out");
  zortest::RunOptions in_out;
  in_out.cwd = z.s / "out";
  return z.s.run(zortest::zor_path(), {"-xf", "../a.zor"}, in_out);
}

// The file of the byte-exact fixtures: 1024 bytes of data, a hole, 100
// bytes at 64 KiB (thin on any block size up to 32 KiB).
const off_t kSize = 65536 + 100;
const std::vector<Piece> kPieces = {{0, std::string(1024, 'a')}, {65536, std::string(100, 'b')}};

// The pid part of the stand-in name the archive gives its sparse member.
std::string stand_in_pid(const std::string &archive) {
  size_t at = archive.find("ZUBSparseFile.");
  if (at == std::string::npos) return "";
  at += 14;
  size_t end = archive.find('/', at);
  return archive.substr(at, end - at);
}

Header pax_extended(const std::string &name) {
  Header h;
  h.name = name;
  h.mtime = kTime;
  h.typeflag = 'x';
  return h;
}

TEST(SparseCreate, ByteExactInEveryEncoding) {
  std::string data_blocks = zortest::data_blocks(std::string(1024, 'a')) +
                            zortest::data_blocks(std::string(100, 'b'));
  std::string old_map = octal_field(0, 12) + octal_field(1024, 12) + octal_field(65536, 12) +
                        octal_field(100, 12);

  struct Case {
    std::string format, version;
  } cases[] = {{"zub", "1.0"}, {"oldzub", "1.0"}, {"posix", "0.0"}, {"posix", "0.1"},
               {"posix", "1.0"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.format + " " + c.version);
    Zor z;
    z.s.write_sparse("s", kSize, kPieces);
    z.s.set_times("s", kTime, kTime);
    std::vector<std::string> args = {"-cSf", "a.zor", "--format=" + c.format,
                                     "--sparse-version=" + c.version, "--numeric-owner"};
    if (c.format == "posix")
      args.push_back("--pax-option=delete=atime,delete=ctime,exthdr.name=%d/PaxHeaders/%f");
    args.push_back("s");
    auto r = z.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string actual = z.s.read("a.zor");

    Header h;
    h.name = "s";
    h.mtime = kTime;
    std::string expected;
    if (c.format != "posix") {
      h.magic = c.format == "zub" ? Magic::zub : Magic::oldzub;
      h.typeflag = 'S';
      h.size = 1124;
      h.raw = {{zortest::OFF_DEVMAJOR, std::string(16, '\0')},
               {386, old_map},
               {zortest::OFF_OLD_ISEXTENDED, std::string(1, '\0')},
               {zortest::OFF_OLD_REALSIZE, octal_field(65636, 12)}};
      expected = zortest::header_block(h) + data_blocks;
    } else {
      std::string pid = stand_in_pid(actual);
      std::string records;
      h.magic = Magic::pax;
      h.size = 1124;
      std::string map_blocks;
      if (c.version == "0.0") {
        records = pax_record("ZUB.sparse.size", "65636") + pax_record("ZUB.sparse.numblocks", "2") +
                  pax_record("ZUB.sparse.offset", "0") + pax_record("ZUB.sparse.numbytes", "1024") +
                  pax_record("ZUB.sparse.offset", "65536") +
                  pax_record("ZUB.sparse.numbytes", "100");
      } else if (c.version == "0.1") {
        records = pax_record("ZUB.sparse.size", "65636") + pax_record("ZUB.sparse.numblocks", "2") +
                  pax_record("ZUB.sparse.name", "s") +
                  pax_record("ZUB.sparse.map", "0,1024,65536,100");
        h.name = "./ZUBSparseFile." + pid + "/s";
      } else {
        records = pax_record("ZUB.sparse.major", "1") + pax_record("ZUB.sparse.minor", "0") +
                  pax_record("ZUB.sparse.name", "s") + pax_record("ZUB.sparse.realsize", "65636");
        h.name = "./ZUBSparseFile." + pid + "/s";
        h.size = 512 + 1124;
        map_blocks = zortest::data_blocks("2\n0\n1024\n65536\n100\n");
      }
      Header x = pax_extended("./PaxHeaders/s");
      x.size = int64_t(records.size());
      expected = zortest::header_block(x) + zortest::data_blocks(records) +
                 zortest::header_block(h) + map_blocks + data_blocks;
    }
    expected = zortest::pad_to_record(expected + zero_blocks());
    EXPECT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);

    // Read back: the real size, and the holes kept.
    r = z.run({"-tvf", "a.zor", "--numeric-owner"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "-rw-r--r-- 0/0           65636 2023-11-14 22:13 s\n");
    r = extract_into_out(z);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("out/s") == content(kSize, kPieces));
    EXPECT_LT(stat_of(z.s / "out/s").st_blocks, 128);
  }
}

// Files of several shapes, restored whole in every encoding, into files
// (holes kept) and into a pipe (the full content).
TEST(SparseCreate, RoundTripsKeepHoles) {
  const off_t mib = 1 << 20;
  struct Shape {
    std::string what;
    off_t size;
    std::vector<Piece> pieces;
  } shapes[] = {
      {"trailing hole", 8 * mib, {{0, "head"}, {3 * mib, std::string(5000, 'm')}}},
      {"leading hole", 4 * mib, {{4 * mib - 700, std::string(700, 't')}}},
      {"all hole", 6 * mib, {}},
      {"unaligned data", 3 * mib, {{mib + 3, "x"}, {2 * mib + 511, "yz"}}},
  };
  std::string versions[][2] = {{"zub", "1.0"}, {"oldzub", "1.0"}, {"posix", "0.0"},
                               {"posix", "0.1"}, {"posix", "1.0"}, {"posix", "2.5"}};
  for (const auto &v : versions) {
    SCOPED_TRACE(v[0] + " " + v[1]);
    Zor z;
    std::vector<std::string> args = {"-cSf", "a.zor", "--format=" + v[0],
                                     "--sparse-version=" + v[1]};
    std::string whole;
    for (size_t i = 0; i < std::size(shapes); i++) {
      std::string name = "f" + std::to_string(i);
      z.s.write_sparse(name, shapes[i].size, shapes[i].pieces);
      args.push_back(name);
      whole += content(shapes[i].size, shapes[i].pieces);
    }
    z.s.write("plain", "after the sparse members");
    args.push_back("plain");
    whole += "after the sparse members";
    auto r = z.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(stat_of(z.s / "a.zor").st_size, 64 * 1024);

    r = z.run({"-tvf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < std::size(shapes); i++)
      EXPECT_NE(r.out.find(" " + std::to_string(shapes[i].size) + " "), std::string::npos)
          << shapes[i].what << "\n" << r.out;
    EXPECT_NE(r.out.find(" plain\n"), std::string::npos) << r.out;

    r = extract_into_out(z);
    EXPECT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < std::size(shapes); i++) {
      std::string name = "out/f" + std::to_string(i);
      EXPECT_TRUE(z.s.read(name) == content(shapes[i].size, shapes[i].pieces)) << shapes[i].what;
      EXPECT_LT(stat_of(z.s / name).st_blocks, 64) << shapes[i].what;
    }
    EXPECT_EQ(z.s.read("out/plain"), "after the sparse members");

    // Standard output is a pipe here.
    r = z.run({"-xOf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == whole);
    // A plain file on standard output is never sought: members follow one
    // another.
    r = z.sh("./zor -xOf a.zor > joined");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("joined") == whole);
  }
}

// The old map holds four entries in the header and 21 in each extension
// block; the blocks between header and data are outside the member's size.
TEST(SparseCreate, OldExtensionBlocks) {
  struct Case {
    size_t regions;
    size_t extension_blocks;
  } cases[] = {{4, 0}, {5, 1}, {25, 1}, {26, 2}, {46, 2}, {47, 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.regions);
    Zor z;
    std::vector<Piece> pieces;
    for (size_t i = 0; i < c.regions; i++)
      pieces.push_back({off_t(i) * 65536, std::string(512, char('A' + i % 26))});
    off_t size = off_t(c.regions - 1) * 65536 + 512;  // the last region ends the file
    z.s.write_sparse("s", size, pieces);
    z.s.write("next", "next member");
    auto r = z.run({"-cSf", "a.zor", "--format=zub", "s", "next"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string a = z.s.read("a.zor");
    // Header, extension blocks, data, then the next member.
    EXPECT_EQ(a[156], 'S');
    EXPECT_EQ(a[482], c.extension_blocks ? 1 : 0);
    for (size_t b = 1; b <= c.extension_blocks; b++)
      EXPECT_EQ(a[512 * b + 504], b < c.extension_blocks ? 1 : 0) << b;
    size_t next = 512 * (1 + c.extension_blocks + c.regions);
    EXPECT_EQ(a.substr(next, 5), std::string("next\0", 5));

    r = z.run({"-tf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "s\nnext\n");
    r = extract_into_out(z);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("out/s") == content(size, pieces));
    EXPECT_EQ(z.s.read("out/next"), "next member");
  }
}

TEST(SparseCreate, VersionChoice) {
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> present, absent;
  } cases[] = {
      {{"--sparse-version=0.1", "--pax-option=delete=ZUB.sparse.map"},
       {"ZUB.sparse.offset=0", "ZUB.sparse.numbytes=1024"},
       {"ZUB.sparse.map", "ZUB.sparse.name", "ZUBSparseFile"}},
      {{"--sparse-version=2.5"},
       {"ZUB.sparse.major=2", "ZUB.sparse.minor=5", "ZUBSparseFile"},
       {"ZUB.sparse.map"}},
      {{"-S"}, {"ZUB.sparse.major=1", "ZUB.sparse.minor=0"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options[0]);
    Zor z;
    z.s.write_sparse("s", kSize, kPieces);
    std::vector<std::string> args = {"-cf", "a.zor", "--format=posix"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("s");
    auto r = z.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string a = z.s.read("a.zor");
    for (const auto &p : c.present) EXPECT_NE(a.find(p), std::string::npos) << p;
    for (const auto &p : c.absent) EXPECT_EQ(a.find(p), std::string::npos) << p;
    r = z.run({"-xOf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == content(kSize, kPieces));
  }
}

TEST(SparseCreate, FormatsWithoutSparseMembersStoreTheFileWhole) {
  Zor z;
  z.s.write_sparse("s", kSize, kPieces);
  auto r = z.run({"-cSf", "a.zor", "--format=ustar", "s"});
  // -S asks for a format that can hold sparse members.
  EXPECT_NE(r.status, 0);
  r = z.run({"-cf", "a.zor", "--format=posix", "s"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(z.s.read("a.zor").find("ZUB.sparse"), std::string::npos);
}

// Members made of raw blocks, as other archivers write them.

// An old 'S' header of NAME with the map ENTRIES in its four slots.
std::string old_sparse_header(const std::string &name, int64_t size, int64_t real_size,
                              const std::vector<std::pair<int64_t, int64_t>> &entries,
                              bool extended = false, Magic magic = Magic::zub) {
  Header h = zortest::user_header(name, 'S', 0644, kTime);
  h.magic = magic;
  h.size = size;
  std::string slots;
  for (const auto &e : entries) slots += octal_field(uint64_t(e.first), 12) + octal_field(uint64_t(e.second), 12);
  h.raw = {{386, slots},
           {zortest::OFF_OLD_ISEXTENDED, std::string(1, extended ? 1 : 0)},
           {zortest::OFF_OLD_REALSIZE, octal_field(uint64_t(real_size), 12)}};
  return zortest::header_block(h);
}

// An extension block with ENTRIES, saying whether another follows.
std::string extension_block(const std::vector<std::pair<int64_t, int64_t>> &entries, bool more) {
  std::string b(512, '\0');
  size_t at = 0;
  for (const auto &e : entries) {
    zortest::set_bytes(b, at, octal_field(uint64_t(e.first), 12) + octal_field(uint64_t(e.second), 12));
    at += 24;
  }
  b[504] = more ? 1 : 0;
  return b;
}

std::string star_sparse_header(const std::string &name, int64_t size, int64_t real_size,
                               const std::vector<std::pair<int64_t, int64_t>> &entries,
                               bool extended, bool map_in_header) {
  Header h = zortest::user_header(name, 'S', 0644, kTime);
  h.magic = Magic::star;
  h.size = size;
  h.atime = kTime;
  h.ctime = kTime;
  std::string slots;
  for (const auto &e : entries) slots += octal_field(uint64_t(e.first), 12) + octal_field(uint64_t(e.second), 12);
  h.raw = {{355, std::string(1, extended ? 1 : 0)}, {452, octal_field(uint64_t(real_size), 12)}};
  if (map_in_header)
    h.raw.push_back({356, slots});
  else
    h.raw.push_back({345, "x"});  // a prefix byte: the map is all in extension blocks
  return zortest::header_block(h);
}

const std::string kNext = member(zortest::user_header("next", '0', 0644, kTime), "next member");

TEST(SparseRead, StarAndOldMembers) {
  std::string a1k(1024, 'a'), b100(100, 'b');
  std::string data = zortest::data_blocks(a1k) + zortest::data_blocks(b100);
  std::vector<std::pair<int64_t, int64_t>> map = {{0, 1024}, {5120, 100}};
  // 26 regions of a block, a block apart: four fill the header, 21 a first
  // extension block, the last one is in a second.
  std::vector<std::pair<int64_t, int64_t>> regions;
  std::vector<Piece> region_pieces;
  std::string region_data;
  for (int i = 0; i < 26; i++) {
    regions.push_back({i * 1024, 512});
    region_pieces.push_back({i * 1024, std::string(512, char('A' + i))});
    region_data += region_pieces.back().data;
  }
  std::vector<std::pair<int64_t, int64_t>> four(regions.begin(), regions.begin() + 4);
  std::vector<std::pair<int64_t, int64_t>> next21(regions.begin() + 4, regions.begin() + 25);
  struct Case {
    std::string what, archive, name = "s";
    off_t real_size = 5220;
    // -d after a byte at the file's last offset changed.
    std::string changed_last = "s: Contents differ\n";
    std::vector<Piece> pieces = {{0, std::string(1024, 'a')}, {5120, std::string(100, 'b')}};
  } cases[] = {
      {"old, map in the header", old_sparse_header("s", 1124, 5220, map) + data},
      // Other writers may leave out the entry of length 0 at the end.
      {"old, map ending before the real size", old_sparse_header("s", 1124, 6000, map) + data,
       "s", 6000, "s: File fragment at 5732 is not a hole\n"},
      {"old, chain of two extension blocks",
       old_sparse_header("s", 26 * 512, 25 * 1024 + 512, four, true) +
           extension_block(next21, true) + extension_block({regions.back()}, false) +
           region_data,
       "s", 25 * 1024 + 512, "s: Contents differ\n", region_pieces},
      {"star, map in the header", star_sparse_header("s", 1124, 5220, map, false, true) + data},
      // The header's prefix byte says the map is all in extension blocks (and
      // makes part of the name, as in any ustar header).
      {"star, map in extension blocks",
       star_sparse_header("s", 1124, 5220, {}, false, false) + extension_block(map, false) + data,
       "x/s", 5220, "x/s: Contents differ\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Zor z;
    z.archive(c.archive + kNext + zero_blocks());
    std::string expected = content(c.real_size, c.pieces);
    std::string size = std::to_string(c.real_size);
    auto r = z.run({"-tvf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("u/g" + std::string(16 - size.size(), ' ') + size +
                         " 2023-11-14 22:13 " + c.name + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" next\n"), std::string::npos) << r.out;
    r = z.run({"-xOf", "a.zor", c.name});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);
    r = z.run({"-xf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read(c.name) == expected);
    EXPECT_EQ(z.s.read("next"), "next member");
    r = z.run({"-df", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    int fd = open((z.s / c.name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "!", 1, c.real_size - 1), 1);
    close(fd);
    z.s.set_times(c.name, kTime, kTime);
    r = z.run({"-df", "a.zor", c.name});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, c.changed_last);
  }
}

// Pax members as the three versions store them, each followed by a plain
// member that must still be found where it is.
TEST(SparseRead, PaxVersions) {
  std::string a1k(1024, 'a'), b100(100, 'b');
  std::string data = zortest::data_blocks(a1k) + zortest::data_blocks(b100);
  Header h = zortest::user_header("stand/in", '0', 0644, kTime);
  h.magic = Magic::pax;
  auto with_records = [&](const std::string &records, int64_t size, const std::string &body) {
    Header m = h;
    m.size = size;
    return pax_member('x', records) + zortest::header_block(m) + body;
  };
  std::string v10 = pax_record("ZUB.sparse.major", "1") + pax_record("ZUB.sparse.minor", "0") +
                    pax_record("ZUB.sparse.name", "s") + pax_record("ZUB.sparse.realsize", "5220");
  std::string map10 = zortest::data_blocks("2\n0\n1024\n5120\n100\n");
  // 60 regions of a block, a block apart: their map takes two blocks.
  std::vector<Piece> regions;
  std::string long_map = "60\n", region_data;
  for (int i = 0; i < 60; i++) {
    regions.push_back({i * 1024, std::string(512, char('A' + i % 26))});
    long_map += std::to_string(i * 1024) + "\n512\n";
    region_data += regions.back().data;
  }
  const off_t regions_size = 59 * 1024 + 512;
  struct Case {
    std::string what, archive;
    off_t real_size = 5220;
    std::vector<Piece> pieces = {{0, std::string(1024, 'a')}, {5120, std::string(100, 'b')}};
  } cases[] = {
      {"0.0", with_records(pax_record("ZUB.sparse.size", "5220") +
                               pax_record("ZUB.sparse.numblocks", "2") +
                               pax_record("ZUB.sparse.offset", "0") +
                               pax_record("ZUB.sparse.numbytes", "1024") +
                               pax_record("ZUB.sparse.offset", "5120") +
                               pax_record("ZUB.sparse.numbytes", "100") + pax_record("path", "s"),
                           1124, data)},
      // A count far above the entries given: room is made only for those.
      {"0.0, count above the entries", with_records(pax_record("ZUB.sparse.size", "5220") +
                               pax_record("ZUB.sparse.numblocks", "4294967295") +
                               pax_record("ZUB.sparse.offset", "0") +
                               pax_record("ZUB.sparse.numbytes", "1024") +
                               pax_record("ZUB.sparse.offset", "5120") +
                               pax_record("ZUB.sparse.numbytes", "100") + pax_record("path", "s"),
                           1124, data)},
      {"0.1", with_records(pax_record("ZUB.sparse.size", "5220") +
                               pax_record("ZUB.sparse.numblocks", "2") +
                               pax_record("ZUB.sparse.name", "s") +
                               pax_record("ZUB.sparse.map", "0,1024,5120,100"),
                           1124, data)},
      {"1.0", with_records(v10, 1636, map10 + data)},
      // The stand-in name may need its own record; the member keeps its own.
      {"1.0, stand-in path record after the name", with_records(v10 + pax_record("path", "stand/in"), 1636, map10 + data)},
      // A "size" record is the archived size, as the header's field.
      {"1.0, size record", with_records(v10 + pax_record("size", "1636"), 0, map10 + data)},
      {"1.0, map across blocks",
       with_records(pax_record("ZUB.sparse.major", "1") + pax_record("ZUB.sparse.minor", "0") +
                        pax_record("ZUB.sparse.name", "s") +
                        pax_record("ZUB.sparse.realsize", std::to_string(regions_size)),
                    1024 + 60 * 512, zortest::data_blocks(long_map) + region_data),
       regions_size, regions},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Zor z;
    z.archive(c.archive + kNext + zero_blocks());
    std::string expected = content(c.real_size, c.pieces);
    std::string size = std::to_string(c.real_size);
    auto r = z.run({"-tvf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("u/g" + std::string(16 - size.size(), ' ') + size + " 2023-11-14 22:13 s\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(" next\n"), std::string::npos) << r.out;
    r = z.run({"-xf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("s") == expected);
    EXPECT_EQ(z.s.read("next"), "next member");
    r = z.run({"-xOf", "a.zor", "s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected);
  }
}

// Maps that cannot be right are refused with their message, nothing is
// written from them, and the member after them is still read.
TEST(SparseRead, HostileMapsAreRefused) {
  std::string data = zortest::data_blocks(std::string(1024, 'a')) + zortest::data_blocks("b");
  std::string invalid = "./zor: s: invalid sparse archive member\n";
  std::string malformed = "./zor: s: malformed sparse archive member\n";
  Header h = zortest::user_header("s", '0', 0644, kTime);
  h.magic = Magic::pax;
  auto v10 = [&](const std::string &map, int64_t size) {
    Header m = h;
    m.size = size;
    return pax_member('x', pax_record("ZUB.sparse.major", "1") +
                               pax_record("ZUB.sparse.minor", "0") +
                               pax_record("ZUB.sparse.realsize", "5220")) +
           zortest::header_block(m) + zortest::data_blocks(map);
  };
  auto v01 = [&](const std::string &map) {
    Header m = h;
    m.size = 1025;
    return pax_member('x', pax_record("ZUB.sparse.size", "5220") +
                               pax_record("ZUB.sparse.numblocks", "2") +
                               pax_record("ZUB.sparse.map", map)) +
           zortest::header_block(m) + data;
  };
  struct Case {
    std::string what, archive, message;
  } cases[] = {
      {"old, unsorted", old_sparse_header("s", 1025, 5220, {{5120, 1}, {0, 1024}}) + data, invalid},
      {"old, overlapping", old_sparse_header("s", 1025, 5220, {{0, 1024}, {1000, 1}}) + data, invalid},
      {"old, past the real size", old_sparse_header("s", 1025, 5220, {{0, 1024}, {5220, 1}}) + data,
       invalid},
      {"old, more data than the member holds",
       old_sparse_header("s", 1024, 5220, {{0, 1024}, {5120, 1}}) + data.substr(0, 1024), invalid},
      {"old, a short region before another",
       old_sparse_header("s", 1025, 5220, {{0, 1000}, {5120, 25}}) + data, invalid},
      // The header's four slots are good; the bad entry is in the first of
      // two extension blocks, and the second is still passed over.
      {"old, bad entry in an extension block of a chain",
       old_sparse_header("s", 2049, 5220, {{0, 512}, {1024, 512}, {2048, 512}, {3072, 512}}, true) +
           extension_block({{99999, 1}}, true) + extension_block({{5120, 1}}, false) +
           zortest::data_blocks(std::string(2048, 'a')) + zortest::data_blocks("b"),
       invalid},
      {"0.1, unsorted", v01("5120,1,0,1024"), invalid},
      {"0.1, offset plus length overflows", v01("0,1024,9223372036854775807,1"), invalid},
      // The count runs on into the zeros after the map.
      {"1.0, huge count", v10("4294967295\n5220\n0\n", 512),
       "./zor: s: numeric overflow in sparse archive member\n"},
      // Only the last entry may be of length 0: a map never holds more
      // entries than its member holds regions of data, whatever its count.
      {"old, an entry of length 0 before the last",
       old_sparse_header("s", 1025, 5220, {{0, 1024}, {1024, 0}, {5120, 1}}) + data, invalid},
      {"0.1, an entry of length 0 before the last", v01("0,0,5120,1"), invalid},
      {"1.0, entries of length 0 before the last", v10([] {
         std::string map = "200\n";
         for (int i = 0; i < 254; i++) map += "0\n";
         return map;
       }(), 512), invalid},
      {"1.0, map past the member", v10("", 0), malformed},
      {"1.0, count beyond its range", v10("4294967296\n", 512), malformed},
      {"1.0, twenty digits", v10("18446744073709551615\n", 512),
       "./zor: s: numeric overflow in sparse archive member\n"},
      {"1.0, not a number", v10("2\n0\n1024\n+5120\n1\n", 1537) + data, malformed},
      {"1.0, unsorted", v10("2\n5120\n1\n0\n1024\n", 1537) + data, invalid},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Zor z;
    z.archive(c.archive + kNext + zero_blocks());
    auto r = z.run({"-tf", "a.zor"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "s\nnext\n");
    EXPECT_EQ(r.err, c.message + kFailureLine);
    r = z.run({"-xf", "a.zor"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.message + kFailureLine);
    EXPECT_EQ(z.s.read("s"), "");
    EXPECT_EQ(z.s.read("next"), "next member");
  }
}

TEST(SparseRead, ArchiveEndsInsideTheMember) {
  struct Case {
    std::string what, archive;
  } cases[] = {
      {"in the extension blocks", old_sparse_header("s", 1, 5220, {{0, 1}}, true)},
      {"in the data", old_sparse_header("s", 1024, 5220, {{0, 1024}}) + std::string(512, 'a')},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Zor z;
    z.archive(c.archive);
    auto r = z.run({"-xf", "a.zor"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("./zor: Unexpected EOF in archive\n"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// Comparison finds a byte in a hole by the 512-byte step of the hole that
// holds it, a changed byte of data, and a changed size; an intact file
// compares equal, in every encoding.
TEST(SparseCompare, HolesAndDataAreChecked) {
  const off_t mib = 1 << 20;
  std::vector<Piece> pieces = {{0, std::string(1024, 'a')}, {2 * mib, std::string(700, 'b')}};
  off_t size = 3 * mib;
  struct Change {
    std::string what;
    off_t offset;  // where one byte is written; -1: the file grows by one; -2: untouched;
                   // -3: the same bytes written out whole, without holes
    std::string line;
  } changes[] = {
      {"intact", -2, ""},
      {"the same bytes, not sparse", -3, ""},
      {"a byte in the first hole", 1024 + 600, "s: File fragment at 1536 is not a hole\n"},
      {"a byte in the trailing hole", 2 * mib + 700 + 5000,
       "s: File fragment at " + std::to_string(2 * mib + 1024 + 4608) + " is not a hole\n"},
      {"a byte of data", 2 * mib + 3, "s: Contents differ\n"},
      {"a longer file", -1, "s: Size differs\n"},
  };
  std::string versions[][2] = {
      {"zub", "1.0"}, {"posix", "0.0"}, {"posix", "0.1"}, {"posix", "1.0"}};
  for (const auto &v : versions) {
    for (const auto &c : changes) {
      SCOPED_TRACE(v[0] + " " + v[1] + ": " + c.what);
      Zor z;
      z.s.write_sparse("s", size, pieces);
      z.s.write("plain", "plain");
      auto r = z.run({"-cSf", "a.zor", "--format=" + v[0], "--sparse-version=" + v[1], "s",
                      "plain"});
      ASSERT_EQ(r.status, 0) << r.err;
      struct stat before = stat_of(z.s / "s");
      int fd = open((z.s / "s").c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      if (c.offset >= 0) {
        ASSERT_EQ(pwrite(fd, "!", 1, c.offset), 1);
      } else if (c.offset == -1) {
        ASSERT_EQ(ftruncate(fd, size + 1), 0);
      } else if (c.offset == -3) {
        std::string whole = content(size, pieces);
        ASSERT_EQ(pwrite(fd, whole.data(), whole.size(), 0), ssize_t(whole.size()));
      }
      close(fd);
      struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(utimensat(AT_FDCWD, (z.s / "s").c_str(), times, 0), 0);
      r = z.run({"-df", "a.zor"});
      EXPECT_EQ(r.status, c.line.empty() ? 0 : 1) << r.err;
      EXPECT_EQ(r.out, c.line);
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace

namespace {

// A command is fed the whole file, holes as zeros; verification reads the
// sparse members just written back against their files.
TEST(SparseCreate, VerifiedAndPipedToACommand) {
  for (std::string format : {"zub", "posix"}) {
    SCOPED_TRACE(format);
    Zor z;
    z.s.write_sparse("s", kSize, kPieces);
    auto r = z.run({"-cSWf", "a.zor", "--format=" + format, "s"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    r = z.run({"-xf", "a.zor", "--to-command=cat > piped"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("piped") == content(kSize, kPieces));
  }
}

}  // namespace

namespace {

// A file that looks thin but cannot be read (a kernel attribute file
// claims a page, holds no blocks, and fails its reads): the scan's error
// is reported and no member claims the file; the run goes on.
TEST(SparseCreate, ReadErrorDuringTheScanStoresNothing) {
  const std::string sys = "/sys/devices/software/power/autosuspend_delay_ms";
  struct stat st;
  char byte;
  int fd = open(sys.c_str(), O_RDONLY);
  bool fails = fd >= 0 && stat(sys.c_str(), &st) == 0 && st.st_size == 4096 &&
               st.st_blocks == 0 && read(fd, &byte, 1) < 0 && errno == EIO;
  if (fd >= 0) close(fd);
  if (!fails) GTEST_SKIP() << "no unreadable thin file " << sys;
  const std::string error = "Read error at byte 0, while reading 4096 bytes: Input/output error\n";
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "./zor: " + sys + ": " + error + kFailureLine},
      {{"--ignore-failed-read"}, 0, "./zor: " + sys + ": Warning: " + error},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.options.empty() ? "error" : c.options[0]);
    Zor z;
    z.s.write("next", "next member");
    std::vector<std::string> args = {"-cSf", "a.zor"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-P", sys, "next"});
    auto r = z.run(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    r = z.run({"-tf", "a.zor"});
    EXPECT_EQ(r.out, "next\n");
  }
}

}  // namespace
