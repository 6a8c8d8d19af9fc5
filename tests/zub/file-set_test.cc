#include "zub/file-set.h"
#include "zub/hash-triple.h"

#include <gtest/gtest.h>

#include "tests/support/cli.h"

TEST(FileSet, RecordsNameAndIdentity) {
  Hash_table *set = hash_initialize(7, nullptr, triple_hash, triple_compare_ino_str, triple_free);
  ASSERT_NE(set, nullptr);
  struct stat st = {};
  st.st_ino = 42;
  st.st_dev = 7;
  EXPECT_FALSE(seen_file(set, "a/b", &st));
  record_file(set, "a/b", &st);
  record_file(set, "a/b", &st);  // the duplicate is freed, not stored
  EXPECT_EQ(hash_get_n_entries(set), 1u);
  EXPECT_TRUE(seen_file(set, "a/b", &st));
  EXPECT_FALSE(seen_file(set, "a/c", &st));
  struct stat other = st;
  other.st_dev = 8;
  EXPECT_FALSE(seen_file(set, "a/b", &other));
  other = st;
  other.st_ino = 43;
  EXPECT_FALSE(seen_file(set, "a/b", &other));
  hash_free(set);

  // No set: nothing is recorded and nothing was seen.
  record_file(nullptr, "a", &st);
  EXPECT_FALSE(seen_file(nullptr, "a", &st));
}

TEST(HashTriple, HashesAndComparisons) {
  char name[] = "dir/file";
  F_triple a = {name, 1000, 3};
  EXPECT_EQ(triple_hash_no_name(&a, 7), 1000u % 7);
  EXPECT_LT(triple_hash(&a, 13), 13u);

  // triple_compare goes by directory entry: "dir//file/" names the same
  // entry as "dir/file" when dir is the same directory.
  zortest::Scratch dir;
  dir.mkdir("dir");
  std::string n1 = dir / "dir/file", n2 = dir / "dir//file/", n3 = dir / "dir/other";
  F_triple x = {n1.data(), 5, 6}, y = {n2.data(), 5, 6}, z = {n3.data(), 5, 6};
  EXPECT_TRUE(triple_compare(&x, &y));
  EXPECT_FALSE(triple_compare_ino_str(&x, &y));
  EXPECT_FALSE(triple_compare(&x, &z));
  F_triple w = {n1.data(), 5, 7};
  EXPECT_FALSE(triple_compare(&x, &w));
}
