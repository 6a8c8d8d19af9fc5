/*
 * Exercises the chained hash table through its public calls, then checks the string hashes and bit
 * rotations that go with it. Most tests store small integers as pointers and hash them by value
 * modulo the bucket count, so bucket use, chain lengths and growth can be worked out by hand. An
 * owner struct creates a table and frees it when the test ends, and a helper collects the entries
 * into a multiset so that contents compare without regard to bucket order. Freer calls are tallied
 * in one file-level counter, which has to be zeroed before each measured step.
 */
#include "zub/hash.h"
#include "zub/hash-pjw.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

namespace {

// Entries are small integers stored as pointers, hashed by value, so a
// test decides exactly which bucket each entry lands in.
void *as_entry(uintptr_t value) { return reinterpret_cast<void *>(value); }
uintptr_t value_of(const void *entry) { return reinterpret_cast<uintptr_t>(entry); }
// With 11 buckets 12 and 34 collide in bucket 1; with 17 they part into buckets 12 and 0. Tests
// use values from 1 up, because 0 would be a null pointer, which the table's calls return for "no
// entry".
size_t value_hasher(const void *entry, size_t n) { return value_of(entry) % n; }
bool value_equal(const void *a, const void *b) { return a == b; }

// Owns one table for the length of a scope. The pointer is null if creation was refused. It must
// not be copied, since both copies would free the same table.
struct Table {
  Hash_table *t;
  explicit Table(size_t candidate, const Hash_tuning *tuning = nullptr,
                 Hash_data_freer freer = nullptr)
      : t(hash_initialize(candidate, tuning, value_hasher, value_equal, freer)) {}
  ~Table() { if (t) hash_free(t); }
};

// A multiset, unlike a set, keeps an entry that the walk visits twice, so such a mistake shows up
// in the comparison.
std::multiset<uintptr_t> contents(const Hash_table *t) {
  std::multiset<uintptr_t> seen;
  for (void *e = hash_get_first(t); e; e = hash_get_next(t, e))
    seen.insert(value_of(e));
  return seen;
}

}  // namespace

TEST(Hash, SmallestTableGrowsByUsedBuckets) {
  Table table(0);
  ASSERT_NE(table.t, nullptr);
  EXPECT_EQ(hash_get_n_buckets(table.t), 11u);

  // Many entries chained in one bucket do not make it grow...
  for (uintptr_t v = 11; v <= 11 * 20; v += 11)
    ASSERT_EQ(hash_insert(table.t, as_entry(v)), as_entry(v));
  EXPECT_EQ(hash_get_n_buckets(table.t), 11u);
  EXPECT_EQ(hash_get_n_buckets_used(table.t), 1u);
  EXPECT_EQ(hash_get_max_bucket_length(table.t), 20u);

  // ...but nine used buckets, then one more entry, make it 17 buckets.
  for (uintptr_t v = 1; v <= 8; v++)
    hash_insert(table.t, as_entry(v));
  // Bucket 0 holds the twenty multiples of 11 and the values 1 to 8 fill eight more. Nine of 11 is
  // 0.82, past the default threshold of 0.8, but the width changes only with the insert that
  // follows.
  EXPECT_EQ(hash_get_n_buckets_used(table.t), 9u);
  EXPECT_EQ(hash_get_n_buckets(table.t), 11u);
  hash_insert(table.t, as_entry(9));
  // 11 * 1.414 is about 15.6, and the next prime is 17.
  EXPECT_EQ(hash_get_n_buckets(table.t), 17u);
  EXPECT_EQ(hash_get_n_entries(table.t), 29u);
  EXPECT_TRUE(hash_table_ok(table.t));
  // A new width sends entries to other buckets: 11 moves from bucket 0 to bucket 11. Looking up
  // each one shows that none was lost on the way.
  for (uintptr_t v = 11; v <= 11 * 20; v += 11)
    EXPECT_EQ(hash_lookup(table.t, as_entry(v)), as_entry(v)) << v;
}

