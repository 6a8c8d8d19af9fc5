// A chained hash table of opaque entries.
#include "zub/hash.h"

#include <cstdlib>

namespace {

// Keeps caller-supplied pointers in an array of bucket heads, with collisions chained behind each
// head in separately allocated entries. A head with null data is empty and has no chain, which is
// why null cannot be stored. Insertion and deletion search through hash_find_entry, adjust the two
// counters and may then call hash_rehash, which moves the entries to a new array with
// transfer_entries. Unlinked chain entries wait on free_entry_list for reuse. Entries that the
// comparator calls equal must hash alike, or a search looks in the wrong bucket.
const Hash_tuning default_tuning = {0.0f, 1.0f, 0.8f, 1.414f, false};

// Spreads pointer values, whose low bits are mostly zero by alignment.
size_t raw_hasher(const void *data, size_t n) {
  // Addresses 0x1000 and 0x1008 become 0x200 and 0x201, so neighbours fall into different buckets.
  // A rotation, unlike a shift, also keeps the low bits.
  return rotr_sz(reinterpret_cast<size_t>(data), 3) % n;
}

bool raw_comparator(const void *a, const void *b) {
  return a == b;
}

// Whether the table's tuning is valid; an invalid one is replaced by the
// default.  The bounds keep growth and shrinking from fighting each other.
bool check_tuning(Hash_table *table) {
  const Hash_tuning *tuning = table->tuning;
  if (tuning == &default_tuning)
    return true;
  const float epsilon = 0.1f;
  // Every bound keeps a margin of 0.1. A shrink_threshold of 0.75 with a growth_threshold of 0.8
  // is refused, since 0.85 is not below 0.8.
  if (epsilon < tuning->growth_threshold
      && tuning->growth_threshold < 1 - epsilon
      && 1 + epsilon < tuning->growth_factor
      && 0 <= tuning->shrink_threshold
      && tuning->shrink_threshold + epsilon < tuning->shrink_factor
      && tuning->shrink_factor <= 1
      && tuning->shrink_threshold + epsilon < tuning->growth_threshold)
    return true;
  table->tuning = &default_tuning;
  return false;
}

// Whether the odd number candidate is prime, by trial division.
bool is_prime(size_t candidate) {
  size_t divisor = 3;
  // Stops at the first divisor found or once the square reaches the candidate. For 25 it stops at
  // 5, where the remainder test below still finds the square of a prime.
  while (divisor * divisor < candidate && candidate % divisor != 0)
    divisor += 2;
  return candidate % divisor != 0;
}

size_t next_prime(size_t candidate) {
  if (candidate < 10)
    candidate = 10;
  // is_prime tries odd divisors only, so the search must start odd and go up in steps of 2. The
  // smallest result is 11.
  candidate |= 1;
  // SIZE_MAX is odd, so the steps land on it exactly and the search ends there instead of wrapping
  // around.
  while (candidate != SIZE_MAX && !is_prime(candidate))
    candidate += 2;
  return candidate;
}

// The bucket count for candidate under tuning, or 0 when it cannot be had.
size_t compute_bucket_size(size_t candidate, const Hash_tuning *tuning) {
  if (!tuning->is_n_buckets) {
    // Here candidate counts the entries expected, and the division leaves room for them below the
    // growth threshold: 100 at 0.8 gives 125, which next_prime raises to 127.
    float new_candidate = candidate / tuning->growth_threshold;
    // Tested before the conversion back to size_t, which is undefined for a float out of range.
    if ((float) SIZE_MAX <= new_candidate)
      return 0;
    candidate = new_candidate;
  }
  candidate = next_prime(candidate);
  // Also catches the SIZE_MAX that next_prime returns when it finds no prime.
  if (candidate > SIZE_MAX / 4)
    return 0;
  return candidate;
}

// The hasher is supplied by the caller, so a result outside the array stops the program rather
// than yielding a stray bucket pointer.
struct hash_entry *safe_hasher(const Hash_table *table, const void *key) {
  size_t n = table->hasher(key, table->n_buckets);
  if (n >= table->n_buckets)
    abort();
  return table->bucket + n;
}

// Overflow entries are recycled rather than freed, so that deletion and
// rehashing seldom call the allocator.
struct hash_entry *allocate_entry(Hash_table *table) {
  // A recycled entry still carries its old next link and a fresh one is uninitialised, so the
  // caller must set both fields.
  struct hash_entry *entry = table->free_entry_list;
  if (entry) {
    table->free_entry_list = entry->next;
    return entry;
  }
  return static_cast<struct hash_entry *>(malloc(sizeof *entry));
}

void free_entry(Hash_table *table, struct hash_entry *entry) {
  entry->data = nullptr;
  entry->next = table->free_entry_list;
  table->free_entry_list = entry;
}

// The stored entry equal to entry, or null; *bucket_head receives its
// bucket.  With do_delete, the entry found is unlinked.
void *hash_find_entry(Hash_table *table, const void *entry,
                      struct hash_entry **bucket_head, bool do_delete) {
  struct hash_entry *bucket = safe_hasher(table, entry);
  *bucket_head = bucket;
  if (!bucket->data)
    return nullptr;

