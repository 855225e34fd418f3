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
# and scattered ones, whose clusters in use form many runs (filled to 90%,
# every other file deleted, then files written again into the holes):
#   floppyx   1.44 MB FAT12
#   fat16hx   32 MB FAT16, 2 KB clusters
#   fat16sx   32 MB FAT16, 512-byte clusters
# The others' files are fragmented, but their clusters in use form one run.
# and with BENCH_LARGE=1 the large volumes, FAT16 with 32 KB clusters and
# logical sectors large enough to stay within 65536 sectors:
#   big128h   128 MB, 2 KB sectors, half full, fragmented
#   big512e   512 MB, 8 KB sectors, 10% full
#   big512f   512 MB, 8 KB sectors, 95% full, fragmented
#   big2gh    2047 MB, 32 KB sectors, half full, fragmented
#   big2gf    2047 MB, 32 KB sectors, 95% full, fragmented
set -eu
dir=${1:-"$(dirname "$0")/volumes"}
mkdir -p "$dir"
export MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$(dirname "$0")/lib.sh"

# A deterministic file of N bytes: its name's seed repeated through a counter.
mkfile() {
  awk -v n="$2" -v seed="$3" 'BEGIN { s = seed; line = "";
    while (n > 0) { s = (s * 1103515245 + 12345) % 2147483648; line = sprintf("%010d", s);
      if (n < 11) { printf "%s", substr(line "\n", 1, n); n = 0 } else { print line; n -= 11 } } }' > "$1"
}

# A deterministic file of N bytes made fast: a 1 MB file of the seed, repeated.
mkbig() {
  mkfile "$tmp/seed" 1048576 "$3"
  while :; do cat "$tmp/seed"; done 2>/dev/null | head -c "$2" > "$1"
}

# fill IMAGE PERCENT FILESIZE [PREFIX]: writes files of about FILESIZE bytes
# (named PREFIX0.DAT, PREFIX1.DAT, ...; F by default) until they take PERCENT
# of the volume, deleting every third file on the way so that later files
# are fragmented (mtools gives a file the first free clusters, so the
# clusters in use still form one run).
fill() {
  img=$1 pct=$2 fsize=$3 pre=${4:-F}
  total=$(stat -c %s "$img")
  target=$((total / 100 * pct))
  i=0 used=0
  while [ $used -lt $target ]; do
    sz=$((fsize / 2 + (i * 7919) % fsize))
    [ $((used + sz)) -gt $target ] && sz=$((target - used))
    [ $sz -lt 1 ] && break
    if [ "${fillfast:-0}" = 1 ]; then mkbig "$tmp/f" $sz $((i + 1)); else mkfile "$tmp/f" $sz $((i + 1)); fi
    touch -d '2026-12-20 00:00:00' "$tmp/f"  # the same directory entries at every make
    mcopy -m -i "$img" "$tmp/f" "::$pre$i.DAT"
    used=$((used + sz))
    if [ $((i % 3)) -eq 2 ]; then
      prev=$((i - 1))
      psz=$((fsize / 2 + (prev * 7919) % fsize))
      mdel -i "$img" "::$pre$prev.DAT"
      used=$((used - psz))
    fi
    i=$((i + 1))
  done
}

# scatter IMAGE PERCENT FILESIZE: every other file deleted, then files of
# about FILESIZE bytes written until they take PERCENT of the volume: they
# fill the holes from the first on, and the clusters in use form many runs.
scatter() {
  mdir -/ -b -i "$1" :: | awk 'NR % 2 == 1' | while read -r sc_f; do mdel -i "$1" "$sc_f"; done
  fill "$1" "$2" "$3" G
}

# mk NAME KB PERCENT FILESIZE [-x PERCENT] MKFS-OPTION...: NAME filled to
# PERCENT; with -x, scattered after with files that take PERCENT more.
mk() {
  name=$1 kb=$2 pct=$3 fsize=$4 again=""
  shift 4
  if [ "${1:-}" = -x ]; then again=$2; shift 2; fi
  [ -f "$dir/$name.src" ] && [ -f "$dir/$name.blank" ] && return 0
  rm -f "$dir/$name.src" "$dir/$name.blank"
  mkfs.fat -C -i 20261220 "$@" "$dir/$name.blank" "$kb" >/dev/null 2>&1
  cp "$dir/$name.blank" "$tmp/vol"
  fill "$tmp/vol" "$pct" "$fsize"
  [ -z "$again" ] || scatter "$tmp/vol" "$again" "$fsize"
  mv "$tmp/vol" "$dir/$name.src"
}

# mkwide NAME KB PERCENT FILESIZE: like mk for 32 KB sectors and clusters,
# filled through a view of 8 KB sectors.
mkwide() {
  name=$1 kb=$2 pct=$3 fsize=$4
  [ -f "$dir/$name.src" ] && [ -f "$dir/$name.blank" ] && return 0
  rm -f "$dir/$name.src" "$dir/$name.blank"
  mkfs.fat -C -i 20261220 -F 16 -S 32768 -s 1 -r 1024 "$dir/$name.blank" "$kb" >/dev/null 2>&1
  cp "$dir/$name.blank" "$tmp/vol"
  resector "$tmp/vol" 8192
  fill "$tmp/vol" "$pct" "$fsize"
  sums "$tmp/vol" > "$dir/$name.sums"
  resector "$tmp/vol" 32768
  mv "$tmp/vol" "$dir/$name.src"
}

mk floppy 1440 90 20000
mk fat16h 32768 50 200000 -F 16 -s 4
mk fat16f 32768 95 200000 -F 16 -s 4
mk fat16s 32768 50 200000 -F 16 -s 1
mk fat16l 524288 50 8000000 -F 16 -S 512 -s 16
mk floppyx 1440 90 10000 -x 20
mk fat16hx 32768 90 100000 -x 20 -F 16 -s 4
mk fat16sx 32768 90 100000 -x 20 -F 16 -s 1
if [ "${BENCH_LARGE:-0}" = 1 ]; then
  fillfast=1  # files of a 1 MB pattern repeated: gigabytes made in seconds
  mk big128h 131072 50 4000000 -F 16 -S 2048 -s 16
  mk big512e 524288 10 4000000 -F 16 -S 8192 -s 4
  mk big512f 524288 95 4000000 -F 16 -S 8192 -s 4
  mkwide big2gh 2096128 50 4000000
  mkwide big2gf 2096128 95 4000000
fi
