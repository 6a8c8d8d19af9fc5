// Listing archives made of raw blocks: names, the long form column by
// column, every format, long names, zero blocks, damaged and hostile
// headers, block numbers, --occurrence and --test-label.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::Magic;
using zortest::member;
using zortest::zero_blocks;

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kTime = 1700000000;
// This is kTime as the listing prints it, in UTC and without the seconds, so the expected lines
// hold only where the program runs with UTC as its time zone. If kTime changes, this string and
// the dates written out in LongFormColumnsOnlyGrow must change with it.
const std::string kDate = "2023-11-14 22:13";

using Zor = zortest::ShortZor;

// Every header starts with owner names u and g and ids 1000, which is why the expected lines show
// "u/g", or "1000/1000" when the ids are printed. Tests overwrite single fields afterwards, so
// each states only what differs from a plain file.
Header file(const std::string &name, char typeflag = '0', uint64_t mode = 0644) {
  return zortest::user_header(name, typeflag, mode, kTime);
}

// The last line on standard error when errors were reported but the run went on to its end, paired
// with status 2. A fatal error ends with another line instead, as in TruncatedMemberData.
const std::string kFailureLine = "./zor: Exiting with failure status due to previous errors\n";

TEST(List, NamesOnly) {
  Zor z;
  // The entry "dir/" carries the type of a regular file; a plain listing prints its name with the
  // slash as stored.
  z.archive(member(file("a")) + member(file("dir/"), "") + member(file("b"), "data") +
            zero_blocks());
  auto r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\ndir/\nb\n");
  EXPECT_EQ(r.err, "");
}

// Owner, group and size share one padded field that starts 19 characters wide: "u/g", 12 spaces
// and "1234". The member "wide" needs 16+1+5 characters for its names, a space and one digit, 24
// in all. The field then stays at 24 for "after", while the lines already printed keep the
// narrower width. "wide" must therefore come near the end, with one short entry behind it.
TEST(List, LongFormColumnsOnlyGrow) {
  Header cdev = file("cdev", '3', 0600);
  cdev.devmajor = 4;
  cdev.devminor = 64;
  Header bdev = file("bdev", '4', 0660);
  bdev.devmajor = 8;
  bdev.devminor = 1;
  Header sl = file("sl", '2', 0777);
  sl.linkname = "target";
  Header hl = file("hl", '1');
  hl.linkname = "file";
  hl.size = 1234;  // a hard link has no data, whatever its size field says
  Header wide = file("wide");
  wide.uname = "verylongusername";
  wide.gname = "group";
  // The hard link goes in as a bare header block although its size says 1234. A reader that
  // believed the size would skip three blocks and lose cdev, bdev and fifo from the listing.
  std::string archive = member(file("file"), std::string(1234, 'x')) +
                        member(file("dir/", '5', 0755)) + member(file("old/")) + member(sl) +
                        zortest::header_block(hl) + member(cdev) + member(bdev) +
                        member(file("fifo", '6')) + member(file("suid", '0', 06755)) +
                        member(file("suid-noexec", '0', 04644)) +
                        member(file("tmp/", '5', 01777)) + member(file("contig", '7')) +
                        member(file("odd", 'Z')) + member(wide, "12345") +
                        member(file("after"), "1234567") + zero_blocks();
  Zor z;
  z.archive(archive);
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The type letter does not come from the type flag alone: "old/" is a regular file by its flag
  // but is shown as "d" because of the trailing slash. Capital "S" marks a set-user-id bit without
  // execute permission (04644), small "s" one with it (06755). Devices show major,minor where
  // others show the size.
  EXPECT_EQ(r.out,
            "-rw-r--r-- u/g            1234 2023-11-14 22:13 file\n"
            "drwxr-xr-x u/g               0 2023-11-14 22:13 dir/\n"
            "drw-r--r-- u/g               0 2023-11-14 22:13 old/\n"
            "lrwxrwxrwx u/g               0 2023-11-14 22:13 sl -> target\n"
            "hrw-r--r-- u/g               0 2023-11-14 22:13 hl link to file\n"
            "crw------- u/g            4,64 2023-11-14 22:13 cdev\n"
            "brw-rw---- u/g             8,1 2023-11-14 22:13 bdev\n"
            "prw-r--r-- u/g               0 2023-11-14 22:13 fifo\n"
            "-rwsr-sr-x u/g               0 2023-11-14 22:13 suid\n"
            "-rwSr--r-- u/g               0 2023-11-14 22:13 suid-noexec\n"
            "drwxrwxrwt u/g               0 2023-11-14 22:13 tmp/\n"
            "Crw-r--r-- u/g               0 2023-11-14 22:13 contig\n"
            "?rw-r--r-- u/g               0 2023-11-14 22:13 odd unknown file type `Z'\n"
            "-rw-r--r-- verylongusername/group 5 2023-11-14 22:13 wide\n"
            "-rw-r--r-- u/g                    7 2023-11-14 22:13 after\n");
}

