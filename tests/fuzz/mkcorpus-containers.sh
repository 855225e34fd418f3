#!/bin/sh
# Makes the seed inputs of the container reader's fuzzer from volumes made by
# mkfs.fat and filled by mtools, packed by the tests' own container writer:
# each seed is an option byte (see fuzz_containers.cc) and one file.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-"$here/corpus-containers"}
writer="$here/../e2e/containers.py"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

# volume NAME KB MKFS-OPTIONS...: a small volume with a few files.
volume() {
  name=$1 kb=$2
  shift 2
  mkfs.fat -C -i 12345678 --invariant "$@" "$work/$name.img" "$kb" >/dev/null
  head -c 3000 /dev/zero | tr '\0' A > "$work/a.txt"
  head -c 9000 /dev/zero | tr '\0' B > "$work/b.txt"
  mcopy -i "$work/$name.img" "$work/a.txt" "$work/b.txt" ::/
  echo "$work/$name.img"
}

# seed NAME OPTION-BYTE-OCTAL FILE
seed() {
  { printf "\\$2"; cat "$3"; } > "$out/$1"
}

v160=$(volume v160 160 -S 512 -s 1 -r 64 -g 1/8)
v64=$(volume v64 64 -S 512 -s 1 -r 32 -g 1/8)
v64b=$(volume v64b 64 -S 512 -s 2 -r 16 -g 1/8)
p1=$(volume p1 85 -S 512 -s 1 -r 64 -g 2/17)
p2=$(volume p2 68 -S 512 -s 1 -r 32 -g 2/17)
g=--geometry
python3 "$writer" pack d88 "$work/a.d88" "$v160" $g 512/8/1 --interleave 3
python3 "$writer" pack d88 "$work/two.d88" "$v64,$v64b" $g 512/8/1
python3 "$writer" pack d88 "$work/marked.d88" "$v64" $g 512/8/1 --fault deleted:1:3 \
  --fault status:2:5:B0 --fault drop:3:1 --protect
python3 "$writer" pack nfd0 "$work/a.nfd" "$v64" $g 512/8/1
python3 "$writer" pack nfd1 "$work/b.nfd" "$v160" $g 512/8/1 --interleave 2 --fault deleted:4:4
python3 "$writer" hd hdi "$work/a.hdi" --chs 12/2/17 "$p1:A1:MS-DOS" "$p2:81:DATA"
python3 "$writer" hd nhd "$work/a.nhd" --chs 12/2/17 "$p1:A1" "$p2:81"
python3 "$writer" hd raw "$work/a.hd" --chs 12/2/17 "$p1:A1" "$p2:81"
seed d88 000 "$work/a.d88"
seed d88-disk2 006 "$work/two.d88"
seed d88-marked 100 "$work/marked.d88"
seed nfd0 000 "$work/a.nfd"
seed nfd1-marked 100 "$work/b.nfd"
seed hdi-p1 001 "$work/a.hdi"
seed nhd-p2 005 "$work/a.nhd"
seed raw-pc98-p2 205 "$work/a.hd"
