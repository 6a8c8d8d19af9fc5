/*
 * Feeds hand-made header blocks to the reading half of zor and compares values, messages on
 * standard error and exit statuses with fixed expectations. The early tests hand one block or one
 * field straight to zor_checksum, from_header and its typed wrappers. The ReadHeader fixture
 * writes a whole archive to a scratch file and pulls headers through the record buffer, so open()
 * has to come before next(). Later tests cover decode_header, the checksum writer, time printing
 * and the directory message. strip_name_components, numeric_owner_option and utc_option are
 * process-wide, so the tests that set them reset them before they end.
 */
#include "src/list.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/buffer.h"
#include "src/zor.h"
#include "zub/quotearg.h"
#include "tests/support/blocks.h"
#include "tests/support/cli.h"

using zortest::Header;
using zortest::Magic;

namespace {

// Returns a zero-filled block holding the start of the string. Shorter input is padded with NULs
// and longer input is cut at the buffer's size, so the copy runs past neither end.
union block to_block(const std::string &bytes) {
  union block b;
  memset(&b, 0, sizeof b);
  memcpy(b.buffer, bytes.data(), std::min(bytes.size(), sizeof b.buffer));
  return b;
}

// The length is explicit because header fields may contain NULs, where a conversion from a C
// string would stop.
std::string bytes(const char *p, size_t n) { return std::string(p, n); }

// Runs F with standard error captured and returns what it printed.
template <class F>
std::string stderr_of(F f) {
  // googletest allows one capture of standard error at a time, so f must not start another.
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// A block of NULs is reported as a result of its own, not as a failure, even though its checksum
// field holds no digits.
TEST(Checksum, ZeroBlockWhateverTheField) {
  union block b = to_block(std::string(512, '\0'));
  EXPECT_EQ(zor_checksum(&b, false), HEADER_ZERO_BLOCK);
}

TEST(Checksum, AcceptedAndRejectedForms) {
  Header h;
  // As signed chars 0xe9 counts -23 instead of 233 and 0xff counts -1 instead of 255, so the
  // signed sum is 512 lower.
  h.name = "f\xe9\xff";  // bytes above 127 make the two sums differ
  std::string good = zortest::header_block(h);
  std::string signed_good = good;
  zortest::fix_checksum(signed_good, true);
  // If both fields were equal, the signed row below would merely repeat the unsigned one.
  ASSERT_NE(good.substr(148, 8), signed_good.substr(148, 8));

  // The sum as unsigned bytes, in the forms older writers used.
  long sum = 0;
  // The eight bytes of the field itself count as blanks, 8 * 32 = 256, so rewriting the field
  // later leaves this sum unchanged.
  for (size_t i = 0; i < 512; i++)
    sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(good[i]);
  char digits7[24], digits6[24];
  // A sum is at most 512 * 255 = 130560, octal 377000, so six digits are enough and the seventh is
  // a leading zero.
  snprintf(digits7, sizeof digits7, "%07lo", sum);
  snprintf(digits6, sizeof digits6, "%06lo", sum);

  struct Case {
    std::string what;
    std::string chksum;  // 8 bytes, or empty: leave the block as made
    const std::string *block;
    enum read_header expected;
  } cases[] = {
      {"unsigned sum", "", &good, HEADER_SUCCESS},
      {"signed sum", "", &signed_good, HEADER_SUCCESS},
      {"seven digits and NUL", std::string(digits7) + std::string(1, '\0'), &good, HEADER_SUCCESS},
      {"six digits, NUL, blank", std::string(digits6) + std::string("\0 ", 2), &good, HEADER_SUCCESS},
      {"leading blanks", std::string("  ") + digits6, &good, HEADER_SUCCESS},
      {"leading NUL", std::string(1, '\0') + digits6 + " ", &good, HEADER_SUCCESS},
      {"eight blanks", std::string(8, ' '), &good, HEADER_FAILURE},
      {"base-256", zortest::base256_field(sum, 8), &good, HEADER_FAILURE},
      {"base-64", "+AAAAAA ", &good, HEADER_FAILURE},
      {"wrong value", std::string("0000001") + std::string(1, '\0'), &good, HEADER_FAILURE},
  };
  for (const auto &c : cases) {
    std::string blk = *c.block;
    // The block is not summed again after this, so a row is judged by the form of its field or, in
    // the last row, by a well-formed field with the wrong number.
    if (!c.chksum.empty()) zortest::set_bytes(blk, zortest::OFF_CHKSUM, c.chksum);
    union block b = to_block(blk);
    std::string err = stderr_of([&] { EXPECT_EQ(zor_checksum(&b, false), c.expected) << c.what; });
    EXPECT_EQ(err, "") << c.what;
  }
}

// The digits say 0, but the sum is 97 for 'a' plus 256 for the field taken as blanks, 353. The 'a'
// outside the field also keeps this from being a zero block.
TEST(Checksum, OneByteAndZeroFieldFails) {
  std::string blk(512, '\0');
  blk[0] = 'a';
  zortest::set_bytes(blk, zortest::OFF_CHKSUM, std::string(8, '0'));
  union block b = to_block(blk);
  EXPECT_EQ(zor_checksum(&b, false), HEADER_FAILURE);
}

// One numeric field and what reading it must give.
struct NumericCase {
  const char *what;
  std::string field;
  // A plain function pointer, so readers with different return types fit one table through the as_
  // wrappers below, which widen their results.
  uintmax_t (*read)(const std::string &);
  // Compared for failing rows too: a failed reader gives all ones cut to its type, or 07777 for a
  // mode.
  uintmax_t value;
  bool ok;
  std::string message;  // expected standard error ("" for none)
};

// The reader needs somewhere to store hbits, which is dropped here; BadModeKeepsHeaderBits looks
// at it.
uintmax_t as_mode(const std::string &f) {
  unsigned hbits;
  return mode_from_header(f.data(), f.size(), &hbits);
}
uintmax_t as_uid(const std::string &f) { return uid_from_header(f.data(), f.size()); }
// A negative time wraps in the conversion, so -2 is compared as 2^64 - 2.
uintmax_t as_time(const std::string &f) { return uintmax_t(time_from_header(f.data(), f.size())); }
uintmax_t as_off(const std::string &f) { return uintmax_t(off_from_header(f.data(), f.size())); }
// The same parser with 32-bit signed bounds, as some platforms have them.
uintmax_t as_time32(const std::string &f) {
  // The lower bound is given as its magnitude: 2^31 stands for -2147483648, and 2^31 - 1 is the
  // largest value allowed.
  return from_header(f.data(), f.size(), "time_t", uintmax_t(1) << 31, (uintmax_t(1) << 31) - 1,
                     false, false);
}
uintmax_t as_uintmax(const std::string &f) {
  // With 0 and UINTMAX_MAX as bounds, a string of octal digits is out of range just when it
  // overflows uintmax_t itself, as 24 sevens (72 bits) do.
  return from_header(f.data(), f.size(), "uintmax_t", 0, UINTMAX_MAX, false, false);
}

TEST(NumericFields, Readers) {
  // Has to run before the base-64 rows are read.
  base64_init();
  const std::string nul(1, '\0');
  const uintmax_t fail = UINTMAX_MAX;
  // Eleven octal digits hold 33 bits. 37777777777 is 4294967295, which fits a 64-bit time but not
  // the 32-bit bounds, where it is taken as the bit pattern of -1. 20000000000 is 2^31 and becomes
  // -2147483648 in the same way, while 100000000000 is 2^33, needs more than 32 bits and is
  // refused. In the base-256 size row the last eight bytes are 0x80 and seven NULs, 2^63, one more
  // than off_t holds. In base-64 A is 0 and B is 1, so +AAAB is 1 and -B is -1.
  std::vector<NumericCase> cases = {
      {"all NULs", std::string(8, '\0'), as_mode, 0, true, ""},
      {"all blanks", std::string(8, ' '), as_uid, uid_t(-1), false,
       "Blanks in header where numeric uid_t value expected"},
      {"digits and NUL", "0000644" + nul, as_mode, 0644, true, ""},
      {"blank padded", " 000644 ", as_mode, 0644, true, ""},
      {"NUL padded", nul + "000644" + nul, as_mode, 0644, true, ""},
      {"12-byte time, 33 bits", "37777777777" + nul, as_time, 4294967295u, true, ""},
      {"time after 2038", "77777777777" + nul, as_time, 8589934591u, true, ""},
      {"32-bit -1", "37777777777" + nul, as_time32, uintmax_t(-1), true,
       "Archive octal value 37777777777 is out of time_t range; assuming two's complement"},
      {"32-bit max", "17777777777" + nul, as_time32, 2147483647, true, ""},
      {"32-bit min", "20000000000" + nul, as_time32, uintmax_t(-2147483648LL), true,
       "Archive octal value 20000000000 is out of time_t range; assuming two's complement"},
      {"32-bit range", "100000000000", as_time32, fail, false,
       "Archive value 8589934592 is out of time_t range -2147483648..2147483647"},
      {"octal overflow", std::string(24, '7'), as_uintmax, fail, false,
       "Archive octal value 777777777777777777777777 is out of uintmax_t range"},
      {"base-256 -1 uid", std::string(8, '\xff'), as_uid, uid_t(-1), false,
       "Archive value -1 is out of uid_t range 0..4294967295"},
      {"base-256 2^31 uid", zortest::base256_field(2147483648LL, 8), as_uid, 2147483648u, true, ""},
      {"base-256 2^32 uid", zortest::base256_field(4294967296LL, 8), as_uid, uid_t(-1), false,
       "Archive value 4294967296 is out of uid_t range 0..4294967295"},
      {"base-256 negative time", zortest::base256_field(-2, 12), as_time, uintmax_t(-2), true, ""},
      {"base-256 64-bit max time", zortest::base256_field(INT64_MAX, 12), as_time,
       uintmax_t(INT64_MAX), true, ""},
      {"base-256 past 64 bits", "\x80" + std::string(11, '\xff'), as_time, fail, false,
       "Archive base-256 value is out of time_t range"},
      {"base-256 size too big", "\x80" + std::string(3, '\0') + "\x80" + std::string(7, '\0'),
       as_off, fail, false, "Archive value 9223372036854775808 is out of off_t range 0..9223372036854775807"},
      {"base-64", "+AAAB" + std::string(7, '\0'), as_time, 1, true,
       "Archive contains obsolescent base-64 headers"},
      {"base-64 negative", "-B" + std::string(10, '\0'), as_time, uintmax_t(-1), true, ""},
      {"base-64 overflow", "+" + std::string(11, '/'), as_time, fail, false,
       "Archive signed base-64 string `+///////////' is out of time_t range"},
      {"junk", "0000x44" + nul, as_mode, 07777, false,
       "Archive contains `0000x44' where numeric mode_t value expected"},
      {"negative size", zortest::base256_field(-1, 12), as_off, fail, false,
       "Archive value -1 is out of off_t range 0..9223372036854775807"},
  };
  for (const auto &c : cases) {
    uintmax_t got = 0;
    std::string err = stderr_of([&] { got = c.read(c.field); });
    EXPECT_EQ(got, c.value) << c.what;
    // A row without a message demands complete silence; otherwise a substring is enough, which
    // leaves room for a program name or further text around it.
    if (c.message.empty())
      EXPECT_EQ(err, "") << c.what;
    else
      EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    bool ok;
    testing::internal::CaptureStderr();
    // Reads the field again with the silent flag set: even junk and out-of-range input must print
    // nothing. The bounds are the same for every row here, so the returned value is not compared.
    from_header(c.field.data(), c.field.size(), "t", 0, UINTMAX_MAX, false, true, &ok);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what << " (silent)";
  }
}

TEST(NumericFields, SuccessIsReportedApartFromTheValue) {
  // All ones is a valid value, not a failure.
  std::string f = zortest::base256_field(-1, 12);
  bool ok = false;
  // A lower bound of magnitude 1 admits -1, which as uintmax_t is the same all-ones value that a
  // failure returns. The caller can tell them apart by ok alone.
  EXPECT_EQ(from_header(f.data(), f.size(), "x", 1, UINTMAX_MAX, false, false, &ok),
            UINTMAX_MAX);
  EXPECT_TRUE(ok);
  std::string junk = "zz";
  testing::internal::CaptureStderr();
  // ok is still true from the call above, so the reader has to clear it for the check to pass.
  off_from_header(junk.data(), junk.size(), &ok);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(ok);
}

TEST(NumericFields, BadModeKeepsHeaderBits) {
  std::string f = "0000x44";
  // The string literal leaves its terminator out of the std::string, so the NUL that ends the
  // eight-byte field is added by hand.
  f.push_back('\0');
  unsigned hbits = 0;
  testing::internal::CaptureStderr();
  mode_t m = mode_from_header(f.data(), f.size(), &hbits);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(m & 07777, mode_t(07777));
  EXPECT_NE(hbits, 0u);
  std::string typed = "0100755";
  typed.push_back('\0');
  // The good value splits in two: 0755 comes back as the mode and the file type part, 0100000,
  // goes to hbits.
  m = mode_from_header(typed.data(), typed.size(), &hbits);
  EXPECT_EQ(m, mode_t(0755));
  EXPECT_EQ(hbits, 0100000u);
}

// Reading headers from an archive file through the record buffer.
class ReadHeader : public testing::Test {
 protected:
  zortest::Scratch scratch;
  // archive_name_array points at this array, and its entry points into path, so both are members
  // and outlive open().
  const char *names[1];

  // Writes the archive, points the global archive names at it and opens it for reading. info is
  // initialised here because next() and TearDown() both destroy it without asking whether it was
  // set up.
  void open(const std::string &archive) {
    zortest::write_bytes(scratch / "a.zor", archive);
    path = scratch / "a.zor";
    names[0] = path.c_str();
    archive_name_array = names;
    archive_names = 1;
    base64_init();
    zor_stat_init(&info);
    open_archive(ACCESS_READ);
  }
  // Relies on the test having called open(); there is no check for an archive that was not opened.
  void TearDown() override {
    zor_stat_destroy(&info);
    close_archive();
  }
  // Releases what the previous header left in info, then reads the next one. It does not step past
  // the header it returns: a test that wants another one first calls set_next_block_after(blk).
  enum read_header next() {
    zor_stat_destroy(&info);
    return read_header(&blk, &info, read_header_auto);
  }
  std::string path;
  struct zor_stat_info info;
  // Set by read_header to the header block inside the record buffer, also when the header is bad,
  // which lets a test step over it.
  union block *blk = nullptr;
};

TEST_F(ReadHeader, PrefixOnlyInTheUstarFamily) {
  Header u;
  u.name = "name/";
  u.prefix = "pre/fix";
  Header z = u;
  z.magic = Magic::zub;
  // Places the same bytes at the prefix offset of a header with the other magic, where they must
  // not become part of the name.
  z.raw = {{zortest::OFF_PREFIX, "pre/fix"}};
  open(zortest::member(u) + zortest::member(z) + zortest::zero_blocks());
  ASSERT_EQ(next(), HEADER_SUCCESS);
  EXPECT_STREQ(info.orig_file_name, "pre/fix/name/");
  EXPECT_STREQ(info.file_name, "pre/fix/name");
  EXPECT_TRUE(info.had_trailing_slash);
  // The first member has no data, so the block after its header is the second header.
  set_next_block_after(blk);
  ASSERT_EQ(next(), HEADER_SUCCESS);
  EXPECT_STREQ(info.orig_file_name, "name/");
}

// Each long string is stored as a header plus data blocks: 300 bytes take 1 + 1 = 2 blocks and 700
// bytes take 1 + 2 = 3. These five blocks are numbered 0 to 4, so the real header is number 5, and
// one call to next() consumes all of them.
TEST_F(ReadHeader, LongNamesAndLinks) {
  std::string long_name(300, 'n'), long_link(700, 'k');
  Header h;
  h.name = "short";
  h.typeflag = '2';
  h.linkname = "shortlink";
  open(zortest::long_name_member('L', long_name) + zortest::long_name_member('K', long_link) +
       zortest::member(h) + zortest::zero_blocks());
  ASSERT_EQ(next(), HEADER_SUCCESS);
  EXPECT_EQ(info.orig_file_name, long_name);
  EXPECT_EQ(info.link_name, long_link);
  EXPECT_EQ(recent_long_name_blocks, 2u);
  EXPECT_EQ(recent_long_link_blocks, 3u);
  EXPECT_EQ(current_block_ordinal(), 5);
  EXPECT_EQ(blk->header.typeflag, '2');
}

TEST_F(ReadHeader, ExtendedRecordsGoWithTheMember) {
  Header h;
  h.name = "f";
  std::string recs = zortest::pax_record("path", "long/path");
  open(zortest::pax_member('x', recs) + zortest::member(h, "data") + zortest::zero_blocks());
  ASSERT_EQ(next(), HEADER_SUCCESS);
  ASSERT_NE(info.xhdr.buffer, nullptr);
  // The buffer keeps the 512-byte pseudo-member header in front of the records, so the text starts
  // at offset 512. Reading it as a C string below also checks that a NUL follows the last record.
  EXPECT_EQ(info.xhdr.size, 512 + recs.size());
  EXPECT_EQ(std::string(info.xhdr.buffer + 512), recs);
  enum archive_format format;
  decode_header(blk, &info, &format, false);
  // The member's own header would decode as USTAR_FORMAT; the records read before it make it
  // POSIX_FORMAT.
  EXPECT_EQ(format, POSIX_FORMAT);
  EXPECT_EQ(info.stat.st_size, 4);
}

TEST_F(ReadHeader, UndecodableSizeIsABadHeader) {
  Header h;
  h.name = "f";
  h.raw = {{zortest::OFF_SIZE, "12x45678901"}};
  Header x = h;
  x.typeflag = 'x';
  Header l = h;
  l.typeflag = 'L';
  // Bare headers without data: a size that cannot be decoded gives no distance to skip, so each
  // failure must leave the reader at that header and the loop moves on by one block.
  open(zortest::header_block(h) + zortest::header_block(x) + zortest::header_block(l));
  for (int i = 0; i < 3; i++) {
    std::string err = stderr_of([&] { EXPECT_EQ(next(), HEADER_FAILURE); });
    // The message shows that the size field caused the failure, since a wrong checksum gives
    // HEADER_FAILURE as well.
    EXPECT_NE(err.find("where numeric off_t value expected"), std::string::npos) << err;
    set_next_block_after(blk);
  }
}

TEST_F(ReadHeader, LongNameClaimingMoreThanTheArchiveHolds) {
  Header l;
  l.name = "././@LongLink";
  l.typeflag = 'L';
  l.magic = Magic::zub;
  // Exactly at the limit the size is accepted, so reading starts and runs into the end of the file
  // instead of being refused as in the next test.
  l.size = PSEUDO_MEMBER_MAX;  // the most that is read, one block present
  open(zortest::header_block(l) + zortest::data_blocks("truncated"));
  std::string err = stderr_of([&] { EXPECT_EQ(next(), HEADER_END_OF_FILE); });
  EXPECT_NE(err.find("Unexpected EOF in archive"), std::string::npos) << err;
}

// One block past the bound is refused before any data is read, whatever
// the kind of pseudo-member.
TEST_F(ReadHeader, PseudoMembersAboveTheBoundAreRefused) {
  struct Case {
    char typeflag;
    int64_t size;
    const char *message;
  };
  // The first row is one byte over the limit. The powers of two would slip through if the size
  // were cut to 32 bits: 2^32 and 2^40 would become 0, and 2^31 would turn negative as a signed
  // value.
  const Case cases[] = {
      {'L', int64_t(PSEUDO_MEMBER_MAX) + 1,
       "Long name of 16777217 bytes exceeds the limit of 16777216 bytes"},
      {'K', int64_t(1) << 32, "Long link name of 4294967296 bytes exceeds the limit"},
      {'x', int64_t(1) << 31, "Extended header of 2147483648 bytes exceeds the limit"},
      {'X', int64_t(1) << 40, "Extended header of 1099511627776 bytes exceeds the limit"},
      {'g', INT64_MAX, "Global extended header of 9223372036854775807 bytes exceeds the limit"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typeflag);
    Header h;
    h.name = "././@LongLink";
    h.typeflag = c.typeflag;
    h.size = c.size;
    open(zortest::header_block(h) + zortest::data_blocks("1 x") + zortest::zero_blocks());
    // Runs next() in a child process, because the refusal ends the program with status 2. The
    // message is matched as a regular expression.
    EXPECT_EXIT(next(), testing::ExitedWithCode(2), c.message);
  }
}

TEST_F(ReadHeader, OwnerLookedUpAfterThePaxRecords) {
  Header h;
  h.name = "f";
  h.uname = "nosuchuser-zor";
  h.uid = 777;
  open(zortest::pax_member('x', zortest::pax_record("uname", "root")) + zortest::member(h) +
       zortest::zero_blocks());
  ASSERT_EQ(next(), HEADER_SUCCESS);
  enum archive_format format;
  // Asks for the owner lookup. The name from the records replaces the unknown one in the header,
  // so the result is 0 for root; a lookup made too early would have left the number 777.
  decode_header(blk, &info, &format, true);
  EXPECT_EQ(format, POSIX_FORMAT);
  EXPECT_STREQ(info.uname, "root");
  EXPECT_EQ(info.stat.st_uid, 0u);
}

// Header decoding per format.
TEST(DecodeHeader, Formats) {
  struct Case {
    const char *what;
    Header h;
    enum archive_format format;
  };
  Header ustar;
  ustar.name = "f";
  Header star = ustar;
  star.magic = Magic::star;
  star.atime = 1000;
  star.ctime = 2000;
  Header zub = ustar;
  zub.magic = Magic::zub;
  Header oldzub = ustar;
  oldzub.magic = Magic::oldzub;
  Header v7 = ustar;
  v7.magic = Magic::v7;
  v7.typeflag = '\0';
  Case cases[] = {
      {"ustar", ustar, USTAR_FORMAT}, {"star", star, STAR_FORMAT}, {"zub", zub, ZUB_FORMAT},
      {"oldzub", oldzub, OLDZUB_FORMAT}, {"v7", v7, V7_FORMAT},
  };
  for (const auto &c : cases) {
    union block b = to_block(zortest::header_block(c.h));
    struct zor_stat_info st;
    zor_stat_init(&st);
    // A heap copy, because st takes the string over and zor_stat_destroy releases it.
    st.file_name = strdup("f");
    enum archive_format format = DEFAULT_FORMAT;
    decode_header(&b, &st, &format, false);
    EXPECT_EQ(format, c.format) << c.what;
    EXPECT_EQ(st.stat.st_mode, mode_t(0644)) << c.what;
    if (c.format == STAR_FORMAT) {
      EXPECT_EQ(st.atime.tv_sec, 1000) << c.what;
      EXPECT_EQ(st.ctime.tv_sec, 2000) << c.what;
    }
    zor_stat_destroy(&st);
  }
}

TEST(DecodeHeader, OwnersDevicesAndNames) {
  Header h;
  h.name = "dev";
  h.typeflag = '3';
  h.devmajor = 4;
  h.devminor = 64;
  h.uid = 4242;
  h.gid = 4343;
  // A name that fills its field has no terminator, so the decoder must stop at 32 bytes and not
  // run on into the group name.
  h.uname = std::string(32, 'u');  // no NUL: all 32 bytes
  h.gname = "root";
  union block b = to_block(zortest::header_block(h));
  struct zor_stat_info st;
  zor_stat_init(&st);
  enum archive_format format;
  decode_header(&b, &st, &format, true);
  EXPECT_EQ(std::string(st.uname), std::string(32, 'u'));
  EXPECT_EQ(st.stat.st_uid, 4242u);  // unknown user: the number
  EXPECT_EQ(st.stat.st_gid, 0u);     // known group: its id
  EXPECT_EQ(major(st.stat.st_rdev), 4u);
  EXPECT_EQ(minor(st.stat.st_rdev), 64u);
  zor_stat_destroy(&st);

  // With numeric owners the number 4343 is kept although the group name root is known. The same
  // block is decoded again, so the option alone makes the difference.
  numeric_owner_option = true;
  zor_stat_init(&st);
  decode_header(&b, &st, &format, true);
  EXPECT_EQ(st.stat.st_gid, 4343u);
  numeric_owner_option = false;
  zor_stat_destroy(&st);

  // V7 ignores the names; regular files have no device.
  h.magic = Magic::v7;
  h.typeflag = '0';
  // The block is built anew from h, which still carries the device numbers 4 and 64 and the group
  // name root; both must now be ignored.
  b = to_block(zortest::header_block(h));
  zor_stat_init(&st);
  decode_header(&b, &st, &format, true);
  EXPECT_EQ(st.stat.st_gid, 4343u);
  EXPECT_EQ(st.stat.st_rdev, 0u);
  zor_stat_destroy(&st);
}

// With two components stripped, a/b/c leaves c and a/b leaves an empty name. A hard link target
// names another member, so it is stripped and loses its leading slash like the name itself, while
// a symbolic link target stays as stored.
TEST(DecodeHeader, NamesMadeSafeAndStripped) {
  struct Case {
    char typeflag;
    const char *name, *link;
    size_t strip;
    const char *want_name, *want_link;
  } cases[] = {
      {'0', "a/b/c", "", 2, "c", ""},
      {'0', "a/b", "", 2, "", ""},
      {'2', "a/b/l", "x/y/z", 2, "l", "x/y/z"},
      {'1', "/abs/h", "/abs/t/u", 0, "abs/h", "abs/t/u"},
      {'1', "a/b/h", "a/b/t", 1, "b/h", "b/t"},
  };
  for (const auto &c : cases) {
    strip_name_components = c.strip;
    Header h;
    h.name = c.name;
    h.typeflag = c.typeflag;
    h.linkname = c.link;
    union block b = to_block(zortest::header_block(h));
    struct zor_stat_info st;
    zor_stat_init(&st);
    st.file_name = strdup(c.name);
    st.link_name = strdup(c.link);
    enum archive_format format;
    // The captured text is dropped: removing a leading slash may print a notice, which is not what
    // this test looks at.
    stderr_of([&] { decode_header(&b, &st, &format, false); });
    EXPECT_STREQ(st.file_name, c.want_name) << c.name;
    EXPECT_STREQ(st.link_name, c.want_link) << c.name;
    zor_stat_destroy(&st);
  }
  strip_name_components = 0;
}

TEST(FinishHeader, WritesSixDigitsNulBlank) {
  zortest::Scratch scratch;
  zortest::write_bytes(scratch / "a", zortest::zero_blocks(20));
  std::string path = scratch / "a";
  const char *names[1] = {path.c_str()};
  archive_name_array = names;
  archive_names = 1;
  open_archive(ACCESS_READ);
  // A zero block of the opened archive serves as the header to finish, since simple_finish_header
  // works on the record buffer and moves its position from block 0 to block 1.
  union block *b = find_next_block();
  ASSERT_NE(b, nullptr);
  memcpy(b->header.name, "x", 1);
  // Fills the field with junk to show that old contents neither enter the sum nor survive. The sum
  // is 120 for 'x' plus 256 for eight blanks, 376, which is 570 in octal.
  memset(b->header.chksum, 'z', 8);
  simple_finish_header(b);
  EXPECT_EQ(bytes(b->header.chksum, 8), std::string("000570\0 ", 8));  // "x" and 8 blanks
  EXPECT_EQ(zor_checksum(b, false), HEADER_SUCCESS);
  EXPECT_EQ(current_block_ordinal(), 1);
  close_archive();
}

TEST(Zortime, ShortFullAndFallback) {
  // Without this the expected text would depend on the local time zone.
  utc_option = true;
  EXPECT_STREQ(zortime({0, 0}, false), "1970-01-01 00:00");
  EXPECT_STREQ(zortime({86399, 250000000}, true), "1970-01-01 23:59:59.25");
  // -1.5 seconds: the broken-down time keeps its own second.
  EXPECT_STREQ(zortime({-2, 500000000}, true), "1969-12-31 23:59:58.5");
  // Lies beyond a signed 32-bit time, which ends in 2038.
  EXPECT_STREQ(zortime({4102444800, 0}, false), "2100-01-01 00:00");
  // Too far out to break down: the number of seconds.
  EXPECT_STREQ(zortime({INT64_MAX, 0}, false), "9223372036854775807");
  // Here the fraction is added to the number itself: -9223372036854775807 + 0.5 is
  // -9223372036854775806.5, unlike the calendar form above, which shows second and fraction side
  // by side.
  EXPECT_STREQ(zortime({-INT64_MAX, 500000000}, true), "-9223372036854775806.5");
  utc_option = false;
}

}  // namespace

namespace {

TEST(PrintForMkdir, QuotesTheWholeName) {
  char *text = nullptr;
  size_t size = 0;
  FILE *saved = stdlis;
  // The listing goes to memory. text becomes usable once the stream is closed, and the buffer then
  // belongs to this test, which frees it.
  stdlis = open_memstream(&text, &size);
  set_quoting_style(nullptr, escape_quoting_style);
  verbose_option = 2;
  // One byte longer than the length passed below, so a 'c' in the output would show that the
  // length was ignored.
  char name[] = "a\nbc";
  print_for_mkdir(name, 3, 0755);  // the first three bytes: quoting makes them four
  verbose_option = 1;
  print_for_mkdir(name, 3, 0755);  // not verbose enough: nothing
  verbose_option = 0;
  fclose(stdlis);
  stdlis = saved;
  EXPECT_EQ(std::string(text), "drwxr-xr-x " + std::string(17, ' ') +
                                   "Creating directory: a\\nb\n");
  free(text);
}

}  // namespace
