// Multi-volume archives end to end: members cut at volume ends continue on
// the next volume behind byte-exact continuation headers, in every format
// that allows it; volumes ending on a tape length or on a full file system;
// the next volume from the names given, a volume script or the prompt on a
// terminal; volume labels and their matching; the volume-number file.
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
using zortest::Result;
using zortest::RunOptions;
using zortest::with;

// Runs through a short name with leak reports off.
struct Zor : zortest::ShortZor {
  Result run(const std::vector<std::string> &args, std::map<std::string, std::string> env = {},
             std::optional<std::string> input = std::nullopt) const {
    RunOptions options;
    options.env = std::move(env);
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    options.input = std::move(input);
    return ShortZor::run(args, options);
  }
  // Runs a shell command line in the scratch directory.
  Result sh(const std::string &command) const {
    RunOptions options;
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return s.run("/bin/sh", {"-c", command}, options);
  }
};

const std::string zor = "./zor: ";

std::string pattern_bytes(size_t size, unsigned seed) {
  std::string data(size, '\0');
  unsigned x = seed;
  for (char &c : data) {
    x = x * 1103515245 + 12345;
    c = char(x >> 16);
  }
  return data;
}

std::string field(const std::string &block, size_t offset, size_t width) {
  std::string f = block.substr(offset, width);
  return f.substr(0, f.find('\0'));
}

uint64_t octal(const std::string &block, size_t offset, size_t width) {
  std::string f = field(block, offset, width);
  return f.empty() ? 0 : std::stoull(f, nullptr, 8);
}

// The 'M' block a zub volume starts a cut member with: name, size and
// offset, everything else zero, zub magic and checksum.
std::string continuation_block(const std::string &name, uint64_t size, uint64_t offset) {
  std::string b(512, '\0');
  zortest::set_bytes(b, zortest::OFF_NAME, name.substr(0, 100));
  zortest::set_bytes(b, zortest::OFF_SIZE, zortest::octal_field(size, 12));
  zortest::set_bytes(b, zortest::OFF_OLD_OFFSET, zortest::octal_field(offset, 12));
  b[zortest::OFF_TYPEFLAG] = 'M';
  zortest::set_bytes(b, zortest::OFF_MAGIC, std::string("ustar  \0", 8));
  zortest::fix_checksum(b);
  return b;
}

// A 'V' label block: the label, the mtime, zub magic.
std::string label_block(const std::string &label, int64_t mtime) {
  std::string b(512, '\0');
  zortest::set_bytes(b, zortest::OFF_NAME, label);
  zortest::set_bytes(b, zortest::OFF_MTIME, zortest::octal_field(uint64_t(mtime), 12));
  b[zortest::OFF_TYPEFLAG] = 'V';
  zortest::set_bytes(b, zortest::OFF_MAGIC, std::string("ustar  \0", 8));
  zortest::fix_checksum(b);
  return b;
}

// The pax records of an extended header's data, keyword to value.
std::map<std::string, std::string> pax_records(const std::string &data) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while (at < data.size() && data[at] != '\0') {
    size_t space = data.find(' ', at);
    size_t len = std::stoul(data.substr(at, space - at));
    std::string rec = data.substr(space + 1, len - (space - at) - 2);
    size_t eq = rec.find('=');
    out[rec.substr(0, eq)] = rec.substr(eq + 1);
    at += len;
  }
  return out;
}

// Walks the volumes of a zub-format archive as a reader would and checks
// every continuation: each volume after the first starts with its label
// (when LABELLED), and a member cut at the end of the previous volume
// continues behind an 'M' block byte-exact for its name, the bytes still
// to come and the bytes stored before.  Returns the members' data by name
// and the continuation headers met, as (name, size, offset).
struct Walk {
  std::map<std::string, std::string> data;
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> continuations;
};

Walk walk_zub(const std::vector<std::string> &volumes, bool labelled) {
  Walk w;
  std::string cut_name;
  uint64_t cut_total = 0, cut_done = 0;
  bool ended = false;
  for (size_t v = 0; v < volumes.size(); v++) {
    const std::string &vol = volumes[v];
    EXPECT_EQ(vol.size() % 512, 0u) << "volume " << v + 1;
    size_t at = 0;
    if (labelled) {
      EXPECT_EQ(vol[zortest::OFF_TYPEFLAG], 'V') << "volume " << v + 1;
      at = 512;
    }
    if (v > 0 && !cut_name.empty()) {
      std::string m = vol.substr(at, 512);
      w.continuations.emplace_back(field(m, 0, 100), octal(m, 124, 12), octal(m, 369, 12));
      EXPECT_EQ(m, continuation_block(cut_name, cut_total - cut_done, cut_done))
          << "volume " << v + 1;
      at += 512;
    } else if (v > 0) {
      EXPECT_NE(vol[at + zortest::OFF_TYPEFLAG], 'M') << "volume " << v + 1;
    }
    while (at < vol.size() && !ended) {
      if (!cut_name.empty()) {
        uint64_t take = std::min<uint64_t>(cut_total - cut_done, vol.size() - at);
        w.data[cut_name] += vol.substr(at, take);
        cut_done += take;
        at += (take + 511) / 512 * 512;
        if (cut_done == cut_total) cut_name.clear();
        continue;
      }
      std::string h = vol.substr(at, 512);
      at += 512;
      if (h == std::string(512, '\0')) {
        ended = true;
        break;
      }
      char type = h[zortest::OFF_TYPEFLAG];
      if (type != '0') continue;
      cut_name = field(h, 0, 100);
      cut_total = octal(h, 124, 12);
      cut_done = 0;
      w.data[cut_name];
      if (cut_total == 0) cut_name.clear();
    }
  }
  EXPECT_TRUE(ended) << "no end-of-archive block";
  return w;
}

struct FormatCase {
  const char *format;
  int blocking;  // a record must hold the headers a volume starts with
};

class FourVolumes : public ::testing::TestWithParam<FormatCase> {};

// The tree cut over four volumes of two 2048-byte records each.
struct Tree {
  std::string a = pattern_bytes(1500, 1), b = pattern_bytes(5000, 2), c = pattern_bytes(600, 3);
  void make(const Zor &z) const {
    z.s.write("a", a);
    z.s.write("b", b);
    z.s.write("c", c);
  }
};

