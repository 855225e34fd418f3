#!/bin/sh
# Builds volclone, makes the sample volumes in build/demo/, copies the 360 KB
# sample onto a blank 720 KB volume, verifies the copy against the sample, and
# shows what fsck.fat and mtools find on the copy.
set -eu
export MTOOLS_SKIP_CHECK=1
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DVOLCLONE_WERROR=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target volclone >/dev/null

work=$build/demo
rm -rf "$work"
mkdir -p "$work"
sh scripts/mksamples.sh "$work" >/dev/null
src=$work/sample360.img
dst=$work/copy720.img
cp "$work/blank720.img" "$dst"

show() {
  printf '\n$ %s\n' "$*"
  "$@"
}

show "$build/volclone" --drive "A=$src" --drive "B=$dst" A: B: /P
show "$build/volclone" --drive "A=$src" --drive "B=$dst" A: B: /V /P
show fsck.fat -n "$dst"
show mdir -/ -i "$dst" ::
