#!/usr/bin/env bash
# Times the formatter against GNU expand on the same machine in the same run,
# measures its peak memory on a large and a small input, and runs the
# matching micro-benchmarks. Exits 1 when a target is missed:
#   - tabulon wall time (median of 5) at most 2x that of expand;
#   - cap_equates with 1000 names at most 1.5x its cost with 10 names;
#   - peak RSS on the large and the small file within 1 MiB of each other,
#     and both under 8 MiB.
# Environment: BENCH_BUILD (build folder, default build-bench),
# BENCH_DATA (where the inputs go, default $BENCH_BUILD/bench-data),
# BENCH_SIZE_MB (size of the large input, default 16; at least 15 for the
# targets to mean what they say), BENCH_RUNS (timed runs each, default 5).
set -euo pipefail
shopt -s inherit_errexit

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
data="${BENCH_DATA:-$build/bench-data}"
size_mb="${BENCH_SIZE_MB:-16}"
runs="${BENCH_RUNS:-5}"

say() { printf '%s\n' "$*"; }
die() { printf 'run_bench: %s\n' "$*" >&2; exit 2; }

command -v expand >/dev/null || die "expand (GNU coreutils) not found"
command -v python3 >/dev/null || die "python3 not found"
[ -n "${EPOCHREALTIME:-}" ] || die "bash 5 or later is needed (EPOCHREALTIME)"

# --- build (Release) ----------------------------------------------------
if [ ! -f "$build/CMakeCache.txt" ] || ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTABULON_TESTS=OFF -DTABULON_BENCH=ON >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target tabulon matching_bench >/dev/null
tabulon="$build/tabulon"
micro="$build/bench/matching_bench"
[ -x "$tabulon" ] && [ -x "$micro" ] || die "build did not produce tabulon and matching_bench"

# --- inputs -------------------------------------------------------------
mkdir -p "$data"
small_mb="$(awk -v s="$size_mb" 'BEGIN { printf "%g", s / 10 }')"
big="$data/big-${size_mb}mb.asm"
small="$data/small-${small_mb}mb.asm"
gen="$root/bench/generate_input.py"
for pair in "$big:$size_mb" "$small:$small_mb"; do
  file="${pair%:*}"
  mb="${pair##*:}"
  if [ ! -f "$file" ] || [ "$gen" -nt "$file" ]; then
    python3 "$gen" --size-mb "$mb" --out "$file" --seed 8086
  fi
done

# A run that stops early would look fast: make sure both inputs format whole.
for file in "$big" "$small"; do
  if ! console="$("$tabulon" "$file" "$data/check.out")"; then
    die "tabulon failed on $file"
  fi
  case "$console" in
    *"1000 Equates processed"*) ;;
    *) die "tabulon did not report 1000 equates on $file" ;;
  esac
done

