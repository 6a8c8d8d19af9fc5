#include "src/xheader.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/exit.h"
#include "src/warning.h"
#include "src/zor.h"
#include "tests/src/in_child.h"
#include "tests/support/blocks.h"
#include "zub/progname.h"
#include "zub/xmalloc.h"

using zortest::pax_record;

namespace {

// The expected names are built at run time from this, because the process id differs from run to
// run.
std::string pid_text() { return std::to_string(getpid()); }

// Every process-wide setting of the unit back to its start.
void reset_pax_state() {
  // The four lists collect what the options and global headers set. One left over would change the
  // records that a later test writes or reads.
  xheader_list_destroy(&keyword_pattern_list);
  xheader_list_destroy(&keyword_global_override_list);
  xheader_list_destroy(&keyword_override_list);
  xheader_list_destroy(&global_header_override_list);
  // These strings are on the heap and may be null, which free accepts. They are set to null
  // afterwards because this function runs twice between two tests, in TearDown and again in SetUp,
  // and a stale pointer would be freed twice.
  free(exthdr_name);
  free(globexthdr_name);
  free(exthdr_mtime_option);
  free(globexthdr_mtime_option);
  exthdr_name = globexthdr_name = exthdr_mtime_option = globexthdr_mtime_option = nullptr;
  // The number in a global header's name comes from this counter: with 0 here the next name ends
  // in 1.
  global_header_count = 0;
  // A reported error leaves the status at 2 until somebody clears it, so a later check for 0 would
  // fail without this.
  exit_status = 0;
}

// Fixture with one empty member description and default settings. Tests that need several
// independent members create further descriptions themselves and must pair zor_stat_init with
// zor_stat_destroy.
class Pax : public testing::Test {
 protected:
  void SetUp() override {
    set_program_name("zor");
    reset_pax_state();
    // This is set here because reset_pax_state leaves the warning mask alone, and one test
    // switches a warning off.
    warning_option = WARN_ALL;
    zor_stat_init(&st);
  }
  void TearDown() override {
    // The names and maps the tests put into st are heap copies, since the description releases
    // them here.
    zor_stat_destroy(&st);
    reset_pax_state();
  }
  // The member under test. Several tests decode into it repeatedly, so fields from an earlier
  // decode stay unless a later record replaces them.
  struct zor_stat_info st;
};

// A loaded extended header: a header block, RECORDS and a NUL.
void load(struct xheader *xhdr, const std::string &records) {
  // Drops the previous contents, which lets one header be loaded again and again. The header must
  // therefore be zeroed or in use already, not uninitialised.
  xheader_destroy(xhdr);
  // The size covers the block and the records but not the closing NUL: records of 12 bytes give
  // BLOCKSIZE + 12.
  xhdr->size = BLOCKSIZE + records.size();
  // Zeroed memory supplies both the blank header block in front and the NUL behind the records.
  xhdr->buffer = static_cast<char *>(xzalloc(xhdr->size + 1));
  // Copied by length, because values such as directory listings contain NUL bytes that would stop
  // a string copy.
  memcpy(xhdr->buffer + BLOCKSIZE, records.data(), records.size());
}

// Decodes RECORDS as ST's own extended header; returns what was printed.
std::string decode(struct zor_stat_info *st, const std::string &records) {
  // Loading replaces the records but leaves the other fields of ST as they are, so a caller can
  // set a field first and see whether decoding changed it.
  load(&st->xhdr, records);
  testing::internal::CaptureStderr();
  xheader_decode(st);
  return testing::internal::GetCapturedStderr();
}

// Decodes RECORDS as a global header and returns what was printed. The header is destroyed before
// returning, so whatever later members take from it has to be held outside its buffer.
std::string decode_global(const std::string &records) {
  struct xheader g = {};
  load(&g, records);
  testing::internal::CaptureStderr();
  xheader_decode_global(&g);
  xheader_destroy(&g);
  return testing::internal::GetCapturedStderr();
}

// The finished record text of ST's pending header.
std::string finished(struct zor_stat_info *st) {
  // Without a stk there is no pending text to finish; the empty result then compares as a header
  // with no records.
  if (!st->xhdr.stk) return "";
  xheader_finish(&st->xhdr);
  // Built from pointer and size, so NUL bytes inside values stay in the compared text.
  return std::string(st->xhdr.buffer, st->xhdr.size);
}

// Applies --pax-option TEXT.
void option(const char *text) { xheader_set_option(text); }

TEST_F(Pax, RecordLengthCountsItsOwnDigits) {
  struct {
    std::string keyword, value, record;
  } const cases[] = {
      {"path", "abc", "12 path=abc\n"},
      // 6 bytes of keyword and value: 9 without the length, 11 with it.
      {"ab", "cdef", "11 ab=cdef\n"},
      // 97 bytes without the length give 99; 98 need three digits: 101.
      {"k", std::string(93, 'v'), "99 k=" + std::string(93, 'v') + "\n"},
      {"k", std::string(94, 'v'), "101 k=" + std::string(94, 'v') + "\n"},
      {"k", std::string(994, 'v'), "1002 k=" + std::string(994, 'v') + "\n"},
      {"ZUB.dumpdir", std::string("Ya\0Nb\0\0", 7), std::string("23 ZUB.dumpdir=Ya\0Nb\0\0\n", 23)},
  };
  for (auto const &c : cases) {
    struct xheader x = {};
    xheader_init(&x);
    xheader_print_n(&x, c.keyword.c_str(), c.value.data(), c.value.size());
    xheader_finish(&x);
    EXPECT_EQ(std::string(x.buffer, x.size), c.record) << c.keyword << " " << c.value.size();
    EXPECT_EQ(x.size, std::stoul(c.record)) << "LEN is the record's size";
    EXPECT_EQ(xheader_record_size(c.keyword.c_str(), c.value.size()), c.record.size());
    xheader_destroy(&x);
    EXPECT_EQ(x.buffer, nullptr);
    EXPECT_EQ(x.size, 0u);
  }
}

// A value added in pieces has an unknown length until it ends, so the length prefix can be worked
// out only in xheader_string_end. The outcome must equal a record written in one go.
TEST_F(Pax, PiecewiseValueMatchesAWholeRecord) {
  // Lengths around the digit-count changes, after a record already there.
  for (size_t n : {0, 1, 92, 93, 94, 95, 990, 1000}) {
    std::string value;
    // Cycling digits make a lost, repeated or swapped piece visible in the comparison.
    for (size_t i = 0; i < n; i++) value += char('0' + i % 10);
    struct xheader piecewise = {};
    xheader_init(&piecewise);
    // The earlier record must survive unchanged, and its bytes must not be counted in the length
    // of the piecewise one.
    xheader_print(&piecewise, "path", "x");
    xheader_string_begin(&piecewise);
    // Pieces of seven bytes, with a shorter last one: 92 bytes are thirteen full pieces and one of
    // a single byte. For n = 0 nothing is added and the record has an empty value.
    for (size_t i = 0; i < n; i += 7) xheader_string_add(&piecewise, value.substr(i, 7).c_str());
    // A true result says the record was added. With "k" the total is n + 4 bytes plus digits, so
    // 93 gives 99 and 94 gives 101.
    ASSERT_TRUE(xheader_string_end(&piecewise, "k"));
    xheader_finish(&piecewise);
    EXPECT_EQ(std::string(piecewise.buffer, piecewise.size),
              pax_record("path", "x") + pax_record("k", value))
        << n;
    // A finished header takes nothing more.
    xheader_string_begin(&piecewise);
    // Adding to a finished header must be harmless; the refusal shows up in the result of the end
    // call.
    xheader_string_add(&piecewise, "more");
    EXPECT_FALSE(xheader_string_end(&piecewise, "k"));
    xheader_destroy(&piecewise);
  }
}

// Stores keywords that take their value from the member description and compares the whole text,
// so the order of records and the absence of extra ones are checked too.
TEST_F(Pax, CodersWriteExactValues) {
  // Trailing zeros of the fraction are dropped, so 500000000 nanoseconds become ".5".
  st.atime = {1234567890, 500000000};
  // Nanoseconds count forward from the second even before the epoch: -2 s plus 0.5 s is -1.5.
  st.ctime = {-2, 500000000};  // 1.5 s before the epoch
  // A single nanosecond needs the full nine digits, with the zeros in front kept.
  st.mtime = {5, 1};
  // The largest 32-bit id, which a signed conversion would print as -1.
  st.stat.st_uid = 4294967295u;
  st.stat.st_gid = 2097152;
  st.stat.st_size = INT64_MAX;
  st.file_name = xstrdup("dir/file");
  st.link_name = xstrdup("target");
  st.uname = xstrdup("someone");
  // An empty group name is still a value and gives a record with nothing after the equal sign.
  st.gname = xstrdup("");
  for (const char *k : {"atime", "ctime", "mtime", "uid", "gid", "size", "path", "linkpath",
                        "uname", "gname", "comment", "charset", "ZUB.sparse.map", "nosuch"})
    xheader_store(k, &st, nullptr);
  // Records appear in the order of the store calls. The last four keywords, comment, charset,
  // ZUB.sparse.map and nosuch, leave no record and no error.
  EXPECT_EQ(finished(&st), pax_record("atime", "1234567890.5") + pax_record("ctime", "-1.5") +
                               pax_record("mtime", "5.000000001") +
                               pax_record("uid", "4294967295") + pax_record("gid", "2097152") +
                               pax_record("size", "9223372036854775807") +
                               pax_record("path", "dir/file") + pax_record("linkpath", "target") +
                               pax_record("uname", "someone") + pax_record("gname", ""));
  // Nothing more is stored once the header is finished.
  size_t size = st.xhdr.size;
  xheader_store("uid", &st, nullptr);
  EXPECT_EQ(st.xhdr.size, size);
}

// The third argument of xheader_store supplies data that the member description lacks or that
// replaces its own. Its type depends on the keyword: a time, an index, a text or a number.
TEST_F(Pax, CodersTakingAnArgument) {
  // The given time is written instead of st.mtime; 120000000 nanoseconds become ".12".
  struct timespec given = {1700000000, 120000000};
  struct sp_array map[2] = {{0, 512}, {1048576, 7}};
  st.sparse_map = static_cast<struct sp_array *>(xmemdup(map, sizeof map));
  // The number of used entries and the number allocated are separate fields; here both are 2, and
  // numblocks writes 2.
  st.sparse_map_avail = st.sparse_map_size = 2;
  st.sparse_major = 1;
  // The last entry ends here: 1048576 + 7 = 1048583. This is the value that realsize records.
  st.stat.st_size = 1048583;
  // Index into the sparse map. Entry 1 gives offset 1048576 and length 7.
  size_t index = 1;
  uintmax_t volume_offset = UINTMAX_MAX;
  // No length is passed for a listing, so the coder finds the end from the empty entry. "Ya",
  // "Dsub", their NULs and the final NUL make 9 bytes.
  const char listing[] = "Ya\0Dsub\0";  // and the NUL that ends it
  xheader_store("mtime", &st, &given);
  xheader_store("ZUB.sparse.major", &st, nullptr);
  xheader_store("ZUB.sparse.numblocks", &st, nullptr);
  xheader_store("ZUB.sparse.offset", &st, &index);
  xheader_store("ZUB.sparse.numbytes", &st, &index);
  xheader_store("ZUB.sparse.realsize", &st, nullptr);
  xheader_store("ZUB.dumpdir", &st, listing);
  xheader_store("ZUB.volume.label", &st, "Label 1");
  xheader_store("ZUB.volume.offset", &st, &volume_offset);
  EXPECT_EQ(
      finished(&st),
      pax_record("mtime", "1700000000.12") + pax_record("ZUB.sparse.major", "1") +
          pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.offset", "1048576") +
          pax_record("ZUB.sparse.numbytes", "7") + pax_record("ZUB.sparse.realsize", "1048583") +
          pax_record("ZUB.dumpdir", std::string("Ya\0Dsub\0\0", 9)) +
          pax_record("ZUB.volume.label", "Label 1") +
          pax_record("ZUB.volume.offset", "18446744073709551615"));
}

// A delete pattern may drop a record only when the ordinary header can hold the value. The cases
// sit on both sides of the limits of the fixed-width fields.
TEST_F(Pax, DeleteNeverDropsARecordTheMemberNeeds) {
  // Matches the lower-case keywords used below, so a record that survives does so because the
  // member needs it.
  option("delete=[a-z]*");
  // One byte more than the 100-byte name fields of the ustar header.
  const std::string long_name(101, 'n');
  // Eleven octal digits hold sizes up to 8589934591, so 8589934592 keeps its record. Seven digits
  // hold ids up to 2097151, so 2097152 keeps its record too.
  struct {
    const char *keyword;
    // A plain function pointer is enough, since the lambdas capture nothing; the long name is
    // handed in as an argument.
    void (*set)(struct zor_stat_info *, const std::string &);
    bool kept;
  } const cases[] = {
      {"path", [](zor_stat_info *s, const std::string &n) { s->file_name = xstrdup(n.c_str()); },
       true},
      {"path", [](zor_stat_info *s, const std::string &) { s->file_name = xstrdup("short"); },
       false},
      {"linkpath",
       [](zor_stat_info *s, const std::string &n) { s->link_name = xstrdup(n.c_str()); }, true},
      {"size", [](zor_stat_info *s, const std::string &) { s->stat.st_size = 8589934592; }, true},
      {"size", [](zor_stat_info *s, const std::string &) { s->stat.st_size = 8589934591; }, false},
      {"uid", [](zor_stat_info *s, const std::string &) { s->stat.st_uid = 2097152; }, true},
      {"gid", [](zor_stat_info *s, const std::string &) { s->stat.st_gid = 2097151; }, false},
      {"uname",
       [](zor_stat_info *s, const std::string &) {
         // 32 characters fill the whole 32-byte user name field and leave no room for a
         // terminating NUL.
         s->uname = xstrdup(std::string(32, 'u').c_str());
       },
       true},
      {"mtime",
       [](zor_stat_info *s, const std::string &) {
         // A time before the epoch has no plain octal form, so the record stays.
         s->mtime = {-1, 0};
       },
       true},
      {"mtime",
       [](zor_stat_info *s, const std::string &) {
         // Losing the fraction does not count as a need: the seconds fit, and the record is
         // dropped.
         s->mtime = {1, 5};
       },
       false},
      {"atime", [](zor_stat_info *, const std::string &) {}, false},
  };
  for (auto const &c : cases) {
    // A fresh description for each case, because a finished header accepts no further records.
    struct zor_stat_info s;
    zor_stat_init(&s);
    c.set(&s, long_name);
    xheader_store(c.keyword, &s, nullptr);
    std::string text = finished(&s);
    // The blank in front of the keyword matters: searching for "path=" alone would also find
    // "linkpath=".
    EXPECT_EQ(text.find(std::string(" ") + c.keyword + "=") != std::string::npos, c.kept)
        << c.keyword << ": " << text;
    zor_stat_destroy(&s);
  }
}

// A setting given with := takes the place of the member's own record for that keyword and is
// written at the end of the header.
TEST_F(Pax, PerMemberOverrideReplacesTheMembersRecord) {
  option("uid:=0");
  option("comment:=made here");
  // This id is above 2097151 and would need a record of its own, yet the text holds just the uid
  // from the setting.
  st.stat.st_uid = 3000000;
  xheader_store("uid", &st, nullptr);
  // Stored after uid but first in the output, which shows that the uid store itself wrote nothing.
  xheader_store("mtime", &st, nullptr);
  // The settings come last, the last given first.
  EXPECT_EQ(finished(&st),
            pax_record("mtime", "0") + pax_record("comment", "made here") + pax_record("uid", "0"));
}

// The size of a header is known before it is finished, settings and
// their conversion included; one no reader takes is never written.
TEST_F(Pax, FinishedSizeAndTheLargestHeaderWritten) {
  option("comment:=caf\xe9");
  xheader_store("mtime", &st, nullptr);
  uintmax_t predicted = xheader_finished_size(&st.xhdr);
  EXPECT_EQ(predicted, finished(&st).size());

  reset_pax_state();
  for (char type : {'x', 'g'}) {
    auto r = zortest::in_archiver_child([&] {
      struct xheader x = {};
      xheader_init(&x);
      x_obstack_blank(&x, PSEUDO_MEMBER_MAX + 1);
      xheader_finish(&x);
      xheader_write(type, "name", 0, &x);
    });
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind(std::string("zor: ") + (type == 'g' ? "Global extended" : "Extended") +
                              " header of 16777217 bytes exceeds the limit of 16777216 bytes\n",
                          0),
              0u)
        << r.err;
  }
}

