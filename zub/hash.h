// A chained hash table of opaque entries with caller-supplied hashing,
// comparison and release functions.  The table stores pointers; it owns an
// entry only in that it calls the release function (when one is given) on
// the entries it still holds when cleared or freed.  Null is never stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Bucket index of entry for a table of n_buckets; must be below n_buckets.
typedef size_t (*Hash_hasher)(const void *entry, size_t n_buckets);
// Whether two entries are equal.
typedef bool (*Hash_comparator)(const void *a, const void *b);
// Releases an entry.
typedef void (*Hash_data_freer)(void *entry);
// Called on each entry by hash_do_for_each; false stops the walk.
typedef bool (*Hash_processor)(void *entry, void *processor_data);

// A bucket head, or an overflow entry chained from it.
struct hash_entry {
  void *data;               // the entry; null in an empty bucket head
  struct hash_entry *next;  // next overflow entry of the bucket
};

// When the bucket array grows or shrinks.  Valid when, with epsilon 0.1:
// epsilon < growth_threshold < 1 - epsilon; 1 + epsilon < growth_factor;
// 0 <= shrink_threshold; shrink_threshold + epsilon < shrink_factor <= 1;
// shrink_threshold + epsilon < growth_threshold.
struct hash_tuning {
  float shrink_threshold;  // shrink when used buckets fall below this share
  float shrink_factor;     // ... to this share of the buckets
  float growth_threshold;  // grow when used buckets exceed this share
  float growth_factor;     // ... by this factor
  bool is_n_buckets;       // sizes given are bucket counts, not entry counts
};
typedef struct hash_tuning Hash_tuning;

struct hash_table {
  struct hash_entry *bucket;               // bucket array, zeroed at start
  struct hash_entry const *bucket_limit;   // one past its end
  size_t n_buckets;                        // its length
  size_t n_buckets_used;                   // buckets whose head holds an entry
  size_t n_entries;                        // entries stored
  const Hash_tuning *tuning;               // not copied
  Hash_hasher hasher;
  Hash_comparator comparator;
  Hash_data_freer data_freer;              // may be null
  struct hash_entry *free_entry_list;      // overflow entries kept for reuse
};
typedef struct hash_table Hash_table;

// Makes a table sized for about candidate entries (buckets when the tuning
// says so).  Null tuning means the default {0.0, 1.0, 0.8, 1.414, false},
// null hasher hashes the pointer value, null comparator compares pointers.
// Null when the tuning is invalid, the size cannot be computed, or memory
// runs out.  Free with hash_free.
Hash_table *hash_initialize(size_t candidate, const Hash_tuning *tuning,
                            Hash_hasher hasher, Hash_comparator comparator,
                            Hash_data_freer data_freer);

// The stored entry equal to entry (an identical pointer counts as equal
// without calling the comparator), or null.
void *hash_lookup(const Hash_table *table, const void *entry);

// Inserts entry unless an equal one is stored.  Returns the stored equal
// entry, or entry itself when it was inserted, or null when memory ran out
// (the table is then unchanged).  A null entry aborts the program.
void *hash_insert(Hash_table *table, const void *entry);

// Removes and returns the stored entry equal to entry, or null.
void *hash_delete(Hash_table *table, const void *entry);

// Iteration in bucket order, then chain order: the first entry, and the
// entry after entry (which must be stored); null at the end.
void *hash_get_first(const Hash_table *table);
void *hash_get_next(const Hash_table *table, const void *entry);

// Calls processor(entry, processor_data) on each entry in iteration order
// until it returns false.  Returns the number of calls that returned true.
size_t hash_do_for_each(const Hash_table *table, Hash_processor processor,
                        void *processor_data);

// Copies up to buffer_size entries into buffer; returns how many.
size_t hash_get_entries(const Hash_table *table, void **buffer,
                        size_t buffer_size);

size_t hash_get_n_buckets(const Hash_table *table);
size_t hash_get_n_buckets_used(const Hash_table *table);
size_t hash_get_n_entries(const Hash_table *table);
// The length of the longest bucket chain.
size_t hash_get_max_bucket_length(const Hash_table *table);
// Recounts used buckets and entries; true when they match the counters.
bool hash_table_ok(const Hash_table *table);
// Prints entry, bucket, used-bucket counts and the longest chain to stream.
void hash_print_statistics(const Hash_table *table, FILE *stream);

// Copies the default tuning into *tuning.
void hash_reset_tuning(Hash_tuning *tuning);

// Releases every entry (with data_freer when set) and empties the table,
// keeping its buckets and overflow entries for reuse.
void hash_clear(Hash_table *table);

// Releases every entry (with data_freer when set) and frees the table.
void hash_free(Hash_table *table);

// Resizes the table to the bucket count computed from candidate.  False,
// with the table unchanged, when the size cannot be computed or memory runs
// out.
bool hash_rehash(Hash_table *table, size_t candidate);

// (h * 31 + byte) mod n_buckets over the bytes of string, from 0.
size_t hash_string(const char *string, size_t n_buckets);

// Bit rotation of fixed-width words; n must be below the width.
inline uint8_t rotl8(uint8_t x, int n) { return (uint8_t) ((x << n) | (x >> ((8 - n) & 7))); }
inline uint8_t rotr8(uint8_t x, int n) { return (uint8_t) ((x >> n) | (x << ((8 - n) & 7))); }
inline uint16_t rotl16(uint16_t x, int n) { return (uint16_t) ((x << n) | (x >> ((16 - n) & 15))); }
inline uint16_t rotr16(uint16_t x, int n) { return (uint16_t) ((x >> n) | (x << ((16 - n) & 15))); }
inline uint32_t rotl32(uint32_t x, int n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << ((32 - n) & 31)); }
inline uint64_t rotl64(uint64_t x, int n) { return (x << n) | (x >> ((64 - n) & 63)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << ((64 - n) & 63)); }
inline size_t rotl_sz(size_t x, int n) { return (x << n) | (x >> ((64 - n) & 63)); }
inline size_t rotr_sz(size_t x, int n) { return (x >> n) | (x << ((64 - n) & 63)); }
