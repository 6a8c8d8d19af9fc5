#!/bin/sh
# Listing a large archive on a seekable file reads the headers only: its
# cost follows the number of members, not the bytes they hold.  Builds an
# archive of a few 256 MiB members as a file with holes (only the header
# blocks are written), then times `zor -tf` against reading the same bytes
# with cat.  Prints seconds and the ratio; never fails a build.
#
# Usage: bench/list_seek.sh [zor binary] [members]
# Needs python3 to write the header blocks.

ZOR=${1:-build/zor}
MEMBERS=${2:-8}
. "$(dirname "$0")/common.sh"
bench_scratch list-seek

command -v python3 >/dev/null 2>&1 || { echo "list_seek: python3 not found, skipped"; exit 0; }

python3 - "$dir/big.zor" "$MEMBERS" <<'EOF' || { echo "list_seek: could not build the archive"; exit 0; }
import sys
path, members = sys.argv[1], int(sys.argv[2])
size = 256 * 1024 * 1024
def octal(value, width):
    return (b"%0*o" % (width - 1, value)) + b"\0"
def header(name):
    b = bytearray(512)
    b[0:len(name)] = name
    b[100:108] = octal(0o644, 8)
    b[108:116] = octal(0, 8)
    b[116:124] = octal(0, 8)
    b[124:136] = octal(size, 12)
    b[136:148] = octal(1700000000, 12)
    b[156:157] = b"0"
    b[257:265] = b"ustar\x0000"
    b[148:156] = b" " * 8
    b[148:155] = octal(sum(b), 7)
    return bytes(b)
with open(path, "wb") as f:
    for i in range(members):
        f.seek(i * (512 + size))
        f.write(header(b"member%d" % i))
    f.seek(members * (512 + size) + 1024 - 1)
    f.write(b"\0")
EOF

row_width=28
ratio_scale=4

# Seconds of one run of the command line given, or "fail".
seconds() { best_seconds 1 "" "$1"; }

echo "zor listing by seeking, $MEMBERS members of 256 MiB, zor = $ZOR"
z=$(seconds "'$ZOR' -tf '$dir/big.zor'")
zv=$(seconds "'$ZOR' -tvf '$dir/big.zor'")
p=$(seconds "cat '$dir/big.zor' > /dev/null")
row "list (-t) vs cat read" "$z" "$p"
row "list (-tv) vs cat read" "$zv" "$p"
exit 0
