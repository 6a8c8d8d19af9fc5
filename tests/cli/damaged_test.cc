// Damaged and hostile archives, each listed, extracted and compared, from
// a file and from a pipe: archives cut short, sizes that would overflow the offsets,
// pseudo-members claiming more than any real one, bad numeric fields.
//
// With ZOR_WRITE_SEEDS=DIR in the environment, every fixture of the table
// is also written into DIR, one file per row, as the seeds of the archive
// fuzz targets (tests/fuzz/corpus/list_archive_fuzz and
// extract_archive_fuzz).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "src/list.h"
#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::header_block;
using zortest::member;
using zortest::zero_blocks;
using zortest::with;
using Zor = zortest::ShortZor;

const std::string kEof = "./zor: Unexpected EOF in archive\n";
const std::string kFailure = "./zor: Exiting with failure status due to previous errors\n";
const std::string kFatal = "./zor: Error is not recoverable: exiting now\n";

Header file(const std::string &name, char typeflag = '0') {
  return zortest::user_header(name, typeflag, 0644, 1700000000);
}

Header pseudo(char typeflag, int64_t size) {
  Header h = file(typeflag == 'L' || typeflag == 'K' ? "././@LongLink" : "PaxHeaders/x", typeflag);
  h.size = size;
  return h;
}

// Empty members f0 ... f<N-1>, one block each.
std::string members_f(int n) {
  std::string archive;
  for (int i = 0; i < n; i++) archive += member(file("f" + std::to_string(i)));
  return archive;
}

// N empty members, then a member whose size is near the largest offset:
// its header lies late in the first record.
std::string huge_after(int n) {
  Header huge = file("huge");
  huge.size = INT64_MAX - 1000;
  return zortest::pad_to_record(members_f(n) + header_block(huge)) +
         zortest::pad_to_record(zero_blocks());
}

std::string names_f(int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += "f" + std::to_string(i) + "\n";
  return out;
}

// The lines of TEXT, each with its newline.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    size_t end = nl == std::string::npos ? text.size() : nl + 1;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

struct Case {
  const char *seed;  // the corpus file name
  const char *what;
  std::string archive;
  std::vector<std::string> options;  // before -f
  int status;
  std::string listing;  // what -t prints
  std::string err;      // what -t reports; -x reports these lines in order too
  std::map<std::string, std::string> extracted{};  // files -x leaves, with their data
};

