#!/bin/sh
# Comparison and verification against the plain cost of the same work,
# measured side by side:
#   - large files: 1 GiB in four files, zor -df versus cmp of the same files
#     against an extracted copy;
#   - small files: 20,000 files in 200 directories, zor -df versus diff -r
#     against an extracted copy;
#   - verification: zor -cWf (one write and one read of each byte, and the
#     files read again) versus plain zor -cf of the same tree, with the
#     peak memory of both.
# Prints seconds, ratios and zor's peak memory; never fails a build.
#
# Usage: bench/compare.sh [zor binary] [MiB per large file] [small files]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
MB=${2:-256}
SMALL=${3:-20000}
. "$(dirname "$0")/common.sh"
bench_scratch compare

row_width=44

# Best wall-clock seconds of five runs of the command line $2, each after
# the untimed command line $1.
seconds() { best_seconds 5 "$1" "$2"; }

echo "zor comparison and verification, zor = $ZOR"

make_large_files "$dir/large" "$MB"
(cd "$dir" && "$ZOR" -cf large.zor large && mkdir copy && cd copy && "$ZOR" -xf ../large.zor) ||
  exit 0
z=$(seconds "" "cd '$dir' && '$ZOR' -df large.zor")
p=$(seconds "" "cd '$dir' && for i in 1 2 3 4; do cmp large/f\$i copy/large/f\$i || exit 1; done")
row "$((4 * MB)) MiB in 4 files: -d vs cmp" "$z" "$p"
m=$(peak_kib "" "cd '$dir' && '$ZOR' -df large.zor")
echo "  peak memory of zor -d: $m KiB"

clean="rm -f '$dir/x.zor'"
z=$(seconds "$clean" "cd '$dir' && '$ZOR' -cWf x.zor large")
p=$(seconds "$clean" "cd '$dir' && '$ZOR' -cf x.zor large")
row "$((4 * MB)) MiB in 4 files: -cW vs -c" "$z" "$p"
m=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -cWf x.zor large")
m2=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -cf x.zor large")
echo "  peak memory of zor -cW: $m KiB, of zor -c: $m2 KiB"
rm -rf "$dir/large" "$dir/copy" "$dir/large.zor" "$dir/x.zor"

per_dir=$((SMALL / 200))
make_small_tree "$dir/small" "$per_dir"
(cd "$dir" && "$ZOR" -cf small.zor small && mkdir copy && cd copy && "$ZOR" -xf ../small.zor) ||
  exit 0
z=$(seconds "" "cd '$dir' && '$ZOR' -df small.zor")
p=$(seconds "" "cd '$dir' && diff -r small copy/small")
row "$((per_dir * 200)) small files: -d vs diff -r" "$z" "$p"
m=$(peak_kib "" "cd '$dir' && '$ZOR' -df small.zor")
echo "  peak memory of zor -d: $m KiB"

z=$(seconds "$clean" "cd '$dir' && '$ZOR' -cWf x.zor small")
p=$(seconds "$clean" "cd '$dir' && '$ZOR' -cf x.zor small")
row "$((per_dir * 200)) small files: -cW vs -c" "$z" "$p"
m=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -cWf x.zor small")
m2=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -cf x.zor small")
echo "  peak memory of zor -cW: $m KiB, of zor -c: $m2 KiB"
exit 0
