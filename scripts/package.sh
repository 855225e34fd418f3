#!/bin/sh
# Builds the Debian package (cpack -G DEB in build-package/), installs it
# with dpkg and uses what it installed: volclone --version, a copy and a
# verify of a floppy (judged by fsck.fat and mtools), the manual page under
# an English and a Japanese locale (UTF-8 and EUC-JP) and the bash
# completion as bash-completion loads it. Then removes the package and
# checks that no file of it is left. Needs root; .ci/run runs it.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh --package
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
build=${PACKAGE_BUILD_DIR:-build-package}
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8  # the machine is shared
if dpkg-query -W -f='${Status}' volclone 2>/dev/null | grep -q 'ok installed'; then
  echo "package: volclone is installed already; dpkg -r volclone first" >&2
  exit 1
fi
work=$(mktemp -d)
installed=0
cleanup() {
  status=$?
  [ "$installed" = 1 ] && dpkg -r volclone >/dev/null
  rm -rf "$work"
  [ "$status" = 0 ] || echo "package: failed (status $status)" >&2
}
trap cleanup EXIT
fail() {
  echo "package: $*" >&2
  exit 1
}

cmake -S . -B "$build" -DVOLCLONE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target volclone >/dev/null
rm -f "$build"/volclone_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/volclone_*.deb)
echo "package: $deb, $(wc -c <"$deb") bytes"
dpkg-deb -f "$deb" Package Version Architecture Depends Installed-Size | sed 's/^/  /'

# What the package holds, and which of its folders are there before it.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\.||; s|/$||' | grep . >"$work/paths"
while read -r p; do
  [ -e "$p" ] && echo "$p"
done <"$work/paths" >"$work/before"

installed=1
dpkg -i "$deb" >/dev/null
echo "package: installed; dpkg -L volclone:"
dpkg -L volclone | sed 's/^/  /'
dpkg -L volclone >"$work/listed"

bin=/usr/bin/volclone
"$bin" --version | grep -qx "volclone [0-9.]*" || fail "$bin --version says '$("$bin" --version)'"
echo "package: $("$bin" --version), $(wc -c <"$bin") bytes"
if ! file -b "$bin" | grep -q ', stripped'; then fail "$bin is not stripped"; fi
if readelf -S "$bin" | grep -q '\.debug'; then fail "$bin carries debug information"; fi

# A floppy with files copied by the installed binary, then verified.
mkfs.fat -C "$work/src.img" 1440 >/dev/null
mkfs.fat -C "$work/dst.img" 1440 >/dev/null
head -c 300000 /dev/urandom >"$work/big.bin"
seq 1 20000 >"$work/seq.txt"
mcopy -i "$work/src.img" "$work/big.bin" "$work/seq.txt" ::
cp "$work/src.img" "$work/src.orig"
"$bin" --lang en --drive "A=$work/src.img" --drive "B=$work/dst.img" A: B: /P >"$work/copy.out" ||
  fail "the copy ended with status $?: $(tail -3 "$work/copy.out")"
tail -1 "$work/copy.out" | grep -qx 'The copy is complete' || fail "the copy said: $(tail -1 "$work/copy.out")"
"$bin" --lang en --drive "A=$work/src.img" --drive "B=$work/dst.img" A: B: /V /P >/dev/null ||
  fail "the verify pass ended with status $?"
fsck.fat -n "$work/dst.img" >"$work/fsck.out" || fail "fsck.fat: $(cat "$work/fsck.out")"
mkdir "$work/out"
mcopy -n -i "$work/dst.img" ::big.bin ::seq.txt "$work/out/"
cmp "$work/big.bin" "$work/out/big.bin" && cmp "$work/seq.txt" "$work/out/seq.txt" ||
  fail "mtools reads other files from the copy"
cmp -s "$work/src.img" "$work/src.orig" || fail "the source changed"
echo "package: a 1.44 MB floppy copied and verified; fsck.fat finds the copy clean, mtools the same files"

# The manual pages: English in the C locale, Japanese under ja_JP, whose
# locales are made here (LOCPATH) if the system has none.
unset LANGUAGE LC_MESSAGES LANG
page=$(LC_ALL=C man -w volclone)
[ "$page" = /usr/share/man/man1/volclone.1 ] || fail "man -w volclone finds '$page'"
localedef -i ja_JP -f UTF-8 "$work/ja_JP.UTF-8" 2>/dev/null || true
localedef -i ja_JP -f EUC-JP "$work/ja_JP.eucJP" 2>/dev/null || true
page=$(LOCPATH=$work LC_ALL=ja_JP.UTF-8 man -w volclone)
[ "$page" = /usr/share/man/ja/man1/volclone.1 ] || fail "man -w volclone finds '$page' under ja_JP.UTF-8"
LOCPATH=$work LC_ALL=ja_JP.UTF-8 MANWIDTH=80 timeout 120 man volclone >"$work/ja.txt" 2>"$work/ja.err" ||
  fail "man volclone under ja_JP.UTF-8: $(cat "$work/ja.err")"
grep -q '^終了ステータス' "$work/ja.txt" || fail "man volclone under ja_JP.UTF-8 shows no Japanese page"
LOCPATH=$work LC_ALL=ja_JP.eucJP MANWIDTH=80 timeout 120 man volclone 2>/dev/null |
  iconv -f EUC-JP -t UTF-8 | grep -q '^終了ステータス' || fail "man volclone under ja_JP.eucJP shows no Japanese page"
echo "package: man -w volclone: $(LC_ALL=C man -w volclone); under ja_JP.UTF-8: $page, shown in UTF-8 and in EUC-JP"

# The completion, as bash-completion finds it by the command's name.
loaded=$(bash --norc --noprofile -c '. /usr/share/bash-completion/bash_completion
  __load_completion volclone && complete -p volclone
  COMP_LINE="volclone --la" COMP_POINT=13 _volclone; echo "${COMPREPLY[*]}"') || true
[ "$loaded" = "complete -F _volclone volclone
--lang" ] || fail "bash-completion loads: $loaded"
echo "package: bash-completion loads $(echo "$loaded" | head -1)"

dpkg -r volclone >/dev/null
installed=0
left=
while read -r p; do
  grep -qx "$p" "$work/before" && continue  # a folder that others use too
  [ -e "$p" ] && left="$left $p"
done <"$work/listed"
echo "package: removed; ls of what it had installed:"
# shellcheck disable=SC2046
(ls -d $(grep -vxFf "$work/before" "$work/listed") 2>&1 || true) | sed 's/^/  /'
[ -z "$left" ] || fail "left behind:$left"
echo "package: nothing of it is left"
