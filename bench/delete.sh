#!/bin/sh
# In-place deletion against the plain cost of the same bytes, side by side,
# on an archive of about 1 GiB (a small member, four large ones, a small
# one):
#   - deleting the first member rewrites everything after it: against cat
#     of the archive into a new file;
#   - deleting the last member reads to it and rewrites only the last
#     record: against cat of the archive to /dev/null.
# Each deletion works on a fresh copy (made outside the timing).  Prints
# seconds, ratios and zor's peak memory; never fails a build.
#
# Usage: bench/delete.sh [zor binary] [MiB per large member]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
MB=${2:-256}
. "$(dirname "$0")/common.sh"
bench_scratch delete

row_width=34

# Best wall-clock seconds of three runs of the command line given, each
# after the untimed setup given.
seconds() { best_seconds 3 "$1" "$2"; }

echo "zor in-place deletion, $((4 * MB)) MiB archive, zor = $ZOR"

make_large_files "$dir/tree" "$MB"
head -c 1000 /dev/urandom > "$dir/tree/first"
head -c 1000 /dev/urandom > "$dir/tree/last"
(cd "$dir/tree" && "$ZOR" -cf "$dir/base.zor" first f1 f2 f3 f4 last) || {
  echo "delete: could not build the archive"
  exit 0
}
rm -rf "$dir/tree"
fresh="rm -f '$dir/work.zor' '$dir/copy.zor'; cp '$dir/base.zor' '$dir/work.zor'"
cat "$dir/base.zor" > /dev/null   # warm the cache

z=$(seconds "$fresh" "'$ZOR' --delete -f '$dir/work.zor' first")
p=$(seconds "$fresh" "cat '$dir/work.zor' > '$dir/copy.zor'")
row "delete first vs cat to a new file" "$z" "$p"
m=$(peak_kib "$fresh" "'$ZOR' --delete -f '$dir/work.zor' first")
echo "  peak memory of zor: $m KiB"

z=$(seconds "$fresh" "'$ZOR' --delete -f '$dir/work.zor' last")
p=$(seconds "$fresh" "cat '$dir/work.zor' > /dev/null")
row "delete last vs cat to /dev/null" "$z" "$p"
m=$(peak_kib "$fresh" "'$ZOR' --delete -f '$dir/work.zor' last")
echo "  peak memory of zor: $m KiB"

# The same from standard input to standard output.
z=$(seconds "" "'$ZOR' --delete -f - first < '$dir/base.zor' > '$dir/copy.zor'")
p=$(seconds "" "cat < '$dir/base.zor' > '$dir/copy.zor'")
row "filter, delete first vs cat" "$z" "$p"
exit 0