TEST(FourVolumes, ZubContinuationHeadersAreByteExact) {
  Zor z;
  Tree t;
  t.make(z);
  Result r = z.run({"-c", "-b", "4", "-L", "4", "-V", "Backup", "-f", "v1", "-f", "v2", "-f",
                    "v3", "-f", "v4", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> vols;
  for (const char *v : {"v1", "v2", "v3", "v4"}) vols.push_back(z.s.read(v));
  // The last volume gets only the record that holds the rest of the end.
  for (size_t i = 0; i < 4; i++) EXPECT_EQ(vols[i].size(), i < 3 ? 4096u : 2048u) << i;
  // Each volume is labelled with its number, dated by the run.
  int64_t mtime = int64_t(octal(vols[0], zortest::OFF_MTIME, 12));
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(vols[i].substr(0, 512), label_block("Backup Volume " + std::to_string(i + 1), mtime));
  Walk w = walk_zub(vols, true);
  // Eight blocks a volume: b is cut after 1024 bytes on the first, after
  // 3072 more on the second; the last holds the label and the end only.
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> want = {{"b", 3976, 1024},
                                                                   {"b", 904, 4096}};
  EXPECT_EQ(w.continuations, want);
  EXPECT_TRUE(w.data["a"] == t.a);
  EXPECT_TRUE(w.data["b"] == t.b);
  EXPECT_TRUE(w.data["c"] == t.c);
  EXPECT_EQ(vols[3].substr(512), std::string(1536, '\0'));

  // Read back across the volumes: listed and extracted byte for byte.
  r = z.run({"-t", "-b", "4", "-M", "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Backup Volume 1\na\nb\nc\n");
  // Compared across the volumes: a change in the part of b on the third
  // volume is found.
  r = z.run({"-d", "-b", "4", "-M", "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4"});
  EXPECT_EQ(r.status, 0) << r.err << r.out;
  std::string changed = t.b;
  changed[4500] ^= 1;
  // Rewritten with its old time, so that only the contents differ however
  // long the runs before took.
  struct stat old;
  ASSERT_EQ(stat((z.s / "b").c_str(), &old), 0);
  z.s.write("b", changed);
  z.s.set_times("b", old.st_atime, old.st_mtime, old.st_mtim.tv_nsec);
  r = z.run({"-d", "-b", "4", "-M", "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "b: Contents differ\n");
  // Relative volume names stay those of the starting directory.
  z.s.mkdir("x");
  r = z.run({"-x", "-b", "4", "-M", "-C", "x", "-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(z.s.read("x/a") == t.a);
  EXPECT_TRUE(z.s.read("x/b") == t.b);
  EXPECT_TRUE(z.s.read("x/c") == t.c);
}

// A member cut at a volume end continues under the name the archive holds
// for it, not the name of its file: a set written with --transform reads
// back.
TEST(FourVolumes, TransformedMembersContinueUnderTheirStoredName) {
  for (const char *format : {"zub", "posix"}) {
    SCOPED_TRACE(format);
    Zor z;
    Tree t;
    t.make(z);
    std::vector<std::string> volumes = {"-f", "v1", "-f", "v2", "-f", "v3", "-f", "v4"};
    std::vector<std::string> args = {"-c", "-b", "4", "-L",
                                     std::string(format) == "zub" ? "4" : "6", "--format",
                                     format, "--transform=s/^b$/renamed/"};
    args.insert(args.end(), volumes.begin(), volumes.end());
    for (const char *name : {"a", "b", "c"}) args.push_back(name);
    Result r = z.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (std::string(format) == "zub") {
      std::vector<std::string> vols;
      for (const char *v : {"v1", "v2", "v3", "v4"})
        if (z.s.exists(v)) vols.push_back(z.s.read(v));
      Walk w = walk_zub(vols, false);
      ASSERT_FALSE(w.continuations.empty());
      EXPECT_EQ(std::get<0>(w.continuations[0]), "renamed");
    }
    args = {"-x", "-b", "4", "-M", "-C", "x"};
    args.insert(args.end(), volumes.begin(), volumes.end());
    z.s.mkdir("x");
    r = z.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("x/renamed") == t.b);
    EXPECT_TRUE(z.s.read("x/c") == t.c);
  }
}

TEST_P(FourVolumes, RoundTripOverManySmallVolumes) {
  // Volumes of one to three records, so that cuts fall on headers, on
  // member data and inside the continuation of a continuation.
  for (int records : {1, 2, 3}) {
    std::string length = std::to_string(records * GetParam().blocking / 2);
    std::string blocking = std::to_string(GetParam().blocking);
    Zor z;
    Tree t;
    t.make(z);
    z.s.write("d/e", pattern_bytes(15000, 4));
    // The script and the volumes it names are of the starting directory,
    // whatever -C did since.
    z.s.write("next.sh", "echo vol$ZOR_VOLUME >&$ZOR_FD\n");
    Result r = z.run({"-c", "-b", blocking, "-L", length, "-F", "sh next.sh", "--format",
                      GetParam().format, "-f", "vol1", "a", "b", "c", "-C", "d", "e"});
    ASSERT_EQ(r.status, 0) << length << r.err;
    size_t count = 0;
    std::vector<std::string> vols;
    while (z.s.exists("vol" + std::to_string(count + 1)))
      vols.push_back(z.s.read("vol" + std::to_string(++count)));
    EXPECT_GT(count, 2u) << length;
    for (const std::string &v : vols) EXPECT_LE(v.size(), size_t(std::stoi(length)) * 1024);
    if (std::string(GetParam().format) != "posix") {
      Walk w = walk_zub(vols, false);
      EXPECT_TRUE(w.data["e"] == pattern_bytes(15000, 4)) << length;
      EXPECT_TRUE(w.data["b"] == t.b) << length;
    }
    r = z.run({"-t", "-b", blocking, "-M", "-F", "sh next.sh", "-f", "vol1"});
    EXPECT_EQ(r.status, 0) << length << r.err;
    EXPECT_EQ(r.out, "a\nb\nc\ne\n") << length;
    z.s.mkdir("x");
    r = z.run({"-x", "-b", blocking, "-M", "-F", "sh next.sh", "-C", "x", "-f", "vol1"});
    EXPECT_EQ(r.status, 0) << length << r.err;
    EXPECT_TRUE(z.s.read("x/a") == t.a) << length;
    EXPECT_TRUE(z.s.read("x/b") == t.b) << length;
    EXPECT_TRUE(z.s.read("x/c") == t.c) << length;
    EXPECT_TRUE(z.s.read("x/e") == pattern_bytes(15000, 4)) << length;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, FourVolumes,
                         ::testing::Values(FormatCase{"zub", 4}, FormatCase{"oldzub", 4},
                                           FormatCase{"posix", 8}),
                         [](const auto &info) { return std::string(info.param.format); });

TEST(FourVolumes, PosixVolumesCarryGlobalRecordsAndChunkHeaders) {
  Zor z;
  Tree t;
  t.make(z);
  Result r = z.run({"-c", "-b", "4", "-L", "6", "-V", "Backup", "--format", "posix", "-f", "v1",
                    "-f", "v2", "-f", "v3", "-f", "v4", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string v2 = z.s.read("v2");
  ASSERT_EQ(v2[zortest::OFF_TYPEFLAG], 'g');
  uint64_t gsize = octal(v2, 124, 12);
  auto records = pax_records(v2.substr(512, gsize));
  EXPECT_EQ(records["ZUB.volume.label"], "Backup Volume 2");
  ASSERT_EQ(records["ZUB.volume.filename"], "b");
  uint64_t size = std::stoull(records["ZUB.volume.size"]);
  uint64_t offset = std::stoull(records["ZUB.volume.offset"]);
  EXPECT_EQ(size + offset, 5000u);
  // The chunk header follows: a regular file of the remaining size, and
  // the data continues where the first volume stopped.
  size_t at = 512 + (gsize + 511) / 512 * 512;
  std::string chunk = v2.substr(at, 512);
  if (chunk[zortest::OFF_TYPEFLAG] == 'x') {
    at += 512 + (octal(chunk, 124, 12) + 511) / 512 * 512;
    chunk = v2.substr(at, 512);
  }
  EXPECT_EQ(chunk[zortest::OFF_TYPEFLAG], '0');
  std::string name = field(chunk, 0, 100);
  EXPECT_EQ(name.rfind("./ZUBFileParts.", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), "/b.1");
  EXPECT_EQ(octal(chunk, 124, 12), size);
  EXPECT_TRUE(v2.substr(at + 512, 512) == t.b.substr(offset, 512));

  r = z.run({"-tv", "-b", "4", "-M", "-V", "Backup", "-f", "v1", "-f", "v2", "-f", "v3", "-f",
             "v4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Backup Volume 1--Volume Header--"), std::string::npos) << r.out;
  z.s.mkdir("x");
  r = z.run({"-x", "-b", "4", "-M", "-C", "x", "-f", z.s / "v1", "-f", z.s / "v2", "-f",
             z.s / "v3", "-f", z.s / "v4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(z.s.read("x/b") == t.b);
  EXPECT_TRUE(z.s.read("x/c") == t.c);
}

// A file of SIZE bytes holding DATA at each of OFFSETS, holes elsewhere.
std::vector<std::string> volume_names(int count) {
  std::vector<std::string> args;
  for (int i = 1; i <= count; i++) {
    args.push_back("-f");
    args.push_back("v" + std::to_string(i));
  }
  return args;
}

// The continuation of a sparse member counts its archived data, on both
// sides: the size field and the offset of an 'M' block (and the
// ZUB.volume records) say what of that data is still to come and what
// came before, whatever the real size of the file.
TEST(SparseMembers, CutInTheDataReadBackInEveryEncoding) {
  struct Case {
    const char *format;
    const char *version;
    uint64_t archived;  // 60624 bytes of data, with a pax 1.0 map block
  };
  for (const Case &c : {Case{"zub", "1.0", 60624}, Case{"oldzub", "1.0", 60624},
                        Case{"posix", "0.0", 60624}, Case{"posix", "0.1", 60624},
                        Case{"posix", "1.0", 61136}}) {
    SCOPED_TRACE(std::string(c.format) + " " + c.version);
    Zor z;
    // Two data regions of 30000 bytes in a file of 142544; stored as two
    // regions of whole pieces, 30208 and 30416 bytes.
    std::string head = pattern_bytes(30000, 5), tail = pattern_bytes(30000, 6);
    z.s.write_sparse("sp", 142544, {{0, head}, {112544, tail}});
    std::vector<std::string> volumes = volume_names(30);
    Result r = z.run(with({"-c", "-S", "-M", "-L", "20", "-b", "2", "--format", c.format,
                           std::string("--sparse-version=") + c.version},
                          with(volumes, {"sp"})));
    ASSERT_EQ(r.status, 0) << r.err;
    std::string v2 = z.s.read("v2");
    if (std::string(c.format) != "posix") {
      // 20 records of 2 blocks: the header and 39 blocks of data first.
      EXPECT_EQ(v2.substr(0, 512), continuation_block("sp", 60624 - 19968, 19968));
    } else {
      ASSERT_EQ(v2[zortest::OFF_TYPEFLAG], 'g');
      auto records = pax_records(v2.substr(512, octal(v2, 124, 12)));
      EXPECT_EQ(records["ZUB.volume.filename"], "sp");
      EXPECT_EQ(std::stoull(records["ZUB.volume.size"]) + std::stoull(records["ZUB.volume.offset"]),
                c.archived);
    }
    r = z.run(with({"-t", "-M", "-b", "2"}, volumes));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sp\n");
    r = z.run(with({"-d", "-M", "-b", "2"}, volumes));
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    z.s.mkdir("x");
    r = z.run(with({"-x", "-M", "-b", "2", "-C", "x"}, volumes));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string whole(142544, '\0');
    whole.replace(0, 30000, head);
    whole.replace(112544, 30000, tail);
    EXPECT_TRUE(z.s.read("x/sp") == whole);
  }
}

// Sets written before counted a sparse member cut at a volume end by the
// size of its file: the headers add up to it, with an offset that is
// either what of the data came before (only the check of sizes failed
// then) or the file's size less the data to come (read as it was).  Both
// read back, and a volume out of sequence is still refused.
TEST(SparseMembers, SetsWrittenBeforeKeepReading) {
  // sp: 1024 bytes of data, a hole, 100 bytes at 5120; 1124 archived.
  std::string first = pattern_bytes(1024, 8), second = pattern_bytes(100, 9);
  zortest::Header h = zortest::user_header("sp", 'S', 0644, 1700000000);
  h.magic = Magic::zub;
  h.size = 1124;
  h.raw = {{386, zortest::octal_field(0, 12) + zortest::octal_field(1024, 12) +
                     zortest::octal_field(5120, 12) + zortest::octal_field(100, 12)},
           {zortest::OFF_OLD_REALSIZE, zortest::octal_field(5220, 12)}};
  std::string data = zortest::data_blocks(first + second);
  struct Case {
    const char *what;
    std::string second_volume, third_volume;  // their continuation blocks
    std::string err;
  };
  const Case cases[] = {
      {"archived data", continuation_block("sp", 612, 512), continuation_block("sp", 100, 1024),
       ""},
      {"file size, data offset", continuation_block("sp", 4708, 512),
       continuation_block("sp", 4196, 1024), ""},
      {"file size, file offset", continuation_block("sp", 4708, 512),
       continuation_block("sp", 100, 5120), ""},
      {"out of sequence", continuation_block("sp", 612, 512), continuation_block("sp", 612, 512),
       zor + "This volume is out of sequence (1124 - 100 != 512)\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Zor z;
    z.s.write("v1", zortest::header_block(h) + data.substr(0, 512));
    z.s.write("v2", c.second_volume + data.substr(512, 512));
    z.s.write("v3", c.third_volume + data.substr(1024, 512) + zortest::zero_blocks());
    z.s.mkdir("x");
    Result r = z.run({"-x", "-M", "-b", "1", "-C", "x", "-f", "v1", "-f", "v2", "-f", "v3"});
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(z.s.read("x/sp") == first + std::string(4096, '\0') + second);
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    }
  }
}

// A volume may end inside the map of a sparse member: among the extension
// blocks of the old encoding (which belong to the header and need no
// continuation), or inside the map in front of the data of a pax 1.0
// member (which is data, and continues as such).  A member a of K blocks
// moves the end of the first volume of eight blocks over the header, the
// map and the data of sp.
TEST(SparseMembers, CutInTheMapReadsBack) {
  // 45 regions of a block, one every 128 KiB: the old map takes two extension
  // blocks, the pax 1.0 map two blocks.
  std::vector<zortest::SparsePiece> pieces;
  for (int i = 0; i < 45; i++) pieces.push_back({off_t(i) << 17, pattern_bytes(512, 10 + i)});
  off_t size = pieces.back().offset + 512;
  // Either way the archived data starts at the fourth block of sp: after
  // its header and extension blocks, or with the map after its extended
  // header (with whole-second times and without access and change times,
  // a block of records) and its header.
  for (const char *format : {"zub", "posix"}) {
    for (int k = 0; k <= 6; k++) {
      SCOPED_TRACE(std::string(format) + ", a of " + std::to_string(k) + " blocks");
      Zor z;
      z.s.write_sparse("sp", size, pieces);
      z.s.write("a", pattern_bytes(size_t(k) * 512, 7));
      z.s.set_times("a", 1700000000, 1700000000);
      z.s.set_times("sp", 1700000000, 1700000000);
      std::vector<std::string> volumes = volume_names(40);
      std::vector<std::string> options = {"-c", "-S", "-M", "-b", "1", "-L", "4",
                                          "--format", format};
      if (std::string(format) == "posix")
        options.push_back("--pax-option=delete=atime,delete=ctime");
      Result r = z.run(with(options, with(volumes, {"a", "sp"})));
      ASSERT_EQ(r.status, 0) << r.err;
      // The block of sp that the second volume goes on with, and what of
      // its archived data came before.
      int cut = 7 - k;
      std::string done = std::to_string((cut - 3) * 512);
      std::string v2 = z.s.read("v2");
      if (cut < 3) {
        EXPECT_NE(v2[zortest::OFF_TYPEFLAG], std::string(format) == "zub" ? 'M' : 'g');
      } else if (std::string(format) == "zub") {
        EXPECT_EQ(v2.substr(0, 512),
                  continuation_block("sp", 45 * 512 - (cut - 3) * 512, (cut - 3) * 512));
      } else {
        ASSERT_EQ(v2[zortest::OFF_TYPEFLAG], 'g');
        auto records = pax_records(v2.substr(512, octal(v2, 124, 12)));
        EXPECT_EQ(records["ZUB.volume.offset"], done);
      }
      z.s.mkdir("x");
      r = z.run(with({"-x", "-M", "-b", "1", "-C", "x"}, volumes));
      EXPECT_EQ(r.status, 0) << r.err;
      std::string data = z.s.read("x/sp");
      EXPECT_EQ(off_t(data.size()), size);
      for (const auto &[offset, piece] : pieces)
        EXPECT_TRUE(data.substr(size_t(offset), 512) == piece) << offset;
    }
  }
}

TEST(FillingDisk, PartialWritesContinueWithTheTrueOwnerAndOffset) {
  // Each volume file may grow to 15360 bytes: the second record of each
  // volume goes out in part, cut wherever that falls among the members.
  Zor z;
  std::map<std::string, std::string> files;
  for (int i = 0; i < 12; i++) {
    std::string name = "f" + std::to_string(i);
    files[name] = pattern_bytes(700 + 1900 * i, 10 + i);
    z.s.write(name, files[name]);
  }
  std::string names;
  for (auto &[name, data] : files) names += " " + name;
  for (const char *format : {"zub", "posix"}) {
    std::string vols;
    for (int i = 1; i <= 16; i++) vols += " -f " + std::string(format) + std::to_string(i);
    Result r = z.sh("trap '' XFSZ; ulimit -f 30; exec ./zor -c -M --format " +
                    std::string(format) + vols + names);
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> written;
    for (int i = 1; i <= 16 && z.s.exists(format + std::to_string(i)); i++)
      written.push_back(z.s.read(format + std::to_string(i)));
    ASSERT_GT(written.size(), 4u);
    EXPECT_EQ(written[0].size(), 15360u);
    if (std::string(format) == "zub") {
      Walk w = walk_zub(written, false);
      EXPECT_FALSE(w.continuations.empty());
      for (auto &[name, data] : files) EXPECT_TRUE(w.data[name] == data) << name;
    }
    std::string dir = std::string("x") + format;
    z.s.mkdir(dir);
    std::string absolute;
    for (int i = 1; i <= 16; i++) absolute += " -f " + z.s / (format + std::to_string(i));
    r = z.sh("exec ./zor -x -M -C " + dir + absolute);
    // Names past the last volume written are never asked for.
    EXPECT_EQ(r.status, 0) << r.err;
    for (auto &[name, data] : files) EXPECT_TRUE(z.s.read(dir + "/" + name) == data) << name;
  }
}

TEST(TapeLength, VolumesTakeRecordsWhileShortOfTheLength) {
  // Written several records at a time, a volume still gets exactly the
  // records it would get one by one: 100 for 1000 KiB, 101 for 1001.
  Zor z;
  std::string big = pattern_bytes(2500000, 9);
  z.s.write("big", big);
  for (auto [length, size] : {std::pair{"1000", 1024000u}, std::pair{"1001", 1034240u}}) {
    Result r = z.run({"-c", "-L", length, "-f", "t1", "-f", "t2", "-f", "t3", "big"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(z.s.read("t1").size(), size) << length;
    EXPECT_EQ(z.s.read("t2").size(), size) << length;
    z.s.mkdir("x");
    r = z.run({"-x", "-M", "-C", "x", "-f", z.s / "t1", "-f", z.s / "t2", "-f", z.s / "t3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(z.s.read("x/big") == big) << length;
  }
}

TEST(TapeLength, VolumesTooSmallForTheHeadersThatStartThemAreRefused) {
  // A volume after the first may have to start with its label and the
  // headers of a member it continues (a pax global header, the chunk
  // header and its extended header: five blocks), and must still take a
  // block of that member.  A smaller one would make volumes without end
  // or ones that cannot be read back.
  const std::string deep = std::string(200, 'd') + "/" + std::string(200, 'd') + "/" +
                           std::string(200, 'd');
  const std::string usage = zor + "Volume length cannot hold the headers that start a volume "
                                  "and a block of data\n";
  const std::string too_small = zor + "v2: Volume cannot hold the headers that start it and a "
                                      "block of data\n" +
                                zor + "WARNING: Archive is incomplete\n" + zor +
                                "Error is not recoverable: exiting now\n";
  struct Case {
    const char *what;
    std::string command;
    std::string err;  // empty: the archive is written and reads back
    bool first_volume;  // the first volume was written before the refusal
  };
  const std::string vols = " -f v1 -f v2 -f v3 -f v4 -f v5 -f v6 -f v7 -f v8 -f v9 -f v10";
  std::vector<Case> cases = {
      {"pax, four blocks", "./zor -c -b 1 -L 2 --format posix" + vols + " a b", usage, false},
      {"zub label, two blocks", "./zor -c -b 1 -L 1 -V Tape" + vols + " a b", usage, false},
      {"pax, six blocks", "./zor -c -b 1 -L 3 --format posix" + vols + " a b", "", true},
      {"zub label, four blocks", "./zor -c -b 1 -L 2 -V Tape" + vols + " a b", "", true},
      // The name of the member cut makes the headers larger than the least.
      {"pax, long name", "./zor -c -b 1 -L 3 --format posix" + vols + " " + deep + "/f",
       too_small, true},
      {"pax, full disk", "trap '' XFSZ; ulimit -f 4; exec ./zor -c -b 1 -M --format posix" +
                             vols + " a b",
       too_small, true},
  };
  for (const Case &c : cases) {
    Zor z;
    z.s.write("a", pattern_bytes(1500, 1));
    z.s.write("b", pattern_bytes(5000, 2));
    z.s.write(deep + "/f", pattern_bytes(5000, 3));
    Result r = z.sh(c.command);
    EXPECT_EQ(z.s.exists("v1"), c.first_volume) << c.what;
    if (!c.err.empty()) {
      EXPECT_EQ(r.status, 2) << c.what;
      EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err.substr(0, c.err.find('\n') + 1))
          << c.what;
      if (c.err != usage) {
        EXPECT_EQ(r.err, c.err) << c.what;
      }
      continue;
    }
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    r = z.sh("exec ./zor -t -b 1 -M" + vols);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_NE(r.out.find("a\nb\n"), std::string::npos) << c.what << r.out;
  }
}

// Two volumes of a zub archive made by hand: "big" (1536 bytes) cut after
// its first 1024, labelled volumes.
std::string hand_volume1() {
  Header h = zortest::user_header("big", '0', 0644, 1700000000);
  h.magic = Magic::zub;
  h.size = 1536;
  std::string big = pattern_bytes(1536, 7);
  return label_block("L Volume 1", 1700000000) + zortest::header_block(h) + big.substr(0, 1024);
}

TEST(ReadingVolumes, ContinuationsAreChecked) {
  struct Case {
    const char *what;
    std::string second;
    std::string message;
  };
  std::string big = pattern_bytes(1536, 7);
  std::string rest = zortest::data_blocks(big.substr(1024)) + zortest::zero_blocks(2);
  std::vector<Case> cases = {
      {"right", label_block("L Volume 2", 0) + continuation_block("big", 512, 1024) + rest, ""},
      {"other member", label_block("L Volume 2", 0) + continuation_block("small", 512, 1024) + rest,
       zor + "`big' is not continued on this volume\n"},
      {"no continuation", label_block("L Volume 2", 0) + zortest::zero_blocks(2),
       zor + "`big' is not continued on this volume\n"},
      {"wrong size", continuation_block("big", 1024, 1024) + rest,
       zor + "`big' is the wrong size (1536 != 1024 + 1024)\n"},
      // The size and the offset add up to the total only past 2^64.
      {"size plus offset wraps", [] {
         std::string b = continuation_block("big", 2048, 0);
         zortest::set_bytes(b, zortest::OFF_OLD_OFFSET, std::string("\x80\0\0\0", 4) +
                                                         std::string(6, '\xff') + "\xfe" + '\0');
         zortest::fix_checksum(b);
         return b;
       }() + rest,
       zor + "`big' is the wrong size (1536 != 2048 + 18446744073709551104)\n"},
      {"out of sequence", continuation_block("big", 1024, 512) + rest,
       zor + "This volume is out of sequence (1536 - 512 != 512)\n"},
      {"bad header", [] {
         std::string b = continuation_block("big", 512, 1024);
         b[0] = 'x';
         return b;
       }() + rest,
       zor + "This does not look like a zor archive\n"},
  };
  for (const Case &c : cases) {
    Zor z;
    z.s.write("v1", hand_volume1());
    z.s.write("v2", c.second);
    Result r = z.run({"-t", "-b", "1", "-M", "-f", "v1", "-f", "v2"});
    if (c.message.empty()) {
      EXPECT_EQ(r.status, 0) << c.what << r.err;
      EXPECT_EQ(r.out, "L Volume 1\nbig\n") << c.what;
      EXPECT_EQ(r.err, "") << c.what;
      continue;
    }
    // A volume refused: the archiver asks for another, and there is no
    // answer.  Listing leaves nothing incomplete behind.
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.message + "\aPrepare volume #2 for `v1' and hit return: " + zor +
                         "EOF where user reply was expected\n" + zor +
                         "Error is not recoverable: exiting now\n")
        << c.what;
  }
}

TEST(ReadingVolumes, LastVolumeOfLabelAndEndMarkerAndPosixMemberBoundary) {
  // A zub volume after a member boundary holds the label and the end only.
  {
    Zor z;
    std::string one = label_block("L Volume 1", 0) +
                      zortest::member(zortest::user_header("a", '0', 0644, 0), "x");
    z.s.write("v1", one);
    z.s.write("v2", label_block("L Volume 2", 0) + zortest::zero_blocks(2));
    Result r = z.run({"-t", "-b", "1", "-M", "-f", "v1", "-f", "v2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "L Volume 1\na\n");
  }
  // POSIX volumes: the global header names no continued member, so the
  // header behind it is the next member's own (or the end).
  for (bool with_member : {true, false}) {
    Zor z;
    std::string g = zortest::pax_member('g', zortest::pax_record("ZUB.volume.label", "P Volume 2"),
                                        "GlobalHead");
    std::string second = with_member ? zortest::member(zortest::user_header("b", '0', 0644, 0), "y")
                                     : std::string();
    z.s.write("v1", zortest::member(zortest::user_header("a", '0', 0644, 0), "x"));
    z.s.write("v2", g + second + zortest::zero_blocks(2));
    Result r = z.run({"-t", "-b", "1", "-M", "-f", "v1", "-f", "v2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, with_member ? "a\nb\n" : "a\n");
  }
}

TEST(ReadingVolumes, SeveralRecordsAtATimeStillStopAtEachVolumeEnd) {
  // Volumes of 300 KiB are read some 256 KiB at a time, and each ends
  // inside a member.  A volume on a pipe is read a record at a time, the
  // plain files around it again several; a set is read even with --seek.
  struct Case {
    const char *what;
    std::string create;  // options of creation
    std::string read;    // options of reading
    bool pipe;           // the second volume comes through a FIFO
  };
  const std::vector<Case> cases = {
      {"-b 1 and labels", "-b 1 -V Backup", "-b 1", false},
      {"a volume on a pipe", "-b 3", "-b 3", true},
      {"--seek", "", "--seek", false},
  };
  std::string a = pattern_bytes(700000, 11), b = pattern_bytes(300000, 12);
  for (const Case &c : cases) {
    Zor z;
    z.s.write("a", a);
    z.s.write("b", b);
    Result r = z.sh("exec ./zor -c -L 300 " + c.create + " -f v1 -f v2 -f v3 -f v4 a b");
    ASSERT_EQ(r.status, 0) << c.what << r.err;
    ASSERT_TRUE(z.s.exists("v4")) << c.what;
    std::string feed = c.pipe ? "mkfifo p; cat v2 > p & " : "";
    std::string vols = c.pipe ? " -f v1 -f p -f v3 -f v4" : " -f v1 -f v2 -f v3 -f v4";
    r = z.sh(feed + "exec ./zor -t -M " + c.read + vols);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_EQ(r.out, c.create.find("-V") != std::string::npos ? "Backup Volume 1\na\nb\n"
                                                               : "a\nb\n")
        << c.what;
    z.s.mkdir("x");
    feed = c.pipe ? "rm p; mkfifo p; cat v2 > p & " : "";
    r = z.sh(feed + "exec ./zor -x -M -C x " + c.read + vols);
    EXPECT_EQ(r.status, 0) << c.what << r.err;
    EXPECT_TRUE(z.s.read("x/a") == a) << c.what;
    EXPECT_TRUE(z.s.read("x/b") == b) << c.what;
  }
}

TEST(VolumeScript, RunsWithItsEnvironmentAndMayNameTheVolume) {
  Zor z;
  Tree t;
  t.make(z);
  z.s.write("next.sh",
            "echo \"$ZOR_VERSION $ZOR_ARCHIVE $ZOR_VOLUME $ZOR_BLOCKING_FACTOR $ZOR_SUBCOMMAND "
            "$ZOR_FORMAT $ZOR_FD\" >> log\n"
            "echo part$ZOR_VOLUME >&$ZOR_FD\n");
  Result r = z.run({"-c", "-b", "4", "-L", "4", "-F", "sh next.sh", "-f", "part1", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The descriptor is one a shell redirection can name, however many the
  // archiver holds.
  EXPECT_EQ(z.s.read("log"), "1.23 part1 2 4 -c zub 3\n1.23 part2 3 4 -c zub 3\n");
  z.s.write("log", "");
  r = z.run({"-t", "-b", "4", "-F", "sh next.sh", "-f", "part1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\nb\nc\n");
  EXPECT_EQ(z.s.read("log"), "1.23 part1 2 4 -t zub 3\n1.23 part2 3 4 -t zub 3\n");

  // A script that fails ends the run.
  r = z.run({"-c", "-b", "4", "-L", "4", "-F", "exit 3", "-f", "q1", "a", "b", "c"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, zor + "`exit 3' command failed\n" + zor + "Error is not recoverable: exiting now\n");
}

TEST(VolumeNumberFile, StartsTheNumberingAndKeepsTheLast) {
  Zor z;
  Tree t;
  t.make(z);
  z.s.write("next.sh", "echo \"$ZOR_VOLUME $(cat num)\" >> log; echo w$ZOR_VOLUME >&$ZOR_FD\n");
  z.s.write("num", "5\n");
  Result r = z.run({"-c", "-b", "4", "-L", "4", "-F", "sh next.sh", "--volno-file", "num", "-f",
                    "w1", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The script sees the file written before it runs.
  EXPECT_EQ(z.s.read("log"), "6 5\n7 6\n");
  EXPECT_EQ(z.s.read("num"), "7\n");

  // A missing file starts at 1 and is written at the end, in the starting
  // directory whatever -C did.
  z.s.write("d/f", "x");
  r = z.run({"-c", "-f", "one", "--volno-file", "fresh", "-C", "d", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(z.s.read("fresh"), "1\n");
  EXPECT_FALSE(z.s.exists("d/fresh"));

  for (const char *bad : {"-1\n", "none\n"}) {
    z.s.write("num", bad);
    r = z.run({"-c", "-f", "one", "--volno-file", "num", "a"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_EQ(r.err, zor + "num: contains invalid volume number\n" + zor +
                         "Error is not recoverable: exiting now\n")
        << bad;
  }
}

TEST(VolumeLabels, MatchedAtListingWithAndWithoutVolumeSuffix) {
  Zor z;
  z.s.write("a", "x");
  struct Case {
    std::vector<std::string> create;
    std::vector<std::string> list;
    int status;
    std::string err;
  };
  std::vector<Case> cases = {
      {{"-V", "Backup"}, {"-V", "Back*"}, 0, ""},
      {{"-V", "Backup"}, {"-V", "Other"}, 2,
       zor + "Volume `Backup' does not match `Other'\n" + zor +
           "Error is not recoverable: exiting now\n"},
      {{}, {"-V", "Backup"}, 2,
       zor + "Archive not labeled to match `Backup'\n" + zor +
           "Error is not recoverable: exiting now\n"},
      // With -M the label "Backup Volume 1" matches "Backu?" once the
      // volume suffix is dropped.
      {{"-M", "-V", "Backup"}, {"-M", "-V", "Backu?"}, 0, ""},
      {{"-M", "-V", "Backup"}, {"-V", "Backu?"}, 2,
       zor + "Volume `Backup Volume 1' does not match `Backu?'\n" + zor +
           "Error is not recoverable: exiting now\n"},
      {{"--format", "posix", "-V", "Backup"}, {"-V", "Back*"}, 0, ""},
      {{"--format", "posix", "-V", "Backup"}, {"-V", "No"}, 2,
       zor + "Volume `Backup' does not match `No'\n" + zor +
           "Error is not recoverable: exiting now\n"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"-c", "-f", "l.zor"};
    args.insert(args.end(), c.create.begin(), c.create.end());
    args.push_back("a");
    Result r = z.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    args = {"-t", "-f", "l.zor"};
    args.insert(args.end(), c.list.begin(), c.list.end());
    r = z.run(args);
    EXPECT_EQ(r.status, c.status) << c.list.back();
    EXPECT_EQ(r.err, c.err) << c.list.back();
    if (c.status == 0) {
      EXPECT_NE(r.out.find("a\n"), std::string::npos) << r.out;
    }
  }
  // --test-label shows the label of a multi-volume archive.
  ASSERT_EQ(z.run({"-c", "-M", "-V", "Tape", "-f", "m.zor", "a"}).status, 0);
  Result r = z.run({"--test-label", "-f", "m.zor"});
  EXPECT_EQ(r.out, "Tape Volume 1\n");
  r = z.run({"--test-label", "-M", "-f", "m.zor", "Tape"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(VolumeLabels, CheckingAPaxLabelKeepsTheGlobalRecords) {
  Zor z;
  std::string g = zortest::pax_member(
      'g', zortest::pax_record("ZUB.volume.label", "Disk") + zortest::pax_record("uname", "zed"),
      "GlobalHead");
  z.archive(g + zortest::member(zortest::user_header("a", '0', 0644, 0), "x") +
            zortest::zero_blocks(2));
  Result r = z.run({"-tv", "-V", "Disk", "-f", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" zed/g "), std::string::npos) << r.out;
}

TEST(StandardOutput, FirstVolumeOnStandardOutputAllFlushed) {
  Zor z;
  Tree t;
  t.make(z);
  Result r = z.run({"-c", "-b", "4", "-L", "6", "-f", "-", "-f", "v2", "-f", "v3", "a", "b", "c"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 6144u);
  z.s.write("v1", r.out);
  z.s.mkdir("x");
  r = z.run({"-x", "-b", "4", "-M", "-C", "x", "-f", z.s / "v1", "-f", z.s / "v2", "-f",
             z.s / "v3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(z.s.read("x/c") == t.c);
}

// The prompt on a terminal: each answer typed at it.
struct PromptCase {
  const char *what;
  std::string answers;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> shown;  // in this order on the terminal
};

TEST(Prompt, EveryAnswer) {
  const std::string prompt3 = "Prepare volume #3 for `v1' and hit return: ";
  const std::string menu =
      " n name        Give a new file name for the next (and subsequent) volume(s)\r\n"
      " q             Abort zor\r\n"
      " y or newline  Continue operation\r\n";
  const std::vector<std::string> create = {"-c", "-b", "4", "-L", "4", "-f", "v1", "-f", "v2",
                                           "a", "b", "c"};
  std::vector<PromptCase> cases = {
      {"new name", "n  v3\n", {}, 0, {prompt3}},
      {"empty name", "n\nn v3\n", {}, 0, {prompt3, "File name not specified. Try again.", prompt3}},
      // Line by line: the echo of an answer typed ahead may come between.
      {"menu", "?\nn v3\n", {}, 0, {prompt3, menu, " !             Spawn a subshell\r\n", " ?"}},
      {"menu restricted", "?\nn v3\n", {"--restrict"}, 0, {prompt3, menu, " ?             Print"}},
      {"shell restricted", "!\nn v3\n", {"--restrict"}, 0,
       {prompt3, "Invalid input. Type ? for help.", prompt3}},
      {"junk", "x\nn v3\n", {}, 0, {prompt3, "Invalid input. Type ? for help."}},
      {"shell", "!\nn v3\n", {}, 0, {prompt3, prompt3}},
      {"quit", "q\n", {}, 2,
       {prompt3, "No new volume; exiting.\r\n\r\n", "WARNING: Archive is incomplete",
        "Error is not recoverable: exiting now"}},
  };
  for (const PromptCase &c : cases) {
    Zor z;
    Tree t;
    t.make(z);
    z.s.write("shell", "#!/bin/sh\ntouch spawned\n", 0755);
    std::vector<std::string> args = create;
    args.insert(args.begin() + 1, c.args.begin(), c.args.end());
    Result r = zortest::run_on_terminal(z.s / "zor", args, c.answers, z.s.path(),
                                        {{"ASAN_OPTIONS", "detect_leaks=0"}, {"SHELL", z.s / "shell"}});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out;
    size_t at = 0;
    for (const std::string &text : c.shown) {
      size_t found = r.out.find(text, at);
      EXPECT_NE(found, std::string::npos) << c.what << ": " << text << "\n" << r.out;
      if (found != std::string::npos) at = found + text.size();
    }
    if (std::string(c.what) == "shell") {
      EXPECT_TRUE(z.s.exists("spawned"));
    }
    if (std::string(c.what) == "menu restricted") {
      EXPECT_EQ(r.out.find("Spawn a subshell"), std::string::npos) << r.out;
    }
    if (c.status == 0) {
      z.s.mkdir("x");
      Result x = z.run({"-x", "-b", "4", "-M", "-C", "x", "-f", z.s / "v1", "-f", z.s / "v2",
                        "-f", z.s / "v3"});
      EXPECT_EQ(x.status, 0) << c.what << x.err;
      EXPECT_TRUE(z.s.read("x/c") == t.c) << c.what;
    }
  }
}

TEST(Prompt, ReturnReusesTheNameAndEndOfInputStops) {
  // Reading: the third volume is asked for by name; an empty answer
  // opens the name shown.
  Zor z;
  Tree t;
  t.make(z);
  ASSERT_EQ(z.run({"-c", "-b", "4", "-L", "4", "-f", "v1", "-f", "v2", "-f", "v3", "a", "b", "c"})
                .status,
            0);
  z.s.write("w1", z.s.read("v1"));
  z.s.write("w2", z.s.read("v2"));
  Result r = zortest::run_on_terminal(z.s / "zor", {"-t", "-b", "4", "-M", "-f", "w1", "-f", "w2"},
                                      "n v3\n", z.s.path(), {{"ASAN_OPTIONS", "detect_leaks=0"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Prepare volume #3 for `w1' and hit return: "), std::string::npos);
  EXPECT_NE(r.out.find("c\r\n"), std::string::npos) << r.out;

  // No answer at all: creating says the archive is incomplete, listing not.
  r = z.run({"-c", "-b", "4", "-L", "4", "-f", "u1", "a", "b", "c"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\aPrepare volume #2 for `u1' and hit return: " + zor +
                       "EOF where user reply was expected\n" + zor +
                       "WARNING: Archive is incomplete\n" + zor +
                       "Error is not recoverable: exiting now\n");
  r = z.run({"-t", "-b", "4", "-M", "-f", "v1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\aPrepare volume #2 for `v1' and hit return: " + zor +
                       "EOF where user reply was expected\n" + zor +
                       "Error is not recoverable: exiting now\n");
}

// The mode bits and the link target (empty when no symbolic link) of
// NAME, as "0750 " plus the target.
std::string mode_and_link(const zortest::Scratch &s, const std::string &name) {
  struct stat st;
  if (lstat((s / name).c_str(), &st) != 0) return "missing";
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
  std::string target;
  if (S_ISLNK(st.st_mode)) {
    char buf[256];
    ssize_t n = readlink((s / name).c_str(), buf, sizeof buf);
    target.assign(buf, n > 0 ? size_t(n) : 0);
  }
  return std::string(mode) + " " + target;
}

TEST(StoppedExtraction, FinishesItsOwnTreeUnderTheDirectoryGiven) {
  // An extraction into -C out that ends because the third volume cannot
  // be had: the links still waiting as placeholders are made and the
  // directories get their modes, in out, not in the starting directory,
  // whose tree of the same names stays as it is.
  struct Case {
    const char *what;
    std::vector<std::string> stop;  // how the next volume is (not) had
    std::string why;
  };
  const std::string prompt = "\aPrepare volume #3 for `v1' and hit return: ";
  std::vector<Case> cases = {
      {"no terminal", {}, prompt + zor + "EOF where user reply was expected\n"},
      {"failing script", {"-F", "exit 3"}, zor + "`exit 3' command failed\n"},
      // The volume number is written before the script runs, from the
      // starting directory too: that inner visit leaves the hook as it was.
      {"failing script after the volume number is kept",
       {"-F", "exit 3", "--volno-file", "vn"},
       zor + "`exit 3' command failed\n"},
  };
  for (const Case &c : cases) {
    Zor z;
    z.s.mkdir("d/e");
    z.s.symlink("../up", "d/up");
    z.s.symlink("/nowhere/abs", "d/abs");
    z.s.write("d/e/big", pattern_bytes(6000, 5));
    ASSERT_EQ(chmod((z.s / "d").c_str(), 0750), 0);
    ASSERT_EQ(chmod((z.s / "d/e").c_str(), 0705), 0);
    // Eight blocks a volume: big is cut on the first and the second.
    Result r = z.run({"-c", "-b", "4", "-L", "4", "--no-recursion", "-f", "v1", "-f", "v2", "-f",
                      "v3", "d", "d/up", "d/abs", "d/e", "d/e/big"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(z.s.exists("v3"));
    ASSERT_EQ(chmod((z.s / "d").c_str(), 0711), 0);
    ASSERT_EQ(chmod((z.s / "d/e").c_str(), 0777), 0);

    z.s.mkdir("out");
    std::vector<std::string> args = {"-x", "-b", "4", "-M", "-C", "out", "-f", "v1", "-f", "v2"};
    args.insert(args.end(), c.stop.begin(), c.stop.end());
    r = z.run(args);
    EXPECT_EQ(r.status, 2) << c.what;
    EXPECT_EQ(r.err, c.why + zor + "Error is not recoverable: exiting now\n") << c.what;
    EXPECT_EQ(mode_and_link(z.s, "out/d"), "0750 ") << c.what;
    EXPECT_EQ(mode_and_link(z.s, "out/d/e"), "0705 ") << c.what;
    EXPECT_EQ(mode_and_link(z.s, "out/d/up"), "0777 ../up") << c.what;
    EXPECT_EQ(mode_and_link(z.s, "out/d/abs"), "0777 /nowhere/abs") << c.what;
    EXPECT_EQ(mode_and_link(z.s, "d"), "0711 ") << c.what;
    EXPECT_EQ(mode_and_link(z.s, "d/e"), "0777 ") << c.what;
  }
}

}  // namespace
