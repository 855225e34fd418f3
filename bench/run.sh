#!/bin/sh
# Times volclone against its floors (bench/limit.c) and its peers on the
# same volumes, and prints, for each volume, medium and command, the median
# of the per-round ratios of volclone's time to each other's with their
# quartiles (bench/report.awk). In each round every job below runs once for
# every volume on image files and between loop devices, all of them in one
# shuffled order (the seed is printed; BENCH_SEED=N repeats the order), each
# onto a fresh blank destination:
#   copy     volclone copy with read-back, then verify /V of that copy
#   copyN    volclone copy /N
#   limit    the floor's copy with read-back in 1 MB batches, then the
#            floor's compare (-V) in 1 MB batches and in volclone's
#   limitb   the floor's copy with read-back in volclone's batches (its data
#            buffer, from its /I dump)
#   limitN   the floor's copy without read-back (-N) in 1 MB batches
#   limitNb  the same in volclone's batches
#   peer     dd bs=1M conv=notrunc,fdatasync, then the copy read back from
#            the disk (dd iflag=direct bs=1M | cmp - SOURCE), then cmp
#            SOURCE DEST: the copy with read-back a user would run is the
#            first two, the copy /N the first, the verify the third
#   mtools   a file-level copy with mcopy (both steps), then sync
#   out-file, out-pipe, out-pty (BENCH_OUTPUTS=1, the default): volclone
#            copy, verify and copy /N with standard output on a file, a pipe
#            that timeit -p reads and a pseudo-terminal that timeit -t reads
#            as a terminal emulator would; every other volclone run has it
#            on /dev/null, as the floor writes nothing
# fat16l, beyond 65536 sectors, is copied and verified with /L. The first
# destination of a volume is judged by fsck.fat and by the files mtools
# extracts from it, and every later one (volclone's, the floor's) must be
# byte for byte that one, so that a fast wrong copy cannot win.
#
#   sh bench/run.sh [ROUNDS]         (default 11)
#
# BENCH_VOLUMES names the small volumes (default all of bench/mkvolumes.sh's);
# BENCH_LOOP=auto (default) adds loop devices when it can (root, losetup),
# 1 insists, 0 leaves them out; VOLCLONE names the binary (default
# build/volclone, built first); BENCH_TIMES=FILE keeps the raw times.
#
# Then the large volumes (FAT16, 32 KB clusters, 128 MB to 2 GB; made with
# BENCH_LARGE=1 by bench/mkvolumes.sh) in BENCH_LARGE_ROUNDS rounds of their
# own (default 3; 0 leaves them out), shuffled the same way, with the jobs
# copy, copyN and the floor's.
set -eu
cd "$(dirname "$0")/.."
rounds=${1:-11}
loop=${BENCH_LOOP:-auto}
outputs=${BENCH_OUTPUTS:-1}
largerounds=${BENCH_LARGE_ROUNDS:-3}
seed=${BENCH_SEED:-$(($(date +%s) % 100000))}
. bench/lib.sh
benchbin
sh bench/mkvolumes.sh bench/volumes
[ "$largerounds" -eq 0 ] || BENCH_LARGE=1 sh bench/mkvolumes.sh bench/volumes
export MTOOLS_SKIP_CHECK=1
vols=${BENCH_VOLUMES:-"floppy floppyx fat16h fat16hx fat16f fat16s fat16sx fat16l"}
bigvols="big128h big512e big512f big2gh big2gf"

benchtmp volclone-bench
cc -O2 -o "$tmp/limit" bench/limit.c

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
media=files
[ "$loop" = 0 ] || media="files loop"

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

# target MEDIUM VOL: a fresh blank destination for VOL, the image in $d and
# what the tools are given in $t (the image, or a loop device over it), with
# nothing left for the kernel to write back while the next command is timed.
target() {
  rm -f "$tmp/dst.img"
  cp "bench/volumes/$2.blank" "$tmp/dst.img"
  sync
  d=$tmp/dst.img t=$d
  [ "$1" = files ] || attach t "$d"
}
untarget() {
  [ "$t" = "$d" ] || detach "$t"
}

