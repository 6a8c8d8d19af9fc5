#!/bin/sh
# The rename records of a level-1 dump where N sibling directories were
# rotated (each now has the name its neighbour had: one cycle of N
# renames), for N = 3,000, 12,000 and 48,000 by default.  Each level 1 is
# timed against the level 1 of an unrotated tree of as many directories
# (the same scan and snapshot, no renames to plan); the planning is the
# difference.  Prints seconds, ratios, and how the planning grows with
# four times the directories (at most five times, for n log n); never
# fails a build.
#
# Usage: bench/rename_cycle.sh [zor binary] [directory counts...]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).
# Needs python3 to make and rotate the directories.

ZOR=${1:-build/zor}
[ $# -gt 0 ] && shift
COUNTS=${*:-3000 12000 48000}
. "$(dirname "$0")/common.sh"
bench_scratch rename-cycle

command -v python3 >/dev/null 2>&1 || { echo "rename_cycle: python3 not found, skipped"; exit 0; }

echo "zor rename planning on a cycle of directories, zor = $ZOR"

# DIR with COUNT empty directories d0000000 and on.
make_dirs() {  # dir, count
  python3 -c 'import os, sys
for i in range(int(sys.argv[2])): os.makedirs("%s/d%07d" % (sys.argv[1], i))' "$1" "$2"
}

# Every directory of DIR takes the name of the one before it, the first
# the name of the last.
rotate_dirs() {  # dir, count
  python3 -c 'import os, sys
d, n = sys.argv[1], int(sys.argv[2])
name = lambda i: "%s/d%07d" % (d, i)
os.rename(name(0), d + "/spare")
for i in range(1, n): os.rename(name(i), name(i - 1))
os.rename(d + "/spare", name(n - 1))' "$1" "$2"
}

prev_count=
prev_plan=
for n in $COUNTS; do
  rm -rf "$dir"/*
  make_dirs "$dir/cycle" "$n"
  make_dirs "$dir/still" "$n"
  (cd "$dir" && "$ZOR" -cf /dev/null -g cycle.snap0 cycle && "$ZOR" -cf /dev/null -g still.snap0 still) ||
    { echo "rename_cycle: level 0 failed"; exit 0; }
  rotate_dirs "$dir/cycle" "$n"
  z=$(median_seconds 3 "cp '$dir/cycle.snap0' '$dir/cycle.snap'" \
    "cd '$dir' && '$ZOR' -cf '$dir/cycle.zor' -g cycle.snap cycle")
  p=$(median_seconds 3 "cp '$dir/still.snap0' '$dir/still.snap'" \
    "cd '$dir' && '$ZOR' -cf '$dir/still.zor' -g still.snap still")
  row "level 1, $n rotated vs $n unmoved" "$z" "$p"
  case "$z$p" in *fail*) continue ;; esac
  plan=$(echo "$z - $p" | bc -l | sed 's/^\./0./; s/^-.*/0.001/')
  echo "  planning $n renames: $plan s"
  if [ -n "$prev_count" ]; then
    echo "  $n over $prev_count directories: planning $(ratio "$plan" "$prev_plan") times," \
      "whole level 1 $(ratio "$z" "$prev_z") times"
  fi
  prev_count=$n prev_plan=$plan prev_z=$z
done