// A damaged record ends the decoding of the header: where its end is unknown or doubtful, the
// start of the next one cannot be relied on.
TEST_F(Pax, MalformedRecordsStopTheHeader) {
  struct {
    // The lengths are chosen to hit one check at a time. "9 path=ab" is itself 9 bytes, so the
    // byte where the newline belongs is "b". "99 path=x" claims more bytes than the buffer has
    // left.
    std::string text;
    const char *message;  // null: no message, the records simply end
  } const cases[] = {
      {"abc\n", "Malformed extended header: missing length"},
      {"99 path=x\n", "Extended header length 99 is out of range"},
      {"99999999999999999999999 path=x\n", "Extended header length is out of allowed range"},
      {"10path=ab\n", "Malformed extended header: missing blank after length"},
      {"9 pathab\n" + pax_record("size", "1"), "Malformed extended header: missing equal sign"},
      {"0 path=x\n", "Malformed extended header: missing equal sign"},
      {"9 path=ab", "Malformed extended header: missing newline"},
      {"9 path=abX" + pax_record("size", "1"), "Malformed extended header: missing newline"},
      {std::string("\0\0\0", 3) + pax_record("size", "1"), nullptr},
  };
  for (auto const &c : cases) {
    struct zor_stat_info s;
    zor_stat_init(&s);
    // A known name makes it visible if the good path record after the damage were applied.
    s.file_name = xstrdup("before");
    exit_status = 0;
    // A valid record follows the case text, so stopping early can be told apart from having
    // nothing more to read.
    std::string err = decode(&s, c.text + pax_record("path", "after"));
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << c.text << " gave " << err;
      // Damage is reported as a message and a status of 2; decoding returns and the process goes
      // on.
      EXPECT_EQ(exit_status, 2) << c.text;
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(exit_status, 0);
    }
    // Nothing after the bad record is applied.
    EXPECT_STREQ(s.file_name, "before") << c.text;
    EXPECT_EQ(s.stat.st_size, 0) << c.text;
    zor_stat_destroy(&s);
  }
}

