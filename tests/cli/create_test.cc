// zor -c end to end: the exact blocks of each format, long names and their
// refusals, the end of the archive, files changing while read, special
// files, exclusion tags, links and --remove-files, and listing back.

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"
#include "tests/support/seeds.h"
#include "tests/support/tree_state.h"

namespace {

using zortest::Header;
using zortest::Magic;
using zortest::member;
using zortest::OpenHold;
using zortest::Result;
using zortest::RunOptions;
using zortest::Scratch;

// The start of the archiver's messages.
constexpr auto P = zortest::zor_prefix;

// Holds no program prefix, unlike the messages on standard error, so a test puts P() in front of
// it. It closes the expected errors of runs that end with status 2; warnings with status 1 come
// without it.
const std::string kFailing = "Exiting with failure status due to previous errors\n";

// The listing test expects this moment as 2023-11-14 22:13, its UTC time, so a new value needs
// that text changed too.
constexpr time_t kTime = 1700000000;

// Pairs the word given to --format with the magic that header() needs to build the expected
// blocks, so that one loop can drive both the run and the expectation.
struct Format {
  const char *name;
  Magic magic;
};

// The posix format is absent because its members carry extended headers in front, which these byte
// for byte expectations do not build; PaxFormat covers it.
const Format kFormats[] = {
    {"v7", Magic::v7}, {"ustar", Magic::ustar}, {"zub", Magic::zub}, {"oldzub", Magic::oldzub}};

// These two formats share what the tests branch on: long names and link targets go into 'L' and
// 'K' members, and the device fields of other members are zero bytes.
bool zub_family(Magic m) { return m == Magic::zub || m == Magic::oldzub; }

// A header as this archiver writes it for FORMAT: owner root, the device
// fields octal zeros (V7, ustar) or zero bytes (zub formats) unless it is a
// device, and no owner names in V7.
Header header(Magic magic, const std::string &name, char type, uint64_t mode, int64_t size = 0) {
  // The size argument stays at its default in the calls below. Tests that pass the data to
  // member() rely on it for the size, while the pax test builds bare header blocks and sets the
  // field itself.
  Header h;
  h.name = name;
  h.magic = magic;
  // V7 marks a regular file with a zero byte where the other formats write the digit '0'; links
  // and directories keep their digit.
  h.typeflag = magic == Magic::v7 && type == '0' ? '\0' : type;
  h.mode = mode;
  h.size = size;
  // A file made by a test has to be given this time before archiving, or its header cannot match.
  h.mtime = kTime;
  if (magic != Magic::v7) {
    h.uname = "root";
    h.gname = "root";
  }
  // One raw write covers the major and minor fields, which are adjacent and eight bytes each.
  // Ustar takes neither branch and keeps what the fixture writes, as do zub devices, whose numbers
  // must show.
  if (magic == Magic::v7)
    h.raw.push_back({zortest::OFF_DEVMAJOR, zortest::octal_field(0, 8) + zortest::octal_field(0, 8)});
  else if (zub_family(magic) && type != '3' && type != '4')
    h.raw.push_back({zortest::OFF_DEVMAJOR, std::string(16, '\0')});
  return h;
}


// The 'L' or 'K' member in front of a long name: zero ids and times, the
// names of user and group 0, zero device fields.
std::string long_member(char type, const std::string &text) {
  Header h;
  h.uname = "root";
  h.gname = "root";
  // Sixteen zero bytes span both device fields, as header() does for zub members that are not
  // devices.
  h.raw.push_back({zortest::OFF_DEVMAJOR, std::string(16, '\0')});
  return zortest::long_name_member(type, text, h);
}

// Adds the end marker of two zero blocks and then fills the record. A lone empty file gives 512 +
// 1024 = 1536 bytes, padded to 10240; with no members the result is all zeros, which is what a
// refused file leaves.
std::string finish(const std::string &members) {
  return zortest::pad_to_record(members + zortest::zero_blocks(2));
}

// Fails with the offset of the first differing byte, which names the
// block and field at fault.
void expect_same_bytes(const std::string &actual, const std::string &expected) {
  size_t n = std::min(actual.size(), expected.size());
  size_t i = 0;
  while (i < n && actual[i] == expected[i]) i++;
  // Equal bytes over the common length are not enough: an archive that is a mere beginning of the
  // other is reported at the byte where the shorter one ends.
  if (i == n && actual.size() == expected.size()) return;
  // A non-fatal failure, so a test that loops over formats still goes on to its next case.
  ADD_FAILURE() << "archives differ at byte " << i << " (block " << i / 512 << ", offset "
                << i % 512 << "); sizes " << actual.size() << " and " << expected.size();
}

// Member names (and type letters) of an archive with short names, read by
// walking its headers.
std::vector<std::string> member_names(const std::string &archive) {
  // Names come back in archive order. Tests that archive a directory sort them first, since the
  // order in which its entries are read is not fixed.
  std::vector<std::string> names;
  // Stops at the first zero block, or where less than a whole header is left.
  for (size_t pos = 0; pos + 512 <= archive.size();) {
    std::string h = archive.substr(pos, 512);
    if (h == std::string(512, '\0')) break;
    std::string name = h.substr(0, 100);
    // A name that fills all 100 bytes has no terminator; find() then gives npos and the whole
    // field is kept.
    name = name.substr(0, name.find('\0'));
    std::string prefix = h.substr(345, 155);
    prefix = prefix.substr(0, prefix.find('\0'));
    // The bytes from 345 on count as a name prefix only behind the magic that ends in a zero byte,
    // so whatever another format keeps there does not leak into the name.
    if (!prefix.empty() && h.substr(257, 6) == std::string("ustar\0", 6)) name = prefix + "/" + name;
    names.push_back(name);
    size_t size = std::stoul(h.substr(124, 11), nullptr, 8);
    // Steps over the header and the data rounded up to whole blocks: size 3 moves 512 + 512 bytes,
    // size 0 just 512.
    pos += 512 + (size + 511) / 512 * 512;
  }
  return names;
}

// A last line without a newline is kept too, and empty text gives no lines, so the count can be
// compared with the number of members.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A regular file of N bytes of a fixed pattern.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  // The period of 23 does not divide a block, so blocks read twice or out of order show up: 512 %
  // 23 is 6, and the second block starts with 'g' instead of 'a'.
  for (size_t i = 0; i < n; i++) s[i] = char('a' + i % 23);
  return s;
}

// Binding creates the file system entry, and closing the descriptor leaves it there, so a socket
// without a listener is what the archiver finds.
void make_socket(const std::string &path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, to leave room for the terminating zero byte that strcpy adds.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  close(fd);
}

// The sample tree of the format tests, every time set to kTime.
void make_tree(const Scratch &s) {
  s.write("e", "");
  s.write("one", pattern(512));
  s.write("many", pattern(25000));
  s.mkdir("dempty");
  s.write("dfull/x", "xyz", 0600);
  s.symlink("one", "sl");
  s.link("many", "hl");
  s.mkfifo("fifo");
  // Making a device node needs root, so tests that use this tree do as well.
  ASSERT_EQ(mknod((s / "chr").c_str(), S_IFCHR | 0620, makedev(1, 3)), 0);
  // mknod applies the umask, and a common 022 would turn 0620 into 0600; chmod sets the exact mode
  // that the header and the listing expect.
  ASSERT_EQ(chmod((s / "chr").c_str(), 0620), 0);
  s.write("\xc3\xa9t\xc3\xa9", "summer");
  // The name "hl" is left out because it shares its inode with "many". The quarter second is lost
  // in the plain formats, whose headers hold whole seconds, and shows up as ".25" in the pax
  // records.
  for (const char *n : {"e", "one", "many", "dfull/x", "sl", "fifo", "chr", "\xc3\xa9t\xc3\xa9",
                        "dempty", "dfull"})
    s.set_times(n, kTime, kTime, 250000000);
}