std::vector<Case> cases() {
  Header negative = file("negative");
  negative.raw = {{zortest::OFF_SIZE, zortest::base256_field(-1, 12)}};
  Header blank_size = file("blank");
  blank_size.raw = {{zortest::OFF_SIZE, std::string(12, ' ')}};
  Header bad_mode = file("badmode");
  bad_mode.raw = {{zortest::OFF_MODE, std::string("0000x44\0", 8)}};
  Header big = file("big");
  big.size = int64_t(1) << 40;
  Header sized_dir = zortest::user_header("d/", '5', 0755, 1700000000);
  sized_dir.size = 512;
  const std::string a = member(file("a"), "A");
  const std::string b = member(file("b"), "B");
  const std::string long_name = zortest::long_name_member('L', std::string(200, 'n'));
  const std::string limit = "exceeds the limit of 16777216 bytes\n";
  // A pax 1.0 sparse member whose "size" record is the largest offset: its
  // map and data are whole, the rest of its size is not there.
  Header stand_in = file("stand-in");
  stand_in.magic = zortest::Magic::pax;
  const std::string sparse_largest =
      zortest::pax_member('x', zortest::pax_record("ZUB.sparse.major", "1") +
                                   zortest::pax_record("ZUB.sparse.minor", "0") +
                                   zortest::pax_record("ZUB.sparse.name", "sparse") +
                                   zortest::pax_record("ZUB.sparse.realsize", "1000") +
                                   zortest::pax_record("size", std::to_string(INT64_MAX))) +
      header_block(stand_in) + zortest::data_blocks("1\n0\n3\n") + zortest::data_blocks("abc");

  return {
      // The end of the input before the end-of-archive blocks.
      {"cut_after_member", "no end marker after a complete member", a + b, {}, 2, "a\nb\n",
       kEof + kFailure, {{"a", "A"}, {"b", "B"}}},
      {"cut_inside_header", "cut inside a header block",
       a + header_block(file("b")).substr(0, 300), {}, 2, "a\n", kEof + kFailure, {{"a", "A"}}},
      {"cut_inside_header_small_records", "cut inside a header, in a short record of 4 blocks",
       a + header_block(file("b")).substr(0, 100), {"-b", "4"}, 2, "a\n", kEof + kFailure,
       {{"a", "A"}}},
      {"cut_after_long_name", "cut after a long-name member", a + long_name, {}, 2, "a\n",
       kEof + kFailure, {{"a", "A"}}},
      {"cut_after_first_long_name", "nothing but a long-name member", long_name, {}, 2, "",
       kEof + kFailure},
      {"cut_inside_long_name", "cut inside the data of a long name",
       header_block(pseudo('L', 1 << 20)) + zortest::data_blocks("cut"), {}, 2, "",
       kEof + kFailure},
      {"cut_inside_extended_header", "cut inside the data of an extended header",
       header_block(pseudo('x', 1 << 20)) + zortest::data_blocks("1 x"), {}, 2, "",
       kEof + kFatal},
      {"cut_inside_data", "cut inside member data",
       a + header_block(big) + zortest::data_blocks(std::string(1000, 'd')), {}, 2, "a\nbig\n",
       kEof + kFatal, {{"a", "A"}}},
      {"cut_inside_data_second_record", "cut inside member data in the second record",
       members_f(20) + header_block(big) + zortest::data_blocks(std::string(1000, 'd')), {}, 2,
       names_f(20) + "big\n", kEof + kFatal},
      {"cut_inside_data_short_record", "cut inside member data running into a short record",
       members_f(7) + header_block(big) + zortest::data_blocks(std::string(14 * 512, 'd')), {},
       2, names_f(7) + "big\n", kEof + kFatal},
      {"cut_ignore_zeros", "--ignore-zeros, no zero block at the end", a + zero_blocks(1) + b,
       {"-i"}, 2, "a\nb\n", kEof + kFailure, {{"a", "A"}, {"b", "B"}}},
      {"cut_ignore_zeros_inside_header", "--ignore-zeros, cut inside a header after zeros",
       a + zero_blocks() + header_block(file("b")).substr(0, 200), {"-i"}, 2, "a\n",
       kEof + kFailure, {{"a", "A"}}},
      // Sizes the offsets cannot hold.
      {"size_overflow", "size near the 64-bit limit late in the first record", huge_after(17), {},
       2, names_f(17) + "huge\n", kEof + kFatal},
      {"size_overflow_big_records", "the same, read one large record at a time", huge_after(17),
       {"-b", "512"}, 2, names_f(17) + "huge\n", kEof + kFatal},
      {"size_overflow_sparse", "sparse member of the largest size",
       a + sparse_largest + b + zero_blocks(), {}, 2, "a\nsparse\n", kEof + kFatal,
       {{"a", "A"}}},
      {"size_beyond_archive", "size beyond the archive",
       zortest::pad_to_record(member(file("a")) + header_block(big)), {}, 2, "a\nbig\n",
       kEof + kFatal},
      // Pseudo-members larger than the bound.
      {"huge_extended_header", "extended header claiming 2 GiB",
       header_block(pseudo('x', int64_t(1) << 31)) + zortest::data_blocks("1 x") + a +
           zero_blocks(),
       {}, 2, "", "./zor: Extended header of 2147483648 bytes " + limit + kFatal},
      {"huge_global_header", "global header claiming 2 GiB",
       header_block(pseudo('g', int64_t(1) << 31)) + a + zero_blocks(), {}, 2, "",
       "./zor: Global extended header of 2147483648 bytes " + limit + kFatal},
      {"huge_long_name", "long name of 4 GiB",
       header_block(pseudo('L', int64_t(1) << 32)) + a + zero_blocks(), {}, 2, "",
       "./zor: Long name of 4294967296 bytes " + limit + kFatal},
      {"huge_long_link", "long link name one byte above the bound",
       header_block(pseudo('K', int64_t(PSEUDO_MEMBER_MAX) + 1)) + a + zero_blocks(), {}, 2, "",
       "./zor: Long link name of 16777217 bytes " + limit + kFatal},
      // Numeric fields that do not decode.
      {"negative_size", "negative size", a + header_block(negative) + b + zero_blocks(), {}, 2,
       "a\nb\n",
       "./zor: Archive value -1 is out of off_t range 0..9223372036854775807\n"
       "./zor: Skipping to next header\n" + kFailure,
       {{"a", "A"}, {"b", "B"}}},
      {"blank_size", "blank size", a + header_block(blank_size) + b + zero_blocks(), {}, 2,
       "a\nb\n",
       "./zor: Blanks in header where numeric off_t value expected\n"
       "./zor: Skipping to next header\n" + kFailure,
       {{"a", "A"}, {"b", "B"}}},
      // A directory holds no data, whatever its size says: what follows is
      // the next header.
      {"directory_with_size", "directory with a size", header_block(sized_dir) + a + b + zero_blocks(),
       {}, 0, "d/\na\nb\n", "", {{"a", "A"}, {"b", "B"}}},
      {"bad_mode", "mode field", member(bad_mode) + zero_blocks(), {}, 2, "badmode\n",
       "./zor: Archive contains `0000x44' where numeric mode_t value expected\n" + kFailure,
       {{"badmode", ""}}},
  };
}

