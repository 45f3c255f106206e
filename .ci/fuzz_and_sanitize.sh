#!/usr/bin/env bash
# Robustness checks: the whole test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then every fuzz target for a bounded time on
# its seed corpus. Any test failure, sanitizer report, crash, leak, timeout
# or broken invariant fails the script.
#
#   FUZZ_SECONDS  wall time of the fuzzing, all targets at once (default 300; a longer run for a change to the hot paths)
#   FUZZ_CORES    cores the fuzzing uses (default: every core)
#   JOBS          parallel build and test jobs (default: number of cores)
#
# On 15 cores, with other work on the machine, the three targets ran about
# 22,000 inputs a second together in their first two minutes (about 450
# whole runs a second per core, 2,800 sources formatted in memory, 800
# word-set inputs); the rate falls as the fuzzer's inputs grow longer. On
# fewer cores the time holds and the count falls.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
FUZZ_SECONDS=${FUZZ_SECONDS:-300}
FUZZ_CORES=${FUZZ_CORES:-$(nproc)}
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
cmake --build build-fuzz -j "$JOBS" --target fuzz_run fuzz_source fuzz_word_set

work=$root/build-fuzz/fuzzing
rm -rf "$work"
mkdir -p "$work/artifacts"
python3 fuzz/make_corpus.py "$work/seeds/run" "$work/seeds/word_set" "$work/seeds/source"

# Every whole run writes and reads back its files: on a memory file system
# the disk does not limit the rate.
scratch=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch=/dev/shm
scratch=$(mktemp -d "$scratch/tabulon-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The targets, each with its share of the cores, its longest input and its
# dictionary. Whole runs (files, options, includes, stages, the file form's
# writes) get nine cores in twenty, formatting in memory (the same lines at
# five times the rate) eight, the word matcher the rest; each target has at
# least one worker.
targets=(run source word_set)
declare -A workers max_len dict
workers[run]=$((FUZZ_CORES * 9 / 20))
workers[source]=$((FUZZ_CORES * 8 / 20))
workers[word_set]=$((FUZZ_CORES - workers[run] - workers[source]))
for t in "${targets[@]}"; do ((workers[$t] >= 1)) || workers[$t]=1; done
# Whole runs get room for more than 1000 equate lines and long lines.
max_len=([run]=16384 [source]=16384 [word_set]=4096)
dict=([run]=run.dict [source]=run.dict [word_set]=)

# Starts one target's workers in the background: independent fuzzers that
# share one corpus folder and read each other's new inputs every half
# minute. (Read every second, as by default, the folder of a few thousand
# inputs cost twelve workers four fifths of their time: 5,700 whole runs a
# second together against 28,000 when each reads it twice a minute.) New
# inputs go to corpus/, the seeds stay as written; stdin is empty so that an
# input naming /dev/stdin cannot wait for a terminal. The corpus is not
# committed anywhere.
start_target() {
  local target=$1
  local dir=$work/$target
  mkdir -p "$dir/corpus"
  local extra=()
  [ -z "${dict[$target]}" ] || extra+=(-dict="$root/fuzz/${dict[$target]}")
  echo "== fuzz_$target: ${workers[$target]} worker(s) for ${FUZZ_SECONDS}s"
  (cd "$dir" && TMPDIR=$scratch timeout -k 30 $((FUZZ_SECONDS + 120)) \
    "$root/build-fuzz/fuzz/fuzz_$target" -jobs="${workers[$target]}" -workers="${workers[$target]}" \
      -max_total_time="$FUZZ_SECONDS" -reload=30 -max_len="${max_len[$target]}" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target-" "${extra[@]}" \
      "$dir/corpus" "$work/seeds/$target" </dev/null >"$dir/jobs.log" 2>&1) &
}

started=$SECONDS
pids=()
for t in "${targets[@]}"; do
  start_target "$t"
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
wall=$((SECONDS - started))
((wall > 0)) || wall=1

# A finding is an input in artifacts/ (crash-, leak-, timeout-, oom-) or a
# sanitizer or libFuzzer error in a worker's log.
pattern='==[0-9]+==ERROR|runtime error:|invariant broken|word_set differs|ERROR: libFuzzer|deadly signal'
findings=$(find "$work/artifacts" -type f \( -name '*crash-*' -o -name '*leak-*' -o -name '*timeout-*' -o -name '*oom-*' \) | sort)
errors=$(grep -l -E "$pattern" "$work"/*/fuzz-*.log 2>/dev/null || true)
if [ -n "$findings" ] || [ -n "$errors" ]; then
  status=1
  for log in $errors; do
    echo "== finding in $log"
    grep -n -m1 -B2 -A40 -E "$pattern" "$log" || true
  done
  for f in $findings; do
    target=${f##*/}
    target=${target%%-*}
    echo "== reproducer $f ($(stat -c %s "$f") bytes):"
    od -A d -c "$f" | head -n 40
    echo "   to run it again: TABULON_FUZZ_SHOW=1 build-fuzz/fuzz/fuzz_$target $f"
  done
fi

# Figures per target: executions summed over the workers, the rate over the
# wall time, and the coverage of the whole corpus that the run leaves.
total=0
cores=0
printf '%-14s %8s %14s %10s %12s %8s %8s %8s\n' target workers executions exec/s exec/s/core cov ft corpus
for t in "${targets[@]}"; do
  dir=$work/$t
  execs=$(cat "$dir"/fuzz-*.log 2>/dev/null | awk '/^stat::number_of_executed_units:/ { n += $2 } END { print n + 0 }')
  inited=$(cd "$dir" && TMPDIR=$scratch "$root/build-fuzz/fuzz/fuzz_$t" -runs=0 -max_len="${max_len[$t]}" \
    -timeout=10 -rss_limit_mb=2048 "$dir/corpus" "$work/seeds/$t" </dev/null 2>&1 | grep -m1 'INITED' || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$inited")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$inited")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$inited")
  printf '%-14s %8d %14d %10d %12d %8s %8s %8s\n' "fuzz_$t" "${workers[$t]}" "$execs" $((execs / wall)) \
    $((execs / wall / workers[$t])) "${cov:-?}" "${ft:-?}" "${corp:-?}"
  total=$((total + execs))
  cores=$((cores + workers[$t]))
done
printf '%-14s %8d %14d %10d   in %ds of fuzzing on %d core(s)\n' total "$cores" "$total" $((total / wall)) "$wall" \
  "$FUZZ_CORES"
if ((status != 0)); then
  echo "fuzzing found a fault (reproducers above, in $work/artifacts)"
fi
exit "$status"