  // The pointer test comes first and saves a comparator call when the very same entry is passed.
  if (entry == bucket->data || table->comparator(entry, bucket->data)) {
    void *data = bucket->data;
    if (do_delete) {
      // The head lies inside the bucket array and cannot be unlinked, so the second entry is
      // copied over it and that entry's node is recycled.
      if (bucket->next) {
        struct hash_entry *next = bucket->next;
        *bucket = *next;
        free_entry(table, next);
      } else {
        // Null data marks the bucket as empty, and hash_delete looks for this to lower
        // n_buckets_used.
        bucket->data = nullptr;
      }
    }
    return data;
  }

  // Looks one entry ahead, so that the predecessor is at hand for unlinking.
  for (struct hash_entry *cursor = bucket; cursor->next; cursor = cursor->next) {
    if (entry == cursor->next->data || table->comparator(entry, cursor->next->data)) {
      void *data = cursor->next->data;
      if (do_delete) {
        struct hash_entry *next = cursor->next;
        cursor->next = next->next;
        free_entry(table, next);
      }
      return data;
    }
  }
  return nullptr;
}

// Moves the entries of src into dst.  Overflow entries go first, so that
// the entries they free can hold the heads.  With safe, only overflow
// entries move (which never allocates) and the heads stay in src.  False
// when an allocation failed; what was moved stays moved.
bool transfer_entries(Hash_table *dst, Hash_table *src, bool safe) {
  for (struct hash_entry *bucket = src->bucket; bucket < src->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    struct hash_entry *next;
    for (struct hash_entry *cursor = bucket->next; cursor; cursor = next) {
      void *data = cursor->data;
      struct hash_entry *new_bucket = safe_hasher(dst, data);
      // Saved before the entry is relinked or recycled, as both overwrite cursor->next.
      next = cursor->next;
      if (new_bucket->data) {
        cursor->next = new_bucket->next;
        new_bucket->next = cursor;
      } else {
        // An empty head takes only the data, which leaves the node spare for a later
        // allocate_entry.
        new_bucket->data = data;
        dst->n_buckets_used++;
        free_entry(dst, cursor);
      }
    }
    void *data = bucket->data;
    // The whole chain has moved by now; a link left here would lead into chains of dst.
    bucket->next = nullptr;
    if (safe)
      continue;
    struct hash_entry *new_bucket = safe_hasher(dst, data);
    if (new_bucket->data) {
      // On failure the head's data is still in src, so no entry is lost and hash_rehash can undo
      // the move.
      struct hash_entry *new_entry = allocate_entry(dst);
      if (!new_entry)
        return false;
      new_entry->data = data;
      new_entry->next = new_bucket->next;
      new_bucket->next = new_entry;
    } else {
      new_bucket->data = data;
      dst->n_buckets_used++;
    }
    bucket->data = nullptr;
    src->n_buckets_used--;
  }
  return true;
}

}  // namespace