// The same tree goes through each format, first compared byte for byte with blocks built by hand,
// then listed, so that writer and reader are checked separately.
TEST(Create, EachFormatWritesExactHeaders) {
  for (const Format &f : kFormats) {
    SCOPED_TRACE(f.name);
    Scratch s;
    make_tree(s);
    bool v7 = f.magic == Magic::v7;
    // "many" stands before "hl", which makes "hl" the link. "dfull" is the one directory with an
    // entry, and with a single entry its order is certain.
    std::vector<std::string> args = {"--format", f.name, "-cf", "a.zor", "e", "one", "many",
                                     "dempty", "dfull", "sl", "hl", "\xc3\xa9t\xc3\xa9"};
    // V7 has no type for fifos and devices, and naming them would turn the status to 2;
    // DevicesAndFifosAreUnknownInV7 covers that.
    if (!v7) {
      args.push_back("fifo");
      args.push_back("chr");
    }
    Result r = s.zor(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    Magic m = f.magic;
    std::string expected = member(header(m, "e", '0', 0644)) +
                           member(header(m, "one", '0', 0644), pattern(512)) +
                           member(header(m, "many", '0', 0644), pattern(25000)) +
                           member(header(m, "dempty/", '5', 0755)) +
                           member(header(m, "dfull/", '5', 0755)) +
                           member(header(m, "dfull/x", '0', 0600), "xyz");
    Header sl = header(m, "sl", '2', 0777);
    sl.linkname = "one";
    expected += member(sl);
    Header hl = header(m, "hl", '1', 0644);
    hl.linkname = "many";
    expected += member(hl) + member(header(m, "\xc3\xa9t\xc3\xa9", '0', 0644), "summer");
    if (!v7) {
      expected += member(header(m, "fifo", '6', 0644));
      Header chr = header(m, "chr", '3', 0620);
      chr.devmajor = 1;
      chr.devminor = 3;
      expected += member(chr);
    }
    expect_same_bytes(s.read("a.zor"), finish(expected));

    // Listed back with the same names and attributes.
    r = s.zor({"-tvf", "a.zor"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> got = lines(r.out);
    // V7 headers store no owner names, so the listing falls back to the numeric ids.
    std::string owner = v7 ? "0/0" : "root/root";
    // The columns that differ between members; owner and date are the same for all and are checked
    // apart. A device shows its numbers in the size column.
    struct Row {
      std::string mode, size, name, rest;
    };
    // Rows follow the order of the arguments. Bytes outside ASCII are listed as octal escapes,
    // though the header holds them raw.
    std::vector<Row> rows = {{"-rw-r--r--", "0", "e", ""},
                             {"-rw-r--r--", "512", "one", ""},
                             {"-rw-r--r--", "25000", "many", ""},
                             {"drwxr-xr-x", "0", "dempty/", ""},
                             {"drwxr-xr-x", "0", "dfull/", ""},
                             {"-rw-------", "3", "dfull/x", ""},
                             {"lrwxrwxrwx", "0", "sl", "-> one"},
                             {"hrw-r--r--", "0", "hl", "link to many"},
                             {"-rw-r--r--", "6", "\\303\\251t\\303\\251", ""}};
    if (!v7) {
      rows.push_back({"prw-r--r--", "0", "fifo", ""});
      rows.push_back({"crw--w----", "1,3", "chr", ""});
    }
    // Fatal, because the loop below indexes both vectors with the same counter.
    ASSERT_EQ(got.size(), rows.size()) << r.out;
    for (size_t i = 0; i < rows.size(); i++) {
      std::istringstream in(got[i]);
      std::string mode, own, size, date, time, name, rest;
      in >> mode >> own >> size >> date >> time >> name;
      std::getline(in, rest);
      // Reading the name stops at the blank before "-> one" or "link to many"; that blank is
      // dropped here. It works because no name in the tree contains a space.
      if (!rest.empty()) rest.erase(0, 1);
      EXPECT_EQ(mode, rows[i].mode) << got[i];
      EXPECT_EQ(own, owner) << got[i];
      EXPECT_EQ(size, rows[i].size) << got[i];
      EXPECT_EQ(date + " " + time, "2023-11-14 22:13") << got[i];
      EXPECT_EQ(name, rows[i].name) << got[i];
      EXPECT_EQ(rest, rows[i].rest) << got[i];
    }
  }
}

TEST(Create, DevicesAndFifosAreUnknownInV7) {
  Scratch s;
  s.mkfifo("fifo");
  s.write("f", "x");
  Result r = s.zor({"--format=v7", "-cf", "a.zor", "fifo", "f"});
  // An unsupported type costs the status, not the run: "f" after it is still archived.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + "fifo: Unknown file type; file ignored\n" + P() + kFailing);
  EXPECT_EQ(member_names(s.read("a.zor")), std::vector<std::string>{"f"});
}

// A file name of exactly N bytes below a directory of D bytes.
std::string long_name(const Scratch &s, size_t d, size_t n) {
  // N counts the slash, so 101 and 50 give 50 + 1 + 50 bytes. N must exceed D + 1, or the unsigned
  // subtraction wraps around. Each part has to stay within the 255 bytes a file name may have,
  // which is why the longest case has a directory of 199.
  std::string name = std::string(d, 'd') + "/" + std::string(n - d - 1, 'f');
  s.write(name, "");
  s.set_times(name, kTime, kTime);
  return name;
}

TEST(Create, LongNamesInEachFormat) {
  // The directory part's length for each total length, so that ustar has a
  // split point.
  const std::pair<size_t, size_t> lengths[] = {{99, 49},   {100, 49},  {101, 50},
                                               {155, 100}, {256, 155}, {300, 199}};
  for (const Format &f : kFormats) {
    for (auto [n, d] : lengths) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(n));
      Scratch s;
      std::string name = long_name(s, d, n);
      Result r = s.zor({"--format", f.name, "-cf", "a.zor", name});
      Magic m = f.magic;
      // Stays empty when the name is refused, so the archive is then expected to hold just its
      // end.
      std::string expected;
      std::string err;
      // A name of 100 bytes may fill the field without a terminator, except in oldzub, which keeps
      // one and so moves to an 'L' member one byte earlier.
      if (n <= 100 && !(m == Magic::oldzub && n == 100)) {
        expected = member(header(m, name, '0', 0644));
      } else if (zub_family(m)) {
        // The header keeps what fits of the name: 100 bytes, 99 in oldzub.
        Header h = header(m, name.substr(0, m == Magic::oldzub ? 99 : 100), '0', 0644);
        // The full name travels in the 'L' member, and the shortened one in the header after it
        // comes second.
        expected = long_member('L', name) + member(h);
      } else if (m == Magic::ustar && n <= 256) {
        // The slash at the split is stored in neither field, so the limit is 155 + 1 + 100 = 256
        // bytes; the case of that length fills both fields completely.
        Header h = header(m, name.substr(d + 1), '0', 0644);
        h.prefix = name.substr(0, d);
        expected = member(h);
      } else {
        err = P() + name + ": file name is too long (max " + (m == Magic::v7 ? "99" : "256") +
              "); not dumped\n" + P() + kFailing;
      }
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, err.empty() ? 0 : 2);
      // A refused member leaves nothing behind: only the end of the archive.
      expect_same_bytes(s.read("a.zor"), finish(expected));
    }
  }
}

// The total length is within the limit for all three names; what decides is whether a slash leaves
// at most 155 bytes before it and 100 after it.
TEST(Create, NamesUstarCannotSplit) {
  Scratch s;
  std::string no_slash = std::string(160, 'n');
  // The one slash leaves a tail of 120 bytes, too long for the name field.
  std::string long_tail = "d/" + std::string(120, 't');
  s.write(no_slash, "");
  s.write(long_tail, "");
  // A directory of 120 bytes keeps its '/' in the name field.
  std::string dir = std::string(60, 'a') + "/" + std::string(58, 'b');
  s.mkdir(dir);
  s.set_times(dir, kTime, kTime);
  Result r = s.zor({"--format=ustar", "-cf", "a.zor", no_slash, long_tail, dir});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, P() + no_slash + ": file name is too long (cannot be split); not dumped\n" + P() +
                       long_tail + ": file name is too long (cannot be split); not dumped\n" +
                       P() + kFailing);
  // Stored with its slash the name has 120 bytes. Splitting at the inner slash gives a prefix of
  // 60 and a name of 58 + 1; the final slash is no split point, as nothing would follow it.
  Header h = header(Magic::ustar, std::string(58, 'b') + "/", '5', 0755);
  h.prefix = std::string(60, 'a');
  expect_same_bytes(s.read("a.zor"), finish(member(h)));
}

// The links dangle, which does no harm since they are stored and not followed.
TEST(Create, LongLinkTargets) {
  const std::string t100 = std::string(100, 'T');
  const std::string t101 = std::string(101, 'T');
  for (const Format &f : kFormats) {
    for (const std::string &target : {t100, t101}) {
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(target.size()));
      Scratch s;
      s.symlink(target, "sl");
      s.set_times("sl", kTime, kTime);
      Result r = s.zor({"--format", f.name, "-cf", "a.zor", "sl"});
      Magic m = f.magic;
      // The same terminator rule as for names: a target of 100 bytes fits everywhere but in
      // oldzub.
      size_t limit = m == Magic::oldzub ? 99 : 100;
      Header h = header(m, "sl", '2', 0777);
      // Cut at 100 for oldzub too, unlike a member name, which that format cuts at 99.
      h.linkname = target.substr(0, 100);
      std::string expected;
      std::string err;
      if (target.size() <= limit)
        expected = member(h);
      else if (zub_family(m))
        expected = long_member('K', target) + member(h);
      else
        err = P() + target + ": link name is too long; not dumped\n" + P() + kFailing;
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(r.status, err.empty() ? 0 : 2);
      expect_same_bytes(s.read("a.zor"), finish(expected));
    }
  }
}

// A name a transformation grows beyond what a reader takes (16 MiB of a
// long-name or long-link member, or of an extended header) refuses its
// member alone: the rest of the archive stays readable.
TEST(Create, NamesNoReaderTakesAreRefused) {
  const std::string xs(150, 'X');
  // Each X becomes 120000 bytes: a name or link target of 18 MB.
  const std::string grow = "--transform=s/X/" + std::string(120000, 'y') + "/g";
  for (const char *format : {"pax", "zub", "oldzub"}) {
    for (bool link : {false, true}) {
      SCOPED_TRACE(std::string(format) + (link ? " link target" : " name"));
      Scratch s;
      if (link)
        s.symlink(xs, "l");
      else
        s.write(xs, "x\n");
      s.write("ok", "ok\n");
      const std::string name = link ? "l" : xs;
      Result r = s.zor({"--format", format, grow, "-cf", "a.zor", name, "ok"});
      EXPECT_EQ(r.status, 2);
      std::string why;
      if (std::string(format) == "pax")
        why = ": Extended header of 180";  // the 18 MB record and a few more
      else
        why = link ? ": link name is too long; not dumped\n"
                   : ": file name is too long (max 16777215); not dumped\n";
      EXPECT_EQ(r.err.rfind(P() + name + why, 0), 0u) << r.err.substr(0, 300);
      if (std::string(format) == "pax") {
        EXPECT_NE(r.err.find(" bytes exceeds the limit of 16777216 bytes\n" + P() + kFailing),
                  std::string::npos) << r.err.substr(0, 300);
      }
      EXPECT_EQ(r.err.size(), r.err.find('\n') + 1 + (P() + kFailing).size());
      r = s.zor({"-tf", "a.zor"});
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "ok\n");
    }
  }
}

