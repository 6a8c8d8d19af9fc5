#include "src/create.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstring>
#include <string>

#include "src/exit.h"
#include "src/incremen.h"
#include "src/list.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/progname.h"

namespace {

std::string bytes(const char *p, size_t n) { return std::string(p, n); }

// 0x80 (or 0xFF) and the value's bytes big-endian: the base-256 form.
std::string b256(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s += char(c);
  return s;
}

enum class Writer { uid, mode, time, off, uintmax };

struct Case {
  enum archive_format format;
  Writer writer;
  int64_t value;
  size_t width;
  bool ok;
  std::string field;    // expected bytes when ok
  std::string message;  // expected diagnostic (without the program name)
};

bool write(Writer w, int64_t v, char *p, size_t s) {
  switch (w) {
    case Writer::uid: return uid_to_chars(uid_t(v), p, s);
    case Writer::mode: return mode_to_chars(mode_t(v), p, s);
    case Writer::time: return time_to_chars(time_t(v), p, s);
    case Writer::off: return off_to_chars(off_t(v), p, s);
    case Writer::uintmax: return uintmax_to_chars(uintmax_t(v), p, s);
  }
  return false;
}

TEST(NumericWriters, FormsByFormatAndRange) {
  set_program_name("zor");
  const std::string nul(1, '\0');
  const Case cases[] = {
      {USTAR_FORMAT, Writer::uid, 2097151, 8, true, "7777777" + nul, ""},
      // Above the octal range only the zub formats have a form left.
      {ZUB_FORMAT, Writer::uid, 2097152, 8, true, b256({0x80, 0, 0, 0, 0, 0x20, 0, 0}), ""},
      {OLDZUB_FORMAT, Writer::uid, 2097152, 8, true, b256({0x80, 0, 0, 0, 0, 0x20, 0, 0}), ""},
      {USTAR_FORMAT, Writer::uid, 2097152, 8, false, "",
       "zor: value 2097152 out of uid_t range 0..2097151\n"},
      {V7_FORMAT, Writer::uid, 2097152, 8, false, "",
       "zor: value 2097152 out of uid_t range 0..2097151\n"},
      // The file-type bits only in the formats without their own type.
      {POSIX_FORMAT, Writer::mode, 0100644, 8, true, "0000644" + nul, ""},
      {USTAR_FORMAT, Writer::mode, 0100644, 8, true, "0000644" + nul, ""},
      {ZUB_FORMAT, Writer::mode, 0100644, 8, true, "0000644" + nul, ""},
      {OLDZUB_FORMAT, Writer::mode, 0100644, 8, true, "0100644" + nul, ""},
      {V7_FORMAT, Writer::mode, 0100644, 8, true, "0100644" + nul, ""},
      {USTAR_FORMAT, Writer::time, 8589934591, 12, true, "77777777777" + nul, ""},
      {ZUB_FORMAT, Writer::time, -1, 12, true, std::string(12, char(0xff)), ""},
      {ZUB_FORMAT, Writer::time, -2, 12, true, std::string(11, char(0xff)) + char(0xfe), ""},
      {USTAR_FORMAT, Writer::time, -1, 12, false, "",
       "zor: value -1 out of time_t range 0..8589934591\n"},
      {ZUB_FORMAT, Writer::off, 8589934592, 12, true,
       b256({0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0, 0, 0}), ""},
      {USTAR_FORMAT, Writer::off, 8589934592, 12, false, "",
       "zor: value 8589934592 out of off_t range 0..8589934591\n"},
      // Beyond base-256 too: the zub range is shown with its minimum.
      {ZUB_FORMAT, Writer::uintmax, int64_t(1) << 60, 8, false, "",
       "zor: value 1152921504606846976 out of uintmax_t range "
       "-72057594037927936..72057594037927935\n"},
  };
  for (const Case &c : cases) {
    archive_format = c.format;
    exit_status = 0;
    char field[12];
    memset(field, 'x', sizeof field);
    testing::internal::CaptureStderr();
    bool ok = write(c.writer, c.value, field, c.width);
    std::string err = testing::internal::GetCapturedStderr();
    SCOPED_TRACE(std::to_string(c.value) + " format " + std::to_string(c.format));
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(err, c.message);
    if (c.ok) {
      EXPECT_EQ(bytes(field, c.width), c.field);
      EXPECT_EQ(exit_status, 0);
    } else {
      EXPECT_EQ(exit_status, ZOREXIT_FAILURE);
    }
  }
}

TEST(NumericWriters, StringFields) {
  char f[4];
  memset(f, 'x', sizeof f);
  string_to_chars("abcd", f, sizeof f);
  EXPECT_EQ(bytes(f, 4), std::string("abc\0", 4));

  // A name that fills its field is kept whole, without a NUL, except in
  // oldzub, whose last byte is always NUL.
  archive_format = USTAR_FORMAT;
  memset(f, 'x', sizeof f);
  zor_name_copy_str(f, "abcd", sizeof f);
  EXPECT_EQ(bytes(f, 4), "abcd");
  archive_format = OLDZUB_FORMAT;
  zor_name_copy_str(f, "abcd", sizeof f);
  EXPECT_EQ(bytes(f, 4), std::string("abc\0", 4));
  // Bytes after the NUL are left as they were.
  memset(f, 'x', sizeof f);
  zor_copy_str(f, "a", sizeof f);
  EXPECT_EQ(bytes(f, 4), std::string("a\0xx", 4));
}

TEST(HeaderNames, UstarSplitPoint) {
  struct {
    std::string name;
    size_t split;
  } const cases[] = {
      {"a/b", 1},
      {"abc", 0},
      // The last '/' within the first 156 bytes.
      {std::string(60, 'a') + "/" + std::string(40, 'b') + "/" + std::string(20, 'c'), 101},
      {std::string(155, 'a') + "/" + std::string(100, 'b'), 155},
      {std::string(156, 'a') + "/" + std::string(10, 'b'), 0},
      // A directory's trailing '/' is not a split point.
      {std::string(50, 'a') + "/" + std::string(69, 'b') + "/", 50},
      {"/abc", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(split_long_name(c.name.c_str(), c.name.size()), c.split) << c.name;
}

TEST(Creation, EnsureSlash) {
  struct {
    const char *in, *out;
  } const cases[] = {
      {"a", "a/"}, {"a/", "a/"}, {"a//", "a/"}, {"///", "/"}, {"/", "/"}, {"a/b///", "a/b/"},
  };
  for (const auto &c : cases) {
    char *s = strdup(c.in);
    ensure_slash(&s);
    EXPECT_STREQ(s, c.out) << c.in;
    free(s);
  }
}

// The room a directory member leaves for its listing is what its reader
// takes, to the byte: a 'D' member's data up to DUMPDIR_MAX, a
// "ZUB.dumpdir" record up to what keeps the member's extended header, with
// its other records and the keyword:=value settings, at PSEUDO_MEMBER_MAX.
TEST(Creation, DumpdirRoomIsWhatTheReaderTakes) {
  for (enum archive_format format : {ZUB_FORMAT, OLDZUB_FORMAT}) {
    archive_format = format;
    struct zor_stat_info st;
    zor_stat_init(&st);
    EXPECT_EQ(dumpdir_room(&st), DUMPDIR_MAX);
    EXPECT_EQ(dumpdir_room(nullptr), DUMPDIR_MAX);
    zor_stat_destroy(&st);
  }

  archive_format = POSIX_FORMAT;
  const uintmax_t max = PSEUDO_MEMBER_MAX;
  // Room left by the other records, around the changes of the record
  // length's digit count, and none at all.
  for (uintmax_t left : {max, max - 100, uintmax_t(10000017), uintmax_t(10000016),
                         uintmax_t(1000016), uintmax_t(116), uintmax_t(115), uintmax_t(16),
                         uintmax_t(15), uintmax_t(0)}) {
    for (bool setting : {false, true}) {
      SCOPED_TRACE(std::to_string(left) + (setting ? " with a setting" : ""));
      if (setting) xheader_set_option("comment:=kept");
      struct zor_stat_info st;
      zor_stat_init(&st);
      xheader_init(&st.xhdr);
      uintmax_t others = max - left;
      x_obstack_blank(&st.xhdr, size_t(others));
      uintmax_t finished = xheader_finished_size(&st.xhdr);
      EXPECT_EQ(finished, others + (setting ? xheader_record_size("comment", 4) : 0));
      uintmax_t room = dumpdir_room(&st);
      if (finished + xheader_record_size("ZUB.dumpdir", 0) > max) {
        EXPECT_EQ(room, 0u);
      } else {
        EXPECT_LE(finished + xheader_record_size("ZUB.dumpdir", room), max);
        EXPECT_GT(finished + xheader_record_size("ZUB.dumpdir", room + 1), max);
      }
      zor_stat_destroy(&st);
      xheader_list_destroy(&keyword_override_list);
    }
  }
  // Before the header is started, the other records get ample room.
  uintmax_t before = dumpdir_room(nullptr);
  EXPECT_LT(before, max - (uintmax_t(32) << 10));
  EXPECT_GT(before, max - (uintmax_t(128) << 10));
}

}  // namespace
