#!/bin/sh
# Builds the pass fuzzer with Clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs it for the given number of seconds (default 60) from the seed corpus.
# Findings are written to build-fuzz/findings/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
CXX=clang++ cmake -S . -B "$build" -DVOLCLONE_FUZZ=ON -DVOLCLONE_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target volclone_fuzz
work="$build/corpus"
mkdir -p "$work" "$build/findings"
jobs=${FUZZ_JOBS:-}
"$build/volclone_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=131072 -artifact_prefix="$build/findings/" -print_final_stats=1 \
  ${jobs:+-fork=$jobs} "$work" tests/fuzz/corpus