TEST(Create, EmptyArchiveIsOneRecordOfZeros) {
  Scratch s;
  // An empty list of names gives the run nothing to store without leaving out the names
  // altogether.
  Result r = s.zor({"-cf", "e.zor", "-T", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.read("e.zor"), std::string(10240, '\0'));
  // The end marker is padded to the record, whatever the record size.
  r = s.zor({"-b", "3", "-cf", "b.zor", "-T", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Three blocks of 512 bytes: two for the end marker and one of padding.
  EXPECT_EQ(s.read("b.zor"), std::string(1536, '\0'));
}

TEST(Create, FileShrinkingWhileReadIsPadded) {
  // The checkpoint after the first record cuts the file short; the member
  // keeps the size its header states, the missing bytes are zeros.
  struct {
    // Chosen to give the singular message, the plural one and a loss of many blocks: 30000 less
    // this value is the count reported.
    int truncate_to;
    std::string message;
  } const cases[] = {
      {29999, "big: File shrank by 1 byte; padding with zeros\n"},
      {29998, "big: File shrank by 2 bytes; padding with zeros\n"},
      {10000, "big: File shrank by 20000 bytes; padding with zeros\n"},
  };
  for (const auto &c : cases) {
    Scratch s;
    std::string data = pattern(30000);
    s.write("big", data);
    s.set_times("big", kTime, kTime);
    // The first record holds the header and 9728 bytes of data, so even a cut to 10000 comes after
    // everything already read. The action may run again at later records, where cutting to the
    // same length changes nothing.
    Result r = s.zor({"--format=ustar", "-cf", "a.zor", "--checkpoint=1",
                      "--checkpoint-action=exec=truncate -s " + std::to_string(c.truncate_to) +
                          " big",
                      "big"});
    // Status 1 marks a difference noticed while reading, not a failure, so the closing line is not
    // expected.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, P() + c.message);
    // For 29998 this is the first 29998 bytes and two zeros, still 30000 in all. Writing fewer
    // would put the next header where the reader does not look for it.
    std::string kept = data.substr(0, c.truncate_to) + std::string(30000 - c.truncate_to, '\0');
    expect_same_bytes(s.read("a.zor"), finish(member(header(Magic::ustar, "big", '0', 0644), kept)));
  }
}

TEST(Create, FileGrowingWhileReadIsReported) {
  Scratch s;
  std::string data = pattern(30000);
  s.write("big", data);
  s.set_times("big", kTime, kTime);
  // Appending at more than one record does no harm: the message is expected once, however much the
  // file has grown. The inner shell quotes keep the redirection within the action.
  Result r = s.zor({"--format=ustar", "-cf", "a.zor", "--checkpoint=1",
                    "--checkpoint-action=exec=sh -c 'echo more >> big'", "big"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, P() + "big: file changed as we read it\n");
  // The member holds the size first seen.
  expect_same_bytes(s.read("a.zor"), finish(member(header(Magic::ustar, "big", '0', 0644), data)));
}

TEST(Create, SocketsAndTheArchiveItselfAreSkipped) {
  Scratch s;
  s.mkdir("d");
  make_socket(s / "d/sock");
  s.write("d/f", "x");
  Result r = s.zor({"-cf", "d/a.zor", "d/sock", "d/a.zor", "d/f"});
  EXPECT_EQ(r.status, 0);
  // Both are skipped with a notice, and the status stays 0.
  EXPECT_EQ(r.err, P() + "d/sock: socket ignored\n" + P() + "d/a.zor: file is the archive; not dumped\n");
  EXPECT_EQ(member_names(s.read("d/a.zor")), std::vector<std::string>{"d/f"});

  // Found inside a directory, too.
  r = s.zor({"-cf", "d/a.zor", "d"});
  EXPECT_EQ(r.status, 0);
  // Searched for rather than compared, since the socket in the same directory gives its own
  // message and the order of the two depends on the directory.
  EXPECT_NE(r.err.find("d/a.zor: file is the archive; not dumped"), std::string::npos) << r.err;
  std::vector<std::string> names = member_names(s.read("d/a.zor"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"d/", "d/f"}));
}

// It has 43 characters; CacheDirectoryTags cuts it at 42 to get a signature one character short.
const std::string kCacheSignature = "Signature: 8a477f597d28d172789f06886806bc55";

TEST(Create, ExclusionTags) {
  // The plain form keeps the directory and the tag, "under" keeps the directory alone, and "all"
  // drops the directory too. The last case tags t/sub by its own file "g", so nothing is lost
  // there.
  struct {
    std::vector<std::string> options;
    std::vector<std::string> names;
  } const cases[] = {
      {{}, {"t/", "t/TAG", "t/f", "t/sub/", "t/sub/g"}},
      {{"--exclude-tag=TAG"}, {"t/", "t/TAG"}},
      {{"--exclude-tag-under=TAG"}, {"t/"}},
      {{"--exclude-tag-all=TAG"}, {}},
      // The tag registered last decides.
      {{"--exclude-tag-all=TAG", "--exclude-tag=TAG"}, {"t/", "t/TAG"}},
      {{"--exclude-tag=TAG", "--exclude-tag-all=TAG"}, {}},
      {{"--exclude-tag=g"}, {"t/", "t/TAG", "t/f", "t/sub/", "t/sub/g"}},
  };
  for (const auto &c : cases) {
    Scratch s;
    s.write("t/TAG", "");
    s.write("t/f", "1");
    s.write("t/sub/g", "2");
    // The options go ahead of the names, in the order given, because the order decides between two
    // forms for the same tag.
    std::vector<std::string> args = c.options;
    for (const char *a : {"-cf", "a.zor", "t"}) args.push_back(a);
    Result r = s.zor(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> names = member_names(s.read("a.zor"));
    std::sort(names.begin(), names.end());
    // Names the options in the failure message, as the cases have no label of their own.
    std::string trail;
    for (const auto &o : c.options) trail += o + " ";
    EXPECT_EQ(names, c.names) << trail;
  }
}

TEST(Create, ExclusionTagMessagesWithVerbose) {
  Scratch s;
  s.write("t/TAG", "");
  s.write("u/TAG", "");
  Result r = s.zor({"--exclude-tag-all=TAG", "-cvf", "a.zor", "t"});
  EXPECT_EQ(r.err, P() + "t/: contains a cache directory tag TAG; directory not dumped\n");
  r = s.zor({"--exclude-tag-under=TAG", "-cvf", "a.zor", "u"});
  // The directory is still a member and is listed, while its contents are left out with a message.
  EXPECT_EQ(r.out, "u/\n");
  EXPECT_EQ(r.err, P() + "u/: contains a cache directory tag TAG; contents not dumped\n");
}

TEST(Create, CacheDirectoryTags) {
  // The signature has to stand complete at the very start of the file; text may follow it, but two
  // bytes in front of it are enough to make the file an ordinary one.
  struct {
    std::string content;
    bool tagged;
  } const cases[] = {
      {kCacheSignature, true},
      {kCacheSignature + "\n# more text\n", true},
      {kCacheSignature.substr(0, 42), false},
      {"# " + kCacheSignature, false},
  };
  for (const auto &c : cases) {
    for (const char *opt : {"--exclude-caches", "--exclude-caches-under", "--exclude-caches-all"}) {
      Scratch s;
      s.write("c/CACHEDIR.TAG", c.content);
      s.write("c/f", "1");
      Result r = s.zor({opt, "-cf", "a.zor", "c"});
      EXPECT_EQ(r.status, 0) << r.err;
      std::vector<std::string> names = member_names(s.read("a.zor"));
      std::sort(names.begin(), names.end());
      // What an untagged directory gives whichever option is used; the tag file is then a member
      // like any other.
      std::vector<std::string> expected = {"c/", "c/CACHEDIR.TAG", "c/f"};
      if (c.tagged) {
        if (std::string(opt) == "--exclude-caches") expected = {"c/", "c/CACHEDIR.TAG"};
        if (std::string(opt) == "--exclude-caches-under") expected = {"c/"};
        if (std::string(opt) == "--exclude-caches-all") expected = {};
      }
      EXPECT_EQ(names, expected) << opt << " " << c.content;
    }
  }
}

TEST(Create, CacheTagThatIsAFifoDoesNotBlock) {
  Scratch s;
  s.mkfifo("c/CACHEDIR.TAG");
  s.write("c/f", "1");
  zortest::RunOptions o;
  // Opening a fifo to read waits for a writer, and none comes here. The limit turns such a wait
  // into a failure of this test instead of a stuck suite.
  o.timeout_seconds = 20;
  Result r = s.zor({"--exclude-caches", "-cf", "a.zor", "c"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names = member_names(s.read("a.zor"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"c/", "c/CACHEDIR.TAG", "c/f"}));
}

TEST(Create, OneFileSystem) {
  Scratch s;
  s.write("top/f", "1");
  s.mkdir("top/mnt");
  // Mounting needs privileges that even root may lack in a container, so the test is skipped there
  // rather than failed.
  if (mount("none", (s / "top/mnt").c_str(), "tmpfs", 0, nullptr) != 0)
    GTEST_SKIP() << "cannot mount a file system here";
  // Unmounts however the test ends. Being declared after the scratch directory it is destroyed
  // first, so the mount is gone before that directory's own destructor runs.
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{s / "top/mnt"};
  // Written after mounting, so that the file lies on the mounted file system and not hidden below
  // it.
  s.write("top/mnt/inner", "2");

  Result r = s.zor({"--one-file-system", "-cvf", "a.zor", "top"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, P() + "top/mnt/: file is on a different filesystem; not dumped\n");
  std::vector<std::string> names = member_names(s.read("a.zor"));
  std::sort(names.begin(), names.end());
  // The directory member is written, its entries are not.
  EXPECT_EQ(names, (std::vector<std::string>{"top/", "top/f", "top/mnt/"}));

  // Given by the user, the mount point is crossed.
  r = s.zor({"--one-file-system", "-cf", "b.zor", "top/mnt"});
  names = member_names(s.read("b.zor"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"top/mnt/", "top/mnt/inner"}));
}

TEST(Create, DereferenceStoresTheTarget) {
  Scratch s;
  s.write("t", "target data");
  s.set_times("t", kTime, kTime);
  s.symlink("t", "l");
  Result r = s.zor({"--format=ustar", "-chf", "a.zor", "l"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The member has the link's name but the type, mode, size and data of the file behind it.
  expect_same_bytes(s.read("a.zor"),
                    finish(member(header(Magic::ustar, "l", '0', 0644), "target data")));
}

TEST(Create, HardLinksAndCheckLinks) {
  Scratch s;
  s.write("a", "data");
  s.set_times("a", kTime, kTime);
  s.link("a", "b");
  s.link("a", "c");

  // Two of three names: the second is a link to the first, and one name
  // is reported missing.
  Result r = s.zor({"--format=ustar", "--check-links", "-cf", "a.zor", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, P() + "Missing links to `a'.\n");
  Header b = header(Magic::ustar, "b", '1', 0644);
  b.linkname = "a";
  expect_same_bytes(s.read("a.zor"),
                    finish(member(header(Magic::ustar, "a", '0', 0644), "data") + member(b)));

  r = s.zor({"--check-links", "-cf", "a.zor", "a", "b", "c"});
  EXPECT_EQ(r.err, "");

  // A name met again under the name it was archived under is not stored
  // again: a link to its own name would have extraction remove the file
  // (-U, --backup) before linking it to what is gone.  Nor is it counted
  // again, so that a name left out is still reported missing.
  Header c = header(Magic::ustar, "c", '1', 0644);
  c.linkname = "a";
  const std::string first_three =
      member(header(Magic::ustar, "a", '0', 0644), "data") + member(b) + member(c);
  for (const char *again : {"a", "./a", ".//a"}) {
    SCOPED_TRACE(again);
    r = s.zor({"--format=ustar", "-cf", "a.zor", "a", "b", "c", again});
    EXPECT_EQ(r.status, 0) << r.err;
    expect_same_bytes(s.read("a.zor"), finish(first_three));
  }
  r = s.zor({"--format=ustar", "--check-links", "-cf", "a.zor", "a", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, P() + "Missing links to `a'.\n");
  expect_same_bytes(s.read("a.zor"),
                    finish(member(header(Magic::ustar, "a", '0', 0644), "data") + member(b)));

  // Changed meanwhile (its mode, when the third record is written), the
  // file is stored with its data, as a new file on the inode of one
  // removed would be.
  r = s.zor({"--format=ustar", "-b", "1", "--checkpoint=3", "--checkpoint-action=exec=chmod 600 a",
             "-cf", "a.zor", "a", "b", "c", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_same_bytes(s.read("a.zor"),
                    zortest::pad_to_record(first_three +
                                               member(header(Magic::ustar, "a", '0', 0600), "data") +
                                               zortest::zero_blocks(2),
                                           1));
  ASSERT_EQ(chmod((s / "a").c_str(), 0644), 0);

  // The change time that this run's own removal of a name gives the file
  // (--remove-files; with a checkpoint each record is written as it
  // fills, so that r1 goes before r2 is met) keeps it the file archived.
  s.write("r1", pattern(1500));
  s.link("r1", "r2");
  s.write("other", pattern(1000));
  s.set_times("r1", kTime, kTime);
  s.set_times("other", kTime, kTime);
  r = s.zor({"--format=ustar", "-b", "1", "--checkpoint=1000", "--remove-files", "-cf", "r.zor",
             "r1", "other", "r2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(s.exists("r1") || s.exists("r2") || s.exists("other"));
  Header r2 = header(Magic::ustar, "r2", '1', 0644);
  r2.linkname = "r1";
  expect_same_bytes(
      s.read("r.zor"),
      zortest::pad_to_record(member(header(Magic::ustar, "r1", '0', 0644), pattern(1500)) +
                                 member(header(Magic::ustar, "other", '0', 0644), pattern(1000)) +
                                 member(r2) + zortest::zero_blocks(2),
                             1));

  // --hard-dereference: every name with its data, nothing missing.
  r = s.zor({"--format=ustar", "--hard-dereference", "--check-links", "-cf", "a.zor", "a", "b"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  expect_same_bytes(s.read("a.zor"), finish(member(header(Magic::ustar, "a", '0', 0644), "data") +
                                            member(header(Magic::ustar, "b", '0', 0644), "data")));
}

ino_t inode_of(const std::string &path) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// A file made on the inode of one archived and removed meanwhile is no
// link to it, though a name of the old file was never archived.  The
// change is made once d/x/a is read and closed (the checkpoint of its data
// record, written when the next member's header is started), before d/y is
// listed; the file system does not always give the new file that inode
// (tmpfs never does).
TEST(Create, NewFileOnAReusedInodeIsNoLinkToTheOldOne) {
  constexpr int kTries = 20;
  for (int attempt = 0; attempt < kTries; attempt++) {
    Scratch s;
    s.write("d/x/a", "old-data");
    s.link("d/x/a", "d/y/a2");
    s.write("d/m", "m");
    const ino_t old_inode = inode_of(s / "d/x/a");
    // Same size as the old data: only the change time tells them apart.
    Result r = s.zor({"-b", "1", "--checkpoint=2",
                      "--checkpoint-action=exec=test -e d/x/a || exit 0; rm d/x/a d/y/a2; "
                      "echo new-dat > d/x/c; ln d/x/c d/y/c2",
                      "-cf", "x.zor", "d/x/a", "d/m", "d/y"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
    if (inode_of(s / "d/y/c2") != old_inode) continue;

    s.mkdir("out");
    r = s.zor({"-xf", "../x.zor"}, zortest::RunOptions{.cwd = s / "out"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.read("out/d/x/a"), "old-data");
    EXPECT_EQ(s.read("out/d/y/c2"), s.read("d/y/c2"));
    EXPECT_EQ(s.read("out/d/m"), "m");
    EXPECT_NE(inode_of(s / "out/d/x/a"), inode_of(s / "out/d/y/c2"));
    return;
  }
  GTEST_SKIP() << "the file system gave the new file another inode in each of " << kTries
               << " tries";
}

TEST(Create, RemoveFiles) {
  Scratch s;
  s.write("d/f", "1");
  s.write("d/sub/g", "2");
  s.write("target", "t");
  s.symlink("../target", "d/link");
  s.link("d/f", "d/hard");
  Result r = s.zor({"--remove-files", "-cf", "a.zor", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(s.exists("d"));
  // The link went, not what it points to.
  EXPECT_EQ(s.read("target"), "t");
  std::vector<std::string> names = member_names(s.read("a.zor"));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"d/", "d/f", "d/hard", "d/link", "d/sub/", "d/sub/g"}));

  // A link to a directory, named with a trailing component: the link is
  // removed, the directory behind it stays whole.
  s.write("real/keep", "k");
  s.symlink("real", "alias");
  r = s.zor({"--remove-files", "-cf", "b.zor", "alias"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(s.exists("alias"));
  EXPECT_EQ(s.read("real/keep"), "k");

  // Under -h a link to a directory is archived as that directory: what
  // was archived through it goes, and the link, never the directory.
  s.write("e/f", "1");
  s.symlink("../real", "e/link");
  r = s.zor({"-h", "--remove-files", "-cf", "c.zor", "e"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(s.exists("e"));
  EXPECT_TRUE(s.exists("real"));
  EXPECT_FALSE(s.exists("real/keep"));
}

TEST(Create, RemoveFilesKeepsWhatWasNotArchivedWhole) {
  Scratch s;
  s.write("big", pattern(30000));
  s.write("small", "x");
  Result r = s.zor({"--remove-files", "-cf", "a.zor", "--checkpoint=1",
                    "--checkpoint-action=exec=sh -c 'echo more >> big'", "big", "small"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(s.exists("big"));
  EXPECT_FALSE(s.exists("small"));

  // An excluded entry keeps its directory, whose removal is reported.
  s.write("d/keep.o", "o");
  s.write("d/go", "g");
  r = s.zor({"--remove-files", "--exclude=*.o", "-cf", "b.zor", "d"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Cannot rmdir: Directory not empty"), std::string::npos) << r.err;
  EXPECT_TRUE(s.exists("d/keep.o"));
  EXPECT_FALSE(s.exists("d/go"));

  // A directory whose member was refused (a name too long for the
  // format) is kept, though empty.
  const std::string refused = "e/" + std::string(120, 'x');
  s.mkdir(refused);
  s.write("e/go", "g");
  r = s.zor({"--format=v7", "--remove-files", "-cf", "c.zor", "e"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("file name is too long (max 99); not dumped"), std::string::npos) << r.err;
  EXPECT_TRUE(s.exists(refused));
  EXPECT_FALSE(s.exists("e/go"));
}

TEST(Create, RemoveFilesWaitsForTheCompressor) {
  Scratch s;
  s.write("f", "data");
  // This compressor reads nothing and fails, so no usable archive exists although the file was
  // read without trouble. Deleting it before the compressor's exit status is known would lose the
  // data.
  Result r = s.zor({"--remove-files", "--use-compress-program=false", "-cf", "a.zor", "f"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(s.exists("f"));
  r = s.zor({"--remove-files", "-czf", "a.zor.gz", "f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(s.exists("f"));
  r = s.zor({"-tzf", "a.zor.gz"});
  EXPECT_EQ(r.out, "f\n");
}

}  // namespace

namespace {

// Uses lstat, which reads no contents and so leaves the access time it measures alone.
struct timespec atime_of(const Scratch &s, const std::string &name) {
  struct stat st;
  EXPECT_EQ(lstat((s / name).c_str(), &st), 0);
  return st.st_atim;
}

TEST(Create, AtimePreserve) {
  for (const char *opt : {"--atime-preserve", "--atime-preserve=replace", "--atime-preserve=system"}) {
    Scratch s;
    s.write("d/f", "data");
    // An access time no later than the modification time and long past is one that reading would
    // move even under relatime. The 5 nanoseconds show whether the fraction is restored too.
    s.set_times("d/f", kTime, kTime, 5);
    // Comes after the file was created, which had touched the directory.
    s.set_times("d", kTime, kTime, 5);
    Result r = s.zor({opt, "-cf", "a.zor", "d"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *n : {"d", "d/f"}) {
      struct timespec a = atime_of(s, n);
      EXPECT_EQ(a.tv_sec, kTime) << opt << " " << n;
      EXPECT_EQ(a.tv_nsec, 5) << opt << " " << n;
    }
  }
}

TEST(Create, UnchangedFilesWithNewerMtime) {
  Scratch s;
  s.write("old", "o");
  s.set_times("old", kTime, kTime);
  s.write("new", "n");
  s.set_times("new", kTime + 10, kTime + 10);
  // The limit lies between the two files, 5 seconds from each.
  Result r = s.zor({"--newer-mtime=@" + std::to_string(kTime + 5), "-cf", "a.zor", "old", "new"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(member_names(s.read("a.zor")), std::vector<std::string>{"new"});
  // Said only under --verbose.
  r = s.zor({"--newer-mtime=@" + std::to_string(kTime + 5), "-cvf", "a.zor", "old", "new"});
  EXPECT_EQ(r.out, "new\n");
  EXPECT_NE(r.err.find(P() + "old: file is unchanged; not dumped\n"), std::string::npos) << r.err;
}

}  // namespace

namespace {

struct Record {
  // The value is raw text without the closing newline; left empty in an expected record, it stands
  // for a time that the test cannot know.
  std::string keyword, value;
};

// Splits pax record text into its records.
std::vector<Record> records(const std::string &text) {
  std::vector<Record> out;
  for (size_t pos = 0; pos < text.size();) {
    // Each record reads "LEN KEYWORD=VALUE" and a newline, with LEN counting the whole record,
    // itself included. "15 uid=3000000" and its newline make 15 bytes: the blank is at 2 and the
    // '=' at 6, giving the keyword from 3 to 5 and 15 - 6 - 2 = 7 bytes of value.
    size_t len = std::stoul(text.substr(pos));
    std::string rec = text.substr(pos, len);
    // The first '=' ends the keyword, so a value may contain more of them.
    size_t sp = rec.find(' '), eq = rec.find('=');
    out.push_back({rec.substr(sp + 1, eq - sp - 1), rec.substr(eq + 1, rec.size() - eq - 2)});
    pos += len;
  }
  return out;
}

// One expected member of a pax archive: the records of its 'x' header
// (an empty value: any time, as for ctime) and its own header.
struct PaxMember {
  // Compared in order and in number, so an additional record fails the test as a missing one does.
  std::vector<Record> records;
  // Its size must be set by hand to match the data, because the block is built without going
  // through member().
  Header header;
  std::string data;
};

void expect_pax_archive(const std::string &archive, const std::vector<PaxMember> &members) {
  // The position moves through each member in four steps: extended header, its records, own
  // header, data. An error in one length makes the following comparisons fail too.
  size_t pos = 0;
  for (const PaxMember &m : members) {
    SCOPED_TRACE(m.header.name);
    ASSERT_LE(pos + 1024, archive.size());
    std::string xh = archive.substr(pos, 512);
    // Taken from the archive rather than computed, since the change time is unknown and so is the
    // length of its text.
    size_t size = std::stoul(xh.substr(124, 11), nullptr, 8);
    std::string text = archive.substr(pos + 512, size);
    std::vector<Record> got = records(text);
    // Fatal, as the loop indexes both lists.
    ASSERT_EQ(got.size(), m.records.size()) << text;
    for (size_t i = 0; i < got.size(); i++) {
      EXPECT_EQ(got[i].keyword, m.records[i].keyword) << text;
      // An unknown time must at least look like one: digits and a point.
      if (m.records[i].value.empty())
        EXPECT_EQ(got[i].value.find_first_not_of("0123456789."), std::string::npos) << text;
      else
        EXPECT_EQ(got[i].value, m.records[i].value) << text;
    }
    // The extended header: named after the member, dated by its mtime.
    std::string full = m.header.prefix.empty() ? m.header.name : m.header.prefix + "/" + m.header.name;
    // A path record holds the full name, which the header may have cut short, and the extended
    // header is named after the full one.
    for (const Record &r : m.records)
      if (r.keyword == "path") full = r.value;
    // A trailing slash is passed over: for "dempty/" the search starts at the 'y' and finds
    // nothing, so the directory is "." and the name becomes "./PaxHeaders/dempty".
    size_t slash = full.find_last_of('/', full.size() > 1 && full.back() == '/' ? full.size() - 2 : std::string::npos);
    std::string dir = slash == std::string::npos ? "." : full.substr(0, slash);
    std::string base = slash == std::string::npos ? full : full.substr(slash + 1);
    if (base.size() > 1 && base.back() == '/') base.pop_back();
    Header x;
    // Cut to the name field: for the name of 101 bytes the text would have 50 + 12 + 50 = 112.
    x.name = (dir + "/PaxHeaders/" + base).substr(0, 100);
    x.typeflag = 'x';
    x.mode = 0644;
    x.mtime = m.header.mtime;
    x.size = int64_t(size);
    std::string expected_x = zortest::header_block(x);
    expect_same_bytes(xh, expected_x);
    pos += 512 + (size + 511) / 512 * 512;
    expect_same_bytes(archive.substr(pos, 512), zortest::header_block(m.header));
    pos += 512;
    EXPECT_EQ(archive.substr(pos, m.data.size()), m.data);
    pos += (m.data.size() + 511) / 512 * 512;
  }
  // Anything after the last expected member must be zero, so a surplus member is caught here.
  EXPECT_EQ(archive.substr(pos), std::string(archive.size() - pos, '\0'));
  EXPECT_EQ(archive.size() % 10240, 0u);
}

TEST(Create, PaxFormat) {
  Scratch s;
  make_tree(s);
  std::string n101 = long_name(s, 50, 101), n300 = long_name(s, 199, 300);
  std::string t101(101, 'T');
  s.symlink(t101, "lsl");
  s.set_times("lsl", kTime, kTime);
  // The option fixes the pattern of the extended header's name, %d for the directory and %f for
  // the last part, which expect_pax_archive rebuilds. "hl" now comes before "many", so the roles
  // of file and link are the reverse of those in the plain formats.
  Result r = s.zor({"--format=posix", "--pax-option=exthdr.name=%d/PaxHeaders/%f", "-cvf", "a.zor",
                    "one", "dempty", "sl", "hl", "chr", "\xc3\xa9t\xc3\xa9", n101, n300, "lsl", "many"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each member is listed once, its extended header not at all.
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{"one", "dempty/", "sl", "hl", "chr",
                                                    "\\303\\251t\\303\\251", n101, n300,
                                                    "lsl", "many"}));

  const std::string at = std::to_string(kTime) + ".25";
  // A modification time in whole seconds fits the ordinary header and needs no record; the access
  // and change times have no field there and get one in either case.
  auto times = [&](bool nsec) {
    std::vector<Record> v;
    if (nsec) v.push_back({"mtime", at});
    v.push_back({"atime", nsec ? at : std::to_string(kTime)});
    v.push_back({"ctime", ""});
    return v;
  };
  auto with_path = [&](const std::string &path, std::vector<Record> v) {
    // The path goes ahead of the times, which is the order expected in the archive.
    v.insert(v.begin(), {"path", path});
    return v;
  };
  auto h = [](const std::string &name, char type, uint64_t mode) {
    return header(Magic::ustar, name, type, mode);
  };
  std::vector<PaxMember> m;
  m.push_back({times(true), h("one", '0', 0644), pattern(512)});
  m.back().header.size = 512;
  m.push_back({times(true), h("dempty/", '5', 0755), ""});
  Header sl = h("sl", '2', 0777);
  sl.linkname = "one";
  m.push_back({times(true), sl, ""});
  Header chr = h("chr", '3', 0620);
  chr.devmajor = 1;
  chr.devminor = 3;
  // "hl" is not a link here: "many", its other name, comes later.
  Header hl = h("hl", '0', 0644);
  hl.size = 25000;
  m.push_back({times(true), hl, pattern(25000)});
  m.push_back({times(true), chr, ""});
  Header nonascii = h("\xc3\xa9t\xc3\xa9", '0', 0644);
  nonascii.size = 6;
  // The name is short enough for the header, but being outside ASCII it gets a path record as
  // well.
  m.push_back({with_path("\xc3\xa9t\xc3\xa9", times(true)), nonascii, "summer"});
  // Past 100 bytes the header keeps the beginning of the name, not a split into prefix and name as
  // plain ustar does.
  m.push_back({with_path(n101, times(false)), h(n101.substr(0, 100), '0', 0644), ""});
  m.push_back({with_path(n300, times(false)), h(n300.substr(0, 100), '0', 0644), ""});
  Header lsl = h("lsl", '2', 0777);
  lsl.linkname = t101.substr(0, 100);
  std::vector<Record> lrec = times(false);
  lrec.insert(lrec.begin(), {"linkpath", t101});
  m.push_back({lrec, lsl, ""});
  Header many = h("many", '1', 0644);
  many.linkname = "hl";
  // Its data was read under its other name: the access time is now.
  std::vector<Record> mrec = times(true);
  // Index 1 is the access time, after the modification time.
  mrec[1].value = "";
  m.push_back({mrec, many, ""});
  expect_pax_archive(s.read("a.zor"), m);

  // Listed back with the names, targets and times of the records.
  r = s.zor({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> got = lines(r.out);
  // Fatal because fixed positions are read below; they follow the order of the members above.
  ASSERT_EQ(got.size(), m.size()) << r.out;
  EXPECT_NE(got[0].find("512 2023-11-14 22:13 one"), std::string::npos) << got[0];
  EXPECT_NE(got[6].find(" " + n101), std::string::npos) << got[6];
  EXPECT_NE(got[7].find(" " + n300), std::string::npos) << got[7];
  EXPECT_NE(got[8].find("lsl -> " + t101), std::string::npos) << got[8];
  EXPECT_NE(got[9].find("many link to hl"), std::string::npos) << got[9];
}

// An owner field of seven octal digits ends at 2097151. For 3000000 the formats differ: v7 and
// ustar refuse the file, posix adds a record, and the zub formats write the number in binary.
TEST(Create, LargeOwnerIdsByFormat) {
  for (const char *format : {"v7", "ustar", "posix", "zub", "oldzub"}) {
    SCOPED_TRACE(format);
    Scratch s;
    s.write("f", "");
    s.set_times("f", kTime, kTime);
    // Needs root, and changes neither the modification time nor the group, which stays 0 and keeps
    // its name.
    ASSERT_EQ(chown((s / "f").c_str(), 3000000, 0), 0);
    std::vector<std::string> args = {"--format", format, "-cf", "a.zor", "f"};
    if (std::string(format) == "posix") args.push_back("--pax-option=exthdr.name=%d/PaxHeaders/%f");
    Result r = s.zor(args);
    std::string a = s.read("a.zor");
    std::string f = format;
    if (f == "v7" || f == "ustar") {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, P() + "value 3000000 out of uid_t range 0..2097151\n" + P() + kFailing);
      // Two zero blocks padded to a record: no part of the refused header was written.
      EXPECT_EQ(a, std::string(10240, '\0'));
    } else if (f == "posix") {
      EXPECT_EQ(r.status, 0) << r.err;
      Header hd = header(Magic::ustar, "f", '0', 0644);
      // No user is expected to have this id, so there is no name to store. The uid field itself
      // keeps the fixture's default, the true value being in the record.
      hd.uname = "";
      std::vector<Record> rec = {{"uid", "3000000"}, {"atime", std::to_string(kTime)}, {"ctime", ""}};
      expect_pax_archive(a, {{rec, hd, ""}});
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      Header hd = header(f == "zub" ? Magic::zub : Magic::oldzub, "f", '0', 0644);
      hd.uid = 3000000;  // written in base-256 by the fixture too
      hd.uname = "";
      expect_same_bytes(a, finish(zortest::member(hd)));
    }
  }
}

}  // namespace

namespace {

TEST(Create, OwnerModeAndTimeOverrides) {
  Scratch s;
  s.write("d/f", "x", 0644);
  s.set_times("d/f", kTime, kTime);
  s.set_times("d", kTime, kTime);
  // The mode change applies to each member's own mode: 0755 becomes 0711 for the directory, and
  // 0644 becomes 0744 and then 0700 for the file.
  Result r = s.zor({"--format=ustar", "--owner=4321", "--group=4322", "--mode=u+x,go-r",
                    "--mtime=@1000000000", "-cf", "a.zor", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto h = [](const std::string &name, char type, uint64_t mode) {
    Header x = header(Magic::ustar, name, type, mode);
    x.uid = 4321;
    x.gid = 4322;
    x.uname = x.gname = "";  // no such user or group
    x.mtime = 1000000000;
    return x;
  };
  expect_same_bytes(s.read("a.zor"),
                    finish(member(h("d/", '5', 0711)) + member(h("d/f", '0', 0700), "x")));

  // --numeric-owner leaves the owner names out.
  r = s.zor({"--format=ustar", "--numeric-owner", "-cf", "b.zor", "d/f"});
  // Without the overrides the mode and time are again those on disk; the numeric ids are still
  // stored.
  Header n = header(Magic::ustar, "d/f", '0', 0644);
  n.uname = n.gname = "";
  expect_same_bytes(s.read("b.zor"), finish(member(n, "x")));
}

// --- Live file systems: changes made at known points of a run ----------

// DATA as a tree listing shows it: whole when short, else its size and a
// hash, so that a failure does not print a megabyte.
std::string shown_data(const std::string &data) {
  if (data.size() <= 64) return data;
  return "<" + std::to_string(data.size()) + " bytes, hash " +
         std::to_string(std::hash<std::string>()(data)) + ">";
}

// Every name below DIR + REL, each directory's names sorted and followed
// by what is below them, one a line: "name: dir", "name: link TARGET",
// "name: fifo", "name: device MAJOR,MINOR" or "name: file DATA".
void list_tree(const std::string &dir, const std::string &rel, std::vector<std::string> *out) {
  DIR *d = opendir((dir + rel).c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &n : names) {
    std::string r = rel.empty() ? n : rel + "/" + n;
    std::string path = dir + r;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out->push_back(r + ": dir");
      list_tree(dir, r, out);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      char buf[4096];
      ssize_t len = readlink(path.c_str(), buf, sizeof buf);
      out->push_back(r + ": link " + std::string(buf, len > 0 ? size_t(len) : 0));
      continue;
    }
    if (S_ISFIFO(st.st_mode)) {
      out->push_back(r + ": fifo");
      continue;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
      out->push_back(r + ": device " + std::to_string(major(st.st_rdev)) + "," +
                     std::to_string(minor(st.st_rdev)));
      continue;
    }
    std::ifstream f(path, std::ios::binary);
    std::stringstream data;
    data << f.rdbuf();
    out->push_back(r + ": file " + shown_data(data.str()));
  }
}

std::string tree_of(const Scratch &s, const std::string &dir) {
  std::vector<std::string> lines;
  list_tree(s / dir + "/", "", &lines);
  std::string text;
  for (const std::string &l : lines) text += l + "\n";
  return text;
}

// One run of zor in a row of the live-change table, in the directory
// "src", writing the archive ARCHIVE (in the scratch directory).
struct LiveRun {
  std::vector<std::string> args;
  int at = 0;            // the checkpoint (-b 1) before which CHANGE runs
  std::string held;      // or: the file whose open is held while it runs
  std::string change;    // shell commands, run in "src"
  int status = 0;
  std::string err;       // the messages, each after the program's prefix
  int fd_limit = 0;      // the descriptors zor may open, when not as now
  bool other_user = false;  // CHANGE is made by another user (nobody)
  std::string opened;    // or: the name whose first open waits for it, not yet looked up
};

struct LiveRow {
  std::string what;
  std::string tree;      // shell commands making "src"
  std::vector<LiveRun> runs;  // writing a0.zor, a1.zor and so on
  std::vector<std::string> restore;  // options extracting each archive in turn
  std::string restored;  // the tree extracted into "out"
  std::string left;      // the tree of "src" after the runs, when checked
  std::string unopened;  // a name beside "src" that nothing opens, when checked
};
// Every row's tree "outside", beside "src" where some rows' links lead,
// is checked to be as it was: names, contents, modes, link counts, times.

std::string with_prefix(const std::string &messages) {
  std::string out;
  std::istringstream in(messages);
  for (std::string line; std::getline(in, line);) out += P() + line + "\n";
  return out;
}

// Files, directories and links that change while zor reads them, each
// change made at a known point: a checkpoint before a given block, or
// while zor holds a file it has looked at and not yet read.  Every
// archive reads back to its end, and the tree restored from it is the one
// the messages say was read.
TEST(CreateLive, ChangesWhileReading) {
  const std::string sparse_tree =
      "printf head > f && truncate -s 1048572 f && printf tail >> f";
  const std::string sparse_file =
      "f: file " + shown_data("head" + std::string(1048568, '\0') + "tail") + "\n";
  const std::string swap_tree =
      "mkdir -p d/sub ../outside && for i in 1 2 3; do printf in$i > d/sub/e$i; "
      "printf OUT$i > ../outside/e$i; done";
  const std::string swap = "mv d/sub d/old && ln -s ../../outside d/sub";
  const std::string swapped_restored =
      "d: dir\nd/sub: dir\nd/sub/e1: file in1\nd/sub/e2: file in2\nd/sub/e3: file in3\n";
  std::string deep = "deep";
  for (int i = 0; i < 40; i++) deep += "/a";
  const std::string deep_tree =
      "mkdir -p " + deep + " && printf bottom > " + deep + "/f && printf side > deep/a/side";
  // The file outside has another name in the tree, so that its inode is
  // the one archived; another user owns the tree.
  const std::string big = shown_data(std::string(20000, '\0'));
  const std::string e1 = shown_data(std::string(3000, 'x'));
  const std::string linked_tree =
      "mkdir -p d/sub ../outside && head -c 3000 /dev/zero | tr '\\0' x > d/sub/e1 && "
      "ln d/sub/e1 ../outside/e1 && head -c 20000 /dev/zero > d/big && chown -R nobody:nogroup d";
  const std::string parent_swap = "mv d/sub d/old && ln -s ../../outside d/sub";
  const std::string parent_swapped_left =
      "d: dir\nd/old: dir\nd/old/e1: file " + e1 + "\nd/sub: link ../../outside\n";
  const std::string linked_restored =
      "d: dir\nd/big: file " + big + "\nd/sub: dir\nd/sub/e1: file " + e1 + "\n";

  const LiveRow rows[] = {
      // The map stops at the size the header states.
      {"file with holes grows before its scan, zub", sparse_tree,
       {{{"-S", "--format=zub", "f"}, 0, "f", "printf grown >> f", 1,
         "f: file changed as we read it\n"}},
       {""}, sparse_file, ""},
      {"file with holes grows before its scan, oldzub", sparse_tree,
       {{{"-S", "--format=oldzub", "f"}, 0, "f", "printf grown >> f", 1,
         "f: file changed as we read it\n"}},
       {""}, sparse_file, ""},
      {"file with holes grows before its scan, pax", sparse_tree,
       {{{"-S", "--format=pax", "f"}, 0, "f", "printf grown >> f", 1,
         "f: file changed as we read it\n"}},
       {""}, sparse_file, ""},
      // The rest of d/sub is read from the directory that was listed,
      // nothing from where the link leads.
      {"directory swapped for a link mid-walk", swap_tree,
       {{{"d"}, 3, "", swap, 1,
         "d/sub: file changed as we read it\nd: file changed as we read it\n"}},
       {""}, swapped_restored, ""},
      {"directory swapped for a link mid-walk, -g", swap_tree,
       {{{"-g", "../snap", "d"}, 6, "", swap, 1, "d/sub: file changed as we read it\n"}},
       {"--listed-incremental=/dev/null"}, swapped_restored, ""},
      // Level 0 stored d/sub but none of its files: level 1 stores them.
      {"directory renamed during level 0, then level 1",
       "mkdir -p d/sub && printf a > d/a && printf e1 > d/sub/e1 && printf e2 > d/sub/e2",
       {{{"-g", "../snap", "d"}, 4, "", "mv d/sub d/sub2", 1,
         "d/sub/e1: File removed before we read it\nd/sub/e2: File removed before we read it\n"},
        {{"-g", "../snap", "d"}}},
       {"--listed-incremental=/dev/null", "--listed-incremental=/dev/null"},
       "d: dir\nd/a: file a\nd/sub2: dir\nd/sub2/e1: file e1\nd/sub2/e2: file e2\n", ""},
      // Removal waits a record; what the name holds then was not archived.
      {"file appended to before its deferred removal", "printf 1 > f1 && printf 2 > f2",
       {{{"--remove-files", "f1", "f2"}, 2, "", "printf more >> f1", 1,
         "f1: file changed after it was archived; not removed\n"}},
       {""}, "f1: file 1\nf2: file 2\n", "f1: file 1more\n"},
      {"link replaced by a file before its deferred removal",
       "printf t > target && ln -s target l && printf 2 > f2",
       {{{"--remove-files", "l", "f2"}, 1, "", "rm l && printf new > l", 1,
         "l: file changed after it was archived; not removed\n"}},
       {""}, "f2: file 2\nl: link target\n", "l: file new\ntarget: file t\n"},
      // The removal goes to the directory the name was archived from: a
      // link in its place leads elsewhere, to another name of the file.
      {"parent replaced by a link once its file was archived", linked_tree,
       {{{"--remove-files", "d/sub/e1", "d/big"}, 14, "", parent_swap, 1,
         "d/sub/e1: file changed after it was archived; not removed\n", 0, true}},
       {""}, linked_restored, parent_swapped_left},
      // The directory is the one that held the name before it was read.
      {"parent replaced by a link while its file is read", linked_tree,
       {{{"--remove-files", "d/sub/e1", "d/big"}, 3, "", parent_swap, 1,
         "d/sub/e1: file changed after it was archived; not removed\n", 0, true}},
       {""}, linked_restored, parent_swapped_left},
      // -h archived what a/secret leads to: the link is what would go.
      {"-h, directory replaced by a link to where its link led",
       "mkdir -p out/a ../outside && printf secret > ../outside/secret && "
       "ln -s ../../../outside/secret out/a/secret && head -c 20000 /dev/zero > out/z && "
       "chown -R nobody:nogroup out",
       {{{"-h", "--remove-files", "-C", "out", "a", "z"}, 6, "",
         "cd out && mv a a.old && ln -s ../../outside a", 1,
         "a/secret: file changed after it was archived; not removed\n"
         "a: file changed after it was archived; not removed\n", 0, true}},
       {""}, "a: dir\na/secret: file secret\nz: file " + big + "\n",
       "out: dir\nout/a: link ../../outside\nout/a.old: dir\n"
       "out/a.old/secret: link ../../../outside/secret\n"},
      // An incremental dump writes a directory before its entries; it is
      // removed after them.
      {"-g removes the directories it emptied",
       "mkdir -p d/s/t && printf 1 > d/f && printf 2 > d/s/g && printf 3 > d/s/t/h && "
       "printf k > keep",
       {{{"-g", "../snap", "--remove-files", "d"}}},
       {"--listed-incremental=/dev/null"},
       "d: dir\nd/f: file 1\nd/s: dir\nd/s/g: file 2\nd/s/t: dir\nd/s/t/h: file 3\n",
       "keep: file k\n"},
      // A FIFO or a device put at a file's name after zor looked at it and
      // before it opens it is neither waited on nor opened (removed, the
      // file may leave its inode number to what takes its place).
      {"file replaced by a FIFO before it is opened",
       "printf a > a && printf f > f && printf z > z",
       {{.args = {"a", "f", "z"}, .change = "mv f f.old && mkfifo f", .status = 1,
         .err = "f: file changed as we read it\n", .opened = "f"}},
       {""}, "a: file a\nz: file z\n", "a: file a\nf: fifo\nf.old: file f\nz: file z\n"},
      {"file removed and a device made in its place before it is opened",
       "printf a > a && printf f > f && printf z > z",
       {{.args = {"a", "f", "z"}, .change = "rm f && mknod f c 1 3", .status = 1,
         .err = "f: file changed as we read it\n", .opened = "f"}},
       {""}, "a: file a\nz: file z\n", "a: file a\nf: device 1,3\nz: file z\n"},
      // Anyone may point a link at a device: under -h what the link leads
      // to is not opened unless it is a regular file.
      {"-h, a link's target changed to a device before it is opened",
       "mkdir ../outside && printf t > ../outside/t && mknod ../outside/dev c 1 3 && "
       "printf a > a && ln -s ../outside/t f && printf z > z",
       {{.args = {"-h", "a", "f", "z"}, .change = "ln -sfn ../outside/dev f", .status = 1,
         .err = "f: file changed as we read it\n", .opened = "f"}},
       {""}, "a: file a\nz: file z\n", "a: file a\nf: link ../outside/dev\nz: file z\n",
       "outside/dev"},
      {"cache tag's link retargeted to a device before it is opened",
       "mkdir -p c ../outside && mknod ../outside/dev c 1 3 && "
       "printf 'Signature: 8a477f597d28d172789f06886806bc55' > ../outside/tag && "
       "ln -s ../../outside/tag c/CACHEDIR.TAG && printf 1 > c/f",
       {{.args = {"--exclude-caches", "c"}, .change = "ln -sfn ../../outside/dev c/CACHEDIR.TAG",
         .status = 1, .err = "c: file changed as we read it\n", .opened = "CACHEDIR.TAG"}},
       {""}, "c: dir\nc/CACHEDIR.TAG: link ../../outside/dev\nc/f: file 1\n", "",
       "outside/dev"},
      // The times of a file not opened (empty, readable by all) go back
      // through the directory that was listed, not through the link now in
      // its place, whose target keeps its own.
      {"empty file's times put back after its directory became a link",
       "mkdir -p d/sub ../outside && : > d/sub/e && : > ../outside/e && "
       "touch -d @1100000000 d/sub/e && touch -d @1300000000 ../outside/e && "
       "chown -R nobody:nogroup d",
       {{{"--atime-preserve", "d"}, 2, "", parent_swap, 1,
         "d/sub: file changed as we read it\nd: file changed as we read it\n", 0, true}},
       {""}, "d: dir\nd/sub: dir\nd/sub/e: file \n",
       "d: dir\nd/old: dir\nd/old/e: file \nd/sub: link ../../outside\n"},
      // Deeper than the descriptors allowed: directories are left and
      // found again through their children, and the walk is complete.
      {"tree deeper than the descriptors allowed", deep_tree,
       {{{"deep"}, 0, "", "", 0, "", 24}}, {""}, "", ""},  // restored as it is
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    Scratch s;
    // Another user reaches the trees through the scratch directory.
    ASSERT_EQ(chmod(s.path().c_str(), 0755), 0);
    s.mkdir("src");
    s.mkdir("out");
    Result made = s.run("/bin/sh", {"-c", row.tree}, {.cwd = s / "src"});
    ASSERT_EQ(made.status, 0) << made.err;
    // Change times too: times put back through a link show only there.
    const zortest::TreeView whole = {.change_times = true};
    const auto victim = zortest::tree_state(s / "outside", whole);
    int opens = -1;
    if (!row.unopened.empty()) {
      opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
      ASSERT_GE(opens, 0);
      ASSERT_GE(inotify_add_watch(opens, (s / row.unopened).c_str(), IN_OPEN), 0);
    }
    for (size_t i = 0; i < row.runs.size(); i++) {
      const LiveRun &run = row.runs[i];
      std::string archive = "../a" + std::to_string(i) + ".zor";
      std::vector<std::string> args = {"-cf", archive};
      if (run.at) {
        // Run in "src" whatever directory -C has taken zor to.
        std::string as = run.other_user ? "setpriv --reuid=" +
                                              std::to_string(zortest::unprivileged_uid()) +
                                              " --regid=" +
                                              std::to_string(zortest::unprivileged_gid()) +
                                              " --clear-groups "
                                        : "";
        s.write("change.sh", run.change + "\n");
        s.write("change", "#!/bin/sh\n[ \"$ZOR_CHECKPOINT\" = " + std::to_string(run.at) +
                              " ] || exit 0\ncd '" + s / "src" + "' && exec " + as + "/bin/sh '" +
                              s / "change.sh" + "'\n",
                0755);
        args = zortest::with(
            args, {"-b", "1", "--checkpoint=1", "--checkpoint-action=exec=" + s / "change"});
      }
      args = zortest::with(args, run.args);
      Result r;
      if (!run.held.empty()) {
        OpenHold hold(s / ("src/" + run.held));
        if (!hold.active()) GTEST_SKIP() << "no permission events on this machine: " << row.what;
        bool held = false;
        std::thread holder([&] {
          held = hold.hold([&] {
            RunOptions as = {.cwd = s / "src"};
            if (run.other_user) as.as_user = zortest::unprivileged_uid();
            s.run("/bin/sh", {"-c", run.change}, as);
          });
        });
        r = s.zor(args, {.cwd = s / "src"});
        holder.join();
        EXPECT_TRUE(held) << "zor never opened " << run.held;
      } else if (!run.opened.empty()) {
        r = s.run(zortest::syscall_filter_path(),
                  zortest::with({"--hold-open=" + run.opened + ":" + run.change, "--",
                                 zortest::zor_path()},
                                args),
                  {.cwd = s / "src"});
      } else if (run.fd_limit) {
        r = s.run("/bin/sh",
                  zortest::with({"-c", "ulimit -n " + std::to_string(run.fd_limit) + " && exec \"$0\" \"$@\"",
                        zortest::zor_path()},
                       args),
                  {.cwd = s / "src"});
      } else {
        r = s.zor(args, {.cwd = s / "src"});
      }
      EXPECT_EQ(r.status, run.status) << "run " << i << "\n" << r.err;
      EXPECT_EQ(r.err, with_prefix(run.err)) << "run " << i;
      Result listed = s.zor({"-tf", archive.substr(3)});
      EXPECT_EQ(listed.status, 0) << "run " << i << ": " << listed.err;
      EXPECT_EQ(listed.err, "") << "run " << i;
    }
    std::string expected_source = tree_of(s, "src");
    for (size_t i = 0; i < row.restore.size(); i++) {
      std::vector<std::string> args = {"-xf", "../a" + std::to_string(i) + ".zor"};
      if (!row.restore[i].empty()) args.push_back(row.restore[i]);
      Result r = s.zor(args, {.cwd = s / "out"});
      EXPECT_EQ(r.status, 0) << "restore " << i << ": " << r.err;
      EXPECT_EQ(r.err, "") << "restore " << i;
    }
    // Without changes, the tree as it is.
    EXPECT_EQ(tree_of(s, "out"), row.restored.empty() ? expected_source : row.restored);
    if (!row.left.empty()) {
      EXPECT_EQ(tree_of(s, "src"), row.left);
    }
    if (opens >= 0) {
      char event[4096];
      EXPECT_LT(read(opens, event, sizeof event), 0) << row.unopened << " was opened";
      close(opens);
    }
    EXPECT_EQ(zortest::tree_changes(victim, zortest::tree_state(s / "outside", whole)), "");
  }
}

}  // namespace

// --- Deep trees: the walk's descriptors and its way back ---------------

namespace {

// The directory at LEVEL of a deep tree: "t", then "t/b", "t/b/b"...
std::string level_path(int level) {
  std::string p = "t";
  for (int i = 0; i < level; i++) p += "/b";
  return p;
}

// Makes t and DEPTH levels below it, FILES files f1, f2... in each, and
// "deepest", a file of two blocks, at the bottom; through descriptors, as
// the names outgrow what the system takes whole.
void make_deep_tree(const Scratch &s, int depth, int files) {
  s.mkdir("t");
  int fd = open((s / "t").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0;; level++) {
    for (int i = 1; i <= files; i++) {
      std::string name = "f" + std::to_string(i);
      int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(f, 0);
      std::string data = std::to_string(level) + name;
      ASSERT_EQ(write(f, data.data(), data.size()), ssize_t(data.size()));
      close(f);
    }
    if (level == depth) break;
    ASSERT_EQ(mkdirat(fd, "b", 0755), 0);
    int below = openat(fd, "b", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(below, 0);
    close(fd);
    fd = below;
  }
  int f = openat(fd, "deepest", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(f, 0);
  ASSERT_EQ(write(f, pattern(1000).data(), 1000), 1000);
  close(f);
  close(fd);
}

// Every regular file below DIR (a name of S), as "DIR/..." names, found
// through descriptors without following links.
std::vector<std::string> files_below(const Scratch &s, const std::string &dir) {
  std::vector<std::string> out;
  std::vector<std::pair<int, std::string>> todo;
  todo.push_back({open((s / dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), dir});
  while (!todo.empty()) {
    auto [fd, name] = todo.back();
    todo.pop_back();
    if (fd < 0) continue;
    DIR *d = fdopendir(fd);
    std::vector<std::string> subdirs;
    while (dirent *e = readdir(d)) {
      if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
      struct stat st;
      if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISREG(st.st_mode)) out.push_back(name + "/" + e->d_name);
      if (S_ISDIR(st.st_mode))
        todo.push_back({openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC),
                        name + "/" + e->d_name});
    }
    closedir(d);
  }
  return out;
}

// The entries of DIR that the system lists after NAME, in its order: what a
// walk that comes back from NAME has still to archive there.
std::vector<std::string> listed_after(const Scratch &s, const std::string &dir,
                                      const std::string &name) {
  std::vector<std::string> out;
  DIR *d = opendir((s / dir).c_str());
  if (!d) return out;
  bool after = false;
  while (dirent *e = readdir(d)) {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
    if (after) out.push_back(e->d_name);
    if (name == e->d_name) after = true;
  }
  closedir(d);
  return out;
}

// One walk of the deep-tree table.
struct DeepRow {
  std::string what;
  int depth;       // levels below t, FILES files in each
  int files;
  int fd_limit;    // the descriptors zor may open
  std::vector<std::string> options;
  std::string setup;   // shell commands run in the scratch directory once the tree is made
  bool as_user;        // zor runs as an ordinary user
  std::string change;  // shell commands run while zor holds t/.../deepest open
  int status;
  // The messages expected (each after the program's prefix), made before
  // the run: some name what the system lists after a given entry.
  std::function<std::vector<std::string>(const Scratch &)> messages;
  std::vector<std::string> also;  // names archived beside the files of the tree
};

std::vector<std::string> none(const Scratch &) { return {}; }

// Deep trees walked under descriptor limits, with -h, and changed at a
// known point (while zor holds the deepest file open). Every file of
// every directory zor listed is archived, or named in a message; the
// archive reads back.  The build before the walk went by descriptors
// archived all of these with the same status, but for the loop of links
// it ended at the system's limit on links, for the tree deeper than the
// longest name at that length, and it lost the files below a directory
// that moved (each reported as removed); the first walk by descriptors
// lost entries of the directories above a change without a word, those
// below a followed link, and gave up under the low limits.
TEST(CreateLive, DeepTreeWalks) {
  const std::string L49 = level_path(49), L50 = level_path(50), L99 = level_path(99),
                    L100 = level_path(100);
  auto changed = [](const std::string &name) { return name + ": file changed as we read it"; };
  auto removed = [](const std::string &name) { return name + ": File removed before we read it"; };
  const std::string failing = "Exiting with failure status due to previous errors";
  std::string up41;  // from level 40 back to the scratch directory
  for (int i = 0; i < 41; i++) up41 += "../";
  const DeepRow rows[] = {
      // Levels 31 and up had given up their descriptors: they are found
      // again by name from the nearest one open, not through "..".
      {"level 50 moved out of the tree", 100, 3, 64, {}, "mkdir outside", false,
       "mv " + L50 + " outside/50", 1,
       [&](const Scratch &) { return std::vector<std::string>{changed(L49), removed(L50)}; }},
      {"level 50 moved within the tree", 100, 3, 64, {}, "", false, "mv " + L50 + " t/moved", 1,
       [&](const Scratch &) {
         return std::vector<std::string>{changed("t"), changed(L49), removed(L50)};
       }},
      {"deepest directory moved to another parent", 100, 3, 64, {}, "", false,
       "mv " + L100 + " t/moved", 1,
       [&](const Scratch &) {
         return std::vector<std::string>{changed("t"), changed(L99), removed(L100)};
       }},
      // Its remaining entries cannot be reached: each is named, and so is
      // level 51, which cannot be looked at again once archived.
      {"level 50 made unreadable", 100, 3, 64, {}, "", true, "chmod 000 " + L50, 2,
       [&](const Scratch &s) {
         std::vector<std::string> m = {level_path(51) + ": Cannot stat: Permission denied"};
         for (const std::string &e : listed_after(s, L50, "b"))
           m.push_back(L50 + "/" + e + ": Cannot stat: Permission denied");
         m.push_back(changed(L50));
         m.push_back(failing);
         return m;
       }},
      // The directory holding the link, not the target's parent, is where
      // the walk comes back to.
      {"-h, a link at level 40 to a directory elsewhere", 50, 3, 64, {"-h"},
       "mkdir -p elsewhere/target && for g in g1 g2 g3; do printf $g > elsewhere/target/$g; "
       "done && ln -s " + up41 + "elsewhere/target " + level_path(40) + "/link",
       false, "", 0, none,
       {level_path(40) + "/link/g1", level_path(40) + "/link/g2", level_path(40) + "/link/g3"}},
      {"-h, a link to the directory above", 2, 1, 64, {"-h"}, "ln -s .. t/b/up", false, "", 2,
       [&](const Scratch &) {
         return std::vector<std::string>{"t/b/up: leads back to its ancestor `t'; not dumped",
                                         failing};
       }},
      {"-h, a link to an ancestor far above, few descriptors", 40, 1, 12, {"-h"},
       "ln -s ../../.. " + level_path(30) + "/up", false, "", 2,
       [&](const Scratch &) {
         return std::vector<std::string>{level_path(30) + "/up: leads back to its ancestor `" +
                                             level_path(27) + "'; not dumped",
                                         failing};
       }},
      {"descriptors for the archive and two more", 40, 2, 6, {}, "", false, "", 0, none},
      {"8 descriptors", 40, 2, 8, {}, "", false, "", 0, none},
      // The snapshot is read and closed before the scan.
      {"7 descriptors, incremental", 40, 2, 7, {"-g", "ar/snap"}, "", false, "", 0, none},
      {"10 descriptors, compressed", 40, 2, 10, {"-z"}, "", false, "", 0, none},
      {"12 descriptors, cache tags looked for", 40, 2, 12, {"--exclude-caches"}, "", false, "",
       0, none},
      {"names longer than the system takes whole", 2100, 1, 16, {}, "", false, "", 0, none},
  };
  for (const DeepRow &row : rows) {
    SCOPED_TRACE(row.what);
    Scratch s;
    make_deep_tree(s, row.depth, row.files);
    if (!row.setup.empty()) {
      Result made = s.run("/bin/sh", {"-c", row.setup});
      ASSERT_EQ(made.status, 0) << made.err;
    }
    std::vector<std::string> expected = row.messages(s);
    std::vector<std::string> files = files_below(s, "t");
    // The archive goes where an ordinary user may write it.
    s.mkdir("ar", 0777);
    // The child holds the standard descriptors only (zor opens the one
    // that is closed), as a command run from a shell does.
    std::vector<std::string> args = zortest::with(
        {"-c", "ulimit -n " + std::to_string(row.fd_limit) + " && exec \"$0\" \"$@\"",
         zortest::zor_path(), "-cf", "ar/a.zor"},
        row.options);
    args.push_back("t");
    zortest::RunOptions o;
    if (row.as_user) o.as_user = zortest::unprivileged_uid();
    Result r;
    if (row.change.empty()) {
      r = s.run("/bin/sh", args, o);
    } else {
      OpenHold hold(s / (level_path(row.depth) + "/deepest"));
      if (!hold.active()) GTEST_SKIP() << "no permission events on this machine";
      bool held = false;
      std::thread holder([&] {
        held = hold.hold([&] { s.run("/bin/sh", {"-c", row.change}); });
      });
      r = s.run("/bin/sh", args, o);
      holder.join();
      EXPECT_TRUE(held);
    }
    EXPECT_EQ(r.status, row.status) << r.err.substr(0, 2000);
    std::vector<std::string> got;
    std::set<std::string> named;
    for (const std::string &line : lines(r.err)) {
      std::string m = line.rfind(P(), 0) == 0 ? line.substr(P().size()) : line;
      got.push_back(m);
      named.insert(m.substr(0, m.find(": ")));
    }
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    Result listed = s.zor({"-tf", "ar/a.zor"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> archived;
    for (const std::string &name : lines(listed.out)) archived.insert(name);
    size_t lost = 0;
    for (const std::string &f : files)
      if (!archived.count(f) && !named.count(f) && lost++ < 5) ADD_FAILURE() << "lost: " << f;
    EXPECT_EQ(lost, 0u);
    for (const std::string &name : row.also) EXPECT_TRUE(archived.count(name)) << name;
  }
}

// The seeds of the randomized walk: 1 to 8, or those ZOR_WALK_SEEDS names
// (seeds_from_environment), e.g.
//   ZOR_WALK_SEEDS=1-300 ./cli_create_test --gtest_filter='*RandomDeep*'
std::vector<uint64_t> walk_seeds() {
  return zortest::seeds_from_environment("ZOR_WALK_SEEDS", {1, 2, 3, 4, 5, 6, 7, 8});
}

// Deep trees whose directories move (within the tree and out of it),
// swap places and lose their permissions at random records while an
// ordinary user's zor walks them with few descriptors: every file of every
// directory archived (its listing read) is archived too, or named in a
// message, and the archive reads back.  Each directory holds f1, f2 and f3,
// which never move, so an archived directory says which names it listed.
TEST(CreateLive, RandomDeepWalks) {
  for (unsigned seed : walk_seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    Scratch s;
    make_deep_tree(s, 15 + int(pick(25)), 3);
    // Side branches, a few levels each, along the way down.
    std::string side = "cd t";
    for (int level = 0; level < 15; level++) {
      if (pick(3) == 0)
        side += " && mkdir -p s/s && for f in f1 f2 f3; do : > s/$f; : > s/s/$f; done";
      side += " && cd b";
    }
    std::string script =
        // The script gets the descriptors zor was denied back, for its pipes.
        "#!/bin/sh\nulimit -S -n 1024\nexec 2>/dev/null\n"
        "pick() { n=$1; set -- $(find t -type d | sort); shift $((n % $#)); echo $1; }\n";
    for (int change = 0; change < 3; change++) {
      unsigned at = 2 + pick(250), a = unsigned(rng()), b = unsigned(rng());
      std::string step = "A=$(pick " + std::to_string(a) + "); B=$(pick " + std::to_string(b) + "); ";
      switch (pick(4)) {
        case 0:  // into another directory of the tree
          step += "mv $A $B/m" + std::to_string(change);
          break;
        case 1:  // out of the tree
          step += "mv $A ../outside/m" + std::to_string(change);
          break;
        case 2:  // two directories trade places, neither inside the other
          step += "case $B/ in $A/*) exit 0;; esac; case $A/ in $B/*) exit 0;; esac; "
                  "mv $A t/.swap && mv $B $A && mv t/.swap $B";
          break;
        case 3:
          step += "chmod 000 $A";
          break;
      }
      script += "[ \"$ZOR_CHECKPOINT\" = " + std::to_string(at) + " ] && { " + step + "; }\n";
    }
    script += "exit 0\n";
    s.write("change", script, 0755);
    s.mkdir("outside");
    s.mkdir("ar", 0777);
    Result made = s.run("/bin/sh", {"-c", "(" + side + ") && chown -R " +
                                              std::to_string(zortest::unprivileged_uid()) +
                                              " t outside"});
    ASSERT_EQ(made.status, 0) << made.err;
    Result r = s.run("/bin/sh",
                     {"-c", "ulimit -S -n 24 && exec \"$0\" \"$@\"", zortest::zor_path(), "-b", "1",
                      "--checkpoint=1", "--checkpoint-action=exec=" + (s / "change"), "-cf",
                      "ar/a.zor", "t"},
                     {.as_user = zortest::unprivileged_uid()});
    EXPECT_LE(r.status, 2) << r.err;
    std::set<std::string> named;
    for (const std::string &line : lines(r.err)) {
      std::string m = line.rfind(P(), 0) == 0 ? line.substr(P().size()) : line;
      named.insert(m.substr(0, m.find(": ")));
    }
    Result listed = s.zor({"-tf", "ar/a.zor"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> archived;
    for (const std::string &name : lines(listed.out)) archived.insert(name);
    size_t lost = 0;
    for (const std::string &name : archived) {
      if (name.empty() || name.back() != '/') continue;
      for (const char *f : {"f1", "f2", "f3"}) {
        std::string file = name + f;
        if (!archived.count(file) && !named.count(file) && lost++ < 5)
          ADD_FAILURE() << "lost: " << file;
      }
    }
    EXPECT_EQ(lost, 0u) << script << r.err.substr(0, 3000);
  }
}

}  // namespace
