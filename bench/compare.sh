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

# Times comparing TREE, archived and extracted beside it, against the
# command line PLAIN (named PLAIN_NAME in the row) comparing the same
# files, then verification of TREE against plain creation; LABEL starts
# each row.  TREE and what was made of it are removed at the end.
measure_tree() {  # tree, label, plain, plain name
  (cd "$dir" && "$ZOR" -cf "$1.zor" "$1" && mkdir copy && cd copy && "$ZOR" -xf "../$1.zor") ||
    exit 0
  z=$(seconds "" "cd '$dir' && '$ZOR' -df '$1.zor'")
  p=$(seconds "" "cd '$dir' && $3")
  row "$2: -d vs ${4}" "$z" "$p"
  m=$(peak_kib "" "cd '$dir' && '$ZOR' -df '$1.zor'")
  echo "  peak memory of zor -d: $m KiB"

  clean="rm -f '$dir/x.zor'"
  z=$(seconds "$clean" "cd '$dir' && '$ZOR' -cWf x.zor '$1'")
  p=$(seconds "$clean" "cd '$dir' && '$ZOR' -cf x.zor '$1'")
  row "$2: -cW vs -c" "$z" "$p"
  m=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -cWf x.zor '$1'")
  m2=$(peak_kib "$clean" "cd '$dir' && '$ZOR' -cf x.zor '$1'")
  echo "  peak memory of zor -cW: $m KiB, of zor -c: $m2 KiB"
  rm -rf "$dir/$1" "$dir/copy" "$dir/$1.zor" "$dir/x.zor"
}

echo "zor comparison and verification, zor = $ZOR"

make_large_files "$dir/large" "$MB"
measure_tree large "$((4 * MB)) MiB in 4 files" \
  "for i in 1 2 3 4; do cmp large/f\$i copy/large/f\$i || exit 1; done" cmp

per_dir=$((SMALL / 200))
make_small_tree "$dir/small" "$per_dir"
measure_tree small "$((per_dir * 200)) small files" "diff -r small copy/small" "diff -r"
exit 0