// Odd but valid record forms must decode without any message.
TEST_F(Pax, RecordSyntaxAccepted) {
  // Blanks and tabs around the length, '=' inside the value, a NUL in it,
  // and the last record of a keyword winning.
  std::string odd = " \t18 \t path=a=b c\n";
  // The length counts the blanks in front of it as well: 2 + 2 digits + 3 blanks + "path=a=b c"
  // with 10 bytes + the newline = 18.
  ASSERT_EQ(odd.size(), 18u);
  std::string err = decode(&st, pax_record("path", "first") + odd + pax_record("uname", "x") +
                                    pax_record("uname", std::string("y\0z", 3)));
  EXPECT_EQ(err, "");
  EXPECT_STREQ(st.file_name, "a=b c");
  EXPECT_STREQ(st.uname, "y");
  EXPECT_EQ(exit_status, 0);
}

// xheader_decode_names takes just the file and link names from a header and keeps quiet about the
// rest, damaged or not. A full decode of the same buffer can follow and does the reporting.
TEST_F(Pax, NamesAloneAreTakenSilently) {
  // The := settings apply in the names-only pass too; the records contain no link name.
  option("linkpath:=forced");
  // Loaded without decoding, because the two passes below read the same buffer one after the
  // other.
  load(&st.xhdr, pax_record("uname", "later") + pax_record("path", "full/name/") +
                     pax_record("size", "bad") + "99 path=beyond\n");
  testing::internal::CaptureStderr();
  xheader_decode_names(&st);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(exit_status, 0);
  EXPECT_STREQ(st.file_name, "full/name");
  EXPECT_TRUE(st.had_trailing_slash);
  EXPECT_STREQ(st.link_name, "forced");
  // uname is not a file or link name, so this pass leaves it unset even though its record is
  // valid.
  EXPECT_EQ(st.uname, nullptr);
  // The full decoding still reports what is wrong.
  testing::internal::CaptureStderr();
  // This works because the first pass left the records in the buffer intact.
  xheader_decode(&st);
  std::string err = testing::internal::GetCapturedStderr();
  // A bad value costs just its own record, so decoding goes on and also reaches the bad length
  // behind it.
  EXPECT_NE(err.find("invalid size=bad"), std::string::npos) << err;
  EXPECT_NE(err.find("Extended header length 99 is out of range"), std::string::npos) << err;
  EXPECT_STREQ(st.uname, "later");
}

