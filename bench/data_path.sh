#!/bin/sh
# The archive data path against the plain cost of moving the same bytes:
# creating and listing an archive versus copying the bytes with cat, and
# compressed creation and listing versus gzip alone on the same stream.
# Prints seconds and ratios; never fails a build.
#
# Usage: bench/data_path.sh [zor binary] [megabytes]
# Listing needs -t; creation rows need -c.  Without -c the archive to list
# is assembled from raw blocks here (one member, its header built by hand).

ZOR=${1:-build/zor}
MB=${2:-64}
. "$(dirname "$0")/common.sh"
bench_scratch data-path

row_width=28

# Seconds taken by the command line given: the best of three runs (wall
# clock), or "fail".
seconds() { best_seconds 3 "" "$1"; }

# Data that compresses a little, like real files: text with some noise.
head -c $((MB * 1024 * 1024)) /dev/urandom | od -An -tx1 | head -c $((MB * 1024 * 1024)) > "$dir/data"
cat "$dir/data" > /dev/null   # warm the cache

# A one-member archive of FILE (size a multiple of 512) on standard output:
# a ustar header, the data, two zero blocks, zeros up to a whole record.
raw_archive() {
  size=$(wc -c < "$1")
  hdr="$dir/hdr"
  { printf 'data'; head -c 96 /dev/zero
    printf '0000644\0'; printf '0000000\0'; printf '0000000\0'
    printf '%011o\0' "$size"; printf '%011o\0' 0
    printf '        0'; head -c 100 /dev/zero
    printf 'ustar\0'; printf '00'; head -c 247 /dev/zero; } > "$hdr"
  sum=$(od -An -tu1 -v "$hdr" | awk '{for (i = 1; i <= NF; i++) s += $i} END {print s}')
  printf '%06o\0 ' "$sum" | dd of="$hdr" bs=1 seek=148 conv=notrunc 2>/dev/null
  total=$((512 + size + 1024))
  cat "$hdr" "$1"
  head -c $((1024 + (10240 - total % 10240) % 10240)) /dev/zero
}

echo "zor data path, $MB MiB member, zor = $ZOR"
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/a.zor' data")
p=$(seconds "cat '$dir/data' > '$dir/copy'")
row "create (-c) vs cat copy" "$z" "$p"
[ "$z" = fail ] && raw_archive "$dir/data" > "$dir/a.zor"

# The same with records as large as cat's buffer: what remains is the cost
# of one system call per record, not of the data path.
z=$(seconds "cd '$dir' && '$ZOR' -cf '$dir/b.zor' -b 256 data")
row "create -b 256 vs cat copy" "$z" "$p"

# Listing a plain file seeks over member data; through a pipe every
# record is read.
z=$(seconds "'$ZOR' -tf '$dir/a.zor'")
p=$(seconds "cat '$dir/a.zor' > /dev/null")
row "list (-t, seeking) vs cat" "$z" "$p"

z=$(seconds "cat '$dir/a.zor' | '$ZOR' -tf -")
p=$(seconds "cat '$dir/a.zor' | cat > /dev/null")
row "list from a pipe vs cat|cat" "$z" "$p"

# Not straight to /dev/null: the archiver would notice and read nothing.
z=$(seconds "cd '$dir' && '$ZOR' -cf - data | cat > /dev/null")
p=$(seconds "cat '$dir/data' | cat | cat > /dev/null")
row "create to a pipe vs cat|cat" "$z" "$p"

z=$(seconds "cd '$dir' && '$ZOR' -czf '$dir/a.tgz' data")
p=$(seconds "gzip -c < '$dir/a.zor' > '$dir/plain.gz'")
row "create -z vs gzip -c alone" "$z" "$p"
[ "$z" = fail ] && cp "$dir/plain.gz" "$dir/a.tgz"

z=$(seconds "'$ZOR' -tzf '$dir/a.tgz'")
p=$(seconds "gzip -dc < '$dir/a.tgz' | cat > /dev/null")
row "list -z vs gzip -dc | cat" "$z" "$p"
exit 0
