#!/usr/bin/env bash
# Robustness checks: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then every fuzz target for a bounded time on
# its seed corpus. Any test failure, sanitizer report, crash, leak, timeout
# or broken invariant fails the script.
#
#   FUZZ_SECONDS  time per fuzz target (default 60)
#   JOBS          parallel build and test jobs (default: number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-60}
JOBS=${JOBS:-$(nproc)}

# --- tools: clang++ with libFuzzer and the sanitizer runtimes -------------
missing=()
command -v clang++ >/dev/null 2>&1 || command -v clang++-14 >/dev/null 2>&1 || missing+=(clang-14)
dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q "install ok installed" ||
  missing+=(libclang-rt-14-dev)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if ((${#missing[@]})); then
  echo "== installing ${missing[*]}"
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
clangxx=$(command -v clang++ || command -v clang++-14)

# --- the test suite under the sanitizers ---------------------------------
echo "== sanitizer build of the tests"
cmake -S . -B build-asan -DTABULON_SANITIZE=ON -DTABULON_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build-asan -j "$JOBS"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS"

# --- fuzzing --------------------------------------------------------------
echo "== fuzz targets"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER="$clangxx" -DTABULON_FUZZ=ON \
  -DTABULON_TESTS=OFF -DTABULON_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j "$JOBS" --target fuzz_run fuzz_word_set

work=$root/build-fuzz/fuzzing
rm -rf "$work"
mkdir -p "$work/artifacts"
python3 fuzz/make_corpus.py "$work/seeds/run" "$work/seeds/word_set"

status=0
for target in run word_set; do
  echo "== fuzz_$target for ${FUZZ_SECONDS}s"
  mkdir -p "$work/corpus/$target"
  # Whole runs get room for more than 1000 equate lines and long lines.
  max_len=4096
  [ "$target" != run ] || max_len=16384
  # New inputs go to corpus/, the seeds stay as written; stdin is empty so
  # that an input naming /dev/stdin cannot wait for a terminal.
  if ! "$root/build-fuzz/fuzz/fuzz_$target" \
      -max_total_time="$FUZZ_SECONDS" -max_len="$max_len" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" \
      "$work/corpus/$target" "$work/seeds/$target" </dev/null 2>"$work/$target.log"; then
    status=1
    tail -n 60 "$work/$target.log"
    echo "fuzz_$target found a fault; reproducer(s):"
    ls -l "$work/artifacts/"
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' \
    "$work/$target.log" || true
done
exit "$status"