// One member per header format, all in one archive, so the format has to be recognised anew for
// each header. The 'g' and 'x' members hold only comment records, which must neither appear as
// entries nor alter the member after them.
TEST(List, EachFormat) {
  Header v7 = file("v7file", '\0');
  v7.magic = Magic::v7;
  v7.raw = {{zortest::OFF_UNAME, "root"}};  // not a field of V7: ignored
  Header zub = file("zubfile");
  zub.magic = Magic::zub;
  zub.prefix = "ignored";
  // The text is put straight at the prefix offset, so the bytes are in the block whatever the
  // builder does with the prefix field. The listing must still say "zubfile", while the star and
  // ustar members get their prefix joined on with a slash.
  zub.raw = {{zortest::OFF_PREFIX, "ignored"}};
  Header oldzub = file("oldzubfile");
  oldzub.magic = Magic::oldzub;
  Header star = file("starfile");
  star.magic = Magic::star;
  star.prefix = "sp";
  star.atime = kTime;
  star.ctime = kTime;
  Header ustar = file("name");
  ustar.prefix = "pre/fix";
  Header pax = file("paxfile");
  std::string archive = member(v7) + member(zub) + member(oldzub) + member(star) +
                        member(ustar) + zortest::pax_member('g', zortest::pax_record("comment", "c")) +
                        zortest::pax_member('x', zortest::pax_record("comment", "x")) +
                        member(pax, "abc") + zero_blocks();
  Zor z;
  z.archive(archive);
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The V7 line shows 1000/1000 because that format has no owner names, even with "root" lying at
  // that offset. The other members show u/g.
  EXPECT_EQ(r.out,
            "-rw-r--r-- 1000/1000         0 " + kDate + " v7file\n"
            "-rw-r--r-- u/g               0 " + kDate + " zubfile\n"
            "-rw-r--r-- u/g               0 " + kDate + " oldzubfile\n"
            "-rw-r--r-- u/g               0 " + kDate + " sp/starfile\n"
            "-rw-r--r-- u/g               0 " + kDate + " pre/fix/name\n"
            "-rw-r--r-- u/g               3 " + kDate + " paxfile\n");

  // The same zub member that was listed as u/g now shows its ids, in a field of the same width.
  r = z.run({"-tvf", "a.zor", "--numeric-owner"});
  EXPECT_NE(r.out.find("-rw-r--r-- 1000/1000         0 " + kDate + " zubfile\n"),
            std::string::npos)
      << r.out;
}

