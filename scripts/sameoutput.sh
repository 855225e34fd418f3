#!/bin/sh
# Runs two volclone binaries on the same small volumes and compares what they
# write: a copy, a copy /N, a verify /V, the parameters /I, a refused pair
# and an answered dialogue, on a 1.44 MB floppy and a FAT16 volume with
# 512-byte clusters, in Japanese (LANG=ja_JP.UTF-8), English (--lang en),
# Shift-JIS, EUC-JP and UTF-8, with standard output in a file, in a pipe and
# on a terminal. Files and pipes are compared byte for byte, standard output
# and standard error apart; on a terminal, the bytes it receives with
# --no-frames (through script), and the screen with its history that tmux
# shows in frames (the frames are timed, so their bytes are not compared).
# The exit statuses are compared everywhere. Every copy gets a fresh
# destination. Prints each difference and fails on any.
#
#   sh scripts/sameoutput.sh BASE NEW
set -eu
[ $# -eq 2 ] || { echo "usage: sh scripts/sameoutput.sh BASE NEW" >&2; exit 2; }
base=$(realpath "$1")
new=$(realpath "$2")
for t in mkfs.fat mcopy mdel script tmux; do
  command -v "$t" >/dev/null || { echo "sameoutput: no $t (sh scripts/deps.sh --tests)" >&2; exit 2; }
done
tmp=$(mktemp -d /tmp/sameoutput.XXXXXX)
sock=$tmp/tmux.sock
trap 'tmux -S "$sock" kill-server </dev/null >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
export MTOOLS_SKIP_CHECK=1

# Files of fixed content, some deleted again, so that the clusters in use
# are fragmented: fill IMAGE COUNT SIZE.
fill() {
  mkdir -p "$tmp/stage"
  i=0
  while [ "$i" -lt "$2" ]; do
    head -c $(($3 + i * 517)) /dev/zero | tr '\0' "$(printf '\\%03o' $((65 + i % 26)))" >"$tmp/stage/f$i"
    mcopy -i "$1" "$tmp/stage/f$i" "::F$i.DAT"
    i=$((i + 1))
  done
  i=0
  while [ "$i" -lt "$2" ]; do
    mdel -i "$1" "::F$i.DAT"
    i=$((i + 3))
  done
  head -c $(($3 * 3)) /dev/zero | tr '\0' z >"$tmp/stage/big"
  mcopy -i "$1" "$tmp/stage/big" ::BIG.DAT
  rm -rf "$tmp/stage"
}
mkfs.fat -C -i 1234ABCD -n SOURCE "$tmp/floppy.src" 1440 >/dev/null
fill "$tmp/floppy.src" 30 20000
mkfs.fat -C -i 5678EF01 "$tmp/floppy.blank" 1440 >/dev/null
mkfs.fat -C -i 5678EF01 "$tmp/wide.blank" 2880 >/dev/null
mkfs.fat -C -F 16 -s 1 -i 1234ABCD -n SOURCE "$tmp/fat16s.src" 16384 >/dev/null
fill "$tmp/fat16s.src" 40 150000
mkfs.fat -C -F 16 -s 1 -i 5678EF01 "$tmp/fat16s.blank" 16384 >/dev/null
for v in floppy fat16s; do
  cp "$tmp/$v.blank" "$tmp/$v.copy"
  "$base" --drive "A=$tmp/$v.src" --drive "B=$tmp/$v.copy" A: B: /P >/dev/null
done

# The cases: name, volume, destination, arguments ("_" a space), standard
# input ("," a newline).
cases="floppy.copy floppy floppy.blank A:_B:_/P -
floppy.copyN floppy floppy.blank A:_B:_/N_/P -
floppy.verify floppy floppy.copy A:_B:_/V_/P -
floppy.info floppy floppy.blank A:_B:_/I_/P -
floppy.refused floppy wide.blank A:_B:_/P -
floppy.dialogue floppy floppy.blank - A,B,kn,
fat16s.copy fat16s fat16s.blank A:_B:_/P -
fat16s.copyN fat16s fat16s.blank A:_B:_/N_/P -
fat16s.verify fat16s fat16s.copy A:_B:_/V_/P -
fat16s.info fat16s fat16s.blank A:_B:_/I_/P -"
langs="ja:LANG=ja_JP.UTF-8:
en:LANG=C.UTF-8:--lang_en
sjis:LC_ALL=C:--encoding_sjis
eucjp:LC_ALL=C:--encoding_EUC-JP
utf8:LC_ALL=C:--encoding_utf-8"

# The command line of one run, its destination made fresh: cmdline BINARY
# [HOST OPTION].
cmdline() {
  cp "$tmp/$dst" "$tmp/dst.img"
  echo "env -i PATH=/usr/bin:/bin $envvar $1 $hostargs ${2:-} --drive A=$tmp/$vol.src --drive B=$tmp/dst.img $args"
}

# Runs one case in one way with one binary, its results in $tmp/r/WHICH.*.
run() {
  which=$1
  bin=$2
  out=$tmp/r/$which
  case $how in
    file)
      sh -c "$(cmdline "$bin") <$tmp/input >$out.out 2>$out.err; echo \$? >$out.status" ;;
    pipe)
      sh -c "{ $(cmdline "$bin") <$tmp/input 2>$out.err; echo \$? >$out.status; } | cat >$out.out" ;;
    tty)
      # script writes a line before the session and one after it.
      SHELL=/bin/sh script -q -e -c "$(cmdline "$bin" --no-frames)" "$out.raw" </dev/null >/dev/null 2>&1 &&
        echo 0 >"$out.status" || echo $? >"$out.status"
      sed '1d;$d' "$out.raw" >"$out.out"
      : >"$out.err" ;;
    frames)
      rm -f "$out.status"
      tmux -f /dev/null -u -S "$sock" new-session -d -s run -x 100 -y 40 \
        "$(cmdline "$bin"); echo \$? >$out.status; sleep 600" </dev/null
      n=0
      while [ ! -s "$out.status" ] && [ $n -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
      # The screen once tmux has drawn the last bytes: two captures alike.
      prev=
      n=0
      while [ $n -lt 50 ]; do
        now=$(tmux -S "$sock" capture-pane -p -S - -t run </dev/null)
        [ "$now" = "$prev" ] && break
        prev=$now
        sleep 0.1
        n=$((n + 1))
      done
      printf '%s\n' "$now" >"$out.out"
      tmux -S "$sock" kill-session -t run </dev/null
      : >"$out.err" ;;
  esac
}

