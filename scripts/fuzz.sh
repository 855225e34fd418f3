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
# FUZZ_JOBS=N runs N fuzzers side by side on one corpus, each for the given
# time, with their logs in $build/fuzz-K.log.
jobs=${FUZZ_JOBS:-}
if [ -n "$jobs" ]; then
  cd "$build"
  set -- -jobs="$jobs" -workers="$jobs"
  build=. work=corpus
  corpus=../tests/fuzz/corpus
else
  set --
  corpus=tests/fuzz/corpus
fi
"$build/volclone_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=131072 -artifact_prefix="$build/findings/" -print_final_stats=1 \
  "$@" "$work" "$corpus"
if [ -n "$jobs" ]; then
  # The executions of all the fuzzers together.
  awk '/number_of_executed_units/ { n += $2 } END { print "fuzzing: " n " executions in all" }' fuzz-*.log
fi