TEST(Hash, EqualEntryIsReturnedInsteadOfInserted) {
  // Entries are strings compared by content: a second copy finds the first.
  Hash_table *t = hash_initialize(
      0, nullptr, [](const void *e, size_t n) { return hash_string(static_cast<const char *>(e), n); },
      [](const void *a, const void *b) { return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0; },
      nullptr);
  // Two arrays have different addresses, whereas equal literals may be merged into one, and then
  // the checks could not tell which copy came back.
  char first[] = "name", second[] = "name";
  EXPECT_EQ(hash_insert(t, first), first);
  EXPECT_EQ(hash_insert(t, second), first);
  EXPECT_EQ(hash_get_n_entries(t), 1u);
  EXPECT_EQ(hash_lookup(t, second), first);
  EXPECT_EQ(hash_delete(t, second), first);
  // Deleting through the second copy removed the stored first one, so even its own pointer finds
  // nothing now.
  EXPECT_EQ(hash_lookup(t, first), nullptr);
  EXPECT_EQ(hash_delete(t, first), nullptr);
  hash_free(t);
}

TEST(Hash, TuningIsChecked) {
  Hash_tuning tuning;
  hash_reset_tuning(&tuning);
  EXPECT_FLOAT_EQ(tuning.growth_threshold, 0.8f);
  EXPECT_FLOAT_EQ(tuning.growth_factor, 1.414f);

  // The tuning fields run shrink threshold, shrink factor, growth threshold, growth factor, then
  // the flag that makes the candidate a bucket count. Some limits concern pairs: 0.5 and 0.55 are
  // refused for lying only 0.05 apart, while 0.3 and 0.5 pass.
  struct Case { Hash_tuning tuning; bool valid; } cases[] = {
    {{0.0f, 1.0f, 0.95f, 1.414f, false}, false},  // growth threshold not below 0.9
    {{0.0f, 1.0f, 0.05f, 1.414f, false}, false},  // growth threshold too low
    {{0.0f, 1.0f, 0.8f, 1.05f, false}, false},    // growth factor too small
    {{0.0f, 1.5f, 0.8f, 1.414f, false}, false},   // shrink factor above 1
    {{0.5f, 0.55f, 0.8f, 1.414f, false}, false},  // shrink factor too close
    {{0.75f, 1.0f, 0.8f, 1.414f, false}, false},  // shrink threshold too close to growth
    {{0.3f, 0.5f, 0.8f, 2.0f, false}, true},
    {{0.0f, 1.0f, 0.5f, 1.2f, true}, true},
  };
  for (const Case &c : cases) {
    // No entry is ever stored here, so the hasher and comparator can be null and the tuning alone
    // decides the result.
    Hash_table *t = hash_initialize(0, &c.tuning, nullptr, nullptr, nullptr);
    EXPECT_EQ(t != nullptr, c.valid) << c.tuning.shrink_threshold << " " << c.tuning.shrink_factor
                                     << " " << c.tuning.growth_threshold << " " << c.tuning.growth_factor;
    if (t)
      hash_free(t);
  }
}

TEST(Hash, BucketCountsArePrimes) {
  // The flag stops the division by the growth threshold: 20 leads straight to the prime 23, where
  // the default tuning would first make it 20 / 0.8 = 25 and end at 29.
  Hash_tuning by_buckets = {0.0f, 1.0f, 0.8f, 1.414f, true};
  struct Case { size_t candidate; const Hash_tuning *tuning; size_t want; } cases[] = {
    {0, nullptr, 11},
    {100, nullptr, 127},       // 100 / 0.8 = 125 -> 127
    {20, &by_buckets, 23},
    {3, &by_buckets, 11},
    {24, &by_buckets, 29},     // 25 is odd but not prime
  };
  for (const Case &c : cases) {
    Table table(c.candidate, c.tuning);
    ASSERT_NE(table.t, nullptr);
    EXPECT_EQ(hash_get_n_buckets(table.t), c.want) << c.candidate;
  }
  Table table(0);
  EXPECT_TRUE(hash_rehash(table.t, 1000));
  EXPECT_EQ(hash_get_n_buckets(table.t), 1259u);  // 1000 / 0.8 = 1250 -> 1259
  // SIZE_MAX / 0.8 does not fit in size_t, so the request fails and the table has to keep the
  // width it had.
  EXPECT_FALSE(hash_rehash(table.t, SIZE_MAX));
  EXPECT_EQ(hash_get_n_buckets(table.t), 1259u);
}

