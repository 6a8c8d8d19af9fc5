#!/bin/sh
# The archive data path against the plain cost of moving the same bytes:
# creating and listing an archive versus copying the bytes with cat, and
# compressed creation and listing versus gzip alone on the same stream.
# Prints seconds and ratios; never fails a build.
#
# Usage: bench/data_path.sh [zor binary] [megabytes]
# Needs a zor that can create (-c) and list (-t).

ZOR=${1:-build/zor}
MB=${2:-256}
dir=$(mktemp -d "${TMPDIR:-/tmp}/zor-bench.XXXXXX") || exit 0
trap 'rm -rf "$dir"' EXIT INT TERM

# Seconds taken by the command line given (wall clock, fractions).
seconds() {
  start=$(date +%s.%N)
  sh -c "$1" >/dev/null 2>&1
  status=$?
  end=$(date +%s.%N)
  if [ $status -ne 0 ]; then echo fail; return; fi
  echo "$end - $start" | bc -l | sed 's/^\./0./'
}

ratio() {
  case "$1$2" in *fail*) echo "n/a"; return ;; esac
  echo "scale=2; $1 / $2" | bc -l | sed 's/^\./0./'
}

row() {  # label, zor seconds, plain seconds
  printf '%-28s zor %8s s   plain %8s s   ratio %s\n' "$1" "$2" "$3" "$(ratio "$2" "$3")"
}

# Data that compresses a little, like real files: text with some noise.
head -c $((MB * 1024 * 1024)) /dev/urandom | od -An -tx1 | head -c $((MB * 1024 * 1024)) > "$dir/data"
cat "$dir/data" > /dev/null   # warm the cache

echo "zor data path, $MB MiB member, zor = $ZOR"
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/a.zor' data")
p=$(seconds "cat '$dir/data' > '$dir/copy'")
row "create (-c) vs cat copy" "$z" "$p"

z=$(seconds "'$ZOR' -tf '$dir/a.zor'")
p=$(seconds "cat '$dir/a.zor' > /dev/null")
row "list (-t) vs cat read" "$z" "$p"

z=$(seconds "cd '$dir' && '$ZOR' -cf - data > /dev/null")
p=$(seconds "cat '$dir/data' | cat > /dev/null")
row "create to a pipe vs cat|cat" "$z" "$p"

z=$(seconds "cd '$dir' && '$ZOR' -czf '$dir/a.tgz' data")
p=$(seconds "gzip -c < '$dir/a.zor' > '$dir/plain.gz'")
row "create -z vs gzip -c alone" "$z" "$p"

z=$(seconds "'$ZOR' -tzf '$dir/a.tgz'")
p=$(seconds "gzip -dc < '$dir/a.tgz' > /dev/null")
row "list -z vs gzip -dc alone" "$z" "$p"
exit 0
