#!/bin/sh
# The rename records of a level-1 dump where N sibling directories were
# rotated (each now has the name its neighbour had: one cycle of N
# renames), for N = 3,000, 12,000 and 48,000 by default.  Each level 1 is
# timed against the level 1 of an unrotated tree of as many directories
# (the same scan and snapshot, no renames to plan): the ratio is what
# planning the renames adds.  Prints wall-clock seconds and ratios, the
# processor seconds of the same runs (steadier on a machine shared with
# other work), the renames recorded, and how each level 1 grows with four
# times the directories (at most five times, for n log n); never fails a
# build.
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

# Median processor seconds (user and system) of three runs of CMD, each
# after the untimed SETUP, or "fail".
cpu_seconds() {  # setup, command
  for run in 1 2 3; do
    sh -c "$1" >/dev/null 2>&1
    /usr/bin/time -f 'cpu %U %S' sh -c "$2" 2>&1 >/dev/null | awk '/^cpu / { print $2 + $3; ok = 1 }
      END { if (!ok) print "fail" }'
  done | sort -g | awk '/fail/ { failed = 1 } { t[NR] = $1 } END {
    if (failed || NR != 3) print "fail"; else printf "%.3f\n", t[2] }'
}

prev_count=
for n in $COUNTS; do
  rm -rf "$dir"/*
  make_dirs "$dir/cycle" "$n"
  make_dirs "$dir/still" "$n"
  (cd "$dir" && "$ZOR" -cf /dev/null -g cycle.snap0 cycle &&
    "$ZOR" -cf /dev/null -g still.snap0 still) || { echo "rename_cycle: level 0 failed"; exit 0; }
  rotate_dirs "$dir/cycle" "$n"
  cycle_setup="cp '$dir/cycle.snap0' '$dir/cycle.snap'"
  cycle_run="cd '$dir' && '$ZOR' -cf '$dir/cycle.zor' -g cycle.snap cycle"
  still_setup="cp '$dir/still.snap0' '$dir/still.snap'"
  still_run="cd '$dir' && '$ZOR' -cf '$dir/still.zor' -g still.snap still"
  z=$(median_seconds 3 "$cycle_setup" "$cycle_run")
  p=$(median_seconds 3 "$still_setup" "$still_run")
  row "level 1, $n rotated vs $n unmoved" "$z" "$p"
  zc=$(cpu_seconds "$cycle_setup" "$cycle_run")
  pc=$(cpu_seconds "$still_setup" "$still_run")
  row "  the same in processor seconds" "$zc" "$pc"
  renames=$("$ZOR" -tvvf "$dir/cycle.zor" -G 2>/dev/null | grep -c '^R ')
  echo "  $renames renames recorded"
  case "$z$p$zc$pc" in *fail*) continue ;; esac
  if [ -n "$prev_count" ]; then
    echo "  $n over $prev_count directories: rotated $(ratio "$z" "$prev_z") times" \
      "($(ratio "$zc" "$prev_zc") in processor time), unmoved $(ratio "$p" "$prev_p") times" \
      "($(ratio "$pc" "$prev_pc"))"
  fi
  prev_count=$n prev_z=$z prev_zc=$zc prev_p=$p prev_pc=$pc
done
