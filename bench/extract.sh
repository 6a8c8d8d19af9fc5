#!/bin/sh
# Extraction against the plain cost of the same work, measured side by side:
#   - small files: 20,000 files in 200 directories, zor -xf versus cp -a of
#     the same tree;
#   - large files: 1 GiB in four files, zor -xf versus cat of the same
#     bytes into four files, with the default records of 10 KiB and with
#     records of 1 MiB (-b 2048).  Member data is written straight from
#     each record, so the record size sets the number of write calls.
# The output of each run is removed before the next, outside the timing.
# Prints seconds, ratios and zor's peak memory; never fails a build.
#
# Usage: bench/extract.sh [zor binary] [MiB per large file] [small files]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
MB=${2:-256}
SMALL=${3:-20000}
. "$(dirname "$0")/common.sh"
bench_scratch extract

row_width=44

# Best wall-clock seconds of five runs of the command line $2, each after
# the untimed command line $1.
seconds() { best_seconds 5 "$1" "$2"; }

echo "zor extraction, zor = $ZOR"
fresh="rm -rf '$dir/out' && mkdir '$dir/out'"

per_dir=$((SMALL / 200))
make_small_tree "$dir/small" "$per_dir"
(cd "$dir" && "$ZOR" -cf "$dir/small.zor" small) || exit 0
z=$(seconds "$fresh" "cd '$dir/out' && '$ZOR' -xf '$dir/small.zor'")
p=$(seconds "$fresh" "cp -a '$dir/small' '$dir/out/small'")
row "$((per_dir * 200)) small files in 200 dirs vs cp -a" "$z" "$p"
m=$(peak_kib "$fresh" "cd '$dir/out' && '$ZOR' -xf '$dir/small.zor'")
echo "  peak memory of zor: $m KiB"
rm -rf "$dir/small" "$dir/small.zor" "$dir/out"

make_large_files "$dir/large" "$MB"
(cd "$dir" && "$ZOR" -cf "$dir/large.zor" large && "$ZOR" -b 2048 -cf "$dir/large1m.zor" large) || exit 0
p=$(seconds "$fresh" "for i in 1 2 3 4; do cat '$dir/large/f'\$i > '$dir/out/f'\$i; done")
rm -rf "$dir/large"
cat "$dir/large.zor" "$dir/large1m.zor" > /dev/null   # warm the cache
z=$(seconds "$fresh" "cd '$dir/out' && '$ZOR' -xf '$dir/large.zor'")
row "$((4 * MB)) MiB in 4 files vs cat into files" "$z" "$p"
z=$(seconds "$fresh" "cd '$dir/out' && '$ZOR' -b 2048 -xf '$dir/large1m.zor'")
row "  the same with -b 2048" "$z" "$p"
m=$(peak_kib "$fresh" "cd '$dir/out' && '$ZOR' -xf '$dir/large.zor'")
echo "  peak memory of zor: $m KiB"
exit 0
