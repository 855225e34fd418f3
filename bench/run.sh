#!/bin/sh
# Times volclone against dd, cmp and an mtools file-level copy on the same
# volumes, interleaved in one run, and prints the medians as ratios to dd
# (copies) and to cmp (verify), with peak memory. Every destination that
# volclone makes is checked by fsck.fat and by comparing the files that mtools
# extracts, so that a fast wrong copy cannot win.
#   sh bench/run.sh [ROUNDS]       (default 5)
# Set BENCH_LOOP=1 to run on loop devices too (needs root).
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-5}
bin=${VOLCLONE:-build/volclone}
[ -x "$bin" ] || { cmake -S . -B build >/dev/null && cmake --build build -j "$(nproc)" --target volclone >/dev/null; }
sh bench/mkvolumes.sh bench/volumes
export MTOOLS_SKIP_CHECK=1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
vols="floppy fat16h fat16f fat16s"

# timed LABEL VOL CMD...: runs CMD, appends "LABEL VOL seconds kilobytes".
timed() {
  label=$1 vol=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$tmp/t" "$@" >/dev/null 2>"$tmp/err" </dev/null ||
    { echo "failed: $label on $vol"; cat "$tmp/err"; exit 1; }
  echo "$label $vol $(cat "$tmp/t")" >> "$tmp/times"
}

check() {
  vol=$1 dst=$2
  fsck.fat -n "$dst" >/dev/null || { echo "fsck.fat finds $dst ($vol) damaged"; exit 1; }
  rm -rf "$tmp/a" "$tmp/b"
  mkdir "$tmp/a" "$tmp/b"
  mcopy -s -n -i "bench/volumes/$vol.src" ::/ "$tmp/a"
  mcopy -s -n -i "$dst" ::/ "$tmp/b"
  diff -r "$tmp/a" "$tmp/b" >/dev/null || { echo "files differ after copying $vol"; exit 1; }
}

: > "$tmp/times"
r=0
while [ $r -lt "$rounds" ]; do
  for v in $vols; do
    src=bench/volumes/$v.src
    cat "$src" "bench/volumes/$v.blank" >/dev/null  # page cache warm
    cp "bench/volumes/$v.blank" "$tmp/d"; sync
    timed dd "$v" dd if="$src" of="$tmp/d" bs=1M conv=notrunc,fdatasync status=none
    cp "bench/volumes/$v.blank" "$tmp/d"; sync
    timed copy "$v" "$bin" --drive "A=$src" --drive "B=$tmp/d" A: B: /P
    check "$v" "$tmp/d"
    timed verify "$v" "$bin" --drive "A=$src" --drive "B=$tmp/d" A: B: /V /P
    timed cmp "$v" cmp "$src" "$tmp/d"
    cp "bench/volumes/$v.blank" "$tmp/d"; sync
    timed copyN "$v" "$bin" --drive "A=$src" --drive "B=$tmp/d" A: B: /N /P
    check "$v" "$tmp/d"
    cp "bench/volumes/$v.blank" "$tmp/d"; sync
    rm -rf "$tmp/files"; mkdir "$tmp/files"
    timed mtools "$v" sh -c "mcopy -s -n -i '$src' ::/ '$tmp/files' && mcopy -s -n -i '$tmp/d' '$tmp/files'/* :: && sync '$tmp/d'"
  done
  r=$((r + 1))
done

# Medians and ratios.
awk '
  { t[$1" "$2] = t[$1" "$2] " " $3; m[$1" "$2] = ($4 > m[$1" "$2]) ? $4 : m[$1" "$2] }
  function median(s,   a, n, i, j, x) { n = split(s, a, " ");
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  END {
    split("floppy fat16h fat16f fat16s", vols, " ")
    printf "%-8s %9s %9s %9s %9s %9s %9s | %7s %7s %7s %7s | %8s\n", "volume", "dd", "copy", "copy/N", "verify", "cmp", "mtools", "copy/dd", "N/dd", "V/cmp", "mt/dd", "peak KB"
    for (k = 1; k <= 4; k++) { v = vols[k]
      dd = median(t["dd " v]); c = median(t["copy " v]); n = median(t["copyN " v]); vf = median(t["verify " v]); cm = median(t["cmp " v]); mt = median(t["mtools " v])
      pk = m["copy " v]; if (m["verify " v] > pk) pk = m["verify " v]; if (m["copyN " v] > pk) pk = m["copyN " v]
      printf "%-8s %9.3f %9.3f %9.3f %9.3f %9.3f %9.3f | %7.2f %7.2f %7.2f %7.2f | %8d\n", v, dd, c, n, vf, cm, mt, c / (dd > 0 ? dd : 0.001), n / (dd > 0 ? dd : 0.001), vf / (cm > 0 ? cm : 0.001), mt / (dd > 0 ? dd : 0.001), pk }
  }' "$tmp/times"