// Times are rounded down to whole nanoseconds and stored with a fraction that counts forward.
// "-1.5" becomes -2 s and 500000000 ns.
TEST_F(Pax, DecodersOfTimes) {
  // Digits after the ninth matter for negative times: -1.0000000001 rounds down to -2 s and
  // 999999999 ns, while -1.9999999999 rounds down to exactly -2 s. For 1.1234567891 the extra
  // digit is simply dropped.
  struct {
    const char *value;
    bool ok;
    time_t sec;
    long nsec;
  } const cases[] = {
      {"1234567890.5", true, 1234567890, 500000000},
      {"-1.5", true, -2, 500000000},
      {"1.1234567891", true, 1, 123456789},
      {"-1.0000000001", true, -2, 999999999},
      {"-1.9999999999", true, -2, 0},
      {"-0.5", true, -1, 500000000},
      {"5.", true, 5, 0},
      {"9223372036854775807.999999999", true, INT64_MAX, 999999999},
      {"-9223372036854775808", true, INT64_MIN, 0},
      {"+5", false, 0, 0},
      {" 5", false, 0, 0},
      {"5x", false, 0, 0},
      {"-", false, 0, 0},
      {"", false, 0, 0},
      {"1.5.", false, 0, 0},
  };
  for (auto const &c : cases) {
    // Values that none of the cases produce, so a write on refusal can be seen.
    struct timespec ts = {7, 7};
    exit_status = 0;
    testing::internal::CaptureStderr();
    // The keyword passed here is for the wording of messages.
    bool ok = decode_time(&ts, c.value, "mtime");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok, c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(ts.tv_sec, c.sec) << c.value;
      EXPECT_EQ(ts.tv_nsec, c.nsec) << c.value;
    } else {
      // A refused value must leave the caller's seconds untouched.
      EXPECT_EQ(ts.tv_sec, 7) << c.value;
      EXPECT_NE(err.find(std::string("Malformed extended header: invalid mtime=") + c.value + "\n"),
                std::string::npos)
          << err;
      EXPECT_EQ(exit_status, 2);
    }
  }
  // Well-formed numbers outside the range of a 64-bit time get a different message. In
  // "-9223372036854775808.5" the whole seconds fit, but rounding down would need one second less
  // than the minimum.
  for (const char *value : {"9223372036854775808", "-9223372036854775809", "-9223372036854775808.5",
                            "99999999999999999999999"}) {
    struct timespec ts = {7, 7};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_time(&ts, value, "mtime"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("Extended header mtime=") + value +
                       " is out of range -9223372036854775808..9223372036854775807"),
              std::string::npos)
        << err;
    EXPECT_EQ(ts.tv_sec, 7);
  }
  // A time written and read again is the same time.
  st.mtime = {-2, 500000000};
  // The finished text is "-1.5", which must decode back to -2 s and 500000000 ns.
  xheader_store("mtime", &st, nullptr);
  std::string text = finished(&st);
  struct zor_stat_info back;
  zor_stat_init(&back);
  decode(&back, text);
  EXPECT_EQ(back.mtime.tv_sec, -2);
  EXPECT_EQ(back.mtime.tv_nsec, 500000000);
  zor_stat_destroy(&back);
}

