// Micro-benchmarks of the whole-word matching: the classifier, the
// reserved-word pass and the equate pass with a small and a full table.
// Each iteration runs the function over a fixed batch of lines; the
// "per_line" counter is the time per line.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "equates/equate_table.h"
#include "format/transforms.h"

namespace {

using tabulon::classify_line;

// Raw input lines in about the mix of a real source: mostly instructions,
// then comments, labels, data, blank lines, directives and equates.
const std::vector<std::string> raw_lines{
    "\tmov\tax,VIDEO_SEG\t; load the segment\r\n",
    "\tMOV\tDS,AX\r\n",
    "        mov     cx, [bx+BUF_SIZE]\r\n",
    "\tcmp\tal,'A'\r\n",
    "\tjnz\tL00012\r\n",
    "\tpush\tbp\r\n",
    "\tpop\tbp\r\n",
    "\tint\t21h\t\t; DOS call\r\n",
    "\tadd\tsi, 2\r\n",
    "\tlea\tdx,var_12\r\n",
    "\tcall\tproc_7\r\n",
    "\tret\r\n",
    "\tin\tal, KBD_PORT\r\n",
    "\tmov\tword ptr [bp+4], ax\r\n",
    "\tand\tax, 0FFh\r\n",
    "\txor\tax,ax\r\n",
    "\tshl\tbx, 1\r\n",
    "; check the key and go on\r\n",
    "\t; restore the registers\r\n",
    ";\r\n",
    "\r\n",
    "   \t\r\n",
    "L00012:\r\n",
    "L00013:\t; inner loop\r\n",
    "L00014:\tmov\tax, bx\r\n",
    "var_12\tdb\t'Hello, world',0Dh,0Ah,'$'\r\n",
    "buf_3\tdb\tBUF_SIZE dup (?)\r\n",
    "\tdw\toffset proc_1, offset proc_2\r\n",
    "tab_4\tdb\t1, 2, 3, 4, \\\r\n",
    "\t\t5, 6, 7, 8\r\n",
    "VIDEO_SEG\tEQU\t0B800h\r\n",
    "BUF_SIZE = 256\r\n",
    "\tASSUME\tcs:CODE, ds:DATA\r\n",
    "\tPUBLIC\tproc_1, proc_2\r\n",
    "CODE\tSEGMENT\tBYTE PUBLIC 'CODE'\r\n",
    "proc_7\tPROC\tNEAR\r\n",
    "proc_7\tENDP\r\n",
    "\tmov\tdx, 3F8h\r\n",
    "\tloop\tL00013\r\n",
    "\tmov\tes:[di], al\r\n",
};

// Code lines as the reserved-word pass sees them in a pipeline: fields in
// their columns, code lower-cased, the comment at column 40.
const std::vector<std::string> code_lines{
    "\tmov\tax, word ptr [bx]\r\n",
    "\tmov\tax, bx\t\t\t; copy the value\r\n",
    "\tpush\tbp\r\n",
    "\tmov\tbp, sp\r\n",
    "\tcall\tproc_12\r\n",
    "\tjmp\tshort l00001\r\n",
    "\tcmp\tal, 'a'\t\t\t; check the key\r\n",
    "\tint\t21h\r\n",
    "\tlea\tdx, var_12\r\n",
    "\tand\tax, 0fh\r\n",
    "\tmov\tcx, [bx+si+4]\r\n",
    "\tjnz\tl00012\r\n",
    "var_1\t\t\tdb\t10 dup (?)\r\n",
    "msg_1\t\t\tdb\t'Hello, world', 0dh, 0ah, '$'\r\n",
    "\t\t\tdw\toffset proc_1, offset proc_2\r\n",
    "\tassume\tcs:code, ds:data\r\n",
    "code\t\t\tsegment\tbyte public 'code'\r\n",
    "proc_3\t\t\tproc\tnear\r\n",
    "\tmov\tdx, 3f8h\r\n",
    "\tret\r\n",
};

// 1000 names shaped like real equates; rows share prefixes as such names do.
std::vector<std::string> equate_names() {
  static const char* const prefixes[] = {"VIDEO",  "KBD",   "DISK",  "COM1", "COM2",   "LPT",    "TIMER", "PIC",
                                         "DMA",    "BUF",   "MSG",   "ATTR", "CURSOR", "SCREEN", "FILE",  "DOS",
                                         "BIOS",   "MOUSE", "SOUND", "IRQ",  "STK",    "HEAP",   "CMD",   "ERR",
                                         "STATUS", "VMODE", "FLAG",  "KEY",  "CHR",    "ROWS",   "COLS",  "TABS",
                                         "CRT",    "FDC",   "HDC",   "EMS",  "XMS",    "PSP",    "ENV",   "FCB"};
  static const char* const suffixes[] = {"PORT",  "SEG",   "SIZE", "MASK", "BIT", "LEN",  "CNT",   "BASE",
                                         "OFS",   "CTRL",  "MODE", "MAX",  "MIN", "INIT", "RESET", "READY",
                                         "BUSY",  "FAIL",  "ID",   "NUM",  "VAL", "LO",   "HI",    "SHIFT",
                                         "DELAY", "TICKS", "VEC",  "ADDR", "CMD", "DATA"};
  std::vector<std::string> names{"CR", "LF", "BELL", "ESC_KEY", "TRUE", "FALSE", "DOS_INT"};
  std::vector<std::string> combined;
  for (const char* p : prefixes) {
    for (const char* s : suffixes) combined.push_back(std::string(p) + "_" + s);
  }
  // A fixed shuffle (the engine's output is specified; std::shuffle's use of it is not).
  std::mt19937 rng(8086);
  for (std::size_t i = combined.size() - 1; i > 0; --i) std::swap(combined[i], combined[rng() % (i + 1)]);
  for (const std::string& n : combined) {
    if (names.size() == tabulon::max_equates) break;
    names.push_back(n);
  }
  return names;
}

// Formatted code lines that use the table's names at the same density
// whatever the table's size: slot k of line i takes the same random draw for
// both sizes, folded into the table's range.
std::vector<std::string> equate_lines(const std::vector<std::string>& table) {
  static const char* const templates[] = {
      "\tmov\tax, @\t\t\t; load @\r\n",
      "\tmov\t@, bx\r\n",
      "\tcmp\tax, @+1\r\n",
      "\tmov\tal, [bx+@]\r\n",
      "\t\t\tdb\t@ dup (0)\r\n",
      "\tand\tax, (@ AND 0fh)\r\n",
      "\tmov\tdx, word ptr [bp+4]\r\n",
      "\tjnz\tl00012\r\n",
      "\tpush\tbp\r\n",
      "var_12\t\t\tdw\t@, @, 3\r\n",
      "\tin\tal, @\t\t\t; read the port\r\n",
      "\tlea\tdx, var_7\r\n",
      "\tmov\tcx, @*2\r\n",
      "\tint\t@\r\n",
      "\tmov\tax, @-@\r\n",
      "\tadd\tsi, 2\r\n",
  };
  std::mt19937 rng(1987);
  std::vector<std::string> lines;
  for (int i = 0; i < 512; ++i) {
    std::string line = templates[rng() % std::size(templates)];
    for (std::size_t at; (at = line.find('@')) != std::string::npos;) {
      std::uint32_t draw = rng() % tabulon::max_equates;
      line.replace(at, 1, table[draw % table.size()]);
    }
    lines.push_back(line);
  }
  return lines;
}

template <typename Fn>
void over_lines(benchmark::State& state, std::vector<std::string> lines, Fn fn) {
  // The passes rewrite a line only into the spelling they would write again,
  // so running them over the same lines repeats the same work.
  for (auto _ : state) {
    for (std::string& line : lines) fn(line);
    benchmark::ClobberMemory();
  }
  auto n = static_cast<double>(lines.size());
  state.counters["per_line"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
}

void BM_classify_line(benchmark::State& state) {
  tabulon::classify_now().continued_line_flag = 0;
  over_lines(state, raw_lines, [](std::string& line) { benchmark::DoNotOptimize(classify_line(line)); });
  tabulon::classify_now().continued_line_flag = 0;
}
BENCHMARK(BM_classify_line);

void BM_cap_reserved(benchmark::State& state) {
  over_lines(state, code_lines, [](std::string& line) { tabulon::cap_reserved(line); });
}
BENCHMARK(BM_cap_reserved);

void BM_cap_equates(benchmark::State& state) {
  static const std::vector<std::string> all = equate_names();
  std::vector<std::string> table;
  auto count = static_cast<std::size_t>(state.range(0));
  // Rows spread over the whole list, so that a small table is not just one prefix.
  for (std::size_t i = 0; i < count; ++i) table.push_back(all[i * (all.size() / count)]);

  tabulon::reset_equates();
  for (const std::string& name : table) tabulon::load_equate(name + "\tEQU\t1\r\n");
  over_lines(state, equate_lines(table), [](std::string& line) { tabulon::cap_equates(line); });
  tabulon::reset_equates();
}
BENCHMARK(BM_cap_equates)->Arg(10)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
