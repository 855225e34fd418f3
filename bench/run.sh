#!/bin/sh
# Times volclone against its peers on the same volumes, interleaved in one
# run, and prints the medians with their ratios and volclone's peak memory:
#   copy     volclone copy with read-back       against dd bs=1M conv=notrunc,fdatasync
#   copy >f  the same with its dialogue written to a file, not to /dev/null
#   copy /N  volclone copy without read-back    against dd
#   verify   volclone /V                        against cmp of two equal volumes
#   mtools   a file-level copy with mcopy       against dd
# on image files and, where root and losetup are at hand, between loop
# devices; fat16l, beyond 65536 sectors, is copied and verified with /L.
# Every destination is checked (fsck.fat finds it clean, mtools
# extracts the source's files from it), so that a fast wrong copy cannot win.
#
#   sh bench/run.sh [ROUNDS]         (default 9)
#
# Each round also times copy, copy /N and verify with standard output on
# /dev/null, a file, a pipe that timeit -p reads and a pseudo-terminal that
# timeit -t reads as a terminal emulator would, and counts the bytes that
# reach the terminal (the output table). BENCH_OUTPUTS=only runs these
# alone, 0 skips them.
# VOLCLONE_BASE names an earlier binary timed in the same rounds with
# standard output on /dev/null, the column "base null".
#
# BENCH_LOOP=auto (default) runs on loop devices when it can, 1 insists, 0
# skips them. VOLCLONE names the binary (default build/volclone, built first).
# The volumes are made once by bench/mkvolumes.sh in bench/volumes.
#
# Then the large volumes (FAT16, 32 KB clusters, 128 MB to 2 GB; made with
# BENCH_LARGE=1 by bench/mkvolumes.sh) in BENCH_LARGE_ROUNDS rounds of their
# own (default 3; 0 skips them), each figure beside its floor, bench/limit.c
# timed in the same rounds:
#   limit    the system area and the used clusters in batches of 1 MB: read,
#            written, read back and compared, then fdatasync
#   limit/b  the same in the batches of volclone's data buffer (its far
#            memory), between loop devices
# The destinations of the first of those rounds are checked (fsck.fat, and
# every file's CRC as mtools reads it against the source's).
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-9}
loop=${BENCH_LOOP:-auto}
if [ -z "${VOLCLONE:-}" ]; then
  cmake -S . -B build >/dev/null
  cmake --build build -j "$(nproc)" --target volclone >/dev/null
  bin=build/volclone
else
  bin=$VOLCLONE
fi
[ -x "$bin" ] || { echo "no volclone binary at $bin" >&2; exit 1; }
sh bench/mkvolumes.sh bench/volumes
export MTOOLS_SKIP_CHECK=1
vols="floppy fat16h fat16f fat16s fat16l"
# large VOL: the option that a volume of more than 65536 sectors needs.
large() { [ "$1" = fat16l ] && echo /L || true; }

. bench/lib.sh
benchtmp volclone-bench
cc -O2 -o "$tmp/limit" bench/limit.c
outputs=${BENCH_OUTPUTS:-1}

if [ "$loop" != 0 ]; then
  if [ "$(id -u)" -eq 0 ] && command -v losetup >/dev/null &&
     probe=$(losetup -r -f --show bench/volumes/floppy.src 2>/dev/null); then
    losetup -d "$probe"
    loop=1
  elif [ "$loop" = 1 ]; then
    echo "loop devices wanted (BENCH_LOOP=1) but not available: needs root and losetup" >&2
    exit 1
  else
    loop=0
  fi
fi

# attach VAR [-r] IMAGE: a loop device over IMAGE, named in VAR.
attach() {
  lovar=$1
  shift
  lodev=$(losetup -f --show "$@")
  devs="$devs $lodev"
  eval "$lovar=\$lodev"
}
detach() {
  losetup -d "$1"
  devs=$(echo "$devs" | sed "s#$1##")
}

# timed MEDIUM LABEL VOL CMD...: runs CMD, records "MEDIUM LABEL VOL seconds KB".
# Standard output goes to /dev/null, or with TIMED_OUT=FILE to FILE.
timed() {
  medium=$1 label=$2 vol=$3
  shift 3
  if ! out=$("$tmp/timeit" -e "$tmp/err" -o "${TIMED_OUT:-/dev/null}" "$@"); then
    echo "failed: $label of $vol on $medium: $*" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  echo "$medium $label $vol $out" >> "${TIMES:-$tmp/times}"
}