// Numeric values come in two kinds of failure: text that is not a plain unsigned number, and a
// number above the limit of its field.
TEST_F(Pax, DecodersOfNumbersAndTheirBounds) {
  struct {
    // "-1" and "12 " count as malformed, since signs and trailing blanks are not accepted.
    // 18446744073709551616 is 2^64, too big even for a 64-bit integer, yet it is still reported as
    // out of range.
    const char *keyword, *value, *message;  // message null: accepted
  } const cases[] = {
      {"uid", "4294967295", nullptr},
      {"uid", "4294967296", "Extended header uid=4294967296 is out of range 0..4294967295"},
      {"uid", "-1", "Malformed extended header: invalid uid=-1"},
      {"gid", "12 ", "Malformed extended header: invalid gid=12 "},
      {"size", "9223372036854775807", nullptr},
      {"size", "9223372036854775808",
       "Extended header size=9223372036854775808 is out of range 0..9223372036854775807"},
      {"size", "18446744073709551616",
       "Extended header size=18446744073709551616 is out of range 0..9223372036854775807"},
      {"ZUB.sparse.major", "4294967296",
       "Extended header ZUB.sparse.major=4294967296 is out of range 0..4294967295"},
      {"ZUB.sparse.realsize", "", "Malformed extended header: invalid ZUB.sparse.realsize="},
      // Map entries are read as the writers store them: lengths below 2^32.
      {"ZUB.sparse.numbytes", "4294967296",
       "Extended header ZUB.sparse.numbytes=4294967296 is out of range 0..4294967295"},
      {"ZUB.sparse.numblocks", "4294967296",
       "Extended header ZUB.sparse.numblocks=4294967296 is out of range 0..4294967295"},
  };
  for (auto const &c : cases) {
    struct zor_stat_info s;
    zor_stat_init(&s);
    exit_status = 0;
    std::string err = decode(&s, pax_record(c.keyword, c.value));
    if (c.message) {
      EXPECT_NE(err.find(c.message), std::string::npos) << err;
      EXPECT_EQ(exit_status, 2);
      // One sum covers the fields: they start at zero, and a refused value must not reach them.
      EXPECT_EQ(s.stat.st_uid + s.stat.st_gid + s.stat.st_size + s.sparse_major, 0u);
    } else {
      EXPECT_EQ(err, "") << c.keyword;
    }
    zor_stat_destroy(&s);
  }
  // The device number arrives as two records, and decoding one half must keep the other half
  // already in st_rdev.
  decode(&st, pax_record("uid", "4294967295") + pax_record("gid", "7") +
                  pax_record("size", "8589934592") + pax_record("devmajor", "5000000") +
                  pax_record("devminor", "3"));
  EXPECT_EQ(st.stat.st_uid, 4294967295u);
  EXPECT_EQ(st.stat.st_gid, 7u);
  EXPECT_EQ(st.stat.st_size, 8589934592);
  EXPECT_EQ(major(st.stat.st_rdev), 5000000u);
  EXPECT_EQ(minor(st.stat.st_rdev), 3u);
}

// Covers the text keywords, including the two that carry no member data: comment and charset are
// accepted without a message.
TEST_F(Pax, DecodersOfNames) {
  std::string err = decode(&st, pax_record("path", "dir/sub//") + pax_record("linkpath", "../t") +
                                    pax_record("uname", "a user") + pax_record("gname", "grp") +
                                    pax_record("comment", "hello") +
                                    pax_record("charset", "ISO-IR 10646 2000 UTF-8"));
  EXPECT_EQ(err, "");
  // The name is kept twice: as it was in the record and with its trailing slashes removed. That
  // slashes were present is remembered in a flag.
  EXPECT_STREQ(st.orig_file_name, "dir/sub//");
  EXPECT_STREQ(st.file_name, "dir/sub");
  EXPECT_TRUE(st.had_trailing_slash);
  EXPECT_STREQ(st.link_name, "../t");
  EXPECT_STREQ(st.uname, "a user");
  EXPECT_STREQ(st.gname, "grp");

  // A keyword the table lacks: an optional warning, with its bytes escaped.
  err = decode(&st, pax_record("SCHILY.xattr\x1b[2J", "v") + pax_record("path", "next"));
  // The escape byte 0x1b comes out as the four characters \033, so an archive cannot send control
  // sequences to the terminal.
  EXPECT_EQ(err, "zor: Ignoring unknown extended header keyword `SCHILY.xattr\\033[2J'\n");
  EXPECT_STREQ(st.file_name, "next");
  // With the warning off, the unknown record is passed over in silence. SetUp turns it on again
  // for the next test.
  warning_option &= ~WARN_UNKNOWN_KEYWORD;
  EXPECT_EQ(decode(&st, pax_record("nosuch", "v")), "");
  // An unknown keyword is a warning, not an error, so the status stays 0.
  EXPECT_EQ(exit_status, 0);
}

