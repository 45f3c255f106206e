#!/usr/bin/env bash
# Times the formatter against GNU expand on the same machine in the same run,
# measures its peak memory on a large and a small input, and runs the
# matching micro-benchmarks. Exits 1 when a target is missed:
#   - tabulon wall time (median of the timed runs) at most 2x that of expand;
#   - cap_equates with 1000 names at most 1.5x its cost with 10 names;
#   - peak RSS on the large and the small file within 1 MiB of each other,
#     and both under 8 MiB;
#   - no cliffs: instructions per byte (callgrind) of each hostile input at
#     most 1.5x those of the small bench file, and at most 1.2x from 10 to
#     1000 names of the same shape;
#   - one core: wall time pinned to one CPU at most 1.3x expand's; all cores
#     free, CPU time at most 1.6x expand's and wall time at most 1.0x;
#   - a 2 KB file: median time of 200 runs at most 1.3x cat's (both writing
#     a file in the same folder);
#   - huge lines: peak RSS at most twice the longest line plus 8 MiB, in
#     stages, on one CPU and under /q (one 100 MB line, one 100 MB line of
#     commas).
# BENCH_QUICK=1 leaves out the huge lines (100 MB files, a few seconds).
# Environment: BENCH_BUILD (build folder, default build-bench),
# BENCH_DATA (where the inputs go, default $BENCH_BUILD/bench-data),
# BENCH_SIZE_MB (size of the large input, default 16; at least 15 for the
# targets to mean what they say), BENCH_RUNS (timed runs each, default 11: the machines these
# run on swing by a third from minute to minute, and a median of five moved
# the ratios near their limits across them from run to run).
set -euo pipefail
shopt -s inherit_errexit

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
data="${BENCH_DATA:-$build/bench-data}"
size_mb="${BENCH_SIZE_MB:-16}"
runs="${BENCH_RUNS:-11}"

say() { printf '%s\n' "$*"; }
die() { printf 'run_bench: %s\n' "$*" >&2; exit 2; }

command -v expand >/dev/null || die "expand (GNU coreutils) not found"
command -v python3 >/dev/null || die "python3 not found"
[ -n "${EPOCHREALTIME:-}" ] || die "bash 5 or later is needed (EPOCHREALTIME)"
command -v valgrind >/dev/null || die "valgrind not found (Debian: apt-get install valgrind)"
command -v taskset >/dev/null || die "taskset (util-linux) not found"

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

# The hostile inputs, each 4 MiB or more: one per shape and table size.
shapes=(prefix suffix long undefined wide commas)
for shape in "${shapes[@]}"; do
  for names in 10 1000; do
    file="$data/hostile-$shape-$names.asm"
    if [ ! -f "$file" ] || [ "$gen" -nt "$file" ]; then
      python3 "$gen" --size-mb 4 --shape "$shape" --names "$names" --out "$file" --seed 8086 2>/dev/null
    fi
  done
done
# Huge lines: 100 MB in one line, and 100 MB of commas in one line.
huge="$data/huge-line.asm"
huge_commas="$data/huge-commas.asm"
huge_strings="$data/huge-strings.asm"
if [ "${BENCH_QUICK:-0}" != 1 ]; then
  [ -f "$huge" ] || python3 -c 'import sys; open(sys.argv[1], "wb").write(b"\tdb\t" + b"1, 22, abc, " * (100 * 1024 * 1024 // 12) + b"\r\n")' "$huge"
  [ -f "$huge_commas" ] || python3 -c 'import sys; open(sys.argv[1], "wb").write(b"\tdb\t" + b"," * (100 * 1024 * 1024) + b"\r\n")' "$huge_commas"
  # Under /q each string of a line is a stretch of kept text, listed with
  # the line: a line of many short strings is the heaviest such list.
  [ -f "$huge_strings" ] || python3 -c 'import sys; open(sys.argv[1], "wb").write(b"\tdb\t" + b"\x27a\x27," * (10 * 1024 * 1024 // 4) + b"\r\n")' "$huge_strings"
