#!/bin/sh
# Makes the seed inputs of the pass fuzzer from volumes made by mkfs.fat and
# filled by mtools: each seed is a source and a destination description (36
# bytes of boot sector, a 16-bit length, the bytes from the first FAT sector on).
set -eu
out=${1:-"$(dirname "$0")/corpus"}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# describe IMAGE: writes the description of IMAGE to standard output.
describe() {
  img=$1
  secsize=$(od -An -tu2 -j11 -N2 "$img" | tr -d ' ')
  ressec=$(od -An -tu2 -j14 -N2 "$img" | tr -d ' ')
  size=$(stat -c %s "$img")
  at=$((secsize * ressec))
  len=$((size - at))
  [ "$len" -gt 65535 ] && len=65535
  # Up to the last byte that is not zero: the rest of the volume is zero anyway.
  len=$(tail -c +$((at + 1)) "$img" | head -c "$len" | od -An -v -tu1 |
        awk '{ for (i = 1; i <= NF; i++) { n++; if ($i != 0) last = n } } END { print last + 0 }')
  head -c 36 "$img"
  printf "$(printf '\\%03o\\%03o' $((len % 256)) $((len / 256)))"
  tail -c +$((at + 1)) "$img" | head -c "$len"
}

# volume NAME KB MKFS-OPTIONS...: a volume with files, some deleted, more written.
volume() {
  name=$1 kb=$2
  shift 2
  img="$work/$name.img"
  mkfs.fat -C -i 12345678 "$@" "$img" "$kb" >/dev/null
  i=0
  while [ $i -lt 6 ]; do
    head -c $((700 + i * 1900)) /dev/zero | tr '\0' "$(printf "\\$(printf '%03o' $((65 + i)))")" > "$work/f$i"
    MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/f$i" "::F$i.TXT"
    i=$((i + 1))
  done
  MTOOLS_SKIP_CHECK=1 mdel -i "$img" ::F1.TXT ::F3.TXT
  MTOOLS_SKIP_CHECK=1 mmd -i "$img" ::SUB
  MTOOLS_SKIP_CHECK=1 mcopy -i "$img" "$work/f5" ::SUB/LONGER.DAT
  echo "$img"
}

blank() {
  name=$1 kb=$2
  shift 2
  mkfs.fat -C -i 87654321 "$@" "$work/$name.img" "$kb" >/dev/null
  echo "$work/$name.img"
}

# pair NAME OPTIONS SOURCE DESTINATION: OPTIONS is the option byte (octal).
pair() {
  { printf "\\$2"; describe "$3"; describe "$4"; } > "$out/$1"
}

pair 160-onto-180 000 "$(volume s160 160 -f 2 -r 64 -s 1)" "$(blank b180 180 -f 2 -r 64 -s 1)"
pair 360-onto-720 000 "$(volume s360 360 -f 2 -r 112 -s 2)" "$(blank b720 720 -f 2 -r 112 -s 2)"
pair 360-onto-720-nb 012 "$(volume s360b 360 -f 2 -r 112 -s 2)" "$(blank b720b 720 -f 2 -r 112 -s 2)"
pair 320-verify 001 "$(volume s320 320 -f 2 -r 112 -s 2)" "$(volume t320 320 -f 2 -r 112 -s 2)"
pair 720-onto-360 004 "$(volume s720 720 -s 2)" "$(blank b360 360 -s 2)"
pair fat16-2m 000 "$(volume s16 2200 -F 16 -s 1 -r 512)" "$(blank b16 2400 -F 16 -s 1 -r 512 -f 1)"
pair 1k-sectors 010 "$(volume s1k 640 -S 1024 -s 1 -r 64)" "$(blank b1k 640 -S 1024 -s 1 -r 128)"
