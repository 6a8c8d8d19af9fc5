#!/bin/sh
# Sparse files against the plain cost of the same work, measured side by
# side: a file of SIZE GiB holding 10 MiB of random data in 100 regions of
# 100 KiB, spread evenly, the rest holes (it takes about 10 MiB of disk).
#   - creation: zor -cSf in each encoding versus cp --sparse=always of the
#     file; the archive should be about 10 MiB;
#   - extraction: zor -xf of the zub archive versus the same cp.
# The hole scan skips what the file system reports as holes, so its cost
# follows the data, not the size; zor's peak memory should not grow with
# the size either (it is shown for the 1/10 size too).
# Prints seconds, ratios, archive sizes and peak memory; never fails a build.
#
# Usage: bench/sparse.sh [zor binary] [GiB]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).

ZOR=${1:-build/zor}
GIB=${2:-10}
. "$(dirname "$0")/common.sh"
bench_scratch sparse

row_width=44

seconds() { best_seconds 5 "$1" "$2"; }

# FILE of GIB GiB with 100 regions of 100 KiB of random bytes.
make_sparse_file() {  # file, GiB
  truncate -s "$2G" "$1" || return 1
  step=$(($2 * 1024 * 1024 * 1024 / 100))
  i=0
  while [ $i -lt 100 ]; do
    head -c 102400 /dev/urandom |
      dd of="$1" bs=4096 seek=$((i * step / 4096)) conv=notrunc status=none || return 1
    i=$((i + 1))
  done
}

echo "zor sparse files, zor = $ZOR"
make_sparse_file "$dir/vm.img" "$GIB" || exit 0
echo "  $GIB GiB file, $(du -k "$dir/vm.img" | cut -f1) KiB on disk"
p=$(seconds "rm -f '$dir/copy'" "cp --sparse=always '$dir/vm.img' '$dir/copy'")
for v in zub:1.0 posix:0.0 posix:0.1 posix:1.0; do
  fmt=${v%:*}
  ver=${v#*:}
  z=$(seconds "rm -f '$dir/a.zor'" \
    "cd '$dir' && '$ZOR' -cSf a.zor --format=$fmt --sparse-version=$ver vm.img")
  row "-cSf --format=$fmt $ver vs cp --sparse" "$z" "$p"
  echo "  archive: $(($(stat -c %s "$dir/a.zor") / 1024)) KiB"
done
(cd "$dir" && "$ZOR" -cSf a.zor --format=zub vm.img) || exit 0
m=$(peak_kib "rm -f '$dir/b.zor'" "cd '$dir' && '$ZOR' -cSf b.zor vm.img")
echo "  peak memory of zor -cSf: $m KiB"

fresh="rm -rf '$dir/out' && mkdir '$dir/out'"
z=$(seconds "$fresh" "cd '$dir/out' && '$ZOR' -xf '$dir/a.zor'")
row "-xf vs cp --sparse" "$z" "$p"
(cd "$dir/out" && "$ZOR" -xf "$dir/a.zor" && cmp -s vm.img "$dir/vm.img") ||
  echo "  extracted file differs"
echo "  extracted: $(du -k "$dir/out/vm.img" | cut -f1) KiB on disk"
m=$(peak_kib "$fresh" "cd '$dir/out' && '$ZOR' -xf '$dir/a.zor'")
echo "  peak memory of zor -xf: $m KiB"

# Memory against size: the same regions in a file a tenth as large.
rm -rf "$dir/out" "$dir/copy" "$dir/vm.img" "$dir/a.zor" "$dir/b.zor"
small=$(((GIB + 9) / 10))
make_sparse_file "$dir/vm.img" "$small" || exit 0
m=$(peak_kib "rm -f '$dir/b.zor'" "cd '$dir' && '$ZOR' -cSf b.zor vm.img")
echo "  peak memory of zor -cSf on $small GiB: $m KiB"
exit 0