# timed LABEL CMD...: runs CMD and records "MEDIUM VOL ROUND LABEL seconds
# KB" (m, v and r of the job). With OUT=file, pipe or pty, standard output
# goes there (and the bytes that reach a pipe or terminal are recorded too);
# otherwise to /dev/null.
timed() {
  label=$1
  shift
  case ${OUT:-null} in
    null) set -- "$tmp/timeit" -e "$tmp/err" "$@" ;;
    file) rm -f "$tmp/dialogue"  # written afresh: ext4 writes back a truncated file at close
          set -- "$tmp/timeit" -e "$tmp/err" -o "$tmp/dialogue" "$@" ;;
    pipe) set -- "$tmp/timeit" -p -e "$tmp/err" "$@" ;;
    pty)  set -- "$tmp/timeit" -t -e "$tmp/err" "$@" ;;
  esac
  if ! res=$("$@"); then
    echo "failed: $label of $v on $m (round $r): $*" >&2
    cat "$tmp/err" >&2
    exit 1
  fi
  echo "$m $v $r $label $res" >> "$times"
}

# sound VOL: fsck.fat finds the destination image $d clean and mtools reads
# the source's files from it (a volume of 32 KB sectors through a view of
# 8 KB sectors).
sound() {
  fsck.fat -n "$d" >"$tmp/fsck" 2>&1 ||
    { echo "fsck.fat finds the destination of $1 damaged ($job on $m):" >&2; cat "$tmp/fsck" >&2; exit 1; }
  cp "$d" "$tmp/view"
  [ "$(getle "$tmp/view" 11 2)" -le 8192 ] || resector "$tmp/view" 8192
  sums "$tmp/view" | sort > "$tmp/sums"
  rm -f "$tmp/view"
  cmp -s "$tmp/sums" "$tmp/sums-$1" ||
    { echo "the destination of $1 does not hold the source's files ($job on $m)" >&2; exit 1; }
}

# judged VOL: the destination image $d is byte for byte the first copy of
# VOL made in the run, which was found sound.
judged() {
  if [ -f "$tmp/ref-$1" ]; then
    cmp -s "$d" "$tmp/ref-$1" ||
      { echo "the destination of $1 is not the copy judged first ($job on $m)" >&2; exit 1; }
  else
    sound "$1"
    cp "$d" "$tmp/ref-$1"
  fi
}

# runjob MEDIUM VOL JOB: one job of a round (r) on a fresh destination.
runjob() {
  m=$1 v=$2 job=$3 l=$(large "$2")
  s=bench/volumes/$v.src
  [ "$m" = files ] || eval "s=\$src_$v"
  eval "b=\$batch_$v"
  target "$m" "$v"
  case $job in
    copy)
      timed copy "$bin" --drive "A=$s" --drive "B=$t" A: B: /P $l
      judged "$v"
      timed verify "$bin" --drive "A=$s" --drive "B=$t" A: B: /V /P $l ;;
    copyN)
      timed copyN "$bin" --drive "A=$s" --drive "B=$t" A: B: /N /P $l
      judged "$v" ;;
    limit)
      timed limit "$tmp/limit" "$s" "$t"
      judged "$v"
      timed limitV "$tmp/limit" -V "$s" "$t"
      timed limitVb "$tmp/limit" -V -b "$b" "$s" "$t" ;;
    limitb)
      timed limitb "$tmp/limit" -b "$b" "$s" "$t"
      judged "$v" ;;
    limitN)
      timed limitN "$tmp/limit" -N "$s" "$t"
      judged "$v" ;;
    limitNb)
      timed limitNb "$tmp/limit" -N -b "$b" "$s" "$t"
      judged "$v" ;;
    peer)
      timed dd dd if="$s" of="$t" bs=1M conv=notrunc,fdatasync status=none
      timed ddback sh -c 'dd if="$1" iflag=direct bs=1M status=none | cmp -s - "$2"' sh "$t" "$s"
      timed cmp cmp "$s" "$t" ;;
    mtools)
      rm -rf "$tmp/mt"
      mkdir "$tmp/mt"
      timed mtools sh -c 'mcopy -s -n -m -i "$1" ::/ "$3" && mcopy -s -n -m -i "$2" "$3"/* :: &&
        sync "$2"' sh "$s" "$t" "$tmp/mt"
      sound "$v" ;;
    out-*)
      OUT=${job#out-}
      timed "copy@$OUT" "$bin" --drive "A=$s" --drive "B=$t" A: B: /P $l
      judged "$v"
      timed "verify@$OUT" "$bin" --drive "A=$s" --drive "B=$t" A: B: /V /P $l
      untarget
      target "$m" "$v"
      timed "copyN@$OUT" "$bin" --drive "A=$s" --drive "B=$t" A: B: /N /P $l
      judged "$v"
      OUT= ;;
  esac
  untarget
}

