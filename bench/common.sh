# Shared by the bench scripts (sourced, not run): timing, the result rows
# and the trees they measure.

# Makes $ZOR absolute (a relative path is taken from the working
# directory) and $dir a fresh directory below TMPDIR (or /tmp) named after
# NAME, removed when the script ends; ends the script quietly when the
# directory cannot be made.
bench_scratch() {  # name
  case "$ZOR" in /*) ;; *) ZOR="$(pwd)/$ZOR" ;; esac
  dir=$(mktemp -d "${TMPDIR:-/tmp}/zor-$1-bench.XXXXXX") || exit 0
  trap 'rm -rf "$dir"' EXIT INT TERM
}

# Wall-clock seconds of RUNS runs of the command line CMD, one a line,
# each after the untimed command line SETUP (empty for none), or "fail"
# as the last line when a run fails.
timed_runs() {  # runs, setup, command
  run=0
  while [ "$run" -lt "$1" ]; do
    run=$((run + 1))
    if [ -n "$2" ]; then
      sh -c "$2" >/dev/null 2>&1
      sync
    fi
    start=$(date +%s.%N)
    sh -c "$3" >/dev/null 2>&1
    status=$?
    end=$(date +%s.%N)
    if [ $status -ne 0 ]; then echo fail; return; fi
    echo "$end - $start" | bc -l
  done
}

# Best wall-clock seconds of RUNS runs of CMD after SETUP, or "fail".
best_seconds() {  # runs, setup, command
  timed_runs "$@" | sort -g | awk '/fail/ { failed = 1 } NR == 1 { best = $1 } END {
    if (failed) print "fail"; else printf "%.6f\n", best }'
}

# Median wall-clock seconds of RUNS runs of CMD after SETUP, or "fail".  For
# a machine shared with other work, where the best run flatters and the
# worst is noise.
median_seconds() {  # runs, setup, command
  timed_runs "$@" | sort -g | awk '/fail/ { failed = 1 } { t[NR] = $1 } END {
    if (failed) { print "fail"; exit }
    m = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "%.3f\n", m }'
}

# The first seconds over the second, to $ratio_scale decimals (default 2).
ratio() {
  case "$1$2" in *fail*) echo "n/a"; return ;; esac
  echo "scale=${ratio_scale:-2}; $1 / $2" | bc -l | sed 's/^\./0./'
}

# One result line; the label column is $row_width wide (default 40).
row() {  # label, zor seconds, plain seconds
  printf "%-${row_width:-40}s zor %8s s   plain %8s s   ratio %s\n" "$1" "$2" "$3" "$(ratio "$2" "$3")"
}

# Peak resident memory of one run of CMD, in KiB, when GNU time is there;
# the untimed command line SETUP (empty for none) runs first.
peak_kib() {  # setup, command
  [ -n "$1" ] && sh -c "$1" >/dev/null 2>&1
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f %M sh -c "$2" 2>&1 >/dev/null | tail -n 1
  else
    echo "n/a"
  fi
}

# DIR with four files f1..f4 of MB MiB of random bytes each.
make_large_files() {  # dir, MiB per file
  mkdir "$1"
  for i in 1 2 3 4; do
    head -c $(($2 * 1024 * 1024)) /dev/urandom > "$1/f$i"
  done
}

# DIR with 200 directories d0..d199 of PER files of 1 to 4 KiB each,
# written by one process.
make_small_tree() {  # dir, files per directory
  mkdir "$1"
  d=0
  while [ $d -lt 200 ]; do
    mkdir "$1/d$d"
    d=$((d + 1))
  done
  awk -v root="$1" -v per="$2" 'BEGIN {
    line = sprintf("%0127d", 0)
    for (d = 0; d < 200; d++)
      for (f = 0; f < per; f++) {
        name = root "/d" d "/f" f
        n = 8 + (d * per + f) % 24
        for (i = 0; i < n; i++) print line > name
        close(name)
      }
  }'
}