// Null hasher and comparator select hashing and equality by address; a null data_freer means that
// data is never freed. The table keeps the tuning pointer, not a copy, so that object must outlive
// it. Returns null for an invalid tuning, an excessive size or lack of memory.
Hash_table *hash_initialize(size_t candidate, const Hash_tuning *tuning,
                            Hash_hasher hasher, Hash_comparator comparator,
                            Hash_data_freer data_freer) {
  if (!hasher)
    hasher = raw_hasher;
  if (!comparator)
    comparator = raw_comparator;

  Hash_table *table = static_cast<Hash_table *>(malloc(sizeof *table));
  if (!table)
    return nullptr;
  if (!tuning)
    tuning = &default_tuning;
  table->tuning = tuning;
  if (!check_tuning(table)) {
    free(table);
    return nullptr;
  }
  table->n_buckets = compute_bucket_size(candidate, tuning);
  if (!table->n_buckets) {
    free(table);
    return nullptr;
  }
  // The zeroed array makes every bucket start out empty.
  table->bucket = static_cast<struct hash_entry *>(calloc(table->n_buckets, sizeof *table->bucket));
  if (!table->bucket) {
    free(table);
    return nullptr;
  }
  table->bucket_limit = table->bucket + table->n_buckets;
  table->n_buckets_used = 0;
  table->n_entries = 0;
  table->hasher = hasher;
  table->comparator = comparator;
  table->data_freer = data_freer;
  table->free_entry_list = nullptr;
  return table;
}

size_t hash_get_n_buckets(const Hash_table *table) { return table->n_buckets; }
size_t hash_get_n_buckets_used(const Hash_table *table) { return table->n_buckets_used; }
size_t hash_get_n_entries(const Hash_table *table) { return table->n_entries; }

size_t hash_get_max_bucket_length(const Hash_table *table) {
  size_t max_length = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    size_t length = 1;
    for (const struct hash_entry *cursor = bucket->next; cursor; cursor = cursor->next)
      length++;
    if (length > max_length)
      max_length = length;
  }
  return max_length;
}

// Recounts used buckets and entries by walking the chains and compares both with the stored
// counters; it does not check that entries sit in the right bucket.
bool hash_table_ok(const Hash_table *table) {
  size_t n_buckets_used = 0;
  size_t n_entries = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    n_buckets_used++;
    for (const struct hash_entry *cursor = bucket; cursor; cursor = cursor->next)
      n_entries++;
  }
  return n_buckets_used == table->n_buckets_used && n_entries == table->n_entries;
}

void hash_print_statistics(const Hash_table *table, FILE *stream) {
  size_t n_entries = hash_get_n_entries(table);
  size_t n_buckets = hash_get_n_buckets(table);
  size_t n_buckets_used = hash_get_n_buckets_used(table);
  size_t max_bucket_length = hash_get_max_bucket_length(table);
  fprintf(stream, "# entries:         %lu\n", (unsigned long) n_entries);
  fprintf(stream, "# buckets:         %lu\n", (unsigned long) n_buckets);
  // The divisor cannot be zero, since compute_bucket_size yields at least 11 or fails.
  fprintf(stream, "# buckets used:    %lu (%.2f%%)\n", (unsigned long) n_buckets_used,
          (100.0 * n_buckets_used) / n_buckets);
  fprintf(stream, "max bucket length: %lu\n", (unsigned long) max_bucket_length);
}

void *hash_lookup(const Hash_table *table, const void *entry) {
  const struct hash_entry *bucket = safe_hasher(table, entry);
  if (!bucket->data)
    return nullptr;
  for (const struct hash_entry *cursor = bucket; cursor; cursor = cursor->next)
    if (entry == cursor->data || table->comparator(entry, cursor->data))
      return cursor->data;
  return nullptr;
}

void *hash_get_first(const Hash_table *table) {
  if (table->n_entries == 0)
    return nullptr;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++)
    if (bucket->data)
      return bucket->data;
  abort();  // the counters say there are entries
}

// Finds its place by hashing entry again, so entry must be the stored pointer itself, not merely
// an equal one. An insertion or deletion between calls may rehash the table and change the order.
void *hash_get_next(const Hash_table *table, const void *entry) {
  const struct hash_entry *bucket = safe_hasher(table, entry);
  for (const struct hash_entry *cursor = bucket; cursor; cursor = cursor->next)
    if (cursor->data == entry && cursor->next)
      return cursor->next->data;
  while (++bucket < table->bucket_limit)
    if (bucket->data)
      return bucket->data;
  return nullptr;
}