TEST_F(Pax, SparseMapRecords) {
  struct {
    std::string records;
    std::vector<std::pair<off_t, size_t>> entries;
    const char *message;
  } const cases[] = {
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.map", "0,512,1024,10"),
       {{0, 512}, {1024, 10}},
       nullptr},
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.map", "0,512,1024"),
       {{0, 512}},
       "Malformed extended header: invalid ZUB.sparse.map: odd number of values"},
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.map", "0;512"),
       {},
       "Malformed extended header: invalid ZUB.sparse.map: unexpected delimiter ;"},
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.map", "0\x1b" "512"),
       {},
       "Malformed extended header: invalid ZUB.sparse.map: unexpected delimiter \\033"},
      {pax_record("ZUB.sparse.numblocks", "1") + pax_record("ZUB.sparse.map", "0,1,2,3"),
       {{0, 1}},
       "Malformed extended header: excess ZUB.sparse.map=3"},
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.map", "0,,1"),
       {},
       "Malformed extended header: invalid ZUB.sparse.map=,1"},
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.map", "0,4294967296"),
       {},
       "Extended header ZUB.sparse.map=4294967296 is out of range 0..4294967295"},
      {pax_record("ZUB.sparse.numblocks", "2") +
           pax_record("ZUB.sparse.map", "9223372036854775808,1"),
       {},
       "Extended header ZUB.sparse.map=9223372036854775808,1 is out of range "
       "0..9223372036854775807"},
      {pax_record("ZUB.sparse.map", "0,1"),
       {},
       "Malformed extended header: excess ZUB.sparse.map=1"},
      {pax_record("ZUB.sparse.offset", "0"),
       {},
       "Malformed extended header: excess ZUB.sparse.offset=0"},
      {pax_record("ZUB.sparse.numblocks", "2") + pax_record("ZUB.sparse.offset", "10") +
           pax_record("ZUB.sparse.numbytes", "20") + pax_record("ZUB.sparse.offset", "30") +
           pax_record("ZUB.sparse.numbytes", "40") + pax_record("ZUB.sparse.offset", "50"),
       {{10, 20}, {30, 40}},
       "Malformed extended header: excess ZUB.sparse.offset=50"},
      // An announced count far beyond the entries present costs nothing.
      {pax_record("ZUB.sparse.numblocks", "4294967295") +
           pax_record("ZUB.sparse.map", "0,512,512,512,1024,6"),
       {{0, 512}, {512, 512}, {1024, 6}},
       nullptr},
      // Nothing is kept after an entry that may not follow the one before
      // it (here one after an entry of length 0): the map is refused when
      // its member is read, however many entries come.
      {pax_record("ZUB.sparse.numblocks", "4294967295") +
           pax_record("ZUB.sparse.map", "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"),
       {{0, 0}, {0, 0}},
       nullptr},
      {pax_record("ZUB.sparse.numblocks", "4294967295") + [] {
         std::string records;
         for (int i = 0; i < 20; i++)
           records += pax_record("ZUB.sparse.offset", "0") + pax_record("ZUB.sparse.numbytes", "0");
         return records;
       }(),
       {{0, 0}, {0, 0}},
       nullptr},
  };
  for (auto const &c : cases) {
    struct zor_stat_info s;
    zor_stat_init(&s);
    std::string err = decode(&s, c.records);
    if (c.message)
      EXPECT_NE(err.find(std::string(c.message) + "\n"), std::string::npos) << err;
    else
      EXPECT_EQ(err, "");
    ASSERT_EQ(s.sparse_map_avail, c.entries.size()) << c.records;
    EXPECT_LE(s.sparse_map_avail, s.sparse_map_size);
    EXPECT_LE(s.sparse_map_size, 8u) << "allocation follows the entries found";
    for (size_t i = 0; i < c.entries.size(); i++) {
      EXPECT_EQ(s.sparse_map[i].offset, c.entries[i].first);
      EXPECT_EQ(s.sparse_map[i].numbytes, c.entries[i].second);
    }
    zor_stat_destroy(&s);
  }
}

TEST_F(Pax, DumpdirIsCopiedWholeAndTerminated) {
  std::string listing("Yfile\0Dsub\0Nold\0\0", 17);
  decode(&st, pax_record("ZUB.dumpdir", listing));
  ASSERT_NE(st.dumpdir, nullptr);
  EXPECT_EQ(std::string(st.dumpdir, 17), listing);
  // A listing that does not end with its empty entry (cut short, or with
  // more after it) is reported and not kept, so that no purge follows it.
  for (const std::string &bad : {std::string("Yunterminated"), std::string("Ya\0\0Yb\0\0", 8),
                                 std::string("Ya\0Y", 4), std::string()}) {
    exit_status = 0;
    std::string err = decode(&st, pax_record("ZUB.dumpdir", bad));
    EXPECT_EQ(st.dumpdir, nullptr) << bad;
    EXPECT_NE(err.find("Malformed dumpdir: data does not end with an empty entry\n"),
              std::string::npos) << err;
    EXPECT_EQ(exit_status, 2);
  }
}

