#!/bin/sh
# Counts what a copy with read-back and a verify of one benchmark volume
# cost, on image files: the instructions of volclone under callgrind, in all
# and in the path of its absolute transfers (from the sector helpers'
# INT 25h/26h call down to the host's, CALLS_PATH: a function name callgrind
# reports, inclusive), each per cluster in use; and the requests that reach
# the host (strace), by call and file, for volclone and for its floor at
# 1 MB and at volclone's own batch.
#
#   sh bench/calls.sh [VOLUME]       (default fat16s)
#
# VOLCLONE names the binary (default build/volclone, built first). Needs
# valgrind and strace. Counts, not times: the load of the machine does not
# move them.
set -eu
cd "$(dirname "$0")/.."
v=${1:-fat16s}
path=${CALLS_PATH:-"(anonymous namespace)::absolute(unsigned char"}
. bench/lib.sh
benchbin
sh bench/mkvolumes.sh bench/volumes
benchtmp volclone-calls
cc -O2 -o "$tmp/limit" bench/limit.c
s=bench/volumes/$v.src d=$tmp/dst.img l=$(large "$v")
batch=$(batchof "$v")
cp "bench/volumes/$v.blank" "$d"
"$tmp/limit" -v "$s" "$d" 2> "$tmp/runs"
used=$(sed 's/.*, \([0-9]*\) of [0-9]* clusters.*/\1/' "$tmp/runs")
echo "$v: $used clusters in use; volclone's batch $batch bytes"

# instructions NAME ARGS...: volclone under callgrind, per cluster in use.
instructions() {
  name=$1
  shift
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg" "$bin" --drive "A=$s" --drive "B=$d" \
    A: B: "$@" $l > /dev/null 2> "$tmp/cgerr"
  callgrind_annotate --inclusive=yes "$tmp/cg" > "$tmp/cgtext"
  awk -v name="$name" -v used="$used" -v path="$path" '
    function count(s) { gsub(/,/, "", s); return s + 0 }
    /PROGRAM TOTALS/ { total = count($1) }
    index($0, path) && !inpath { inpath = count($1) }
    END { printf "volclone %-7s %5.0f instructions a cluster, %5.0f of them in the transfer path\n",
          name, total / used, inpath / used }' "$tmp/cgtext"
}
# requests NAME CMD...: the host calls of CMD that move or settle data, by
# call and file.
requests() {
  name=$1
  shift
  strace -f -y -o "$tmp/st" -e trace=pread64,pwrite64,preadv,pwritev,preadv2,pwritev2,read,write,sync_file_range,fallocate,fdatasync,fsync,io_uring_enter \
    "$@" > /dev/null
  echo "$name:"
  awk -v src="$s" -v dst="$d" '
    match($0, /[a-z_0-9]+\([0-9]+<[^>]*>/) {
      call = substr($0, RSTART, RLENGTH); file = call
      sub(/\(.*/, "", call); sub(/^[^<]*</, "", file); sub(/>$/, "", file)
      if (index(file, src)) file = "source"; else if (index(file, dst)) file = "destination"; else next
      n[call " " file]++
    }
    END { for (k in n) printf "  %6d %s\n", n[k], k }' "$tmp/st" | sort -k2
}

cp "bench/volumes/$v.blank" "$d"
instructions copy /P
instructions verify /V /P
cp "bench/volumes/$v.blank" "$d"
requests "volclone copy" "$bin" --drive "A=$s" --drive "B=$d" A: B: /P $l
requests "volclone verify" "$bin" --drive "A=$s" --drive "B=$d" A: B: /V /P $l
cp "bench/volumes/$v.blank" "$d"
requests "floor copy, 1 MB" "$tmp/limit" "$s" "$d"
cp "bench/volumes/$v.blank" "$d"
requests "floor copy, volclone's batch" "$tmp/limit" -b "$batch" "$s" "$d"
requests "floor compare, 1 MB" "$tmp/limit" -V "$s" "$d"
