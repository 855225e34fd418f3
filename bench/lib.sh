# Pieces the benchmark scripts share, sourced by them from the top of the
# source tree.

# benchtmp NAME: a fresh working directory in $tmp, with timeit built in it;
# at exit it goes, and every loop device named in $devs is detached.
benchtmp() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  devs=""
  trap benchcleanup EXIT
  trap 'exit 130' INT TERM
  cc -O2 -o "$tmp/timeit" bench/timeit.c
}
benchcleanup() {
  for d in $devs; do losetup -d "$d" 2>/dev/null || true; done
  rm -rf "$tmp"
}

# benchbin: the volclone binary in $bin: VOLCLONE, or build/volclone built
# first.
benchbin() {
  if [ -z "${VOLCLONE:-}" ]; then
    cmake -S . -B build >/dev/null
    cmake --build build -j 6 --target volclone >/dev/null
    bin=build/volclone
  else
    bin=$VOLCLONE
  fi
  [ -x "$bin" ] || { echo "no volclone binary at $bin" >&2; exit 1; }
}

# large VOL: the option that a benchmark volume of more than 65536 sectors
# needs.
large() { [ "$1" = fat16l ] && echo /L || true; }

# batchof VOL: the bytes of volclone's data buffer for VOL, its batch (from
# its /I dump), with $bin and $tmp set.
batchof() {
  "$bin" --encoding utf-8 --drive "A=bench/volumes/$1.src" --drive "B=bench/volumes/$1.blank" \
    A: B: /I /P $(large "$1") >"$tmp/dump"
  batchof_hex=$(awk '/^Data buf/ { d = 1; next } d && /size=/ { sub(/.*size=/, ""); print; exit }' "$tmp/dump")
  echo $((0x$batchof_hex))
}

# Little-endian fields of a boot sector, as the host (x86) holds them.
getle() { od -An -tu"$3" -j"$2" -N"$3" "$1" | tr -d ' '; }
putle() {
  le_v=$3 le_n=$4 le_bytes=""
  while [ "$le_n" -gt 0 ]; do
    le_bytes="$le_bytes\\$(printf %03o $((le_v & 255)))"
    le_v=$((le_v >> 8)) le_n=$((le_n - 1))
  done
  printf "$le_bytes" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# resector IMAGE SIZE: the BPB of IMAGE rewritten for logical sectors of SIZE
# bytes, every area keeping its bytes (the root directory must fill whole
# sectors of either size). mtools takes sectors up to 8 KB only: a volume of
# 32 KB sectors is read and filled by it as one of 8 KB sectors.
resector() {
  rs_from=$(getle "$1" 11 2)
  rs_tot=$(getle "$1" 19 2)
  [ "$rs_tot" -ne 0 ] || rs_tot=$(getle "$1" 32 4)
  for rs_f in "11 2 $2" "13 1 $(($(getle "$1" 13 1) * rs_from / $2))" \
              "14 2 $(($(getle "$1" 14 2) * rs_from / $2))" "19 2 0" \
              "22 2 $(($(getle "$1" 22 2) * rs_from / $2))" "32 4 $((rs_tot * rs_from / $2))"; do
    set -- "$1" "$2" $rs_f
    putle "$1" "$3" "$5" "$4"
  done
}

# sums IMAGE: the name, CRC and size of every file on IMAGE, one a line, as
# mtools reads them (sectors of 8 KB at most).
sums() {
  mdir -/ -b -i "$1" :: | while read -r sums_f; do
    case $sums_f in */) continue ;; esac
    printf '%s %s\n' "$sums_f" "$(mcopy -n -i "$1" "$sums_f" - | cksum)"
  done
}
