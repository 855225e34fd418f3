#!/bin/sh
# Makes the sample volumes in DIR (default build/samples), byte for byte the
# same at every run (fixed volume ids, dates and contents):
#   sample360.img  360 KB FAT12 with files and directories, fragmented
#   blank720.img   720 KB FAT12, formatted and empty, with the same cluster
#                  size (1024 bytes) and so a valid destination for it
set -eu
dir=${1:-"$(dirname "$0")/../build/samples"}
mkdir -p "$dir"
export MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1734652800  # 2024-12-20 00:00 UTC
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# text FILE LINES SEED: numbered lines of text whose words depend on SEED.
text() {
  awk -v n="$2" -v s="$3" 'BEGIN {
    split("alpha bravo charlie delta echo foxtrot golf hotel india juliett kilo lima", w, " ");
    for (i = 1; i <= n; i++) { s = (s * 1103515245 + 12345) % 2147483648;
      printf "%05d %s %s %s\r\n", i, w[s % 12 + 1], w[int(s / 12) % 12 + 1], w[int(s / 144) % 12 + 1] } }' > "$1"
  touch -d "2024-12-0$(( $3 % 9 + 1 )) 12:00:00" "$1"
}

# put IMAGE FILE... TARGET: mcopy keeping the files' dates.
put() { mcopy -m -i "$@"; }

src="$tmp/sample360.img"
mkfs.fat -C --invariant -i 5A3B0360 -f 2 -r 112 -s 2 "$src" 360 >/dev/null
mkfs.fat -C --invariant -i 5A3B0720 -f 2 -r 112 -s 2 "$tmp/blank720.img" 720 >/dev/null

text "$tmp/readme" 40 1
text "$tmp/a" 300 2
text "$tmp/b" 900 3
text "$tmp/c" 120 4
text "$tmp/d" 2500 5
text "$tmp/e" 60 6
text "$tmp/f" 700 7
put "$src" "$tmp/readme" ::README.TXT
put "$src" "$tmp/a" ::LETTER.TXT
put "$src" "$tmp/b" ::SCRATCH.TMP
put "$src" "$tmp/c" ::NOTES.TXT
mmd -i "$src" ::DOCS ::DOCS/OLD
put "$src" "$tmp/e" ::DOCS/INDEX.TXT
put "$src" "$tmp/b" ::DOCS/OLD/DRAFT.TMP
# Deleting frees holes in the middle of the volume; the large file written
# next fills them first, so its chain jumps across the other files.
mdel -i "$src" ::SCRATCH.TMP ::DOCS/OLD/DRAFT.TMP
put "$src" "$tmp/d" ::DOCS/REPORT.TXT
put "$src" "$tmp/f" ::DOCS/OLD/MINUTES.TXT
mattrib -i "$src" +r ::README.TXT

# The copy moves clusters at the same numbers: the cluster sizes must agree.
clusize() { echo $(( $(od -An -tu2 -j11 -N2 "$1") * $(od -An -tu1 -j13 -N1 "$1") )); }
if [ "$(clusize "$src")" != "$(clusize "$tmp/blank720.img")" ]; then
  echo "mksamples: the cluster sizes of the samples differ" >&2
  exit 1
fi
fsck.fat -n "$src" >/dev/null

mv "$src" "$tmp/blank720.img" "$dir/"
echo "$dir/sample360.img"
echo "$dir/blank720.img"
