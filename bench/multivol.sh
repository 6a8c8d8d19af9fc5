#!/bin/sh
# Multi-volume archives against single ones, measured side by side: the
# 1 GiB tree in four files created and extracted in ten volumes (-L, the
# volumes named with -f) versus one volume (-M with one -f), and versus a
# plain archive without -M; and the ten volumes listed versus the plain
# archive listed with --no-seek (a set of volumes is read, not seeked).
# Prints median seconds, ratios and zor's peak memory in both cases;
# never fails a build.
#
# Usage: bench/multivol.sh [zor binary] [MiB per large file]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
MB=${2:-256}
. "$(dirname "$0")/common.sh"
bench_scratch multivol

# Median wall-clock seconds of five runs of the command line given, each
# after the setup command line.
seconds() { median_seconds 5 "$1" "$2"; }

echo "zor multi-volume archives, zor = $ZOR"

make_large_files "$dir/large" "$MB"
cat "$dir/large"/f* > /dev/null   # warm the cache

# Ten volumes of a tenth of the archive each (rounded up to whole KiB,
# plus a little for the headers), so that every volume is used.
total_kib=$((4 * MB * 1024 + 64))
length=$(((total_kib + 9) / 10 + 16))
ten=""
i=1
while [ $i -le 10 ]; do
  ten="$ten -f '$dir/vol$i.zor'"
  i=$((i + 1))
done
clean="rm -f '$dir'/vol*.zor '$dir/one.zor' '$dir/plain.zor'"
row_width=44

c10=$(seconds "$clean" "cd '$dir' && '$ZOR' -c -L $length $ten large")
c1=$(seconds "$clean" "cd '$dir' && '$ZOR' -c -M -f '$dir/one.zor' large")
cp=$(seconds "$clean" "cd '$dir' && '$ZOR' -cf '$dir/plain.zor' large")
row "create, 10 volumes vs 1 volume (-M)" "$c10" "$c1"
row "create, 10 volumes vs plain (no -M)" "$c10" "$cp"
m10=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -c -L $length $ten large")
m1=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -c -M -f '$dir/one.zor' large")
echo "  peak memory of zor: $m10 KiB in 10 volumes, $m1 KiB in 1"

# The archives to extract from, made once.
sh -c "$clean; cd '$dir' && '$ZOR' -c -L $length $ten large && '$ZOR' -c -M -f '$dir/one.zor' large && '$ZOR' -cf '$dir/plain.zor' large" \
  >/dev/null 2>&1
count=$(ls "$dir"/vol*.zor 2>/dev/null | wc -l)
echo "  volumes written: $count"
out="rm -rf '$dir/out'; mkdir '$dir/out'"
x10=$(seconds "$out" "'$ZOR' -x -M -C '$dir/out' $ten")
x1=$(seconds "$out" "'$ZOR' -x -M -C '$dir/out' -f '$dir/one.zor'")
xp=$(seconds "$out" "'$ZOR' -x -C '$dir/out' -f '$dir/plain.zor'")
row "extract, 10 volumes vs 1 volume (-M)" "$x10" "$x1"
row "extract, 10 volumes vs plain (no -M)" "$x10" "$xp"
m10=$(peak_kib "$out" "'$ZOR' -x -M -C '$dir/out' $ten")
m1=$(peak_kib "$out" "'$ZOR' -x -M -C '$dir/out' -f '$dir/one.zor'")
echo "  peak memory of zor: $m10 KiB in 10 volumes, $m1 KiB in 1"
mp=$(peak_kib "$out" "'$ZOR' -x -C '$dir/out' -f '$dir/plain.zor'")
echo "  peak memory of zor: $mp KiB from the plain archive"
rm -rf "$dir/out"

t10=$(seconds "" "'$ZOR' -t -M $ten")
tp=$(seconds "" "'$ZOR' -t --no-seek -f '$dir/plain.zor'")
row "list, 10 volumes vs plain (--no-seek)" "$t10" "$tp"
m10=$(peak_kib "" "'$ZOR' -t -M $ten")
mp=$(peak_kib "" "'$ZOR' -t --no-seek -f '$dir/plain.zor'")
echo "  peak memory of zor: $m10 KiB in 10 volumes, $mp KiB plain"
exit 0
