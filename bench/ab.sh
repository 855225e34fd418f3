#!/bin/sh
# Times two volclone binaries against each other, interleaved in one run, on
# the benchmark volumes between loop devices (BENCH_MEDIUM=files: on image
# files): copy with read-back, copy /N and verify. In each round every
# command runs once with each binary, the order turning round from one round
# to the next, each onto a fresh destination. Prints, for each volume and
# command, the medians of both with their quartiles, the median of the
# rounds' ratios B/A with its quartiles, and in how many rounds B was faster.
#
#   sh bench/ab.sh A B [ROUNDS]      (default 31)
#
# Loop devices need root and losetup. The volumes come from bench/mkvolumes.sh.
set -eu
[ $# -ge 2 ] || { echo "usage: sh bench/ab.sh A B [ROUNDS]" >&2; exit 2; }
a=$(realpath "$1") b=$(realpath "$2")
cd "$(dirname "$0")/.."
rounds=${3:-31}
medium=${BENCH_MEDIUM:-loop}
vols=${BENCH_VOLUMES:-"floppy fat16h fat16f fat16s"}
sh bench/mkvolumes.sh bench/volumes
. bench/lib.sh
benchtmp volclone-ab

# target VOL: a fresh blank destination, as a loop device on loop.
target() {
  cp "bench/volumes/$1.blank" "$tmp/dst.img"
  sync
  t=$tmp/dst.img
  if [ "$medium" = loop ]; then
    t=$(losetup -f --show "$tmp/dst.img")
    devs="$devs $t"
  fi
}
untarget() {
  [ "$medium" = loop ] || return 0
  losetup -d "$t"
  devs=$(echo "$devs" | sed "s#$t##")
}
timed() {
  which=$1 op=$2 vol=$3
  shift 3
  out=$("$tmp/timeit" -e "$tmp/err" "$@") ||
    { echo "failed: $which $op of $vol: $*" >&2; cat "$tmp/err" >&2; exit 1; }
  echo "$which $op $vol $r $out" >> "$tmp/times"
}
# one WHICH BIN VOL SOURCE: copy, verify and copy /N with one binary.
one() {
  target "$3"
  timed "$1" copy "$3" "$2" --drive "A=$4" --drive "B=$t" A: B: /P
  timed "$1" verify "$3" "$2" --drive "A=$4" --drive "B=$t" A: B: /V /P
  untarget
  target "$3"
  timed "$1" copyN "$3" "$2" --drive "A=$4" --drive "B=$t" A: B: /N /P
  untarget
}

for v in $vols; do
  if [ "$medium" = loop ]; then
    s=$(losetup -r -f --show "bench/volumes/$v.src")
    devs="$devs $s"
  else
    s=bench/volumes/$v.src
  fi
  eval "src_$v=\$s"
done
: > "$tmp/times"
r=0
while [ "$r" -lt "$rounds" ]; do
  for v in $vols; do
    eval "s=\$src_$v"
    cat "bench/volumes/$v.src" > /dev/null
    if [ $((r % 2)) -eq 0 ]; then
      one A "$a" "$v" "$s"; one B "$b" "$v" "$s"
    else
      one B "$b" "$v" "$s"; one A "$a" "$v" "$s"
    fi
  done
  r=$((r + 1))
done

echo "A $a; B $b; $medium; $rounds rounds; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
awk -v vols="$vols" '
  { k = $2 " " $3; t[$1 " " k " " $4] = $5; seen[k] = 1 }
  function sort(a, n,   i, j, x) { for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
    if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x } }
  function q(a, n, p,   h, l) { h = (n - 1) * p + 1; l = int(h); return l >= n ? a[n] : a[l] + (h - l) * (a[l + 1] - a[l]) }
  END {
    printf "%-7s %-7s | %8s %15s | %8s %15s | %6s %13s | %s\n", "volume", "command", "A ms", "A quartiles",
           "B ms", "B quartiles", "B/A", "B/A quartiles", "B faster"
    nv = split(vols, v, " "); split("copy copyN verify", ops, " ")
    for (i = 1; i <= nv; i++) for (o = 1; o <= 3; o++) { k = ops[o] " " v[i]; if (!(k in seen)) continue
      n = 0; f = 0
      for (r = 0; (("A " k " " r) in t); r++) { n++; x[n] = t["A " k " " r] * 1000; y[n] = t["B " k " " r] * 1000
        z[n] = y[n] / x[n]; if (y[n] < x[n]) f++ }
      sort(x, n); sort(y, n); sort(z, n)
      printf "%-7s %-7s | %8.1f %7.1f-%-7.1f | %8.1f %7.1f-%-7.1f | %6.3f %6.3f-%-6.3f | %d of %d\n", v[i], ops[o],
             q(x, n, .5), q(x, n, .25), q(x, n, .75), q(y, n, .5), q(y, n, .25), q(y, n, .75),
             q(z, n, .5), q(z, n, .25), q(z, n, .75), f, n }
  }' "$tmp/times"
