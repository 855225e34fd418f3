#!/bin/sh
# Builds the fuzzers with Clang (AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each from its seed corpus: the pass fuzzer (volclone_fuzz, seeds in
# tests/fuzz/corpus) and the container reader's (volclone_fuzz_containers,
# seeds in tests/fuzz/corpus-containers). The given number of seconds
# (default 60) is shared between them; FUZZ_TARGET=NAME runs that one alone
# for all of it. Findings are written to build-fuzz/findings/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
targets=${FUZZ_TARGET:-"volclone_fuzz volclone_fuzz_containers"}
set -- $targets
share=$((seconds / $#))
[ "$share" -gt 0 ] || share=1
CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOLCLONE_FUZZ=ON \
  -DVOLCLONE_TESTS=OFF >/dev/null
for target in $targets; do
  cmake --build "$build" -j "$(nproc)" --target "$target"
done
root=$(pwd)
mkdir -p "$build/findings"
# FUZZ_JOBS=N runs N fuzzers side by side on one corpus, each for its time,
# with their logs in $build/fuzz-K.log.
jobs=${FUZZ_JOBS:-}
for target in $targets; do
  case $target in
    volclone_fuzz) seeds=tests/fuzz/corpus max=131072 ;;
    *) seeds=tests/fuzz/corpus-containers max=262144 ;;
  esac
  work="$build/corpus-$target"
  mkdir -p "$work"
  if [ -n "$jobs" ]; then
    rm -f "$build"/fuzz-*.log
    (cd "$build" && "./$target" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max" -artifact_prefix=findings/ -print_final_stats=1 \
      -jobs="$jobs" -workers="$jobs" "corpus-$target" "$root/$seeds")
    # The executions of all the fuzzers together.
    awk -v t="$target" '/number_of_executed_units/ { n += $2 }
      END { print "fuzzing " t ": " n " executions in all" }' "$build"/fuzz-*.log
  else
    "$build/$target" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 \
      -max_len="$max" -artifact_prefix="$build/findings/" -print_final_stats=1 \
      "$work" "$seeds"
  fi
done