// WANTED's lines appear in ERR in this order, and ERR has no line that
// WANTED does not hold (it may repeat one).
void expect_lines_in_order(const std::string &err, const std::string &wanted,
                           const std::string &what) {
  for (const std::string &line : lines(err))
    EXPECT_NE(wanted.find(line), std::string::npos) << what << ": unexpected " << line;
  size_t pos = 0;
  for (const std::string &line : lines(wanted)) {
    size_t at = err.find(line, pos);
    EXPECT_NE(at, std::string::npos) << what << ": wanted " << line << "in\n" << err;
    if (at != std::string::npos) pos = at + line.size();
  }
}

TEST(Damaged, ListedAndExtractedFromAFileAndAPipe) {
  const char *seeds = getenv("ZOR_WRITE_SEEDS");
  for (const Case &c : cases()) {
    SCOPED_TRACE(c.what);
    if (seeds) zortest::write_bytes(std::string(seeds) + "/" + c.seed, c.archive);
    Zor z;
    z.archive(c.archive);

    auto r = z.run(with({"-t"}, with(c.options, {"-f", "a.zor"})));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.listing);
    EXPECT_EQ(r.err, c.err);
    r = z.run(with({"-t"}, with(c.options, {"-f", "-"})), {.input = c.archive});
    EXPECT_EQ(r.status, c.status) << "from a pipe\n" << r.err;
    EXPECT_EQ(r.out, c.listing) << "from a pipe";
    EXPECT_EQ(r.err, c.err) << "from a pipe";

    for (const char *from : {"a.zor", "-"}) {
      std::string dir = std::string("out") + (from[0] == '-' ? "-pipe" : "-file");
      z.s.mkdir(dir);
      zortest::RunOptions options;
      if (from[0] == '-') options.input = c.archive;
      r = z.run(with({"-x"}, with(c.options, {"-f", from, "-C", dir})), options);
      EXPECT_EQ(r.status, c.status) << from << "\n" << r.err;
      expect_lines_in_order(r.err, c.err, from);
      for (const auto &[name, data] : c.extracted) {
        ASSERT_TRUE(z.s.exists(dir + "/" + name)) << from << ": " << name;
        EXPECT_EQ(z.s.read(dir + "/" + name), data) << from << ": " << name;
      }
    }

    // Compared with what extraction made of it, it ends as it did.
    for (const char *from : {"a.zor", "-"}) {
      zortest::RunOptions options;
      if (from[0] == '-') options.input = c.archive;
      r = z.run(with({"-d"}, with(c.options, {"-f", from, "-C", "out-file"})), options);
      EXPECT_EQ(r.status, c.status) << "-d " << from << "\n" << r.err;
      expect_lines_in_order(r.err, c.err, std::string("-d ") + from);
    }
  }
}

// Deletion and appending read the same hostile sizes: deletion through
// its scan (nothing to delete) and its rewrite (from f0 on, or from the
// pseudo-member that stops the scan), appending through its scan for the
// end.  Each ends with the reader's message and status 2.
TEST(Damaged, SizesAndPseudoMembersWhenDeletingAndAppending) {
  for (const Case &c : cases()) {
    std::string seed = c.seed;
    if (seed.rfind("size_", 0) != 0 && seed.rfind("huge_", 0) != 0) continue;
    SCOPED_TRACE(c.what);
    std::string message = lines(c.err).front();
    for (std::vector<std::string> args : {std::vector<std::string>{"--delete", "nothere"},
                                          {"--delete", "f0"}, {"-r", "new"}}) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      Zor z;
      z.archive(c.archive);
      z.s.write("new", "n");
      auto r = z.run(with(c.options, {args[0], "-f", "a.zor", args[1]}));
      EXPECT_EQ(r.status, 2);
      EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    }
  }
}

// A compressed archive cut short is told apart like a plain one: the
// decompressor's output is what counts.
TEST(Damaged, CompressedArchiveCutInsideAHeader) {
  Zor z;
  z.archive(member(file("a"), "A") + header_block(file("b")).substr(0, 300));
  ASSERT_EQ(system(("gzip -n < '" + (z.s / "a.zor") + "' > '" + (z.s / "a.zor.gz") + "'").c_str()),
            0);
  std::string compressed = z.s.read("a.zor.gz");
  auto r = z.run({"-tf", "a.zor.gz"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.err, kEof + kFailure);
  r = z.run({"-tzf", "-"}, {.input = compressed});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "a\n");
  EXPECT_EQ(r.err, kEof + kFailure);
}

// What comes out of the decompressor is first seen by the member loop: an
// empty or sub-block stream is no archive, as an empty archive file is not.
TEST(Damaged, CompressedStreamShorterThanABlock) {
  Zor z;
  for (const std::string data : {"", "abc"}) {
    z.s.write("short", data);
    ASSERT_EQ(system(("gzip -n < '" + (z.s / "short") + "' > '" + (z.s / "s.zor.gz") + "'").c_str()),
              0);
    for (const char *op : {"-tf", "-xf"}) {
      auto r = z.run({op, "s.zor.gz"});
      EXPECT_EQ(r.status, 2) << op << " of " << data.size() << " bytes";
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "./zor: This does not look like a zor archive\n" + kFailure)
          << op << " of " << data.size() << " bytes";
    }
  }
}

}  // namespace
