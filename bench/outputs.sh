#!/bin/sh
# Times the verify of each volume with standard output on /dev/null, a
# fresh file, a pipe (timeit -p) and a pseudo-terminal (timeit -t), for one
# or more volclone binaries interleaved in the same rounds, and prints each
# binary's medians and their ratios to its own /dev/null. A verify of a
# cached image is the fastest pass there is, so the dialogue's cost shows
# most there.
#
#   sh bench/outputs.sh ROUNDS BINARY...     (BENCH_VOLUMES: which volumes)
#
# BENCH_COMMAND=copy or copyN times the copy with read-back or the copy /N
# instead, each onto a fresh blank. The volumes come from bench/mkvolumes.sh;
# a verify's destination is a copy of its source, made once by the first
# binary.
set -eu
[ $# -ge 2 ] || { echo "usage: sh bench/outputs.sh ROUNDS BINARY..." >&2; exit 2; }
rounds=$1
shift
bins=""
for b in "$@"; do bins="$bins $(realpath "$b")"; done
cd "$(dirname "$0")/.."
vols=${BENCH_VOLUMES:-"floppy fat16h fat16f fat16s"}
command=${BENCH_COMMAND:-verify}
case $command in
  verify) opts="/V /P" ;;
  copy) opts="/P" ;;
  copyN) opts="/N /P" ;;
  *) echo "BENCH_COMMAND is verify, copy or copyN, not $command" >&2; exit 2 ;;
esac
sh bench/mkvolumes.sh bench/volumes
. bench/lib.sh
benchtmp volclone-outputs
cc -O2 -o "$tmp/timeit" bench/timeit.c
for v in $vols; do
  s=bench/volumes/$v.src
  cp "$s" "$tmp/dst.img"
  set -- $bins
  "$1" --drive "A=$s" --drive "B=$tmp/dst.img" A: B: /N /P >/dev/null
  : > "$tmp/times"
  r=0
  while [ "$r" -lt "$rounds" ]; do
    r=$((r + 1))
    for b in $bins; do
      for o in null file pipe pty; do
        [ "$command" = verify ] || cp "bench/volumes/$v.blank" "$tmp/dst.img"
        set -- --drive "A=$s" --drive "B=$tmp/dst.img" A: B: $opts
        case $o in
          null) res=$("$tmp/timeit" -e "$tmp/err" -o /dev/null "$b" "$@") ;;
          file) rm -f "$tmp/dialogue"
                res=$("$tmp/timeit" -e "$tmp/err" -o "$tmp/dialogue" "$b" "$@") ;;
          pipe) res=$("$tmp/timeit" -p -e "$tmp/err" "$b" "$@") ;;
          pty)  res=$("$tmp/timeit" -t -e "$tmp/err" "$b" "$@") ;;
        esac
        echo "$b $o ${res%% *}" >> "$tmp/times"
      done
    done
  done
  echo "== $v $command, medians of $rounds rounds (ms), and each over its binary's null"
  awk '{ t[$1" "$2] = t[$1" "$2] " " $3; b[$1] = 1 }
    function median(s,   a, n, i, j, x) { n = split(s, a, " ")
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { x = a[i]; a[i] = a[j]; a[j] = x }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    END { for (k in b) { n = median(t[k" null"])
      printf "%s null %.2f file %.2f pipe %.2f pty %.2f | file %.2f pipe %.2f pty %.2f\n", k, 1000 * n,
        1000 * median(t[k" file"]), 1000 * median(t[k" pipe"]), 1000 * median(t[k" pty"]),
        median(t[k" file"]) / n, median(t[k" pipe"]) / n, median(t[k" pty"]) / n } }' "$tmp/times"
done