# shuffled ROUND: the lines of standard input in an order drawn from the
# seed and the round (a Park-Miller generator, the same in every awk).
shuffled() {
  awk -v seed="$seed" -v round="$1" '
    { line[n++] = $0 }
    END {
      x = (seed * 7919 + round * 104729) % 2147483646 + 1
      for (i = n - 1; i > 0; i--) {
        x = (x * 16807) % 2147483647
        j = x % (i + 1); t = line[i]; line[i] = line[j]; line[j] = t
      }
      for (i = 0; i < n; i++) print line[i]
    }'
}

# rounds N JOBS VOLUMES...: N rounds of JOBS on every volume and medium.
rounds() {
  n=$1 jobs=$2
  shift 2
  for v in "$@"; do
    if [ -f "bench/volumes/$v.sums" ]; then
      sort "bench/volumes/$v.sums" > "$tmp/sums-$v"
    else
      sums "bench/volumes/$v.src" | sort > "$tmp/sums-$v"
    fi
    eval "batch_$v=\$(batchof \"\$v\")"
    [ "$loop" = 0 ] || attach "src_$v" -r "bench/volumes/$v.src"
  done
  r=0
  while [ "$r" -lt "$n" ]; do
    for v in "$@"; do cat "bench/volumes/$v.src" > /dev/null; done  # page cache warm
    for m in $media; do for v in "$@"; do for j in $jobs; do echo "$m $v $j"; done; done; done |
      shuffled "$r" > "$tmp/order"
    began=$(date +%s)
    while read -r jm jv jj; do runjob "$jm" "$jv" "$jj"; done < "$tmp/order"
    r=$((r + 1))
    echo "round $r of $n: $(($(date +%s) - began)) s, load average $(cut -d' ' -f1-3 /proc/loadavg)" >&2
  done
  if [ "$loop" != 0 ]; then
    for v in "$@"; do eval "detach \$src_$v"; done
  fi
}

jobs="copy copyN limit limitb limitN limitNb peer mtools"
[ "$outputs" = 0 ] || jobs="$jobs out-file out-pipe out-pty"
times=$tmp/times
: > "$times"
start=$(cut -d' ' -f1-3 /proc/loadavg)
rounds "$rounds" "$jobs" $vols
if [ "$largerounds" -gt 0 ]; then
  times=$tmp/large
  : > "$times"
  rounds "$largerounds" "copy copyN limit limitb limitN limitNb" $bigvols
fi

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
fs=$(df -T "$tmp" | awk 'NR == 2 { print $2 }')
rev=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "volclone $rev ($bin); $(uname -sr), ${cpu:-unknown CPU}, $(nproc) CPUs," \
     "$(awk '/MemTotal/ { printf "%d MB", $2 / 1024 }' /proc/meminfo), $tmp on $fs;" \
     "seed $seed; $rounds rounds, $largerounds of the large volumes;" \
     "load average $start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end"
printf "volclone's batches in bytes:"
all=$vols
[ "$largerounds" -eq 0 ] || all="$vols $bigvols"
for v in $all; do eval "printf ' %s %s' \$v \$batch_$v"; done
echo
awk -v vols="$vols" -f bench/report.awk "$tmp/times"
[ "$largerounds" -eq 0 ] || awk -v vols="$bigvols" -f bench/report.awk "$tmp/large"
if [ -n "${BENCH_TIMES:-}" ]; then
  cat "$tmp/times" > "$BENCH_TIMES"
  [ "$largerounds" -eq 0 ] || cat "$tmp/large" >> "$BENCH_TIMES"
fi
