#!/bin/sh
# Builds volclone with g++ and with clang++ and checks that both binaries
# write the same bytes: a copy with its prompts, a refusal and the usage
# text, in Japanese and in English.
set -eu
cd "$(dirname "$0")/.."
if ! command -v clang++ >/dev/null || ! command -v g++ >/dev/null; then
  echo "compilers: skipped: g++ and clang++ are both needed" >&2
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
for cxx in g++ clang++; do
  CXX=$cxx cmake -S . -B "build-$cxx" -DVOLCLONE_TESTS=OFF >/dev/null
  cmake --build "build-$cxx" -j "$jobs" --target volclone >/dev/null
done
sh scripts/mksamples.sh "$work" >/dev/null
mkfs.fat -C -s 4 "$work/other.img" 720 >/dev/null
for cxx in g++ clang++; do
  for lang in ja en; do
    cp "$work/blank720.img" "$work/copy.img"
    run() { "build-$cxx/volclone" --lang "$lang" --encoding sjis "$@" 2>&1 || echo "status $?"; }
    {
      printf 'kn\n' | run --drive "A=$work/sample360.img" --drive "B=$work/copy.img" A: B:
      run --drive "A=$work/sample360.img" --drive "B=$work/other.img" A: B: /P
      run A: A:
    } >"$work/$cxx.$lang.out"
  done
done
for lang in ja en; do
  if ! cmp "$work/g++.$lang.out" "$work/clang++.$lang.out"; then
    echo "compilers: the g++ and clang++ builds write different bytes ($lang)" >&2
    exit 1
  fi
done
echo "compilers: g++ and clang++ builds write the same bytes ($(wc -c <"$work/g++.ja.out") and $(wc -c <"$work/g++.en.out") bytes)"
