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
case "$ZOR" in /*) ;; *) ZOR="$(pwd)/$ZOR" ;; esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/zor-create-bench.XXXXXX") || exit 0
trap 'rm -rf "$dir"' EXIT INT TERM

# Best wall-clock seconds of three runs of the command line given.
seconds() {
  best=
  for run in 1 2 3; do
    start=$(date +%s.%N)
    sh -c "$1" >/dev/null 2>&1
    status=$?
    end=$(date +%s.%N)
    if [ $status -ne 0 ]; then echo fail; return; fi
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best" | sed 's/^\./0./'
}

ratio() {
  case "$1$2" in *fail*) echo "n/a"; return ;; esac
  echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'
}

row() {  # label, zor seconds, plain seconds
  printf '%-40s zor %8s s   plain %8s s   ratio %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"
}

# Peak resident memory of one run, in KiB, when GNU time is there.
peak_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1
  else
    echo "n/a"
  fi
}

echo "zor creation, zor = $ZOR"

mkdir "$dir/large"
for i in 1 2 3 4; do
  head -c $((MB * 1024 * 1024)) /dev/urandom > "$dir/large/f$i"
done
cat "$dir/large"/f* > /dev/null   # warm the cache
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/large.zor' large")
p=$(seconds "cat '$dir/large'/f1 '$dir/large'/f2 '$dir/large'/f3 '$dir/large'/f4 > '$dir/large.cat'")
row "$((4 * MB)) MiB in 4 files vs cat" "$z" "$p"
# The same with 128 KiB records: what the record size itself costs.
z=$(seconds "cd '$dir' && '$ZOR' -b 256 -cf '$dir/large.zor' large")
row "  the same with -b 256" "$z" "$p"
m=$(peak_kib "cd '$dir' && '$ZOR' -cf '$dir/large.zor' large")
echo "  peak memory of zor: $m KiB"
rm -f "$dir/large.zor" "$dir/large.cat"
rm -rf "$dir/large"

mkdir "$dir/small"
per_dir=$((SMALL / 200))
d=0
while [ $d -lt 200 ]; do
  mkdir "$dir/small/d$d"
  d=$((d + 1))
done
# Files of 1 to 4 KiB, written by one process.
awk -v root="$dir/small" -v per="$per_dir" 'BEGIN {
  line = sprintf("%0127d", 0)
  for (d = 0; d < 200; d++)
    for (f = 0; f < per; f++) {
      name = root "/d" d "/f" f
      n = 8 + (d * per + f) % 24
      for (i = 0; i < n; i++) print line > name
      close(name)
    }
}'
find "$dir/small" -type f -exec cat {} + > /dev/null   # warm the cache
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/small.zor' small")
p=$(seconds "find '$dir/small' -type f -exec cat {} + > '$dir/small.cat'")
row "$((per_dir * 200)) small files in 200 dirs vs find+cat" "$z" "$p"
m=$(peak_kib "cd '$dir' && '$ZOR' -cf '$dir/small.zor' small")
echo "  peak memory of zor: $m KiB"
exit 0
