// Incremental dumps in pieces: the dumpdir index and its check, the
// listing printed by -tvv, the directory table, and snapshot files of
// each format read (malformed ones with their exact messages and
// statuses) and written back.

#include "src/incremen.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "src/buffer.h"
#include "src/exit.h"
#include "src/names.h"
#include "src/warning.h"
#include "src/zor.h"
#include "zub/progname.h"
#include "zub/xmalloc.h"
#include "tests/src/in_child.h"
#include "tests/support/cli.h"

namespace {

using namespace std::string_literals;

// Exits with a distinct status when COND fails, so a failed check shows.
#define CHILD_CHECK(cond) \
  do {                    \
    if (!(cond)) {        \
      fprintf(stderr, "check failed: %s\n", #cond); \
      exit(99);           \
    }                     \
  } while (0)

// Messages start with "zor: ".
const bool named = (set_program_name("zor"), true);

// Collects the entries with their type letters still in front. A non-zero ALL walks the whole
// listing, zero only the indexed entries. The iterator belongs to the caller and is freed after
// the loop even when the loop never ran, so dumpdir_first has to set it for an empty walk too.
std::vector<std::string> walk(struct dumpdir *d, int all) {
  std::vector<std::string> out;
  struct dumpdir_iter *itr;
  for (char *p = dumpdir_first(d, all, &itr); p; p = dumpdir_next(itr)) out.push_back(p);
  free(itr);
  return out;
}

TEST(Dumpdir, IndexesTheLettersAskedAndFindsByName) {
  std::string listing = "Ya\0Nb\0Dc\0Rx\0Ty\0\0"s;
  EXPECT_EQ(dumpdir_size(listing.c_str()), listing.size());
  EXPECT_EQ(dumpdir_size("\0"), 1u);

  struct dumpdir *d = dumpdir_create(listing.c_str());
  EXPECT_EQ(d->total, 5u);
  EXPECT_EQ(d->elc, 3u);
  EXPECT_EQ(walk(d, 1), (std::vector<std::string>{"Ya", "Nb", "Dc", "Rx", "Ty"}));
  EXPECT_EQ(walk(d, 0), (std::vector<std::string>{"Ya", "Nb", "Dc"}));
  ASSERT_NE(dumpdir_locate(d, "b"), nullptr);
  EXPECT_EQ(*dumpdir_locate(d, "b"), 'N');
  EXPECT_EQ(dumpdir_locate(d, "x"), nullptr);  // rename entries are not indexed
  EXPECT_EQ(dumpdir_locate(d, "zz"), nullptr);
  EXPECT_EQ(dumpdir_locate(nullptr, "a"), nullptr);
  dumpdir_free(d);
  dumpdir_free(nullptr);

  // A listing out of order (from outside) is still found by name.
  d = dumpdir_create0("Yz\0Ym\0Ya\0\0", nullptr);
  for (const char *name : {"a", "m", "z"}) EXPECT_NE(dumpdir_locate(d, name), nullptr) << name;
  dumpdir_free(d);

  // A view indexes the caller's listing itself, which outlives it; equal
  // names keep their order in the listing, whatever the sort did, and the
  // first of them is the one found.
  std::string mine = "Dm\0Ya\0Rq\0Tr\0Yz\0Na\0Db\0Da\0\0"s;
  d = dumpdir_view(mine.data());
  EXPECT_EQ(d->contents, mine.data());
  EXPECT_EQ(d->elc, 6u);
  EXPECT_EQ(walk(d, 0), (std::vector<std::string>{"Ya", "Na", "Da", "Db", "Dm", "Yz"}));
  EXPECT_EQ(dumpdir_locate(d, "a"), mine.data() + 3);
  EXPECT_EQ(dumpdir_locate(d, "q"), nullptr);
  dumpdir_free(d);
  EXPECT_EQ(mine, "Dm\0Ya\0Rq\0Tr\0Yz\0Na\0Db\0Da\0\0"s);
}

TEST(Dumpdir, CheckReportsEachMalformedRenameRecord) {
  struct Case {
    std::string listing;
    bool ok;
    std::string err;
  };
  // A rename is an R entry followed directly by its T. An empty name in either stands for the
  // temporary directory given by an earlier X, so the third case passes while the same empty names
  // without an X are errors. The unexpected letter is printed in octal: 0131 is 'Y'. The last case
  // is accepted although it prints a message, because an X that no rename uses is only a warning.
  const Case cases[] = {
      {"Ya\0Nb\0Dc\0\0"s, true, ""},
      {"Ra\0Tb\0\0"s, true, ""},
      {"Xd\0Ra\0T\0Rb\0Ta\0R\0Tb\0\0"s, true, ""},
      {"Ra\0Yb\0\0"s, false, "zor: Malformed dumpdir: expected 'T' but found 0131\n"},
      {"Ra\0\0"s, false, "zor: Malformed dumpdir: expected 'T' but found end of data\n"},
      {"Xd\0Xe\0\0"s, false, "zor: Malformed dumpdir: 'X' duplicated\n"},
      {"R\0Tb\0\0"s, false, "zor: Malformed dumpdir: empty name in 'R'\n"},
      {"Ra\0T\0\0"s, false, "zor: Malformed dumpdir: empty name in 'T'\n"},
      {"Tb\0\0"s, false, "zor: Malformed dumpdir: 'T' not preceeded by 'R'\n"},
      {"Xd\0Ra\0Tb\0\0"s, true, "zor: Malformed dumpdir: 'X' never used\n"},
  };
  for (const Case &c : cases) {
    // The child ends with its own exit_status, so a malformed listing shows as 2 and a warning
    // leaves 0. A wrong return value ends it with 99, which matches neither.
    auto r = zortest::in_archiver_child([&] {
      warning_option = WARN_ALL;
      if (dumpdir_ok(c.listing.c_str()) != c.ok) exit(99);
    });
    EXPECT_EQ(r.status, c.ok ? 0 : 2) << c.err;
    EXPECT_EQ(r.err, c.err);
  }
  // The unused 'X' is an optional warning.
  auto r = zortest::in_archiver_child([] {
    // Only this warning class is cleared, so the silence comes from that bit and not from warnings
    // being off altogether.
    warning_option = WARN_ALL & ~WARN_BAD_DUMPDIR;
    dumpdir_ok("Xd\0Ra\0Tb\0\0");
  });
  EXPECT_EQ(r.err, "");
}

TEST(Dumpdir, ListingPrintsOneEntryALine) {
  // The listing goes to standard output, which in_child captures and in_archiver_child does not.
  // Each NUL is printed as a newline, so the one closing the listing gives the blank line at the
  // end of the expected text.
  auto r = zortest::in_child([] {
    stdlis = stdout;
    std::string listing = "Ya\0Nb c\0Dsub\0X.\0Rold\0Tnew\0\0"s;
    list_dumpdir(listing.data(), listing.size());
  });
  EXPECT_EQ(r.out, "Y a\nN b c\nD sub\nX .\nR old\nT new\n\n");
}

TEST(DirectoryTable, FindsRecordsByNameAndByIdentity) {
  struct timespec t = {5, 6};
  struct directory *d = note_directory("/snap/x/dir/", t, 7, 8, true, false, "Ya\0\0");
  EXPECT_STREQ(d->name, "/snap/x/dir");
  EXPECT_EQ(find_directory("/snap/x/dir"), d);
  EXPECT_EQ(find_directory("/snap/x/./dir/"), d);
  EXPECT_EQ(find_directory_meta(7, 8), d);
  EXPECT_EQ(find_directory_meta(8, 7), nullptr);
  EXPECT_EQ(find_directory("/snap/x/other"), nullptr);
  EXPECT_TRUE(d->flags & DIRECTORY_ON_NFS);
  EXPECT_FALSE(d->flags & DIRECTORY_FOUND);
  EXPECT_STREQ(directory_contents(d), "Ya");
  // An equal record inserted later leaves the first one in the tables.
  struct directory *e = note_directory("/snap/x/dir", t, 7, 8, false, true, nullptr);
  EXPECT_NE(e, d);
  EXPECT_EQ(find_directory("/snap/x/dir"), d);
  EXPECT_EQ(find_directory_meta(7, 8), d);
  EXPECT_EQ(directory_contents(nullptr), nullptr);
  EXPECT_EQ(directory_contents(e), nullptr);
}

// The renames appended to the first directory's listing, from a table as
// a snapshot and a scan leave it: records of the snapshot by their names
// there, and the records of this run with the earlier record of each
// directory that moved; each case in a child, for a table of its own.
TEST(RenameRecords, FollowTheTreeAsTheRestoreChangesIt) {
  struct Case {
    const char *what;
    std::vector<std::pair<std::string, std::string>> found;  // name now, earlier name ("": new)
    std::string renames;
  };
  const Case cases[] = {
      {"one move", {{"r/d", "r/a"}}, "Rr/a\0Tr/d\0"s},
      {"a chain, the free name first", {{"r/b", "r/a"}, {"r/c", "r/b"}},
       "Rr/b\0Tr/c\0Rr/a\0Tr/b\0"s},
      {"a swap", {{"r/a", "r/b"}, {"r/b", "r/a"}}, "Xr\0Rr/a\0T\0Rr/b\0Tr/a\0R\0Tr/b\0"s},
      {"a parent moved, then its child", {{"r/c", "r/a"}, {"r/c/x", "r/a/x"}, {"r/c/y", "r/b"}},
       "Rr/a\0Tr/c\0Rr/b\0Tr/c/y\0"s},
      {"one directory met under two names", {{"r/c", "r/a"}, {"r/d", "r/a"}}, "Rr/a\0Tr/c\0"s},
      // It stands on the way to its own new name: it goes aside first.
      {"a directory moved into a new one made at its name", {{"r/a/q", "r/a"}},
       "Xr\0Rr/a\0T\0R\0Tr/a/q\0"s},
      {"an earlier record the snapshot did not have", {{"r/d", "nowhere"}}, ""s},
  };
  for (const Case &c : cases) {
    auto r = zortest::in_archiver_child([&] {
      // The snapshot: r with a, b and a/x; r is where it was, and has the
      // subdirectories a to d now.
      auto old = [](const char *name, ino_t ino, const char *listing) {
        struct directory *d = note_directory(name, {0, 0}, 1, ino, false, false, listing);
        d->snapshot_name = xstrdup(name);
        return d;
      };
      struct directory *root = old("r", 10, "Da\0Db\0Dc\0Dd\0\0");
      root->flags |= DIRECTORY_FOUND;
      old("r/a", 11, "Dx\0\0");
      old("r/b", 12, "\0");
      old("r/a/x", 13, "\0");
      ino_t ino = 100;
      for (const auto &[now, was] : c.found) {
        struct directory *d = note_directory(now.c_str(), {0, 0}, 1, ino++, false, true,
                                             "Dx\0Dy\0\0");
        if (!was.empty()) {
          d->orig = find_directory(was.c_str());
          if (!d->orig) d->orig = note_directory(was.c_str(), {0, 0}, 1, ino++, false, true, nullptr);
          d->flags |= DIRECTORY_RENAMED;
        }
      }
      struct name *entry = addname("r", 0, false, nullptr);
      entry->directory = root;
      CHILD_CHECK(append_incremental_renames(entry) == (c.renames.empty() ? nullptr : entry));
      const char *text = directory_contents(root);
      std::string got(text, dumpdir_size(text));
      std::string want = "Da\0Db\0Dc\0Dd\0"s + c.renames + "\0"s;
      if (got != want) {
        fprintf(stderr, "listing %s\n", got.c_str());
        exit(99);
      }
      // The renames are in the text only: the snapshot keeps the entries.
      CHILD_CHECK(root->dump->elc == 4);
    });
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
  }
}

// Snapshot files, each read in a child of its own: the table and the
// options are process-wide and a malformed header ends the process.
struct Snapshot {
  zortest::Scratch s;
  // Built from s, so it must stay declared after it.
  std::string path = s / "snap";

  // Writes BYTES over any earlier snapshot, so one object can read several files in turn. CHECK
  // runs in the child after the read, since the table and options filled there are lost when the
  // child ends; a failed check shows as status 99.
  zortest::ChildResult read(const std::string &bytes, const std::function<void()> &check = {}) {
    s.write("snap", bytes);
    return zortest::in_archiver_child([&] {
      listed_incremental_option = path.c_str();
      subcommand_option = CREATE_SUBCOMMAND;
      read_directory_file();
      if (check) check();
    });
  }
};

TEST(SnapshotFile, EachFormatIsRead) {
  Snapshot snap;
  // Without a header line the file is format 0: a time in whole seconds, then a device, inode and
  // name on each line. A leading '+' marks a directory on NFS. The name holds a backslash and a
  // 't', which are read back as one tab. No times are stored for directories, so mtime is zero.
  auto r = snap.read("1700000000\n+5 7 /v0/a\n12 13 /v0/b\\tc\n", [] {
    CHILD_CHECK(newer_mtime_option.tv_sec == 1700000000 && newer_mtime_option.tv_nsec == 0);
    struct directory *a = find_directory("/v0/a");
    CHILD_CHECK(a && a->device_number == 5 && a->inode_number == 7);
    CHILD_CHECK(a->flags & DIRECTORY_ON_NFS);
    CHILD_CHECK(a->mtime.tv_sec == 0 && a->mtime.tv_nsec == 0);
    struct directory *b = find_directory("/v0/b\tc");
    CHILD_CHECK(b && b->device_number == 12 && !(b->flags & DIRECTORY_ON_NFS));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The number after the last dash of the header picks the format. Format 1 adds nanoseconds to
  // the time and puts each directory's own time in front of its device and inode.
  r = snap.read("ZUB zor-1.0-1\n1700000000 250\n+10 20 3 4 /v1/a\n", [] {
    CHILD_CHECK(newer_mtime_option.tv_sec == 1700000000 && newer_mtime_option.tv_nsec == 250);
    struct directory *a = find_directory("/v1/a");
    CHILD_CHECK(a && a->mtime.tv_sec == 10 && a->mtime.tv_nsec == 20);
    CHILD_CHECK(a->device_number == 3 && a->inode_number == 4);
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Format 2 ends its fields with NULs. A record is the NFS flag, seconds, nanoseconds, device,
  // inode, name and listing; one NUL closes the listing and another the record. An octal escape
  // takes at most three digits, so "\0007" is a NUL and then the digit 7. The literal is split
  // after "\0" where a digit follows, since "\01" would be a single byte.
  r = snap.read("ZUB zor-1.23-2\n-5\0007\0"
                "1\0-100\0009\0004294967296\00018446744073709551615\0/v2/a\0Yf\0Dsub\0\0\0"
                "0\0001\0002\0003\0004\0/v2/b\0\0\0"s,
                [] {
                  CHILD_CHECK(newer_mtime_option.tv_sec == -5 && newer_mtime_option.tv_nsec == 7);
                  struct directory *a = find_directory("/v2/a");
                  CHILD_CHECK(a && a->mtime.tv_sec == -100 && a->mtime.tv_nsec == 9);
                  // Device numbers are kept at their full width.
                  CHILD_CHECK(a->device_number == 4294967296u);
                  // This is 2^64 - 1, the largest value a 64-bit inode number can hold.
                  CHILD_CHECK(a->inode_number == 18446744073709551615u);
                  CHILD_CHECK(a->flags & DIRECTORY_ON_NFS);
                  // Nine bytes: three for Yf, five for Dsub, each with its NUL, and the NUL
                  // closing the listing.
                  CHILD_CHECK(a->dump && std::string(a->dump->contents, 9) == "Yf\0Dsub\0\0"s);
                  struct directory *b = find_directory("/v2/b");
                  // An empty listing still gives a dump with no entries, not a null pointer.
                  CHILD_CHECK(b && b->dump && b->dump->total == 0 && b->inode_number == 4);
                });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // Empty, and a format-2 file holding only the time.
  for (const std::string &bytes : {""s, "ZUB zor-1.23-2\n1\0002\0"s}) {
    r = snap.read(bytes);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

TEST(SnapshotFile, MalformedFilesGiveTheirMessageAndStatus) {
  const std::string fatal = "zor: Error is not recoverable: exiting now\n";
  struct Case {
    const char *what;
    std::string bytes;
    std::string err;  // after "zor: "; "SNAP" stands for the file name
    int status;
  };
  // Header errors end with status 1, the rest with 2. Format 1 reports each bad field of a line
  // and goes on, so one line can give four messages, while format 2 stops at its first error. A
  // format 2 field of 21 characters, sign included, is too long; a shorter one may still be out of
  // range. In the last case the lone 'Y' has no name and ends the listing, so the 'Y' of "Ya" is
  // found where the record's closing NUL should be.
  const Case cases[] = {
      {"no dash after the product", "ZUB zor\n", "Bad incremental file format\n", 1},
      {"one dash only", "ZUB zor-1.0\n", "Bad incremental file format\n", 1},
      {"unknown version", "ZUB zor-1.0-3\n", "Unsupported incremental format version: 3\n", 1},
      {"v0 bad time", "x\n", "SNAP:1: Invalid time stamp\n", 2},
      {"v1 time without nanoseconds", "ZUB zor-1-1\n5\n", "SNAP:2: Invalid time stamp\n", 2},
      {"v1 bad fields", "ZUB zor-1-1\n5 0\nx 1 2 3 d\n",
       "SNAP:3: Invalid modification time (seconds)\n"
       "SNAP:3: Invalid modification time (nanoseconds)\n"
       "SNAP:3: Invalid device number\n"
       "SNAP:3: Invalid inode number\n",
       2},
      {"v1 nanoseconds out of range", "ZUB zor-1-1\n5 0\n1 1000000000 2 3 d\n",
       "SNAP:3: Invalid modification time (nanoseconds)\n", 2},
      {"v0 name missing", "5\n1 2\n", "SNAP:2: Invalid inode number\n", 2},
      {"v2 field too long", "ZUB zor-1-2\n123456789012345678901\0"s,
       "Field too long while reading snapshot file\n" + fatal, 2},
      {"v2 negative too long", "ZUB zor-1-2\n-12345678901234567890\0"s,
       "Field too long while reading snapshot file\n" + fatal, 2},
      {"v2 bad terminator", "ZUB zor-1-2\n12x\0"s,
       "Unexpected field value in snapshot file\n" + fatal, 2},
      {"v2 empty field", "ZUB zor-1-2\n\0"s,
       "Unexpected field value in snapshot file\n" + fatal, 2},
      {"v2 nfs flag above 1", "ZUB zor-1-2\n1\0002\0002\0"s,
       "Unexpected field value in snapshot file\n" + fatal, 2},
      {"v2 time out of range", "ZUB zor-1-2\n99999999999999999999\0"s,
       "Unexpected field value in snapshot file: Numerical result out of range\n" + fatal, 2},
      {"v2 EOF in a field", "ZUB zor-1-2\n12"s, "Unexpected EOF in snapshot file\n" + fatal, 2},
      {"v2 EOF before nanoseconds", "ZUB zor-1-2\n12\0"s,
       "SNAP: Unexpected EOF in snapshot file\n" + fatal, 2},
      {"v2 EOF in a record", "ZUB zor-1-2\n1\0002\0000\0001\0"s,
       "SNAP: Unexpected EOF in snapshot file\n" + fatal, 2},
      {"v2 EOF in the name", "ZUB zor-1-2\n1\0002\0000\0001\0002\0003\0004\0na"s,
       "SNAP: Unexpected EOF in snapshot file\n" + fatal, 2},
      {"v2 missing terminator", "ZUB zor-1-2\n1\0002\0000\0001\0002\0003\0004\0n\0Ya\0\0x"s,
       "SNAP: Missing record terminator\n" + fatal, 2},
      {"v2 one-byte entry ends the listing", "ZUB zor-1-2\n1\0002\0000\0001\0002\0003\0004\0n\0Y\0Ya\0"s,
       "SNAP: Missing record terminator\n" + fatal, 2},
  };
  for (const Case &c : cases) {
    Snapshot snap;
    auto r = snap.read(c.bytes);
    std::string want = c.err;
    // Runs until no SNAP is left, so the path put in must not contain that word in capitals
    // itself.
    for (size_t at; (at = want.find("SNAP")) != std::string::npos;) want.replace(at, 4, snap.path);
    // Every line carries the program name.
    std::string expected;
    // Each expected text has to end in a newline. Without one nl would be npos, nl + 1 would wrap
    // to 0, and the loop would start again from the beginning.
    for (size_t start = 0; start < want.size();) {
      size_t nl = want.find('\n', start);
      std::string line = want.substr(start, nl - start + 1);
      // The fatal line already has the prefix and is taken as it is; the other lines get it here.
      expected += line.rfind("zor: ", 0) == 0 ? line : "zor: " + line;
      start = nl + 1;
    }
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, expected) << c.what;
  }
}

TEST(SnapshotFile, WrittenFileReadsBackAndReplacesTheOldOneWhole) {
  zortest::Scratch s;
  s.mkdir("tree/sub");
  s.write("tree/f", "x");
  std::string snap = s / "snap";
  s.write("snap", "old state");
  // An explicit mode on the old file lets the check below show that the replacement takes it over.
  ASSERT_EQ(chmod(snap.c_str(), 0640), 0);
  std::string tree = s / "tree";
  auto r = zortest::in_archiver_child([&] {
    listed_incremental_option = snap.c_str();
    subcommand_option = CREATE_SUBCOMMAND;
    incremental_option = true;
    incremental_level = 0;  // the old state is not read
    read_directory_file();
    CHILD_CHECK(scan_directory(tree.c_str(), 0, true));
    // Fixed after the scan and before the write, because this is the time that goes into the
    // header: "1234", NUL, "5678", NUL.
    start_time = {1234, 5678};
    write_directory_file();
  });
  ASSERT_EQ(r.status, 0) << r.err;
  std::string bytes = s.read("snap");
  EXPECT_EQ(bytes.rfind("ZUB zor-1.23-2\n1234\0005678\0"s, 0), 0u) << bytes;
  // The name is followed by its listing, with f as a file to dump and sub as a directory, then the
  // NULs closing the listing and the record.
  EXPECT_NE(bytes.find(tree + "\0Yf\0Dsub\0\0\0"s), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(snap.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  std::vector<std::string> names;
  DIR *dir = opendir(s.path().c_str());
  ASSERT_NE(dir, nullptr);
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  // readdir gives names in no fixed order, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"snap", "tree"}));
  // A write that fails (the file size limit here, as a full disk would)
  // leaves the previous snapshot as it was, and no temporary file.
  const std::string written = bytes;
  // This name alone is longer than the 150-byte limit set below, so the new snapshot cannot fit.
  s.write("tree/" + std::string(200, 'n'), "");
  r = zortest::in_archiver_child([&] {
    listed_incremental_option = snap.c_str();
    subcommand_option = CREATE_SUBCOMMAND;
    incremental_option = true;
    read_directory_file();
    CHILD_CHECK(scan_directory(tree.c_str(), 0, true));
    // By default this signal kills a process that writes past its limit. Ignored, it lets the
    // write fail with EFBIG, so the error path under test is reached.
    signal(SIGXFSZ, SIG_IGN);
    // Low enough for the snapshot, high enough for the message.
    struct rlimit limit = {150, 150};
    // Set only after the old snapshot is read and the tree scanned. The limit covers standard
    // error as well, because in_archiver_child sends it to a file.
    CHILD_CHECK(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    write_directory_file();
  });
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "zor: " + snap + ": Cannot write: File too large\n") << r.err;
  EXPECT_EQ(s.read("snap"), written);
  names.clear();
  dir = opendir(s.path().c_str());
  ASSERT_NE(dir, nullptr);
  while (struct dirent *e = readdir(dir))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"snap", "tree"}));

  // A third process with an empty scan of its own: whatever it knows of the tree comes from the
  // file. The time saved as start_time returns as newer_mtime_option, and sub is found in the
  // listing that was read.
  r = zortest::in_archiver_child([&] {
    listed_incremental_option = snap.c_str();
    subcommand_option = CREATE_SUBCOMMAND;
    read_directory_file();
    CHILD_CHECK(newer_mtime_option.tv_sec == 1234 && newer_mtime_option.tv_nsec == 5678);
    struct directory *d = find_directory(tree.c_str());
    CHILD_CHECK(d && d->dump && dumpdir_locate(d->dump, "sub"));
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
