// zor -d and zor -W end to end: a tree changed in one way at a time gives
// its one difference line, archives built from raw blocks show how
// members of every type and damaged archives are compared, and the
// verification pass reads back what creation wrote, in the directories it
// was read from, and catches an archive damaged after writing.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/blocks.h"
#include "tests/support/cli.h"

namespace {

using zortest::Header;
using zortest::member;
using zortest::Result;
using zortest::RunOptions;
using zortest::ShortZor;

const std::string kFailing = "./zor: Exiting with failure status due to previous errors\n";

std::string archive(const std::vector<std::string> &members) {
  std::string a;
  for (const std::string &m : members) a += m;
  return zortest::pad_to_record(a + zortest::zero_blocks());
}

// A ustar header of NAME owned by root, mode 0644, dated 1000.
Header hdr(const std::string &name, char type = '0', uint64_t mode = 0644) {
  Header h;
  h.name = name;
  h.typeflag = type;
  h.mode = mode;
  h.mtime = 1000;
  h.uname = "root";
  h.gname = "root";
  return h;
}

// A small tree of every type -d compares, with fixed times; d and e are
// archived in that order, so that e/h is the link to d/f.
void make_tree(const zortest::Scratch &s) {
  s.mkdir("d/sub", 0750);
  s.write("d/f", "first file\n", 0644);
  s.write("d/sub/g", std::string(30000, 'g'), 0600);
  s.mkdir("e");
  s.link("d/f", "e/h");
  s.symlink("sub/g", "d/sym");
  s.mkfifo("d/fifo", 0640);
  ASSERT_EQ(mknod((s / "d/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  for (const char *name : {"d/f", "d/sub/g", "d/fifo", "d/null", "d/sub", "d", "e"})
    s.set_times(name, 1500000000, 1400000000);
}

TEST(CompareTree, UnchangedTreeGivesNothingAndVerboseNamesEachMember) {
  ASSERT_EQ(geteuid(), 0u) << "devices need root";
  ShortZor z;
  make_tree(z.s);
  ASSERT_EQ(z.run({"-cf", "a.zor", "d", "e"}).status, 0);

  Result r = z.run({"-df", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = z.run({"-dvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char *name : {"d/\n", "d/f\n", "e/h\n", "d/sub/\n", "d/sub/g\n", "d/sym\n",
                           "d/fifo\n", "d/null\n"})
    EXPECT_NE(r.out.find(name), std::string::npos) << name << " in " << r.out;

  // The long forms, and names to compare only some members.
  r = z.run({"--compare", "--file=a.zor", "d/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = z.run({"--diff", "-f", "a.zor", "d/f", "d/missing"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: d/missing: Not found in archive\n" + kFailing);
}

TEST(CompareTree, EachChangeGivesItsLine) {
  ASSERT_EQ(geteuid(), 0u) << "owners and devices need root";
  struct Case {
    const char *what;
    std::function<void(const zortest::Scratch &)> change;
    std::string out;
    std::string err;
    int status = 1;
  };
  auto keep_times = [](const zortest::Scratch &s, const char *name) {
    s.set_times(name, 1500000000, 1400000000);
  };
  const Case cases[] = {
      {"contents",
       [&](const zortest::Scratch &s) {
         s.write("d/f", "First file\n");
         keep_times(s, "d/f");
       },
       "d/f: Contents differ\n", ""},
      {"mode",
       [](const zortest::Scratch &s) { ASSERT_EQ(chmod((s / "d/sub/g").c_str(), 04600), 0); },
       "d/sub/g: Mode differs\n", ""},
      {"uid",
       [](const zortest::Scratch &s) { ASSERT_EQ(lchown((s / "d/sub/g").c_str(), 4321, -1), 0); },
       "d/sub/g: Uid differs\n", ""},
      {"gid",
       [](const zortest::Scratch &s) { ASSERT_EQ(lchown((s / "d/sub/g").c_str(), -1, 4321), 0); },
       "d/sub/g: Gid differs\n", ""},
      {"mod time", [](const zortest::Scratch &s) { s.set_times("d/sub/g", 1500000000, 1400000001); },
       "d/sub/g: Mod time differs\n", ""},
      {"size",
       [&](const zortest::Scratch &s) {
         s.write("d/sub/g", std::string(30001, 'g'), 0600);
         keep_times(s, "d/sub/g");
       },
       "d/sub/g: Size differs\n", ""},
      {"file type",
       [&](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/sub/g").c_str()), 0);
         s.mkdir("d/sub/g", 0600);
       },
       "d/sub/g: File type differs\n", ""},
      {"directory turned file",
       [&](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/sub/g").c_str()), 0);
         ASSERT_EQ(rmdir((s / "d/sub").c_str()), 0);
         s.write("d/sub", "", 0750);
       },
       // No mode check after the type; what was below cannot be examined.
       "d/sub: File type differs\n", "./zor: d/sub/g: Cannot stat: Not a directory\n" + kFailing,
       2},
      {"symlink",
       [](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/sym").c_str()), 0);
         s.symlink("sub/g2", "d/sym");
       },
       "d/sym: Symlink differs\n", ""},
      // A link replaced by another type is a difference like any other.
      {"symlink turned file",
       [](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/sym").c_str()), 0);
         s.write("d/sym", "sub/g");
       },
       "d/sym: File type differs\n", ""},
      {"symlink turned directory",
       [](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/sym").c_str()), 0);
         s.mkdir("d/sym");
       },
       "d/sym: File type differs\n", ""},
      {"symlink turned fifo",
       [](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/sym").c_str()), 0);
         s.mkfifo("d/sym");
       },
       "d/sym: File type differs\n", ""},
      {"not linked",
       [&](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "e/h").c_str()), 0);
         s.write("e/h", "first file\n");
         keep_times(s, "e/h");
       },
       "e/h: Not linked to `d/f'\n", ""},
      {"device",
       [](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/null").c_str()), 0);
         ASSERT_EQ(mknod((s / "d/null").c_str(), S_IFCHR | 0666, makedev(1, 5)), 0);
       },
       "d/null: Device number differs\n", ""},
      {"fifo turned file",
       [](const zortest::Scratch &s) {
         ASSERT_EQ(unlink((s / "d/fifo").c_str()), 0);
         s.write("d/fifo", "", 0640);
       },
       "d/fifo: File type differs\n", ""},
      {"missing",
       [](const zortest::Scratch &s) { ASSERT_EQ(unlink((s / "d/sub/g").c_str()), 0); }, "",
       "./zor: d/sub/g: Warning: Cannot stat: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ShortZor z;
    make_tree(z.s);
    ASSERT_EQ(z.run({"-cf", "a.zor", "d", "e"}).status, 0);
    c.change(z.s);
    Result r = z.run({"-df", "a.zor"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CompareTree, OneContentLinePerMemberAndShortFilesAreNotRead) {
  ShortZor z;
  std::string data(100000, 'a');
  z.s.write("f", data);
  z.s.set_times("f", 1, 2);
  ASSERT_EQ(z.run({"-cf", "a.zor", "f"}).status, 0);

  // Different in the first block and again far later: one line.
  data[3] = 'b';
  data[90000] = 'b';
  z.s.write("f", data);
  z.s.set_times("f", 1, 2);
  Result r = z.run({"-dvf", "a.zor"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "f\nf: Contents differ\n");
  // Only the owner may keep the access time as the file is read: anyone
  // else compares it all the same.
  ASSERT_EQ(chmod(z.s.path().c_str(), 0755), 0);
  r = z.run({"-df", "a.zor", "--atime-preserve=system"},
            RunOptions{.as_user = zortest::unprivileged_uid()});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "f: Contents differ\n");
  EXPECT_EQ(r.err, "");

  // A shorter file that its reader may not open: the size tells, and it
  // is not opened.
  z.s.write("f", "short", 0644);
  ASSERT_EQ(chmod((z.s / "f").c_str(), 0), 0);
  ASSERT_EQ(chmod(z.s.path().c_str(), 0755), 0);
  z.s.set_times("f", 1, 2);
  r = z.run({"-df", "a.zor"}, RunOptions{.as_user = zortest::unprivileged_uid()});
  EXPECT_EQ(r.out, "f: Mode differs\nf: Size differs\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(CompareTree, FileThatReadsShorterThanItsSize) {
  // A kernel attribute file claims a page and gives a line.
  const std::string sys = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat st;
  if (stat(sys.c_str(), &st) != 0 || st.st_size != 4096) GTEST_SKIP() << "no " << sys;
  ShortZor z;
  Header h = hdr(sys.substr(1), '0', st.st_mode & 07777);
  h.uid = st.st_uid;
  h.gid = st.st_gid;
  h.uname = h.gname = "";
  h.mtime = st.st_mtim.tv_sec;
  z.archive(archive({member(h, std::string(4096, 'x'))}));
  Result r = z.run({"-df", "a.zor", "-C", "/"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find(sys.substr(1) + ": Could only read "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of 4096 bytes\n"), std::string::npos) << r.out;
}

// Archives from raw blocks, compared in a scratch directory.
TEST(CompareArchive, MembersOfEveryKind) {
  ShortZor z;
  z.s.write("f", "data", 0644);
  z.s.set_times("f", 1, 1000);
  z.s.mkdir("dir", 0755);

  Header unknown = hdr("f", 'Q');
  unknown.size = 4;
  Header label = hdr("Label of the volume", 'V');
  label.size = 0;
  Header dir_slash = hdr("dir/", '0', 0700);
  Header sym = hdr("s", '2', 0777);
  sym.linkname = "f";
  z.s.symlink("f-and-more", "s");
  Header sym_below_file = sym;
  sym_below_file.name = "f/s";
  // The rest of f from byte 2 on, and a part that cannot belong to f.
  Header cont = hdr("f", 'M');
  cont.magic = zortest::Magic::zub;
  cont.raw = {{zortest::OFF_OLD_OFFSET, zortest::octal_field(2, 12)}};
  Header cont_far = cont;
  cont_far.raw = {{zortest::OFF_OLD_OFFSET, zortest::octal_field(3, 12)}};
  // An incremental directory member: its listing cannot be checked yet.
  Header dumpdir = hdr("dir", 'D', 0755);
  dumpdir.magic = zortest::Magic::zub;
  std::string listing("Yf\0\0", 4);
  struct Case {
    const char *what;
    std::string archive;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"unknown type compared as a file",
       archive({member(unknown, "data")}), 2, "",
       "./zor: f: Unknown file type `Q', diffed as normal file\n" + kFailing},
      {"unknown control type byte shown escaped",
       archive({member(hdr("f", '\033'), "data")}), 2, "",
       "./zor: f: Unknown file type `\\033', diffed as normal file\n" + kFailing},
      {"volume label compares nothing", archive({member(label), member(hdr("f"), "data")}), 0,
       "", ""},
      {"regular member with a trailing slash is a directory",
       archive({member(dir_slash)}), 1, "dir: Mode differs\n", ""},
      {"longer link on disk", archive({member(sym)}), 1, "s: Symlink differs\n", ""},
      {"link that cannot be read", archive({member(sym_below_file)}), 2, "",
       "./zor: f/s: Cannot readlink: Not a directory\n" + kFailing},
      {"continued member", archive({member(cont, "ta")}), 0, "", ""},
      {"continued member too far", archive({member(cont_far, "ta")}), 1, "f: Size differs\n", ""},
      {"dumpdir listing is never taken as equal unchecked",
       archive({member(dumpdir, listing), member(hdr("f"), "data")}), 1, "dir: Contents differ\n",
       ""},
      {"member data ends early", archive({member(hdr("f"), "data")}).substr(0, 512), 2, "",
       "./zor: Unexpected EOF in archive\n" + kFailing},
      {"lone zero block ends the comparison",
       archive({member(hdr("f"), "data"), zortest::zero_blocks(1), member(hdr("nothing"))}), 0,
       "", "./zor: A lone zero block at 3\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    z.archive(c.archive);
    Result r = z.run({"-df", "a.zor"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CompareArchive, DataOfOtherTypesIsSkippedNotReadAsHeaders) {
  ShortZor z;
  z.s.write("f", "data", 0644);
  z.s.set_times("f", 1, 1000);
  z.s.symlink("f", "s");
  Header sym = hdr("s", '2', 0777);
  sym.linkname = "f";
  // A symbolic link that carries a block of data that looks like a
  // header of a missing file.
  std::string stray = zortest::header_block(hdr("not-there"));
  Header with_data = sym;
  with_data.size = 512;
  z.archive(archive({zortest::header_block(with_data) + stray, member(hdr("f"), "data")}));
  Result r = z.run({"-dvf", "a.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "s\nf\n");
  EXPECT_EQ(r.err, "");
}

// --- Verification ------------------------------------------------------

TEST(Verify, ListsEachFileAndItsVerification) {
  ShortZor z;
  z.s.mkdir("d");
  z.s.write("d/a", "alpha");
  // Larger than the several records a plain file is written and read in.
  std::string big;
  for (int i = 0; big.size() < 600000; i++) big += std::to_string(i) + "\n";
  z.s.write("b", big);
  Result r = z.run({"-cvWf", "x.zor", "d", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "d/\nd/a\nb\nVerify d/\nVerify d/a\nVerify b\n");
  EXPECT_EQ(r.err, "");
  // The archive is sound afterwards.
  r = z.run({"-tf", "x.zor"});
  EXPECT_EQ(r.out, "d/\nd/a\nb\n");
}

TEST(Verify, ArchiveDamagedAfterWritingIsCaught) {
  struct Case {
    const char *what;
    size_t offset;  // of the byte overwritten in the first record
    int status;
    std::string out;
    std::string err;
    int zero_blocks = 0;  // blocks from offset on overwritten with zeros instead
  } cases[] = {
      {"member data", 512 + 1, 1, "a: Contents differ\n", ""},
      // The header and its data block do not pass as headers; the next
      // member is compared.
      {"member header", 3, 2, "", "./zor: VERIFY FAILURE: 2 invalid headers detected\n" + kFailing},
      // Its 59 blocks of data do not either, and then the archive ends
      // without it.
      {"last member's header", 1024 + 3, 2, "",
       "./zor: VERIFY FAILURE: 60 invalid headers detected\n"
       "./zor: Unexpected EOF in archive\n" +
           kFailing},
      // Two zero blocks in place of the last member's header and first
      // data block read as the end of the archive: the member was never
      // compared.
      {"end blocks before the last member", 1024, 2, "",
       "./zor: Unexpected EOF in archive\n" + kFailing, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ShortZor z;
    // Two records at least, so that the first one is in the file when the
    // second one's checkpoint runs.
    z.s.write("a", "alpha");
    z.s.write("b", std::string(30000, 'b'));
    std::string flip =
        c.zero_blocks ? "dd if=/dev/zero of=\"$ZOR_ARCHIVE\" bs=512 seek=" +
                            std::to_string(c.offset / 512) + " count=" +
                            std::to_string(c.zero_blocks) + " conv=notrunc status=none"
                      : "printf X | dd of=\"$ZOR_ARCHIVE\" bs=1 seek=" + std::to_string(c.offset) +
                            " conv=notrunc status=none";
    Result r = z.run({"-cWf", "x.zor", "--checkpoint=1", "--checkpoint-action=exec=" + flip, "a", "b"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Verify, ReadsInTheDirectoriesTheFilesCameFromByTheirOwnNames) {
  ShortZor z;
  z.s.write("one/f", "in one");
  z.s.write("two/f", "in two, longer");
  z.s.write("two/g", "g");
  z.s.link("two/g", "two/h");
  z.s.symlink("g", "two/s");
  Result r = z.run({"-cvWf", "x.zor", "-C", "one", "f", "-C", "../two", "f", "g", "h", "s",
                    "--transform=s,^,stored/,"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Verify stored/f\nVerify stored/f\nVerify stored/g\n"), std::string::npos)
      << r.out;

  // Absolute names lose their slash when stored, and are still found.
  r = z.run({"-cWf", "y.zor", z.s / "one/f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "./zor: Removing leading `/' from member names\n");
}

// A hard link whose target was read in another -C folder than the link
// is checked against the target where it was read.  a/f and b/g are one
// file, archived as f and as g, a link to f.
TEST(Verify, FindsALinksTargetInTheFolderItWasReadIn) {
  struct Case {
    const char *what;
    std::vector<std::string> args;
    int status;
    std::string out;
  } const cases[] = {
      {"two folders", {"-C", "a", "f", "-C", "../b", "g"}, 0, ""},
      {"the target's folder named again after another",
       {"-C", "a", "f", "-C", "../b", "x", "-C", "../a", "h"}, 0, ""},
      {"names transformed", {"--transform=s,^,stored/,", "-C", "a", "f", "-C", "../b", "g"}, 0,
       ""},
      // Checked still: g made a copy once the archive is written.
      {"a link lost meanwhile",
       {"--checkpoint=1", "--checkpoint-action=exec=rm g && echo data > g", "-C", "a", "f", "-C",
        "../b", "g"},
       1, "g: Not linked to `f'\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ShortZor z;
    z.s.write("a/f", "data");
    z.s.link("a/f", "b/g");
    z.s.link("a/f", "a/h");
    // Names the link's folder has too, of other files.
    z.s.write("b/f", "another file");
    z.s.write("b/x", "x");
    Result r = z.run(zortest::with({"-cWf", "x.zor"}, c.args));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Verify, FindsDifferencesOfFilesChangedMeanwhile) {
  ShortZor z;
  z.s.write("f", "data");
  // The checkpoint of the first record changes the file after it was read.
  Result r = z.run({"-cWf", "x.zor", "--checkpoint=1",
                    "--checkpoint-action=exec=chmod 600 f", "f"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "f: Mode differs\n");
}

TEST(Verify, RefusedWhereItCannotReadBack) {
  ShortZor z;
  z.s.write("f", "data");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-cWf", "-", "f"}, "./zor: Cannot verify stdin/stdout archive\n"
                          "./zor: Error is not recoverable: exiting now\n"},
      {{"-czWf", "x.zor", "f"}, "./zor: Cannot verify compressed archives\n"
                                "Try `./zor --help' or `./zor --usage' for more information.\n"},
      // A compressor chosen by the name's suffix as well.
      {{"-caWf", "x.zor.gz", "f"}, "./zor: Cannot verify compressed archives\n"
                                   "Try `./zor --help' or `./zor --usage' for more information.\n"},
      {{"-cMWf", "x.zor", "f"}, "./zor: Cannot verify multi-volume archives\n"
                                "Try `./zor --help' or `./zor --usage' for more information.\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[0]);
    Result r = z.run(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }

  // Nothing that cannot be brought back to its start passes unchecked.
  Result r = z.run({"-cWf", "/dev/stdout", "f"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "./zor: /dev/stdout: Cannot seek: Illegal seek\n" + kFailing);
}

TEST(Verify, AppendingVerifiesWhatItWroteAndDeletingWhatIsLeft) {
  ShortZor z;
  z.s.write("f", "data");
  z.s.write("sub/g", "more");
  ASSERT_EQ(z.run({"-cf", "x.zor", "f"}).status, 0);
  // What this run wrote is read back, in the directory it was read from;
  // the member already there is not compared.
  Result r = z.run({"-rvWf", "x.zor", "-C", "sub", "g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "g\nVerify g\n");
  EXPECT_EQ(r.err, "");
  // Nor is the copy an update supersedes, which no longer matches its file.
  z.s.write("sub/g", "changed");
  z.s.set_times("sub/g", 2000000000, 2000000000);
  r = z.run({"-uvWf", "x.zor", "-C", "sub", "g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "g\nVerify g\n");
  EXPECT_EQ(r.err, "");

  // Deleting rewrites the archive: what is left is read back.
  r = z.run({"--delete", "-vWf", "x.zor", "g"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Verify f\n");
  // Reading verifies nothing.
  r = z.run({"-tWf", "x.zor"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "f\n");
}

}  // namespace