mkdir -p "$tmp/r"
: >"$tmp/runs"
for how in ${SAMEOUTPUT_WAYS:-file pipe tty frames}; do
  echo "$langs" | while IFS=: read -r lang envvar hostargs; do
    hostargs=$(echo "$hostargs" | tr _ ' ')
    echo "$cases" | while read -r name vol dst args input; do
      args=$(echo "$args" | tr _ ' ')
      [ "$args" = - ] && args=
      [ "$input" = - ] && input=
      # A dialogue on a terminal would show the echo of its answers, as the
      # terminal takes them.
      [ -n "$input" ] && { [ "$how" = tty ] || [ "$how" = frames ]; } && continue
      printf '%s' "$input" | tr , '\n' >"$tmp/input"
      run base "$base"
      run new "$new"
      for part in out err status; do
        if ! cmp -s "$tmp/r/base.$part" "$tmp/r/new.$part"; then
          echo "DIFFERS: $how $lang $name std$part: $(cmp "$tmp/r/base.$part" "$tmp/r/new.$part" 2>&1 | head -1)"
          echo x >>"$tmp/diffs"
        fi
      done
      echo x >>"$tmp/runs"
    done
  done
done
runs=$(wc -l <"$tmp/runs")
diffs=$(cat "$tmp/diffs" 2>/dev/null | wc -l)
echo "sameoutput: $runs cases in file, pipe, terminal (--no-frames) and terminal (frames): $diffs differences"
[ "$diffs" -eq 0 ]
