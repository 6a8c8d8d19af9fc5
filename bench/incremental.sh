#!/bin/sh
# Incremental dumps against a full dump of the same tree, measured side by
# side on 20,000 files in 200 directories:
#   - level 0: zor -cf -g SNAP from an empty snapshot;
#   - level 1 after 1% of the files changed, from the level-0 snapshot:
#     its cost over the level-0 dump's (the target is at most 0.2);
#   - level 1 of the unchanged tree: the scan and the snapshot alone;
#   - the snapshot's size, and zor's peak memory for the small tree and for
#     four large files (memory follows the directories and names, not the
#     file sizes).
# Prints seconds, ratios and sizes; never fails a build.
#
# Usage: bench/incremental.sh [zor binary] [small files] [MiB per large file]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
SMALL=${2:-20000}
MB=${3:-64}
. "$(dirname "$0")/common.sh"
bench_scratch incremental

echo "zor incremental dumps, zor = $ZOR"

per_dir=$((SMALL / 200))
make_small_tree "$dir/small" "$per_dir"
find "$dir/small" -type f -exec cat {} + > /dev/null   # warm the cache

level0="cd '$dir' && '$ZOR' -cf '$dir/l0.zor' -g '$dir/snap' small"
z0=$(best_seconds 3 "rm -f '$dir/snap'" "$level0")
sh -c "rm -f '$dir/snap'; $level0"
cp "$dir/snap" "$dir/snap0"
echo "  snapshot: $(wc -c < "$dir/snap0") bytes for $SMALL files in 200 directories"

# 1% of the files change, a second after the level-0 dump started.
sleep 1
changed=$((SMALL / 100))
awk -v root="$dir/small" -v per="$per_dir" -v n="$changed" 'BEGIN {
  for (i = 0; i < n; i++) {
    k = i * 100
    name = root "/d" int(k / per) "/f" (k % per)
    print "changed" >> name
    close(name)
  }
}'

level1="cd '$dir' && '$ZOR' -cf '$dir/l1.zor' -g '$dir/snap' small"
z1=$(best_seconds 3 "cp '$dir/snap0' '$dir/snap'" "$level1")
row "level 1 ($changed changed) vs level 0" "$z1" "$z0"
sh -c "cp '$dir/snap0' '$dir/snap'; $level1"
echo "  level-0 archive $(wc -c < "$dir/l0.zor") bytes, level-1 archive $(wc -c < "$dir/l1.zor") bytes"

# Nothing changed since the last dump: what the scan and the snapshot cost.
cp "$dir/snap" "$dir/snap1"
z2=$(best_seconds 3 "cp '$dir/snap1' '$dir/snap'" \
  "cd '$dir' && '$ZOR' -cf '$dir/l2.zor' -g '$dir/snap' small")
row "level 2 (nothing changed) vs level 0" "$z2" "$z0"

m=$(peak_kib "rm -f '$dir/snap'" "$level0")
echo "  peak memory of zor, level 0 of $SMALL files: $m KiB"
m=$(peak_kib "cp '$dir/snap0' '$dir/snap'" "$level1")
echo "  peak memory of zor, level 1 of $SMALL files: $m KiB"
rm -rf "$dir/small" "$dir"/*.zor

make_large_files "$dir/large" "$MB"
m=$(peak_kib "rm -f '$dir/lsnap'" "cd '$dir' && '$ZOR' -cf '$dir/large.zor' -g '$dir/lsnap' large")
echo "  peak memory of zor, level 0 of 4 files of $MB MiB: $m KiB"