// Global records are remembered when their header is decoded and applied whenever a member is
// decoded afterwards.
TEST_F(Pax, GlobalHeadersApplyToLaterMembers) {
  // uname appears twice in the same header, and the later record counts.
  decode_global(pax_record("uname", "first") + pax_record("gname", "staff") +
                pax_record("uname", "second") + pax_record("mtime", "100.25"));
  // A later global header replaces only what it names.
  decode_global(pax_record("mtime", "200"));
  std::string err = decode(&st, pax_record("path", "member"));
  EXPECT_EQ(err, "");
  EXPECT_STREQ(st.uname, "second");
  EXPECT_STREQ(st.gname, "staff");
  // The second header's 200 replaces 100.25 whole, with the fraction gone as well.
  EXPECT_EQ(st.mtime.tv_sec, 200);
  EXPECT_EQ(st.mtime.tv_nsec, 0);

  // The member's own records win over the global ones.
  struct zor_stat_info own;
  // A second member shows that decoding the first one did not use up the global settings.
  zor_stat_init(&own);
  decode(&own, pax_record("uname", "mine"));
  EXPECT_STREQ(own.uname, "mine");
  EXPECT_STREQ(own.gname, "staff");
  zor_stat_destroy(&own);

  // An empty global header changes nothing.
  decode_global("");
  struct zor_stat_info none;
  zor_stat_init(&none);
  // Even a member without any records of its own takes the global values.
  decode(&none, "");
  EXPECT_STREQ(none.gname, "staff");
  zor_stat_destroy(&none);
}

// Volume records of a global header describe the archive, not a member. They are written through
// target pointers that the caller sets beforehand.
TEST_F(Pax, VolumeRecordsOfGlobalHeaders) {
  char *label = nullptr, *name = nullptr;
  uintmax_t size = 0, offset = 0;
  // The targets point at this test's locals, so they must be reset before it returns.
  xheader_volume_label_target = &label;
  xheader_continued_file_name_target = &name;
  xheader_continued_file_size_target = &size;
  xheader_continued_file_offset_target = &offset;
  decode_global(pax_record("ZUB.volume.label", "Backup Volume 2") +
                pax_record("ZUB.volume.filename", "big/file") +
                pax_record("ZUB.volume.size", "18446744073709551615") +
                pax_record("ZUB.volume.offset", "1024"));
  EXPECT_STREQ(label, "Backup Volume 2");
  EXPECT_STREQ(name, "big/file");
  // The size uses the full unsigned 64-bit range, beyond what a file size field can hold.
  EXPECT_EQ(size, UINTMAX_MAX);
  EXPECT_EQ(offset, 1024u);
  // Taken at once, not kept for the members.
  EXPECT_EQ(global_header_override_list, nullptr);
  // Left set, these would point at dead stack variables during the next global header.
  xheader_volume_label_target = xheader_continued_file_name_target = nullptr;
  xheader_continued_file_size_target = xheader_continued_file_offset_target = nullptr;
  // The strings outlive the header they came from, which decode_global has already destroyed, and
  // belong to the caller.
  free(label);
  free(name);
}

// Shows the order in which the three kinds of option meet the records of a member.
TEST_F(Pax, OptionSettingsAroundTheRecords) {
  // Blanks around the equal sign are dropped here, so the second setting is gname with the value
  // "grp".
  option("uname=from-option, gname = grp");
  option("mtime:=42");
  option("delete=unam?");
  st.uname = xstrdup("unchanged");
  // uname is set from the option and its record is skipped by the delete pattern. gname goes from
  // "grp" to "own". mtime goes from 1 to 42.
  decode(&st, pax_record("uname", "from-archive") + pax_record("gname", "own") +
                  pax_record("mtime", "1"));
  // keyword=value goes first, the member's records after it (a deleted
  // keyword passed over), keyword:=value last.
  EXPECT_STREQ(st.uname, "from-option");
  EXPECT_STREQ(st.gname, "own");
  EXPECT_EQ(st.mtime.tv_sec, 42);
}

// Checks where each kind of setting is kept after parsing, without any header being involved.
TEST_F(Pax, OptionParsing) {
  // The empty item between the commas is ignored. Blanks around the keyword and before the value
  // go away, but the one after "hello" belongs to the value.
  option("comment = hello ,,atime=1,atime=2");
  ASSERT_NE(keyword_global_override_list, nullptr);
  // Newest first.
  EXPECT_STREQ(keyword_global_override_list->pattern, "atime");
  EXPECT_STREQ(keyword_global_override_list->value, "2");
  // Giving a keyword twice keeps both settings, the older one behind the newer.
  EXPECT_STREQ(keyword_global_override_list->next->value, "1");
  EXPECT_STREQ(keyword_global_override_list->next->next->pattern, "comment");
  EXPECT_STREQ(keyword_global_override_list->next->next->value, "hello ");

  // The name and time settings of headers go to variables of their own instead of the override
  // lists, and are accepted with = and := alike.
  option("exthdr.name=%d/X.%f,globexthdr.name:=G.%n,delete=ZUB.sparse.map,exthdr.mtime=-1");
  EXPECT_STREQ(exthdr_name, "%d/X.%f");
  EXPECT_STREQ(globexthdr_name, "G.%n");
  EXPECT_TRUE(xheader_keyword_deleted_p("ZUB.sparse.map"));
  EXPECT_FALSE(xheader_keyword_deleted_p("ZUB.sparse.size"));
  // The time is kept both as a number and as the text that was given.
  EXPECT_EQ(exthdr_mtime, -1);
  EXPECT_STREQ(exthdr_mtime_option, "-1");

  // Kept values are copies.
  char text[] = "uid:=7";
  option(text);
  // Position 5 is the digit after "uid:=". Changing it would show up in the list if the list
  // pointed into this buffer.
  text[5] = '9';
  EXPECT_STREQ(keyword_override_list->value, "7");

  testing::internal::CaptureStderr();
  // 9223372036854775808 is one more than the largest 64-bit time, and "12x" is no number; both get
  // the same message.
  option("exthdr.mtime=9223372036854775808,globexthdr.mtime=12x");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "zor: Time stamp is out of allowed range\nzor: Time stamp is out of allowed range\n");
  EXPECT_EQ(exit_status, 2);
  // A refused time leaves the setting from the earlier call in force.
  EXPECT_EQ(exthdr_mtime, -1);
  EXPECT_EQ(globexthdr_mtime_option, nullptr);
}