# --- wall time against expand ---------------------------------------------
# expand writes to a file in the same folder as tabulon's output: tabulon
# has to write its output file, so both pay for the same kind of sink.
elapsed() {
  local start end
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
run_tabulon() { "$tabulon" "$big" "$data/tabulon.out" >/dev/null; }
run_expand() { expand "$big" >"$data/expand.out"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_tabulon
run_expand  # one warm-up each, so that the input is in the page cache
t_times=()
e_times=()
for ((i = 0; i < runs; i++)); do  # interleaved, so that a noisy spell hits both
  t_times+=("$(elapsed run_tabulon)")
  e_times+=("$(elapsed run_expand)")
done
t_med="$(printf '%s\n' "${t_times[@]}" | median)"
e_med="$(printf '%s\n' "${e_times[@]}" | median)"
time_ratio="$(awk -v t="$t_med" -v e="$e_med" 'BEGIN { printf "%.2f", t / e }')"

# --- peak memory ----------------------------------------------------------
if [ ! -x /usr/bin/time ] && [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  { apt-get update && apt-get install -y time; } >/dev/null 2>&1 || true
fi
# Without /usr/bin/time, a small C wrapper reads the child's getrusage. It
# has to be a small process: a child forked (or spawned) from a large one,
# such as python, reports the parent's size as its peak.
rss_wrapper="$build/rss_child"
if [ ! -x /usr/bin/time ] && [ ! -x "$rss_wrapper" ]; then
  cat >"$build/rss_child.c" <<'EOF_C'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc < 2) return 2;
  pid_t pid = fork();
  if (pid == 0) {
    execv(argv[1], argv + 1);
    _exit(127);
  }
  int status;
  struct rusage usage;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 2;
  fprintf(stderr, "%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
EOF_C
  "${CC:-cc}" -O2 -o "$rss_wrapper" "$build/rss_child.c" || die "cannot build the RSS wrapper"
fi
# Peak resident set of one run, in KiB (Linux reports ru_maxrss in KiB).
peak_rss_kib() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$data/rss.txt" "$tabulon" "$1" "$data/rss.out" >/dev/null
  else
    "$rss_wrapper" "$tabulon" "$1" "$data/rss.out" >/dev/null 2>"$data/rss.txt"
  fi
  tail -n 1 "$data/rss.txt"
}
# The largest of three runs, so that the figure is not a lucky low one.
max_rss_kib() {
  local best=0 v
  for _ in 1 2 3; do
    v="$(peak_rss_kib "$1")"
    [ "$v" -gt "$best" ] && best="$v"
  done
  printf '%s\n' "$best"
}
rss_big="$(max_rss_kib "$big")"
rss_small="$(max_rss_kib "$small")"
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
rss_diff_kib=$((rss_big > rss_small ? rss_big - rss_small : rss_small - rss_big))

# --- micro-benchmarks -----------------------------------------------------
say "== micro-benchmarks (median of 5 repetitions; per_line is the time per line)"
"$micro" --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_out="$data/matching_bench.json" --benchmark_out_format=json >"$data/matching_bench.txt" 2>&1 ||
  die "matching_bench failed: see $data/matching_bench.txt"
grep -E '^(Benchmark|BM_.*_median|-)' "$data/matching_bench.txt" || true
per_line() {
  python3 - "$data/matching_bench.json" "$1" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
for r in runs:
    if r.get("run_name") == sys.argv[2] and r.get("aggregate_name") == "median":
        print("%.3f" % (r["per_line"] * 1e9))
        break
else:
    sys.exit("no median for " + sys.argv[2])
EOF
}
eq10="$(per_line BM_cap_equates/10)"
eq1000="$(per_line BM_cap_equates/1000)"
eq_ratio="$(awk -v a="$eq1000" -v b="$eq10" 'BEGIN { printf "%.2f", a / b }')"

# --- report ---------------------------------------------------------------
big_bytes="$(wc -c <"$big")"
small_bytes="$(wc -c <"$small")"
say ""
say "== wall time, ${runs} runs each, on $(basename "$big") ($big_bytes bytes, $(wc -l <"$big") lines)"
say "tabulon runs (s):  ${t_times[*]}"
say "expand runs (s):   ${e_times[*]}"
say "tabulon median:    $t_med s"
say "expand median:     $e_med s   (output to a file beside tabulon's)"
say "ratio:             ${time_ratio}x   (target <= 2.00x)"
say ""
say "== peak resident memory of tabulon (largest of 3 runs)"
say "big   ($big_bytes bytes):  $rss_big KiB = $(mib "$rss_big") MiB"
say "small ($small_bytes bytes):  $rss_small KiB = $(mib "$rss_small") MiB"
say "difference:        $(mib "$rss_diff_kib") MiB   (target <= 1 MiB, both < 8 MiB)"
say ""
say "== cap_equates per line"
say "10 names:          $eq10 ns"
say "1000 names:        $eq1000 ns"
say "ratio:             ${eq_ratio}x   (target <= 1.50x)"
say ""

missed=0
check() {  # check <description> <awk condition>
  if awk "BEGIN { exit !($2) }"; then
    say "PASS  $1"
  else
    say "MISS  $1"
    missed=1
  fi
}
check "tabulon wall time <= 2x expand (${time_ratio}x)" "$t_med <= 2 * $e_med"
check "cap_equates 1000 names <= 1.5x 10 names (${eq_ratio}x)" "$eq1000 <= 1.5 * $eq10"
check "peak RSS of big and small within 1 MiB ($(mib "$rss_diff_kib") MiB)" "$rss_diff_kib <= 1024"
check "peak RSS under 8 MiB ($(mib "$rss_big") and $(mib "$rss_small") MiB)" "$rss_big < 8192 && $rss_small < 8192"
rm -f "$data/check.out" "$data/rss.out" "$data/rss.txt"
exit "$missed"