# check VOL IMAGE: the destination is clean and holds the source's files.
check() {
  fsck.fat -n "$2" >"$tmp/fsck" 2>&1 ||
    { echo "fsck.fat finds the destination of $1 damaged:" >&2; cat "$tmp/fsck" >&2; exit 1; }
  rm -rf "$tmp/files"
  mkdir "$tmp/files"
  mcopy -s -n -m -i "$2" ::/ "$tmp/files"
  diff -r "$tmp/src-$1" "$tmp/files" >/dev/null ||
    { echo "the destination of $1 does not hold the source's files" >&2; exit 1; }
}

# fresh VOL IMAGE: a blank destination, and nothing left for the kernel to
# write back while the next command is timed.
fresh() {
  cp "bench/volumes/$1.blank" "$2"
  sync
}

# One round on image files.
onfiles() {
  v=$1 src=bench/volumes/$1.src d=$tmp/dst.img l=$(large "$1")
  fresh "$v" "$d"
  timed files dd "$v" dd if="$src" of="$d" bs=1M conv=notrunc,fdatasync status=none
  timed files cmp "$v" cmp "$src" "$d"
  check "$v" "$d"
  fresh "$v" "$d"
  timed files copy "$v" "$bin" --drive "A=$src" --drive "B=$d" A: B: /P $l
  timed files verify "$v" "$bin" --drive "A=$src" --drive "B=$d" A: B: /V /P $l
  check "$v" "$d"
  fresh "$v" "$d"
  rm -f "$tmp/dialogue"  # a file truncated and written again is written back at close on ext4
  TIMED_OUT=$tmp/dialogue
  timed files copyout "$v" "$bin" --drive "A=$src" --drive "B=$d" A: B: /P $l
  TIMED_OUT=
  check "$v" "$d"
  fresh "$v" "$d"
  timed files copyN "$v" "$bin" --drive "A=$src" --drive "B=$d" A: B: /N /P $l
  check "$v" "$d"
  fresh "$v" "$d"
  rm -rf "$tmp/mt"
  mkdir "$tmp/mt"
  timed files mtools "$v" sh -c "mcopy -s -n -m -i '$src' ::/ '$tmp/mt' &&
    mcopy -s -n -m -i '$d' '$tmp/mt'/* :: && sync '$d'"
  check "$v" "$d"
}

# One round between loop devices: the source device stays attached for the
# whole run, a destination is attached afresh for each tool.
onloop() {
  v=$1 s=$2 d=$tmp/dst.img l=$(large "$1")
  fresh "$v" "$d"
  attach t "$d"
  timed loop dd "$v" dd if="$s" of="$t" bs=1M conv=notrunc,fdatasync status=none
  timed loop cmp "$v" cmp "$s" "$t"
  detach "$t"
  check "$v" "$d"
  fresh "$v" "$d"
  attach t "$d"
  timed loop copy "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /P $l
  timed loop verify "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /V /P $l
  detach "$t"
  check "$v" "$d"
  fresh "$v" "$d"
  attach t "$d"
  rm -f "$tmp/dialogue"  # a file truncated and written again is written back at close on ext4
  TIMED_OUT=$tmp/dialogue
  timed loop copyout "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /P $l
  TIMED_OUT=
  detach "$t"
  check "$v" "$d"
  fresh "$v" "$d"
  attach t "$d"
  timed loop copyN "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /N /P $l
  detach "$t"
  check "$v" "$d"
  fresh "$v" "$d"
  attach t "$d"
  rm -rf "$tmp/mt"
  mkdir "$tmp/mt"
  timed loop mtools "$v" sh -c "mcopy -s -n -m -i '$s' ::/ '$tmp/mt' &&
    mcopy -s -n -m -i '$t' '$tmp/mt'/* :: && sync '$t'"
  detach "$t"
  check "$v" "$d"
}

# outtimed MEDIUM LABEL VOL OUT CMD...: runs CMD with standard output on OUT
# (null, file, pipe, pty) and records "MEDIUM LABEL@OUT VOL seconds KB
# bytes", bytes being what reached the terminal (0 elsewhere).
outtimed() {
  medium=$1 label=$2 vol=$3 o=$4
  shift 4
  st=0
  case $o in
    null|base) res=$("$tmp/timeit" -e "$tmp/err" -o /dev/null "$@") || st=$? ;;
    file) rm -f "$tmp/dialogue"  # written afresh, not truncated (see onfiles)
          res=$("$tmp/timeit" -e "$tmp/err" -o "$tmp/dialogue" "$@") || st=$? ;;
    pipe) res=$("$tmp/timeit" -p -e "$tmp/err" "$@") || st=$? ;;
    pty)  res=$("$tmp/timeit" -t -e "$tmp/err" "$@") || st=$? ;;
  esac
  if [ "$st" != 0 ]; then
    echo "failed: $label of $vol on $medium to $o: $*" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  set -- $res
  echo "$medium $label@$o $vol $1 $2 ${3:-0}" >> "$tmp/times"
}

# samecopy VOL IMAGE: the destination is the copy that check accepted first.
samecopy() {
  if [ ! -f "$tmp/good-$1" ]; then
    check "$1" "$2"
    cp "$2" "$tmp/good-$1"
  fi
  cmp -s "$2" "$tmp/good-$1" || { echo "the destination of $1 is not the checked copy" >&2; exit 1; }
}

# outputround MEDIUM VOL SOURCE: copy, copy /N and verify with standard
# output on each of the four, in turn.
outputround() {
  m=$1 v=$2 s=$3 d=$tmp/dst.img l=$(large "$2")
  outs="pty file pipe null"
  [ -n "${VOLCLONE_BASE:-}" ] && [ -z "$l" ] && outs="$outs base"  # an earlier binary may lack /L
  for o in $outs; do
    b=$bin
    [ "$o" = base ] && b=$VOLCLONE_BASE
    fresh "$v" "$d"
    t=$d
    [ "$m" = loop ] && attach t "$d"
    outtimed "$m" copy "$v" "$o" "$b" --drive "A=$s" --drive "B=$t" A: B: /P $l
    [ "$m" = loop ] && detach "$t"
    samecopy "$v" "$d"
    fresh "$v" "$d"
    [ "$m" = loop ] && attach t "$d"
    outtimed "$m" copyN "$v" "$o" "$b" --drive "A=$s" --drive "B=$t" A: B: /N /P $l
    outtimed "$m" verify "$v" "$o" "$b" --drive "A=$s" --drive "B=$t" A: B: /V /P $l
    [ "$m" = loop ] && detach "$t"
    samecopy "$v" "$d"
  done
}

# The output table: medians of each command to each output, the ratio of
# each to /dev/null with the spread of its rounds (lowest-highest time over
# the median of /dev/null), and what reached the terminal.
outputtable() {
  awk -v vols="$vols" '
    $2 ~ /@/ { k = $1" "$2" "$3; t[k] = t[k] " " $4; b[k] = b[k] " " $6; media[$1] = 1 }
    function sorted(s, a,   n, i, j, x) { n = split(s, a, " ");
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { x = a[i]; a[i] = a[j]; a[j] = x }
      return n }
    function median(s,   a, n) { n = sorted(s, a); return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
    function lo(s,   a) { sorted(s, a); return a[1] }
    function hi(s,   a, n) { n = sorted(s, a); return a[n] }
    END {
      n = split(vols, v, " "); split("copy copyN verify", cmds, " "); split("pty file pipe null", outs, " ")
      print ""
      print "| medium | volume | command | pty ms | file ms | pipe ms | null ms | base null ms | pty/null | file/null | pipe/null | pty bytes | pty KB/s |"
      print "|---|---|---|---:|---:|---:|---:|---:|---|---|---|---:|---:|"
      split("files loop", order, " ")
      for (q = 1; q <= 2; q++) { m = order[q]; if (!(m in media)) continue
        for (k = 1; k <= n; k++) for (c = 1; c <= 3; c++) {
          x = m" "cmds[c]; nu = median(t[x"@null "v[k]])
          line = "| " m " | " v[k] " | " cmds[c]
          for (o = 1; o <= 4; o++) line = line sprintf(" | %.1f", median(t[x"@"outs[o]" "v[k]]) * 1000)
          bs = t[x"@base "v[k]]
          line = line (bs == "" ? " | -" : sprintf(" | %.1f", median(bs) * 1000))
          for (o = 1; o <= 3; o++) { s = t[x"@"outs[o]" "v[k]]
            line = line sprintf(" | %.2f (%.2f-%.2f)", median(s) / nu, lo(s) / nu, hi(s) / nu) }
          pb = median(b[x"@pty "v[k]]); pt = median(t[x"@pty "v[k]])
          line = line sprintf(" | %d | %.1f |", pb, pt > 0 ? pb / pt / 1024 : 0)
          print line
        }
      }
    }' "$tmp/times"
}

for v in $vols; do
  mkdir "$tmp/src-$v"
  mcopy -s -n -m -i "bench/volumes/$v.src" ::/ "$tmp/src-$v"
done

: > "$tmp/times"
# The rounds on image files, then those on loop devices: work that the
# kernel does after a loop device is detached should not fall into the
# timings on files.
for medium in files loop; do
  if [ "$medium" = loop ]; then
    [ "$loop" = 1 ] || continue
    for v in $vols; do attach "src_$v" -r "bench/volumes/$v.src"; done
  fi
  r=0
  while [ "$r" -lt "$rounds" ]; do
    for v in $vols; do
      cat "bench/volumes/$v.src" > /dev/null  # page cache warm
      if [ "$medium" = files ]; then
        [ "$outputs" = only ] || onfiles "$v"
        [ "$outputs" = 0 ] || outputround files "$v" "bench/volumes/$v.src"
      else
        eval "s=\$src_$v"
        [ "$outputs" = only ] || onloop "$v" "$s"
        [ "$outputs" = 0 ] || outputround loop "$v" "$s"
      fi
    done
    r=$((r + 1))
  done
done

largerounds=${BENCH_LARGE_ROUNDS:-3}
bigvols="big128h big512e big512f big2gh big2gf"
if [ "$largerounds" -gt 0 ]; then BENCH_LARGE=1 sh bench/mkvolumes.sh bench/volumes; fi

# bigcheck VOL IMAGE: the destination is clean and its files are the
# source's. A volume of 32 KB sectors is read by mtools through a view of
# 8 KB sectors (the destination is overwritten afresh afterwards).
bigcheck() {
  [ "$r" -eq 0 ] || return 0
  fsck.fat -n "$2" >"$tmp/fsck" 2>&1 ||
    { echo "fsck.fat finds the destination of $1 damaged:" >&2; cat "$tmp/fsck" >&2; exit 1; }
  if [ -f "bench/volumes/$1.sums" ]; then
    resector "$2" 8192
    want=bench/volumes/$1.sums
  else
    want=$tmp/sums-$1
  fi
  sums "$2" > "$tmp/sums"
  cmp -s "$want" "$tmp/sums" ||
    { echo "the destination of $1 does not hold the source's files" >&2; exit 1; }
}

# batchof VOL: the bytes of volclone's data buffer for VOL (its /I dump).
batchof() {
  "$bin" --encoding utf-8 --drive "A=bench/volumes/$1.src" --drive "B=bench/volumes/$1.blank" \
    A: B: /I /P >"$tmp/dump"
  hex=$(awk '/^Data buf/ { d = 1; next } d && /size=/ { sub(/.*size=/, ""); print; exit }' "$tmp/dump")
  echo $((0x$hex))
}

# One round of a large volume on MEDIUM: limit, copy and verify, copy /N,
# and between loop devices the limit in volclone's batches.
onbig() {
  m=$1 v=$2 s=$3 d=$tmp/dst.img
  runs="limit copy copyN"
  [ "$m" = loop ] && runs="$runs limitb"
  for what in $runs; do
    fresh "$v" "$d"
    t=$d
    [ "$m" = loop ] && attach t "$d"
    case $what in
      limit) timed "$m" limit "$v" "$tmp/limit" "$s" "$t" ;;
      limitb) timed "$m" limitb "$v" "$tmp/limit" -b "$(batchof "$v")" "$s" "$t" ;;
      copy) timed "$m" copy "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /P
            timed "$m" verify "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /V /P ;;
      copyN) timed "$m" copyN "$v" "$bin" --drive "A=$s" --drive "B=$t" A: B: /N /P ;;
    esac
    [ "$m" = loop ] && detach "$t"
    bigcheck "$v" "$d"
  done
}

if [ "$largerounds" -gt 0 ]; then
  TIMES=$tmp/large
  : > "$tmp/large"
  for v in $bigvols; do
    [ -f "bench/volumes/$v.sums" ] || sums "bench/volumes/$v.src" > "$tmp/sums-$v"
  done
  for medium in files loop; do
    if [ "$medium" = loop ]; then
      [ "$loop" = 1 ] || continue
      for v in $bigvols; do attach "src_$v" -r "bench/volumes/$v.src"; done
    fi
    r=0
    while [ "$r" -lt "$largerounds" ]; do
      for v in $bigvols; do
        s=bench/volumes/$v.src
        [ "$medium" = loop ] && eval "s=\$src_$v"
        cat "bench/volumes/$v.src" > /dev/null  # page cache warm
        onbig "$medium" "$v" "$s"
      done
      r=$((r + 1))
    done
    if [ "$medium" = loop ]; then
      for v in $bigvols; do eval "detach \$src_$v"; done
    fi
  done
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
fs=$(df -T "$tmp" | awk 'NR == 2 { print $2 }')
rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "volclone $rev; $(uname -sr), ${cpu:-unknown CPU}, $(nproc) CPUs," \
     "$(awk '/MemTotal/ { printf "%d MB", $2 / 1024 }' /proc/meminfo), $tmp on $fs;" \
     "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end; medians of $rounds rounds"
echo "partclone is not part of these benchmarks"
[ "$outputs" = 0 ] || outputtable
[ "$outputs" = only ] || awk -v vols="$vols" '
  { t[$1" "$2" "$3] = t[$1" "$2" "$3] " " $4
    if ($2 ~ /^(copy|copyout|copyN|verify)$/ && $5 > peak[$1" "$3]) peak[$1" "$3] = $5
    media[$1] = 1 }
  function median(s,   a, n, i, j, x) { n = split(s, a, " ");
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { x = a[i]; a[i] = a[j]; a[j] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2 }
  function ms(x) { return sprintf("%.1f", x * 1000) }
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  END {
    n = split(vols, v, " ")
    printf "\n%-6s %-7s | %7s %7s %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s | %7s\n", "medium", "volume",
           "dd ms", "copy", "copy>f", "copy/N", "verify", "cmp", "mtools",
           "copy/dd", ">f/dd", "N/dd", "V/cmp", "mt/dd", "peak KB"
    split("files loop", order, " ")
    for (o = 1; o <= 2; o++) { m = order[o]; if (!(m in media)) continue
      for (k = 1; k <= n; k++) { x = v[k]
        dd = median(t[m" dd "x]); c = median(t[m" copy "x]); co = median(t[m" copyout "x])
        cn = median(t[m" copyN "x]); vf = median(t[m" verify "x]); cm = median(t[m" cmp "x])
        mt = median(t[m" mtools "x])
        printf "%-6s %-7s | %7s %7s %7s %7s %7s %7s %7s | %7s %7s %7s %7s %7s | %7d\n", m, x,
               ms(dd), ms(c), ms(co), ms(cn), ms(vf), ms(cm), ms(mt),
               ratio(c, dd), ratio(co, dd), ratio(cn, dd), ratio(vf, cm), ratio(mt, dd), peak[m" "x] }
    }
  }' "$tmp/times"

# The large volumes: medians with their quartiles, and each against its floor.
[ "$largerounds" -eq 0 ] || awk -v vols="$bigvols" -v rounds="$largerounds" '
  { t[$1" "$2" "$3] = t[$1" "$2" "$3] " " $4
    if ($2 ~ /^(copy|copyN|verify)$/ && $5 > peak[$1" "$3]) peak[$1" "$3] = $5
    media[$1] = 1 }
  function q(s, p,   a, n, i, j, x, h, l) { n = split(s, a, " ");
    for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] + 0 < a[i] + 0) { x = a[i]; a[i] = a[j]; a[j] = x }
    h = (n - 1) * p + 1; l = int(h); return l >= n ? a[n] : a[l] + (h - l) * (a[l + 1] - a[l]) }
  function ms(s) { return s == "" ? "-" : sprintf("%.0f (%.0f-%.0f)", q(s, .5) * 1000, q(s, .25) * 1000, q(s, .75) * 1000) }
  function ratio(a, b) { return a == "" || b == "" ? "-" : sprintf("%.2f", q(a, .5) / q(b, .5)) }
  END {
    n = split(vols, v, " ")
    printf "\nlarge volumes: medians of %d rounds in ms (quartiles)\n", rounds
    printf "%-6s %-8s | %-17s %-17s %-17s %-17s %-17s | %7s %7s %7s | %7s\n", "medium", "volume",
           "limit", "limit/b", "copy", "copy/N", "verify", "c/lim", "c/lim/b", "N/lim/b", "peak KB"
    split("files loop", order, " ")
    for (o = 1; o <= 2; o++) { m = order[o]; if (!(m in media)) continue
      for (k = 1; k <= n; k++) { x = v[k]
        l = t[m" limit "x]; lb = t[m" limitb "x]; c = t[m" copy "x]; cn = t[m" copyN "x]; vf = t[m" verify "x]
        printf "%-6s %-8s | %-17s %-17s %-17s %-17s %-17s | %7s %7s %7s | %7d\n", m, x, ms(l), ms(lb), ms(c),
               ms(cn), ms(vf), ratio(c, l), ratio(c, lb), ratio(cn, lb), peak[m" "x] }
    }
  }' "$tmp/large"
