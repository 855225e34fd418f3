#!/bin/sh
# Makes the benchmark volumes in DIR (default bench/volumes), with fixed
# content so that runs compare: for each, NAME.src (filled) and NAME.blank
# (formatted, same geometry).
#   floppy    1.44 MB FAT12, 90% full
#   fat16h    32 MB FAT16, 2 KB clusters, half full, fragmented
#   fat16f    32 MB FAT16, 2 KB clusters, 95% full, fragmented
#   fat16s    32 MB FAT16, 512-byte clusters, half full
#   fat16l    512 MB FAT16, 512-byte sectors, 8 KB clusters, half full,
#             fragmented: beyond 65536 sectors, copied with /L
set -eu
dir=${1:-"$(dirname "$0")/volumes"}
mkdir -p "$dir"
export MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A deterministic file of N bytes: its name's seed repeated through a counter.
mkfile() {
  awk -v n="$2" -v seed="$3" 'BEGIN { s = seed; line = "";
    while (n > 0) { s = (s * 1103515245 + 12345) % 2147483648; line = sprintf("%010d", s);
      if (n < 11) { printf "%s", substr(line "\n", 1, n); n = 0 } else { print line; n -= 11 } } }' > "$1"
}

# fill IMAGE PERCENT FILESIZE: writes files of about FILESIZE bytes until the
# volume is PERCENT full, deleting every third file on the way so that later
# files are fragmented.
fill() {
  img=$1 pct=$2 fsize=$3
  total=$(stat -c %s "$img")
  target=$((total / 100 * pct))
  i=0 used=0
  while [ $used -lt $target ]; do
    sz=$((fsize / 2 + (i * 7919) % fsize))
    [ $((used + sz)) -gt $target ] && sz=$((target - used))
    [ $sz -lt 1 ] && break
    mkfile "$tmp/f" $sz $((i + 1))
    touch -d '2026-12-20 00:00:00' "$tmp/f"  # the same directory entries at every make
    mcopy -m -i "$img" "$tmp/f" "::F$i.DAT"
    used=$((used + sz))
    if [ $((i % 3)) -eq 2 ]; then
      prev=$((i - 1))
      psz=$((fsize / 2 + (prev * 7919) % fsize))
      mdel -i "$img" "::F$prev.DAT"
      used=$((used - psz))
    fi
    i=$((i + 1))
  done
}

mk() {
  name=$1 kb=$2 pct=$3 fsize=$4
  shift 4
  [ -f "$dir/$name.src" ] && [ -f "$dir/$name.blank" ] && return 0
  rm -f "$dir/$name.src" "$dir/$name.blank"
  mkfs.fat -C -i 20261220 "$@" "$dir/$name.blank" "$kb" >/dev/null
  cp "$dir/$name.blank" "$tmp/vol"
  fill "$tmp/vol" "$pct" "$fsize"
  mv "$tmp/vol" "$dir/$name.src"
}

mk floppy 1440 90 20000
mk fat16h 32768 50 200000 -F 16 -s 4
mk fat16f 32768 95 200000 -F 16 -s 4
mk fat16s 32768 50 200000 -F 16 -s 1
mk fat16l 524288 50 8000000 -F 16 -S 512 -s 16
