#!/bin/sh
# Installs what the tests need (scripts/deps.sh --tests), checks that every
# include points down the layers (scripts/layers.sh), builds volclone with
# warnings as errors and runs every test: the unit and
# end-to-end tests under AddressSanitizer and UndefinedBehaviorSanitizer, a
# bounded run of the fuzzers (the pass, the container reader), the same bytes
# from a g++ and a clang++ build, then the tests of the ordinary build.
set -eu
cd "$(dirname "$0")/.."
sh scripts/deps.sh --tests
sh scripts/layers.sh
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8  # the machine is shared

# With debug information, so that a sanitizer's report names the lines.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLCLONE_WERROR=ON -DVOLCLONE_SANITIZE=ON \
  -DVOLCLONE_TESTS=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 ctest --test-dir build-asan --output-on-failure -j "$jobs"

sh scripts/fuzz.sh "${FUZZ_SECONDS:-60}"
sh scripts/compilers.sh

cmake -S . -B build -DVOLCLONE_WERROR=ON -DVOLCLONE_TESTS=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
