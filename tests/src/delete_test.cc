// In-place deletion driven directly: which records it rewrites (none in
// front of the first deleted member) and where its output goes, with
// whole and short last records.
#include "src/delete.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "src/buffer.h"
#include "src/names.h"
#include "src/zor.h"
#include "tests/src/in_child.h"
#include "tests/support/blocks.h"
#include "tests/support/cli.h"
#include "zub/exclude.h"

namespace {

using zortest::member;
using zortest::Scratch;

const char *name_slot[1];

// Deletes NAME from the archive PATH with BLOCKING blocks per record, in a
// child that prints the record counters on its standard error.
zortest::ChildResult delete_in_child(const std::string &path, const char *name, int blocking) {
  return zortest::in_archiver_child([&] {
    name_slot[0] = path.c_str();
    archive_name_array = name_slot;
    archive_names = 1;
    archive_name_cursor = name_slot;
    blocking_factor = blocking;
    record_size = static_cast<size_t>(blocking) * 512;
    subcommand_option = DELETE_SUBCOMMAND;
    stdlis = stdout;
    name_init();
    name_add_name(name, EXCL_ANCHORED | FNM_LEADING_DIR);
    delete_archive_members();
    fprintf(stderr, "read %ld skipped %ld written %ld\n", static_cast<long>(records_read),
            static_cast<long>(records_skipped), static_cast<long>(records_written));
  });
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(DeleteArchiveMembers, RewritesOnlyFromTheRecordOfTheFirstDeletedMember) {
  // Four blocks to a record; each of m0, m1, m2 fills one record.
  const std::string m0 = member({.name = "m0"}, std::string(1536, '0'));
  const std::string m1 = member({.name = "m1"}, std::string(1536, '1'));
  const std::string m2 = member({.name = "m2"}, std::string(1536, '2'));
  // Members of two and three blocks: the archive then ends in a short
  // record, as another writer's blocking leaves it.
  const std::string t1 = member({.name = "t1"}, std::string(512, 't'));
  const std::string s3 = member({.name = "s3"}, std::string(1024, 's'));
  const std::string zeros = zortest::zero_blocks();
  struct Case {
    const char *what;
    std::string archive;
    const char *name;
    std::string kept;      // the archive's bytes afterwards
    const char *counters;  // records read, skipped in front, written
  };
  const Case cases[] = {
      {"first", m0 + m1 + m2 + zortest::zero_blocks(4), "m0", m1 + m2 + zortest::zero_blocks(4),
       "read 4 skipped 0 written 3\n"},
      {"middle", m0 + m1 + m2 + zortest::zero_blocks(4), "m1", m0 + m2 + zortest::zero_blocks(4),
       "read 4 skipped 1 written 2\n"},
      {"last", m0 + m1 + m2 + zortest::zero_blocks(4), "m2", m0 + m1 + zortest::zero_blocks(4),
       "read 4 skipped 2 written 1\n"},
      // The short last record is read as one; the output stays in place and
      // gets a whole record of zeros after the one free block.
      {"before a short last record", m0 + s3 + zeros, "m0", s3 + zortest::zero_blocks(5),
       "read 2 skipped 0 written 2\n"},
      // s3 starts in the second record and ends in the short third one:
      // the output goes where the second record starts, not where counting
      // whole records back from the read position would put it.
      {"ending in a short last record", m0 + t1 + s3 + zeros, "s3",
       m0 + t1 + zortest::zero_blocks(2), "read 3 skipped 1 written 1\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    std::string path = dir / "a.zor";
    zortest::write_bytes(path, c.archive);
    zortest::ChildResult r = delete_in_child(path, c.name, 4);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.counters);
    EXPECT_TRUE(read_file(path) == c.kept);
  }
}

}  // namespace