TEST(List, LongNamesAndTheirBlockNumbers) {
  // Both lengths are beyond the 100 bytes of the header's own name and link fields. The short
  // names in the header that follows must not show up in the listing.
  std::string long_name(300, 'n'), long_link(600, 'k');
  Header sl = file("short", '2', 0777);
  sl.linkname = "shortlink";
  Zor z;
  z.archive(member(file("first"), "x") + zortest::long_name_member('L', long_name) +
            zortest::long_name_member('K', long_link) + member(sl) + zero_blocks());
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-rw-r--r-- u/g               1 " + kDate + " first\n" +
                       "lrwxrwxrwx u/g               0 " + kDate + " " + long_name + " -> " +
                       long_link + "\n");
  // The member is numbered by its first pseudo-member.
  r = z.run({"-tRf", "a.zor"});
  // Traced in blocks: "first" takes 0 and 1, the long name 2 and 3 (300 bytes fit in one block),
  // the long link 4 to 6 (600 bytes need two), the real header 7. So the link is numbered 2 and
  // the end marker is found at 8.
  EXPECT_EQ(r.out, "block 0: first\nblock 2: " + long_name + "\nblock 8: ** Block of NULs **\n");
}

TEST(List, ZeroBlocks) {
  Zor z;
  // a: blocks 0-1; a zero block at 2; b at 3; then the end marker.
  z.archive(member(file("a"), "A") + zero_blocks(1) + member(file("b")) + zero_blocks());
  auto r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\n");
  // The warning counts from one and -R counts from zero: the zero block at 2 is called 3 here.
  // Reading stops at it, so "b" is not listed, yet the status stays 0.
  EXPECT_EQ(r.err, "./zor: A lone zero block at 3\n");

  // With -i zero blocks are passed over, so "b" is reached, and neither the lone block nor the end
  // of the file draws a message.
  r = z.run({"-tif", "a.zor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "a\nb\n");
  EXPECT_EQ(r.err, "");

  r = z.run({"-tRf", "a.zor"});
  EXPECT_EQ(r.out, "block 0: a\nblock 2: ** Block of NULs **\n");

  // Without any end marker the archive was cut: what followed is lost.
  z.archive(member(file("a"), "A"));
  r = z.run({"-tRf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "block 0: a\nblock 2: ** End of File **\n");
  EXPECT_EQ(r.err, "./zor: Unexpected EOF in archive\n" + kFailureLine);

  // A lone zero block at the very end is still an end, with its warning.
  z.archive(member(file("a"), "A") + zero_blocks(1));
  r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "./zor: A lone zero block at 3\n");

  // An empty archive: no message of the loop's own.
  z.archive("");
  // Only standard output is pinned down for an empty archive; the status and the messages are not
  // checked.
  r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.out, "");
}

TEST(List, ResynchronisesAfterBadHeaders) {
  std::string garbage = zortest::data_blocks("this is not a header");
  Header bad = file("bad");
  // Only the checksum makes this header unacceptable. Were it not verified, "bad" would turn up in
  // the second listing.
  bad.wrong_checksum = true;
  Zor z;
  z.archive(garbage + member(file("x")) + zero_blocks());
  auto r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "x\n");
  // The first message appears only when the archive starts with a bad block. The second archive
  // below starts with a good member and gets just the "Skipping" line.
  EXPECT_EQ(r.err,
            "./zor: This does not look like a zor archive\n"
            "./zor: Skipping to next header\n" + kFailureLine);

  // A run of bad blocks gives one message; -R shows where the run starts.
  z.archive(member(file("a"), "A") + garbage + zortest::header_block(bad) + garbage +
            member(file("b")) + zero_blocks());
  r = z.run({"-tRf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  // The blocks are "a" at 0 and 1, three bad ones at 2 to 4, "b" at 5. The number of the run's
  // first block is printed when the run starts, with no name or newline after it, so "block 5: b"
  // continues on the same line.
  EXPECT_EQ(r.out, "block 0: a\nblock 2: block 5: b\nblock 6: ** Block of NULs **\n");
  EXPECT_EQ(r.err, "./zor: Skipping to next header\n" + kFailureLine);
}

TEST(List, TruncatedMemberData) {
  Header h = file("big");
  // A size of 5000 needs ten blocks and only two follow. The name is printed before the data is
  // skipped, so "big" is still listed. Running out inside a member's data is fatal, unlike a
  // missing end marker between members.
  h.size = 5000;
  Zor z;
  z.archive(zortest::header_block(h) + zortest::data_blocks(std::string(1000, 'd')));
  auto r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "big\n");
  EXPECT_EQ(r.err,
            "./zor: Unexpected EOF in archive\n"
            "./zor: Error is not recoverable: exiting now\n");
}

// Damaged and hostile archives have their own table (damaged_test.cc).
TEST(List, HostileOwnerNamesAndModes) {
  Header bad_mode = file("badmode");
  // The explicit length of 8 keeps the final NUL, so the whole mode field is overwritten. The "x"
  // is no octal digit, which makes the field invalid.
  bad_mode.raw = {{zortest::OFF_MODE, std::string("0000x44\0", 8)}};
  Header control = file("ctl");
  control.uname = "\033[31m";

  // Names from the archive never reach the terminal raw.
  Zor z;
  z.archive(member(control) + member(bad_mode) + zero_blocks());
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  // The escape character is printed as the four characters \033, and the padding counts the
  // escaped form: 8 characters plus "/g", then 8 spaces and the size make the usual 19. The
  // unreadable mode is shown with every permission, set-id and sticky bit on, and the entry is
  // listed all the same.
  EXPECT_EQ(r.out, "-rw-r--r-- \\033[31m/g        0 " + kDate + " ctl\n" +
                       "-rwsrwsrwt u/g               0 " + kDate + " badmode\n");
}

TEST(List, RandomBlocksNeverCrash) {
  std::string archive;
  // A fixed seed gives the same 64 blocks on every run, so a failure can be repeated and the exact
  // messages can be compared. The unsigned arithmetic wraps modulo 2^32, which is well defined.
  uint32_t x = 12345;
  for (int i = 0; i < 64 * 512; i++) {
    x = x * 1103515245 + 12345;
    // The top byte is taken because the low bits of such a generator repeat after short periods.
    archive.push_back(char(x >> 24));
  }
  Zor z;
  z.archive(archive);
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "./zor: This does not look like a zor archive\n"
            "./zor: Skipping to next header\n"
            "./zor: Unexpected EOF in archive\n" + kFailureLine);
}

TEST(List, OccurrenceStopsReading) {
  Zor z;
  std::string garbage = zortest::data_blocks("not a header");
  // Garbage stands where the end marker would be, so the status tells how far the program read: 0
  // means it stopped before the garbage, 2 that it ran into it. The two members named "a" differ
  // in size, 1 and 2, to show which one was selected.
  z.archive(member(file("a"), "1") + member(file("b")) + member(file("a"), "22") + garbage);
  auto r = z.run({"-tf", "a.zor", "--occurrence=1", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "a\n");
  // The second occurrence is the one selected.
  r = z.run({"-tvf", "a.zor", "--occurrence=2", "a"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-rw-r--r-- u/g               2 " + kDate + " a\n");
  // Without --occurrence the whole archive is read, so both members are listed and the garbage
  // then makes the run fail.
  r = z.run({"-tf", "a.zor", "a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "a\na\n");
  r = z.run({"-tf", "a.zor", "--occurrence=1", "zzz"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("zzz: Not found in archive"), std::string::npos) << r.err;
}

TEST(List, VolumeLabelsAndContinuations) {
  Header label;
  label.name = "Backup 1";
  label.typeflag = 'V';
  label.mode = 0;
  label.mtime = kTime;
  label.magic = Magic::zub;
  Header cont = file("cut");
  cont.typeflag = 'M';
  cont.magic = Magic::oldzub;
  // The offset has no field of its own in Header, so it is written as raw octal digits; the
  // listing turns it back into "Continued at byte 10240".
  cont.raw = {{zortest::OFF_OLD_OFFSET, zortest::octal_field(10240, 12)}};
  Zor z;
  z.archive(member(label) + member(cont, "rest") + zero_blocks());
  // The label and the continuation are listed whatever names are given.
  auto r = z.run({"-tvf", "a.zor", "nothing"});
  EXPECT_EQ(r.out, "V--------- 0/0               0 " + kDate + " Backup 1--Volume Header--\n" +
                       "Mrw-r--r-- u/g               4 " + kDate +
                       " cut--Continued at byte 10240--\n");

  // Without names the label is shown.
  r = z.run({"--test-label", "-f", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Backup 1\n");
  // With a name given, the status is the answer: 0 and silence for a match, 2 and a message for
  // none. Adding -v prints the label as well.
  r = z.run({"--test-label", "-f", "a.zor", "Backup 1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  r = z.run({"--test-label", "-vf", "a.zor", "Backup 1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Backup 1\n");
  r = z.run({"--test-label", "-f", "a.zor", "Other"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Other: Not found in archive"), std::string::npos) << r.err;

  // An archive whose first member is no label: the names are not found.
  z.archive(member(file("a")) + zero_blocks());
  r = z.run({"--test-label", "-f", "a.zor", "Backup 1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Backup 1: Not found in archive"), std::string::npos) << r.err;
}

TEST(List, OldSparseMemberWithExtensionBlocks) {
  // The extension block sits between the header and the data and is not
  // counted in the size; the walk must land on the next header.
  Header sparse = file("sparse", 'S');
  sparse.magic = Magic::zub;
  sparse.size = 512;
  // The flag byte announces one extension block, so the layout is header 0, extension 1, data 2,
  // "after" 3. The extension is all zeros, which must not be taken for an end marker either.
  // Counting it as the 512 bytes of data would leave the walk on "region", with an error about a
  // bad header.
  sparse.raw = {{zortest::OFF_OLD_ISEXTENDED, std::string(1, '\1')},
                {zortest::OFF_OLD_REALSIZE, zortest::octal_field(1 << 20, 12)}};
  std::string extension = zortest::zero_blocks(1);
  Zor z;
  z.archive(zortest::header_block(sparse) + extension + zortest::data_blocks("region") +
            member(file("after")) + zero_blocks());
  auto r = z.run({"-tf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "sparse\nafter\n");
  EXPECT_EQ(r.err, "");
}

TEST(List, PaxRecordsOverTheHeader) {
  // The records replace the name, size, owner name and time.
  Header h = file("short");
  h.uname = "";
  h.gname = "";
  h.uid = 0;
  h.gid = 0;
  // The owner column mixes both kinds of record: there is no user name anywhere, so the uid 1234
  // is shown, while the group name "wheel" is shown in place of the header's gid 0.
  std::string recs = zortest::pax_record("path", "a/much/longer/name") +
                     zortest::pax_record("uid", "1234") + zortest::pax_record("size", "5") +
                     zortest::pax_record("gname", "wheel");
  Zor z;
  z.archive(zortest::pax_member('x', recs) + member(h, "12345") + zero_blocks());
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "-rw-r--r-- 1234/wheel        5 " + kDate + " a/much/longer/name\n");
}

TEST(List, OwnerColumnShowsTheIdsTheRecordsGive) {
  // The header's id fields hold 0 and no names: the ids live only in the
  // records (the member's own, or a global header's), and the listing
  // shows the ids that extraction gives the member.
  Header bare = file("bare");
  bare.uname = bare.gname = "";
  bare.uid = bare.gid = 0;
  Header named = file("named");   // u/g, ids 1000 in the header
  // The uid 4000000 does not fit the seven octal digits of a header field, whose largest value is
  // 2097151, so a record is the usual place for it.
  std::string ids = zortest::pax_record("uid", "4000000") + zortest::pax_record("gid", "5001");
  Zor z;
  z.archive(zortest::pax_member('x', ids) + member(bare) +
            zortest::pax_member('x', ids) + member(named) +
            zortest::pax_member('g', zortest::pax_record("uid", "77")) +
            zortest::pax_member('x', zortest::pax_record("comment", "c")) + member(bare) +
            member(named) + zero_blocks());
  // An 'x' record serves only the next member, while the global uid 77 holds for both of the last
  // two and overrides even the 1000 in the header of "named". No global gid is given, so the gid
  // comes from each header: 0 and 1000. Without --numeric-owner a name, where there is one, wins
  // over any id.
  struct {
    bool numeric;
    std::string out;
  } const cases[] = {
      {true,
       "-rw-r--r-- 4000000/5001      0 " + kDate + " bare\n"
       "-rw-r--r-- 4000000/5001      0 " + kDate + " named\n"
       "-rw-r--r-- 77/0              0 " + kDate + " bare\n"
       "-rw-r--r-- 77/1000           0 " + kDate + " named\n"},
      {false,
       "-rw-r--r-- 4000000/5001      0 " + kDate + " bare\n"
       "-rw-r--r-- u/g               0 " + kDate + " named\n"
       "-rw-r--r-- 77/0              0 " + kDate + " bare\n"
       "-rw-r--r-- u/g               0 " + kDate + " named\n"},
  };
  for (auto const &c : cases) {
    std::vector<std::string> args{"-tvf", "a.zor"};
    if (c.numeric) args.push_back("--numeric-owner");
    auto r = z.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.numeric;
  }
}

TEST(List, VolumeLabelFromAGlobalHeader) {
  Zor z;
  // Each member has its own 'x' header, so the records are worked out again for "b"; the label
  // must not be listed a second time because of that.
  z.archive(zortest::pax_member('g', zortest::pax_record("ZUB.volume.label", "Weekly")) +
            zortest::pax_member('x', zortest::pax_record("comment", "c")) + member(file("a")) +
            zortest::pax_member('x', zortest::pax_record("comment", "c")) + member(file("b")) +
            zero_blocks());
  // Listed once, before the first member, dated by the global header.
  auto r = z.run({"-tvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "V--------- 0/0               0 1970-01-01 00:00 Weekly--Volume Header--\n"
                   "-rw-r--r-- u/g               0 " + kDate + " a\n"
                   "-rw-r--r-- u/g               0 " + kDate + " b\n");
  r = z.run({"--test-label", "-f", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Weekly\n");
  r = z.run({"--test-label", "-f", "a.zor", "Monthly"});
  EXPECT_EQ(r.status, 2);
}

TEST(List, Selection) {
  Header old_file = file("old");
  old_file.mtime = 1000;
  Zor z;
  z.archive(member(old_file, "1") + member(file("dir/", '5', 0755)) + member(file("new"), "2") +
            zero_blocks());
  // The first argument also labels a failure, so each case needs at least one. An err of "*" means
  // that standard error is not compared.
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"new"}, "new\n", ""},
      {{"--exclude=new"}, "old\ndir/\n", ""},
      {{"--newer-mtime=@2000"}, "dir/\nnew\n", "*"},  // the date is echoed
      {{"--show-omitted-dirs", "new"}, "new\n", "./zor: dir: Omitting\n"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = {"-tf", "a.zor"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = z.run(args);
    EXPECT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
    if (c.err != "*") {
      EXPECT_EQ(r.err, c.err) << c.args[0];
    }
  }
}

TEST(List, StripComponentsAndTransformedNames) {
  Zor z;
  z.archive(member(file("a/b/c")) + member(file("/abs/d")) + zero_blocks());
  auto r = z.run({"-tf", "a.zor", "--strip-components=1", "--show-transformed-names"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The leading slash is removed before components are counted, so "/abs/d" becomes "abs/d" and
  // then "d". Counting the empty part before the slash as a component would leave "abs/d".
  EXPECT_EQ(r.out, "b/c\nd\n");
  EXPECT_EQ(r.err, "./zor: Removing leading `/' from member names\n");
}

}  // namespace