// Stops when the buffer is full, so a result equal to buffer_size may mean that entries were left
// out.
size_t hash_get_entries(const Hash_table *table, void **buffer, size_t buffer_size) {
  size_t counter = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    for (const struct hash_entry *cursor = bucket; cursor; cursor = cursor->next) {
      if (counter >= buffer_size)
        return counter;
      buffer[counter++] = cursor->data;
    }
  }
  return counter;
}

// Stops at the first false from processor and does not count that entry. The link is read after
// the call, so processor must not delete entries.
size_t hash_do_for_each(const Hash_table *table, Hash_processor processor,
                        void *processor_data) {
  size_t counter = 0;
  for (const struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    for (const struct hash_entry *cursor = bucket; cursor; cursor = cursor->next) {
      if (!processor(cursor->data, processor_data))
        return counter;
      counter++;
    }
  }
  return counter;
}

size_t hash_string(const char *string, size_t n_buckets) {
  size_t value = 0;
  // Reducing at each step keeps value below n_buckets. With 13 buckets "ab" gives 97 % 13 = 6,
  // then (6 * 31 + 98) % 13 = 11.
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(string); *p; p++)
    value = (value * 31 + *p) % n_buckets;
  return value;
}

void hash_reset_tuning(Hash_tuning *tuning) {
  *tuning = default_tuning;
}

// Empties the table but keeps its bucket array and recycles the chain entries, so refilling it
// needs few allocations.
void hash_clear(Hash_table *table) {
  for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    if (!bucket->data)
      continue;
    struct hash_entry *next;
    for (struct hash_entry *cursor = bucket->next; cursor; cursor = next) {
      // Must precede free_entry, which sets the data pointer to null.
      if (table->data_freer)
        table->data_freer(cursor->data);
      next = cursor->next;
      free_entry(table, cursor);
    }
    if (table->data_freer)
      table->data_freer(bucket->data);
    bucket->data = nullptr;
    bucket->next = nullptr;
  }
  table->n_buckets_used = 0;
  table->n_entries = 0;
}

void hash_free(Hash_table *table) {
  // Data is released in a pass of its own, while all chains are still whole.
  if (table->data_freer && table->n_entries) {
    for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
      if (!bucket->data)
        continue;
      for (struct hash_entry *cursor = bucket; cursor; cursor = cursor->next)
        table->data_freer(cursor->data);
    }
  }
  for (struct hash_entry *bucket = table->bucket; bucket < table->bucket_limit; bucket++) {
    struct hash_entry *next;
    // Starts behind the head, because heads belong to the array and only chain entries were
    // allocated singly.
    for (struct hash_entry *cursor = bucket->next; cursor; cursor = next) {
      next = cursor->next;
      free(cursor);
    }
  }
  struct hash_entry *next;
  for (struct hash_entry *cursor = table->free_entry_list; cursor; cursor = next) {
    next = cursor->next;
    free(cursor);
  }
  free(table->bucket);
  free(table);
}

// On failure the table keeps its old array and all its entries, though their order within chains
// may differ. n_entries stays untouched, since moving entries does not change their number.
bool hash_rehash(Hash_table *table, size_t candidate) {
  size_t new_size = compute_bucket_size(candidate, table->tuning);
  if (!new_size)
    return false;
  if (new_size == table->n_buckets)
    return true;

  // Only a temporary holder on the stack; on success its array and counters are copied into table,
  // so callers' table pointers stay valid.
  Hash_table storage;
  Hash_table *new_table = &storage;
  new_table->bucket = static_cast<struct hash_entry *>(calloc(new_size, sizeof *new_table->bucket));
  if (!new_table->bucket)
    return false;
  new_table->n_buckets = new_size;
  new_table->bucket_limit = new_table->bucket + new_size;
  new_table->n_buckets_used = 0;
  new_table->n_entries = 0;
  new_table->tuning = table->tuning;
  new_table->hasher = table->hasher;
  new_table->comparator = table->comparator;
  new_table->data_freer = table->data_freer;
  // Both tables share the reuse list, so entries freed by moving overflow
  // entries into empty heads can hold heads that land in occupied buckets.
  new_table->free_entry_list = table->free_entry_list;

  if (transfer_entries(new_table, table, false)) {
    free(table->bucket);
    table->bucket = new_table->bucket;
    table->bucket_limit = new_table->bucket_limit;
    table->n_buckets = new_table->n_buckets;
    table->n_buckets_used = new_table->n_buckets_used;
    table->free_entry_list = new_table->free_entry_list;
    return true;
  }

  // Out of memory midway: move everything back.  Overflow entries first,
  // which frees entries so that moving the heads back cannot fail.
  table->free_entry_list = new_table->free_entry_list;
  if (!(transfer_entries(table, new_table, true) && transfer_entries(table, new_table, false)))
    abort();
  free(new_table->bucket);
  return false;
}

