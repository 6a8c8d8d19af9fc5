#!/bin/sh
# Creation against the plain cost of the same work, measured side by side:
#   - large files: 1 GiB in four files, zor -cf versus cat of the same
#     bytes into one file;
#   - small files: 20,000 files in 200 directories, zor -cf versus
#     find DIR -type f -exec cat {} + > out (the same reads, one stream).
# Prints seconds, ratios and zor's peak memory; never fails a build.
#
# Usage: bench/create.sh [zor binary] [MiB per large file] [small files]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
MB=${2:-256}
SMALL=${3:-20000}
. "$(dirname "$0")/common.sh"
bench_scratch create

# Best wall-clock seconds of three runs of the command line given.
seconds() { best_seconds 3 "" "$1"; }

echo "zor creation, zor = $ZOR"

make_large_files "$dir/large" "$MB"
cat "$dir/large"/f* > /dev/null   # warm the cache
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/large.zor' large")
p=$(seconds "cat '$dir/large'/f1 '$dir/large'/f2 '$dir/large'/f3 '$dir/large'/f4 > '$dir/large.cat'")
row "$((4 * MB)) MiB in 4 files vs cat" "$z" "$p"
# The same with 128 KiB records: what the record size itself costs.
z=$(seconds "cd '$dir' && '$ZOR' -b 256 -cf '$dir/large.zor' large")
row "  the same with -b 256" "$z" "$p"
m=$(peak_kib "" "cd '$dir' && '$ZOR' -cf '$dir/large.zor' large")
echo "  peak memory of zor: $m KiB"
rm -f "$dir/large.zor" "$dir/large.cat"
rm -rf "$dir/large"

per_dir=$((SMALL / 200))
make_small_tree "$dir/small" "$per_dir"
find "$dir/small" -type f -exec cat {} + > /dev/null   # warm the cache
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/small.zor' small")
p=$(seconds "find '$dir/small' -type f -exec cat {} + > '$dir/small.cat'")
row "$((per_dir * 200)) small files in 200 dirs vs find+cat" "$z" "$p"
m=$(peak_kib "" "cd '$dir' && '$ZOR' -cf '$dir/small.zor' small")
echo "  peak memory of zor: $m KiB"
exit 0
