#!/bin/sh
# Extraction through a trusted link against the same extraction without
# it, measured side by side.  Root's link out/sys leads by an absolute name
# to a directory beside out/, so that the kernel cannot resolve the members'
# names beneath out/ by itself and zor walks them:
#   - a deep tree: sys/d/d/.../d (DEPTH directories, a file at the bottom)
#     extracted in out/, versus d/d/.../d extracted in that directory;
#   - small files: 20,000 files in 200 directories, the same way;
#   - the same files and a copy of them made of hard links (names with the
#     same last component in two trees, as a copy linked to its original
#     has them), the same way.
# With the test tool syscall_filter (built with the tests, next to the zor
# binary or given as the third argument) the deep tree is measured again as
# on a kernel without openat2, where every name is walked by zor.
# The output of each run is removed before the next, outside the timing.
# Prints seconds and ratios (through the link over without it); never
# fails a build.
#
# Usage: bench/trusted_link.sh [zor binary] [depth] [syscall_filter binary]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release).

ZOR=${1:-build/zor}
DEPTH=${2:-1000}
FILTER=${3:-$(dirname "$ZOR")/syscall_filter}
. "$(dirname "$0")/common.sh"
bench_scratch trusted-link
case "$FILTER" in /*) ;; *) FILTER="$(pwd)/$FILTER" ;; esac

row_width=52

# Best wall-clock seconds of five runs of the command line $2, each after
# the untimed command line $1.
seconds() { best_seconds 5 "$1" "$2"; }

echo "zor extraction through a trusted link, zor = $ZOR"
fresh="rm -rf '$dir/out' '$dir/target' && mkdir '$dir/out' '$dir/target' &&
  ln -s '$dir/target' '$dir/out/sys'"

# Times the archives $1.zor (names under sys/) and $1-plain.zor (the same
# names without it), with the command prefix $3 (empty for none); $2
# labels the row.
measure() {  # archive stem, label, prefix
  z=$(seconds "$fresh" "cd '$dir/out' && $3 '$ZOR' -xf '$dir/$1.zor'")
  p=$(seconds "$fresh" "cd '$dir/target' && $3 '$ZOR' -xf '$dir/$1-plain.zor'")
  row "$2" "$z" "$p"
}

mkdir "$dir/deep" || exit 0
(cd "$dir/deep" && i=0 && while [ $i -lt "$DEPTH" ]; do
  mkdir d && cd d || exit 1
  i=$((i + 1))
done && echo deep > f) || exit 0
(cd "$dir/deep" && "$ZOR" -cf "$dir/deep-plain.zor" d &&
  "$ZOR" --transform='s,^,sys/,' -cf "$dir/deep.zor" d) || exit 0
rm -rf "$dir/deep"
measure deep "$DEPTH deep, through the link vs without"
if [ -x "$FILTER" ]; then
  measure deep "  the same without openat2" "'$FILTER' --no-openat2 --"
fi

make_small_tree "$dir/small" 100
(cd "$dir" && "$ZOR" -cf "$dir/small-plain.zor" small &&
  "$ZOR" --transform='s,^,sys/,' -cf "$dir/small.zor" small &&
  cp -al small copy && "$ZOR" -cf "$dir/linked-plain.zor" small copy &&
  "$ZOR" --transform='s,^,sys/,' -cf "$dir/linked.zor" small copy) || exit 0
rm -rf "$dir/small" "$dir/copy"
measure small "20000 small files, through the link vs without"
measure linked "  and a copy of hard links to them"
exit 0