TEST(Hash, DeletionUnlinksHeadsAndChains) {
  Table table(0);
  // 1, 12, 23 share bucket 1: head, then overflow in insertion-reversed order.
  for (uintptr_t v : {1, 12, 23, 2})
    hash_insert(table.t, as_entry(v));
  EXPECT_EQ(hash_delete(table.t, as_entry(1)), as_entry(1));  // the head
  EXPECT_EQ(contents(table.t), (std::multiset<uintptr_t>{2, 12, 23}));
  EXPECT_EQ(hash_delete(table.t, as_entry(12)), as_entry(12));  // in the chain
  // 34 % 11 is 1 as well, so this miss comes from comparing with the entry in a used bucket, not
  // from finding an empty one.
  EXPECT_EQ(hash_delete(table.t, as_entry(34)), nullptr);
  EXPECT_EQ(hash_get_n_buckets_used(table.t), 2u);
  EXPECT_EQ(hash_delete(table.t, as_entry(23)), as_entry(23));
  // 23 was the last entry in bucket 1, so the used count drops; only bucket 2 remains.
  EXPECT_EQ(hash_get_n_buckets_used(table.t), 1u);
  EXPECT_TRUE(hash_table_ok(table.t));
  EXPECT_EQ(contents(table.t), (std::multiset<uintptr_t>{2}));
  // The default tuning never shrinks.
  EXPECT_EQ(hash_get_n_buckets(table.t), 11u);
}

TEST(Hash, ShrinksWithAShrinkingTuning) {
  Hash_tuning tuning = {0.3f, 0.5f, 0.8f, 1.414f, false};
  // 100 / 0.8 = 125 gives 127 buckets, and 60 used ones stay well below the growth threshold.
  // Deletion leaves five entries, far under 0.3 * 127 = 38.1 used buckets, so the table has to
  // shrink along the way.
  Table table(100, &tuning);
  size_t start = hash_get_n_buckets(table.t);
  for (uintptr_t v = 1; v <= 60; v++)
    hash_insert(table.t, as_entry(v));
  for (uintptr_t v = 1; v <= 55; v++)
    ASSERT_EQ(hash_delete(table.t, as_entry(v)), as_entry(v));
  EXPECT_LT(hash_get_n_buckets(table.t), start);
  EXPECT_EQ(contents(table.t), (std::multiset<uintptr_t>{56, 57, 58, 59, 60}));
  EXPECT_TRUE(hash_table_ok(table.t));
}

TEST(Hash, RandomOperationsMatchAModel) {
  // The fixed seed makes each run repeat the same operations, so a failure can be reproduced.
  std::mt19937 rng(12345);
  Table table(0);
  std::set<uintptr_t> model;
  for (int step = 0; step < 20000; step++) {
    uintptr_t v = 1 + rng() % 3000;
    // Two steps in three insert, on average, and 20000 steps over 3000 values make repeated
    // inserts and deletions of absent values common.
    if (rng() % 3) {
      void *got = hash_insert(table.t, as_entry(v));
      ASSERT_EQ(got, as_entry(v));
      model.insert(v);
    } else {
      void *got = hash_delete(table.t, as_entry(v));
      // erase returns how many elements it removed, 0 or 1, so one call updates the model and
      // tells what the table should have returned.
      ASSERT_EQ(got, model.erase(v) ? as_entry(v) : nullptr);
    }
  }
  EXPECT_TRUE(hash_table_ok(table.t));
  EXPECT_EQ(hash_get_n_entries(table.t), model.size());
  std::multiset<uintptr_t> seen = contents(table.t);
  EXPECT_EQ(seen, std::multiset<uintptr_t>(model.begin(), model.end()));

  // The spare room shows that the call returns the number of entries stored, not the buffer's
  // size; the second call shows that it stops when the buffer is full.
  std::vector<void *> buffer(model.size() + 5);
  EXPECT_EQ(hash_get_entries(table.t, buffer.data(), buffer.size()), model.size());
  EXPECT_EQ(hash_get_entries(table.t, buffer.data(), 3), 3u);
}

