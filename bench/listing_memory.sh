#!/bin/sh
# What holding a directory's listing costs: zor's peak resident memory in
# -x -G, -t -G (with -vvv, which prints the listing; without it the
# listing is skipped unread) and -d -G of an archive whose one 'D' member
# holds a listing of N bytes of three-byte entries, for N = 64 MiB and
# 255 MiB by default, the directory standing on disk with a few entries
# (so that extraction purges it).  Prints each peak, the peak of the same
# run on a listing of one entry, and what the listing added over N (the
# target is at most 3); never fails a build.
#
# Usage: bench/listing_memory.sh [zor binary] [MiB...]
# Use a release build (cmake -DCMAKE_BUILD_TYPE=Release -DZOR_TESTS=OFF).
# Needs python3 to write the archive and GNU time to measure.

ZOR=${1:-build/zor}
[ $# -gt 0 ] && shift
SIZES=${*:-64 255}
. "$(dirname "$0")/common.sh"
bench_scratch listing-memory

command -v python3 >/dev/null 2>&1 || { echo "listing_memory: python3 not found, skipped"; exit 0; }
[ -x /usr/bin/time ] || { echo "listing_memory: GNU time not found, skipped"; exit 0; }

echo "zor memory of a large directory listing, zor = $ZOR"

# ARCHIVE with the member d/ of type 'D' whose listing is BYTES long:
# entries of a letter, a one-letter name and a NUL, in name order, then
# the final NUL.
make_archive() {  # archive, bytes
  python3 - "$1" "$2" <<'EOF' || { echo "listing_memory: could not build the archive"; exit 0; }
import sys
path, size = sys.argv[1], int(sys.argv[2])
entries = (size - 1) // 3
def octal(value, width):
    return (b"%0*o" % (width - 1, value)) + b"\0"
h = bytearray(512)
h[0:2] = b"d/"
h[100:108] = octal(0o755, 8)
h[108:116] = octal(0, 8)
h[116:124] = octal(0, 8)
h[124:136] = octal(entries * 3 + 1, 12)
h[136:148] = octal(1700000000, 12)
h[148:156] = b" " * 8
h[156:157] = b"D"
h[257:265] = b"ustar  \0"
h[148:156] = b"%06o\0 " % sum(h)
with open(path, "wb") as f:
    f.write(h)
    chunk = 1 << 20
    done = 0
    while done < entries:
        # Names a to z in order, each taken by as many entries.
        n = min(chunk, entries - done)
        out = bytearray()
        for letter in range(26):
            lo = max(done, letter * entries // 26)
            hi = min(done + n, (letter + 1) * entries // 26)
            if hi > lo:
                out += (b"N" + bytes([97 + letter]) + b"\0") * (hi - lo)
        f.write(out)
        done += n
    f.write(b"\0")
    written = 512 + entries * 3 + 1
    f.write(b"\0" * ((-written) % 512 + 1024))
    total = written + (-written) % 512 + 1024
    f.write(b"\0" * ((-total) % 10240))
EOF
}

# The peak of each operation on ARCHIVE, one word each: x, t, tvvv, d.
peaks() {  # archive
  for op in "-xf" "-tf" "-tvvvf" "-df"; do
    peak_kib "rm -rf '$dir/work' && mkdir -p '$dir/work/d' &&
      touch '$dir/work/d/a' '$dir/work/d/stale'" "cd '$dir/work' && '$ZOR' $op '$1' -G"
  done | tr '\n' ' '
}

make_archive "$dir/small.zor" 4
set -- $(peaks "$dir/small.zor")
base_x=$1 base_t=$2 base_tv=$3 base_d=$4
echo "  a listing of one entry: -x -G $base_x KiB, -t -G $base_t KiB, -tvvv -G $base_tv KiB," \
  "-d -G $base_d KiB"

# One result line: what the listing of N KiB added to the peak, over N.
memory_row() {  # label, peak KiB, peak KiB of the small listing, N in KiB
  case "$2$3" in *n/a*|'') printf "%-28s peak %10s KiB\n" "$1" "$2"; return ;; esac
  printf "%-28s peak %10s KiB   added %10s KiB   over N %s\n" "$1" "$2" "$(($2 - $3))" \
    "$(ratio "$(($2 - $3))" "$4")"
}

for mb in $SIZES; do
  bytes=$((mb * 1024 * 1024))
  make_archive "$dir/big.zor" "$bytes"
  set -- $(peaks "$dir/big.zor")
  echo "listing of $mb MiB ($((bytes / 3)) entries)"
  memory_row "  -x -G" "$1" "$base_x" $((bytes / 1024))
  memory_row "  -t -G (not read)" "$2" "$base_t" $((bytes / 1024))
  memory_row "  -tvvv -G" "$3" "$base_tv" $((bytes / 1024))
  memory_row "  -d -G" "$4" "$base_d" $((bytes / 1024))
  rm -f "$dir/big.zor"
done