fi
# A 2 KB file: the head of the small input, cut at a line end.
tiny="$data/tiny-2kb.asm"
head -c 2100 "$small" | python3 -c 'import sys; d = sys.stdin.buffer.read(); sys.stdout.buffer.write(d[:d.rindex(b"\n") + 1])' >"$tiny"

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
# The timed runs on the big file write their outputs to a memory file
# system where there is one (`BENCH_OUT`, default a folder in /dev/shm),
# each to a new file (the run before's output removed first, untimed). On
# the disk, a 16 MB output was at the mercy of its write-back: truncating
# one that was closed a moment before waited 5 to 20 ms for ext4 to write
# it back, and a file made anew where one was just removed took expand
# now 85 ms, now 135; either fell on whichever run came next, and swung
# every ratio below by more than the targets' margins.
out="${BENCH_OUT:-}"
if [ -z "$out" ]; then
  if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    out="$(mktemp -d /dev/shm/tabulon-bench.XXXXXX)"
    trap 'rm -rf "$out"' EXIT
  else
    out="$data"
  fi
fi
mkdir -p "$out"
fresh() { rm -f "$@"; }
elapsed() {
  local start end
  start=$EPOCHREALTIME
  "$@"
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
run_tabulon() { "$tabulon" "$big" "$out/tabulon.out" >/dev/null; }
run_expand() { expand "$big" >"$out/expand.out"; }
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_tabulon
run_expand  # one warm-up each, so that the input is in the page cache
t_times=()
e_times=()
for ((i = 0; i < runs; i++)); do  # interleaved, so that a noisy spell hits both
  t_times+=("$(fresh "$out/tabulon.out"; elapsed run_tabulon)")
  e_times+=("$(fresh "$out/expand.out"; elapsed run_expand)")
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
rss_wrapper="$build/rss_child2"
if [ ! -x "$rss_wrapper" ]; then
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
  /* The peak in KiB, then the CPU time (user and system) in seconds. */
  fprintf(stderr, "%ld %.6f\n", usage.ru_maxrss,
          usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
EOF_C
  "${CC:-cc}" -O2 -o "$rss_wrapper" "$build/rss_child.c" || die "cannot build the RSS wrapper"
  # execv needs a path: the wrapper is given full paths below.
fi
# Peak resident set of one run, in KiB (Linux reports ru_maxrss in KiB).
peak_rss_kib() {
  "$rss_wrapper" "$tabulon" "$1" "$data/rss.out" "${@:2}" >/dev/null 2>"$data/rss.txt"
  tail -n 1 "$data/rss.txt" | cut -d' ' -f1
}
# The same on one CPU, where tabulon runs in one thread.
peak_rss_kib_one_cpu() {
  taskset -c "$one_cpu" "$rss_wrapper" "$tabulon" "$1" "$data/rss.out" >/dev/null 2>"$data/rss.txt"
  tail -n 1 "$data/rss.txt" | cut -d' ' -f1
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


# --- no cliffs: instructions per byte under callgrind ----------------------
# Instruction counts repeat from run to run, unlike times on a shared
# machine. The runs go side by side, a few at a time.
ir_per_byte() {  # ir_per_byte FILE: instructions of a whole run per input byte
  local ir
  ir="$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$tabulon" "$1" "$1.cg.out" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')"
  rm -f "$1.cg.out"
  [ -n "$ir" ] || return 1
  awk -v i="$ir" -v b="$(wc -c <"$1")" 'BEGIN { printf "%.1f\n", i / b }'
}
export -f ir_per_byte
export tabulon
cg_files=("$small")
for shape in "${shapes[@]}"; do cg_files+=("$data/hostile-$shape-10.asm" "$data/hostile-$shape-1000.asm"); done
jobs_max=$(($(nproc) < 8 ? $(nproc) : 8))
printf '%s\n' "${cg_files[@]}" |
  xargs -P "$jobs_max" -I{} bash -c 'v="$(ir_per_byte "$1")" || exit 255; printf "%s %s\n" "$1" "$v"' _ {} >"$data/ir.txt" ||
  die "a callgrind run failed"
ir_of() { awk -v f="$1" '$1 == f { print $2 }' "$data/ir.txt"; }
ir_base="$(ir_of "$small")"

# --- one core and CPU time against expand ---------------------------------
cpu_of() {  # cpu_of CMD...: "wall cpu" of one run, seconds
  local start end
  start=$EPOCHREALTIME
  "$rss_wrapper" "$@" >/dev/null 2>"$data/cpu.txt"
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" -v c="$(tail -n 1 "$data/cpu.txt" | cut -d' ' -f2)" 'BEGIN { printf "%.6f %s\n", b - a, c }'
}
expand_bin="$(command -v expand)"
one_cpu="$(taskset -c -p "$$" | sed 's/.*: *//; s/[,-].*//')"
p_t=(); p_e=(); c_t=(); c_e=(); w_t=(); w_e=()
for ((i = 0; i < runs; i++)); do
  fresh "$out/tabulon.out" "$out/expand.out"
  p_t+=("$(taskset -c "$one_cpu" bash -c 's=$EPOCHREALTIME; "$0" "$1" "$2" >/dev/null; e=$EPOCHREALTIME; awk -v a=$s -v b=$e "BEGIN { printf \"%.6f\n\", b - a }"' "$tabulon" "$big" "$out/tabulon.out")")
  fresh "$out/tabulon.out" "$out/expand.out"
  p_e+=("$(taskset -c "$one_cpu" bash -c 's=$EPOCHREALTIME; expand "$0" >"$1"; e=$EPOCHREALTIME; awk -v a=$s -v b=$e "BEGIN { printf \"%.6f\n\", b - a }"' "$big" "$out/expand.out")")
  fresh "$out/tabulon.out" "$out/expand.out"
  read -r w c <<<"$(cpu_of "$tabulon" "$big" "$out/tabulon.out")"
  w_t+=("$w"); c_t+=("$c")
  fresh "$out/tabulon.out" "$out/expand.out"
  read -r w c <<<"$(cpu_of /bin/sh -c 'exec "$0" "$1" >"$2"' "$expand_bin" "$big" "$out/expand.out")"
  w_e+=("$w"); c_e+=("$c")
done
pin_t="$(printf '%s\n' "${p_t[@]}" | median)"; pin_e="$(printf '%s\n' "${p_e[@]}" | median)"
cpu_t="$(printf '%s\n' "${c_t[@]}" | median)"; cpu_e="$(printf '%s\n' "${c_e[@]}" | median)"
free_t="$(printf '%s\n' "${w_t[@]}" | median)"; free_e="$(printf '%s\n' "${w_e[@]}" | median)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# --- a 2 KB file against cat -----------------------------------------------
# 200 runs each, interleaved; both write a file in the same folder, as
# tabulon has to. cat to /dev/null is shown beside it.
tiny_t=(); tiny_c=(); tiny_n=()
for ((i = 0; i < 200; i++)); do
  s0=$EPOCHREALTIME; "$tabulon" "$tiny" "$data/tiny.out" >/dev/null; s1=$EPOCHREALTIME
  cat "$tiny" >"$data/tiny.cat"; s2=$EPOCHREALTIME
  cat "$tiny" >/dev/null; s3=$EPOCHREALTIME
  tiny_t+=("$s0 $s1"); tiny_c+=("$s1 $s2"); tiny_n+=("$s2 $s3")
done
ms_median() { awk '{ printf "%.4f\n", ($2 - $1) * 1000 }' | median; }
tiny_tm="$(printf '%s\n' "${tiny_t[@]}" | ms_median)"
tiny_cm="$(printf '%s\n' "${tiny_c[@]}" | ms_median)"
tiny_nm="$(printf '%s\n' "${tiny_n[@]}" | ms_median)"

# --- huge lines -----------------------------------------------------------
if [ "${BENCH_QUICK:-0}" != 1 ]; then
  rss_huge="$(peak_rss_kib "$huge")"
  rss_huge_commas="$(peak_rss_kib "$huge_commas")"
  rss_huge_one="$(peak_rss_kib_one_cpu "$huge")"
  rss_huge_commas_one="$(peak_rss_kib_one_cpu "$huge_commas")"
  rss_huge_q="$(peak_rss_kib "$huge" /q)"
  rss_huge_commas_q="$(peak_rss_kib "$huge_commas" /q)"
  rss_huge_strings_q="$(peak_rss_kib "$huge_strings" /q)"
  huge_strings_kib=$(($(wc -c <"$huge_strings") / 1024))
  huge_kib=$(($(wc -c <"$huge") / 1024))
  huge_commas_kib=$(($(wc -c <"$huge_commas") / 1024))
fi

# --- the safe layout and the meaning check --------------------------------
# The same file with /q, /v and both, interleaved with the run without.
# /v reports the lines whose meaning the classic layout changes: status 1.
run_opts() { "$tabulon" "$big" "$out/opt.out" "$@" >/dev/null || true; }
run_opts /q; run_opts /v
opt_plain=(); opt_q=(); opt_v=(); opt_qv=()
for ((i = 0; i < runs; i++)); do
  opt_plain+=("$(fresh "$out/opt.out"; elapsed run_opts)")
  opt_q+=("$(fresh "$out/opt.out"; elapsed run_opts /q)")
  opt_v+=("$(fresh "$out/opt.out"; elapsed run_opts /v)")
  opt_qv+=("$(fresh "$out/opt.out"; elapsed run_opts /q /v)")
done
opt_plain_m="$(printf '%s\n' "${opt_plain[@]}" | median)"
opt_q_m="$(printf '%s\n' "${opt_q[@]}" | median)"
opt_v_m="$(printf '%s\n' "${opt_v[@]}" | median)"
opt_qv_m="$(printf '%s\n' "${opt_qv[@]}" | median)"

# --- a tree of files in the file form --------------------------------------
# About 1000 files of some 16 KB, cut from the large input at line ends,
# in 20 folders, each folder with an include file of equates that its
# files include. One process with --check against the classic form run
# file by file from a shell loop (in each file's folder, with /q), and
# against cat over the same files in one process.
tree="$data/tree"
if [ ! -d "$tree" ] || [ "$gen" -nt "$tree" ]; then
  rm -rf "$tree"
  python3 - "$big" "$tree" <<'EOF_PY'
import os, sys
data = open(sys.argv[1], "rb").read()
root = sys.argv[2]
pieces, at, size = [], 0, len(data) // 1000
while at < len(data):
    end = data.find(b"\n", at + size)
    end = len(data) if end < 0 else end + 1
    pieces.append(data[at:end])
    at = end
for n, piece in enumerate(pieces):
    folder = os.path.join(root, "part%02d" % (n % 20))
    os.makedirs(folder, exist_ok=True)
    defs = os.path.join(folder, "defs.inc")
    if not os.path.exists(defs):
        open(defs, "wb").write(b"".join(b"NAME_%d_%d EQU %d\r\n" % (n % 20, k, k) for k in range(50)))
    open(os.path.join(folder, "file%04d.asm" % n), "wb").write(b"INCLUDE defs.inc\r\n" + piece)
EOF_PY
fi
tree_files="$(find "$tree" -type f | wc -l)"
tree_bytes="$(find "$tree" -type f -exec cat {} + | wc -c)"
tree_check() { "$tabulon" --check "$tree" >/dev/null 2>&1 || true; }
tree_cat() { find "$tree" -type f -exec cat {} + >/dev/null; }
tree_loop() {
  local f
  for f in "$tree"/*/*.asm; do
    (cd "${f%/*}" && "$tabulon" "${f##*/}" "$data/loop.out" /q >/dev/null)
  done
}
tree_check; tree_cat
tc=(); tk=()
for ((i = 0; i < runs; i++)); do
  tc+=("$(elapsed tree_check)")
  tk+=("$(elapsed tree_cat)")
done
tree_check_m="$(printf '%s\n' "${tc[@]}" | median)"
tree_cat_m="$(printf '%s\n' "${tk[@]}" | median)"
tree_loop_t="$(elapsed tree_loop)"
"$rss_wrapper" "$tabulon" --check "$tree" >/dev/null 2>"$data/tree-rss.txt" || true
rss_tree="$(tail -n 1 "$data/tree-rss.txt" | cut -d' ' -f1)"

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
say "== instructions per input byte (callgrind, whole runs)"
say "small bench file:  $ir_base"
for shape in "${shapes[@]}"; do
  printf '%-10s 10 names: %7s   1000 names: %7s   (%sx, %sx the bench file)\n' "$shape" \
    "$(ir_of "$data/hostile-$shape-10.asm")" "$(ir_of "$data/hostile-$shape-1000.asm")" \
    "$(ratio "$(ir_of "$data/hostile-$shape-1000.asm")" "$(ir_of "$data/hostile-$shape-10.asm")")" \
    "$(ratio "$(ir_of "$data/hostile-$shape-1000.asm")" "$ir_base")"
done
say ""
say "== one core and CPU time on $(basename "$big"), medians of $runs"
say "pinned to CPU $one_cpu:  tabulon $pin_t s, expand $pin_e s   ($(ratio "$pin_t" "$pin_e")x)"
say "all cores, CPU:    tabulon $cpu_t s, expand $cpu_e s   ($(ratio "$cpu_t" "$cpu_e")x)"
say "all cores, wall:   tabulon $free_t s, expand $free_e s   ($(ratio "$free_t" "$free_e")x)"
say ""
say "== a 2 KB file ($(wc -c <"$tiny") bytes), median of 200 runs"
say "tabulon:           $tiny_tm ms"
say "cat to a file:     $tiny_cm ms   ($(ratio "$tiny_tm" "$tiny_cm")x)"
say "cat to /dev/null:  $tiny_nm ms   ($(ratio "$tiny_tm" "$tiny_nm")x)"
say ""
if [ "${BENCH_QUICK:-0}" != 1 ]; then
  say "== huge lines: peak resident memory"
  say "one 100 MB line:            $rss_huge KiB = $(mib "$rss_huge") MiB   (target <= $(mib $((2 * huge_kib + 8192))) MiB)"
  say "one 100 MB line of commas:  $rss_huge_commas KiB = $(mib "$rss_huge_commas") MiB   (target <= $(mib $((2 * huge_commas_kib + 8192))) MiB)"
  say "the same on one CPU:         $rss_huge_one KiB = $(mib "$rss_huge_one") MiB and $rss_huge_commas_one KiB = $(mib "$rss_huge_commas_one") MiB"
  say "the same with /q:            $rss_huge_q KiB = $(mib "$rss_huge_q") MiB and $rss_huge_commas_q KiB = $(mib "$rss_huge_commas_q") MiB"
  say "one 10 MB line of 'a', strings, /q: $rss_huge_strings_q KiB = $(mib "$rss_huge_strings_q") MiB   ($(ratio "$rss_huge_strings_q" "$huge_strings_kib")x the line; no target: its list of kept text is held twice, 16 bytes a string)"
  say ""
fi

say "== the safe layout and the meaning check on $(basename "$big"), medians of $runs"
say "no options:        $opt_plain_m s"
say "/q:                $opt_q_m s   ($(ratio "$opt_q_m" "$opt_plain_m")x)"
say "/v:                $opt_v_m s   ($(ratio "$opt_v_m" "$opt_plain_m")x)"
say "/q /v:             $opt_qv_m s   ($(ratio "$opt_qv_m" "$opt_plain_m")x)"
say ""
say "== the file form on a tree of $tree_files files ($tree_bytes bytes)"
say "tabulon --check:   $tree_check_m s (median of $runs)"
say "classic, one run per file from a shell loop: $tree_loop_t s   ($(ratio "$tree_loop_t" "$tree_check_m")x the file form)"
say "cat in one process: $tree_cat_m s   (the file form $(ratio "$tree_check_m" "$tree_cat_m")x)"
say "peak RSS:          $rss_tree KiB = $(mib "$rss_tree") MiB"
say ""

missed=0
check() {  # check <description> <awk condition>
  if awk "BEGIN { exit !($2) }"; then
    say "PASS  $1"
  else
    say "FAIL  $1"
    missed=1
  fi
}
check "tabulon wall time <= 2x expand (${time_ratio}x)" "$t_med <= 2 * $e_med"
check "cap_equates 1000 names <= 1.5x 10 names (${eq_ratio}x)" "$eq1000 <= 1.5 * $eq10"
check "peak RSS of big and small within 1 MiB ($(mib "$rss_diff_kib") MiB)" "$rss_diff_kib <= 1024"
check "peak RSS under 8 MiB ($(mib "$rss_big") and $(mib "$rss_small") MiB)" "$rss_big < 8192 && $rss_small < 8192"
for shape in "${shapes[@]}"; do
  a="$(ir_of "$data/hostile-$shape-10.asm")"
  b="$(ir_of "$data/hostile-$shape-1000.asm")"
  m="$(awk -v a="$a" -v b="$b" 'BEGIN { print (a > b ? a : b) }')"
  check "no cliff, $shape: <= 1.5x the bench file's instructions per byte ($(ratio "$m" "$ir_base")x)" "$m <= 1.5 * $ir_base"
  check "no cliff, $shape: 10 to 1000 names <= 1.2x ($(ratio "$b" "$a")x)" "$b <= 1.2 * $a"
done
check "one core: pinned wall time <= 1.3x expand ($(ratio "$pin_t" "$pin_e")x)" "$pin_t <= 1.3 * $pin_e"
check "all cores: CPU time <= 1.6x expand ($(ratio "$cpu_t" "$cpu_e")x)" "$cpu_t <= 1.6 * $cpu_e"
check "all cores: wall time <= 1.0x expand ($(ratio "$free_t" "$free_e")x)" "$free_t <= 1.0 * $free_e"
check "/q <= 1.15x the run without ($(ratio "$opt_q_m" "$opt_plain_m")x)" "$opt_q_m <= 1.15 * $opt_plain_m"
check "/v <= 1.3x the run without ($(ratio "$opt_v_m" "$opt_plain_m")x)" "$opt_v_m <= 1.3 * $opt_plain_m"
check "file form on a tree: >= 10x faster than a loop of classic runs ($(ratio "$tree_loop_t" "$tree_check_m")x)" "$tree_loop_t >= 10 * $tree_check_m"
check "file form on a tree: <= 2x cat in one process ($(ratio "$tree_check_m" "$tree_cat_m")x)" "$tree_check_m <= 2 * $tree_cat_m"
check "file form on a tree: peak RSS < 64 MiB ($(mib "$rss_tree") MiB)" "$rss_tree < 65536"
check "2 KB file <= 1.3x cat to a file ($(ratio "$tiny_tm" "$tiny_cm")x)" "$tiny_tm <= 1.3 * $tiny_cm"
if [ "${BENCH_QUICK:-0}" != 1 ]; then
  check "huge line: peak RSS <= 2x line + 8 MiB ($(mib "$rss_huge") MiB)" "$rss_huge <= 2 * $huge_kib + 8192"
  check "huge line of commas: peak RSS <= 2x line + 8 MiB ($(mib "$rss_huge_commas") MiB)" "$rss_huge_commas <= 2 * $huge_commas_kib + 8192"
  check "huge line, one CPU: peak RSS <= 2x line + 8 MiB ($(mib "$rss_huge_one") MiB)" "$rss_huge_one <= 2 * $huge_kib + 8192"
  check "huge line of commas, one CPU: peak RSS <= 2x line + 8 MiB ($(mib "$rss_huge_commas_one") MiB)" \
    "$rss_huge_commas_one <= 2 * $huge_commas_kib + 8192"
  check "huge line, /q: peak RSS <= 2x line + 8 MiB ($(mib "$rss_huge_q") MiB)" "$rss_huge_q <= 2 * $huge_kib + 8192"
  check "huge line of commas, /q: peak RSS <= 2x line + 8 MiB ($(mib "$rss_huge_commas_q") MiB)" \
    "$rss_huge_commas_q <= 2 * $huge_commas_kib + 8192"
fi
rm -f "$data/check.out" "$data/rss.out" "$data/rss.txt" "$data/cpu.txt" "$data/tiny.out" "$data/tiny.cat"
exit "$missed"