TEST(Hash, DoForEachStopsAtFirstFalse) {
  Table table(0);
  for (uintptr_t v = 1; v <= 6; v++)
    hash_insert(table.t, as_entry(v));
  struct Walk { int calls = 0; int stop_at; };
  // A lambda without captures converts to a plain function pointer, so its state has to travel
  // through the data argument.
  auto processor = [](void *, void *data) {
    Walk *w = static_cast<Walk *>(data);
    return ++w->calls != w->stop_at;
  };
  Walk walk{0, 4};
  // The entry on which the processor returns false is not counted: the fourth call stops the walk
  // and the result is 3.
  EXPECT_EQ(hash_do_for_each(table.t, processor, &walk), 3u);
  EXPECT_EQ(walk.calls, 4);
  Walk all{0, 100};
  EXPECT_EQ(hash_do_for_each(table.t, processor, &all), 6u);
}

namespace {
// The freer receives only the entry, with no context, so the count has to live outside the tests.
int released;
void count_release(void *) { released++; }
}  // namespace

TEST(Hash, ClearAndFreeReleaseEveryEntry) {
  Table table(0, nullptr, count_release);
  for (uintptr_t v = 1; v <= 30; v++)
    hash_insert(table.t, as_entry(v));
  released = 0;
  hash_clear(table.t);
  EXPECT_EQ(released, 30);
  EXPECT_EQ(hash_get_n_entries(table.t), 0u);
  EXPECT_EQ(hash_get_first(table.t), nullptr);
  EXPECT_TRUE(hash_table_ok(table.t));
  // The table is still usable after clearing (and reuses its entries).
  for (uintptr_t v = 1; v <= 10; v++)
    hash_insert(table.t, as_entry(v * 17));
  EXPECT_EQ(contents(table.t).size(), 10u);
  released = 0;
  hash_free(table.t);
  // Without this the destructor would free the table a second time.
  table.t = nullptr;
  EXPECT_EQ(released, 10);
}

TEST(Hash, Statistics) {
  Table table(0);
  // 1 and 12 share bucket 1 and 3 has its own, hence 2 of 11 buckets, 18.18%, and a longest chain
  // of 2.
  for (uintptr_t v : {1, 12, 3})
    hash_insert(table.t, as_entry(v));
  char *text = nullptr;
  size_t size = 0;
  FILE *f = open_memstream(&text, &size);
  hash_print_statistics(table.t, f);
  // Closing the stream brings text and size up to date; the buffer then belongs to the caller.
  fclose(f);
  EXPECT_STREQ(text,
               "# entries:         3\n"
               "# buckets:         11\n"
               "# buckets used:    2 (18.18%)\n"
               "max bucket length: 2\n");
  free(text);
}

TEST(HashStrings, KnownValues) {
  EXPECT_EQ(hash_string("", 11), 0u);
  // Each step multiplies by 31 and adds the byte: 97 * 31 + 98 = 3105, which a modulus of 100000
  // leaves whole and 11 reduces to 3.
  EXPECT_EQ(hash_string("ab", 100000), 97u * 31 + 98);
  EXPECT_EQ(hash_string("ab", 11), (97u * 31 + 98) % 11);
  EXPECT_EQ(hash_pjw("", 11), 0u);
  // Here each step rotates left by 9 bits, which for small values equals multiplying by 512.
  EXPECT_EQ(hash_pjw("ab", 100000), 97u * 512 + 98);
  // Bytes count as signed: 0xff adds -1.
  EXPECT_EQ(hash_pjw("\xff", 1000), 4294967295u % 1000);
  // The word is 32 bits wide: the top bits come round to the bottom.
  EXPECT_EQ(hash_pjw("\x7f\x01\x01\x01", SIZE_MAX), rotl32(rotl32(rotl32(0x7f, 9) + 1, 9) + 1, 9) + 1u);
}

TEST(BitRotation, RotatesWithinTheWidth) {
  EXPECT_EQ(rotl8(0x81, 1), 0x03);
  EXPECT_EQ(rotr8(0x81, 1), 0xc0);
  EXPECT_EQ(rotl16(0x8001, 4), 0x0018);
  EXPECT_EQ(rotr32(1, 1), 0x80000000u);
  EXPECT_EQ(rotl64(0x8000000000000000u, 1), 1u);
  EXPECT_EQ(rotr_sz(8, 3), 1u);
  // The bit wraps from position 0 to 64 - 3 = 61, so this expects a 64-bit size_t.
  EXPECT_EQ(rotr_sz(1, 3), size_t(1) << 61);
  EXPECT_EQ(rotl32(5, 0), 5u);
}