// Keywords that the archive format depends on must not be deleted by a wildcard or overridden, and
// unknown keywords are refused. The last case shows that a good item in front does not save a bad
// one.
TEST_F(Pax, OptionRefusals) {
  struct {
    const char *text, *message;
  } const cases[] = {
      {"delete=ZUB.sparse.*", "zor: Pattern `ZUB.sparse.*' cannot be used\n"},
      {"delete=*", "zor: Pattern `*' cannot be used\n"},
      {"ZUB.dumpdir=x", "zor: Keyword ZUB.dumpdir cannot be overridden\n"},
      {"ZUB.volume.label:=x", "zor: Keyword ZUB.volume.label cannot be overridden\n"},
      {"comment=x,nokeyword", "zor: Keyword nokeyword is unknown or not yet implemented\n"},
  };
  for (auto const &c : cases) {
    // These refusals end the process, so each one runs in a child whose status and messages come
    // back.
    zortest::ChildResult r = zortest::in_child([&] { option(c.text); });
    EXPECT_EQ(r.status, 2) << c.text;
    // Just the beginning is compared, so text after the message does not matter.
    EXPECT_EQ(r.err.substr(0, strlen(c.message)), c.message) << r.err;
  }
}

// Header names are built from a template: %d is the directory, %f the last component, %p the
// process id, %n the number passed in and %% a percent sign.
TEST_F(Pax, MemberNames) {
  const std::string pid = pid_text();
  struct {
    // An @ in the result marks the place of the process id. An unknown %q and a lone % at the end
    // stay as they are, a name without a directory gets ".", and trailing slashes of the result
    // are removed.
    const char *fmt, *name, *result;
  } const cases[] = {
      {"%d/PaxHeaders.%p/%f", "usr/src/main.c", "usr/src/PaxHeaders.@/main.c"},
      {"%d/PaxHeaders.%p/%f", "main.c", "./PaxHeaders.@/main.c"},
      {"%d/PaxHeaders.%p/%f", "usr/dir/", "usr/PaxHeaders.@/dir"},
      {"%d/PaxHeaders.%p/%f", "/abs/f", "abs/PaxHeaders.@/f"},
      {"x/%%p/%q/%n%", "a", "x/%p/%q/0%"},
      {"dir///", "a", "dir"},
      {"///", "a", ""},
  };
  for (auto const &c : cases) {
    struct zor_stat_info s;
    zor_stat_init(&s);
    // The template is filled from the original name, not from file_name.
    s.orig_file_name = xstrdup(c.name);
    // Anything printed while formatting is caught and thrown away; just the name is of interest.
    testing::internal::CaptureStderr();
    char *name = xheader_format_name(&s, c.fmt, 0);
    testing::internal::GetCapturedStderr();
    std::string expected = c.result;
    // Some results contain no process id, so the position is checked before replacing.
    if (size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, pid);
    EXPECT_EQ(name, expected) << c.fmt << " " << c.name;
    free(name);
    zor_stat_destroy(&s);
  }

  st.orig_file_name = xstrdup("a/b");
  char *x = xheader_xhdr_name(&st);
  // With no exthdr_name set, the built-in template %d/PaxHeaders.%p/%f is used.
  EXPECT_EQ(std::string(x), "a/PaxHeaders." + pid + "/b");
  free(x);

  struct {
    // Null means that TMPDIR is unset. An empty TMPDIR counts as unset and gives /tmp.
    const char *tmpdir, *result;
  } const globals[] = {
      {nullptr, "/tmp/GlobalHead.@.1"},
      {"", "/tmp/GlobalHead.@.1"},
      {"/var/t%p", "/var/t%p/GlobalHead.@.3"},
  };
  for (auto const &g : globals) {
    // The default depends on TMPDIR, so a name template left from the previous round has to go
    // before the next one is tried.
    free(globexthdr_name);
    globexthdr_name = nullptr;
    // The name carries the count plus one: 0 gives ".1" and 2 gives ".3".
    global_header_count = g.tmpdir && *g.tmpdir ? 2 : 0;
    if (g.tmpdir)
      setenv("TMPDIR", g.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    char *name = xheader_ghdr_name();
    std::string expected = g.result;
    // Just the @ is replaced, so the %p from TMPDIR must come through literally; a directory name
    // is not a template.
    expected.replace(expected.find('@'), 1, pid);
    EXPECT_EQ(name, expected);
    free(name);
  }
  // The environment outlives the test, so the variable is removed for those that follow.
  unsetenv("TMPDIR");
}

// Patterns and keywords are judged differently. A pattern is protected when it could match a
// protected keyword; a keyword must be a protected name itself.
TEST_F(Pax, ProtectedKeywords) {
  EXPECT_TRUE(xheader_protected_pattern_p("ZUB.sparse.*"));
  EXPECT_TRUE(xheader_protected_pattern_p("*dumpdir"));
  EXPECT_FALSE(xheader_protected_pattern_p("ZUB.sparse.map"));
  EXPECT_FALSE(xheader_protected_pattern_p("u*"));
  EXPECT_TRUE(xheader_protected_keyword_p("ZUB.volume.size"));
  // As a keyword this is plain text, and no keyword has that name.
  EXPECT_FALSE(xheader_protected_keyword_p("ZUB.volume.*"));
  EXPECT_FALSE(xheader_protected_keyword_p("uid"));
  ASSERT_NE(locate_handler("ZUB.sparse.map"), nullptr);
  // The entry has no coder, which is why storing this keyword writes nothing although it can be
  // decoded.
  EXPECT_EQ(locate_handler("ZUB.sparse.map")->coder, nullptr);
  // Keywords are compared with their case.
  EXPECT_EQ(locate_handler("PATH"), nullptr);
}

}  // namespace