// Returns the equal entry already stored, entry itself when it was added, or null when memory ran
// out and nothing was added. Comparing the result with entry tells an addition from a different
// equal entry.
void *hash_insert(Hash_table *table, const void *entry) {
  if (!entry)
    abort();
  struct hash_entry *bucket;
  if (void *data = hash_find_entry(table, entry, &bucket, false))
    return data;

  // Growth follows the used buckets, not the entries: long chains in few
  // buckets do not make the table grow.
  if (table->n_buckets_used > table->tuning->growth_threshold * table->n_buckets) {
    // The tuning object belongs to the caller and may have changed since creation. If it is now
    // invalid the default takes over, hence the second threshold test.
    check_tuning(table);
    if (table->n_buckets_used > table->tuning->growth_threshold * table->n_buckets) {
      const Hash_tuning *tuning = table->tuning;
      // The growth_threshold factor cancels the division in compute_bucket_size. With the default
      // tuning, 13 buckets of which 11 are used give 14.7, cut to 14, then 17 buckets.
      float candidate = tuning->is_n_buckets
                            ? table->n_buckets * tuning->growth_factor
                            : table->n_buckets * tuning->growth_factor * tuning->growth_threshold;
      if ((float) SIZE_MAX <= candidate)
        return nullptr;
      if (!hash_rehash(table, candidate))
        return nullptr;
      // The rehash replaced the array, so bucket must be found anew; a match now would contradict
      // the first search.
      if (hash_find_entry(table, entry, &bucket, false))
        abort();
    }
  }

  if (bucket->data) {
    struct hash_entry *new_entry = allocate_entry(table);
    if (!new_entry)
      return nullptr;
    new_entry->data = const_cast<void *>(entry);
    // Linking behind the head takes constant time, whatever the length of the chain.
    new_entry->next = bucket->next;
    bucket->next = new_entry;
    table->n_entries++;
    return const_cast<void *>(entry);
  }
  bucket->data = const_cast<void *>(entry);
  table->n_entries++;
  table->n_buckets_used++;
  return const_cast<void *>(entry);
}

// Returns the stored pointer without calling data_freer, so releasing the data is left to the
// caller; null means no match.
void *hash_delete(Hash_table *table, const void *entry) {
  struct hash_entry *bucket;
  void *data = hash_find_entry(table, entry, &bucket, true);
  if (!data)
    return nullptr;
  table->n_entries--;
  if (!bucket->data) {
    table->n_buckets_used--;
    // With the default shrink_threshold of 0 this is never true, so such a table does not shrink.
    if (table->n_buckets_used < table->tuning->shrink_threshold * table->n_buckets) {
      check_tuning(table);
      if (table->n_buckets_used < table->tuning->shrink_threshold * table->n_buckets) {
        const Hash_tuning *tuning = table->tuning;
        // With a shrink_threshold of 0.1, a shrink_factor of 0.5 and a growth_threshold of 0.8,
        // 101 buckets with 10 used give 40, then 53 buckets.
        size_t candidate = tuning->is_n_buckets
                               ? table->n_buckets * tuning->shrink_factor
                               : table->n_buckets * tuning->shrink_factor * tuning->growth_threshold;
        if (!hash_rehash(table, candidate)) {
          // A failed shrink is harmless; give the spare entries back.
          struct hash_entry *cursor = table->free_entry_list;
          while (cursor) {
            struct hash_entry *next = cursor->next;
            free(cursor);
            cursor = next;
          }
          table->free_entry_list = nullptr;
        }
      }
    }
  }
  return data;
}
