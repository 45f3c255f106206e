// The meaning check (/v) of a run: shown each input line before it is
// formatted and every output line written for it; a changed line is
// reported after its dot, and the run then ends with status 1.
#pragma once

#include <cstdint>
#include <string_view>

#include "format/output.h"
#include "io/console.h"
#include "meaning/meaning_check.h"
#include "meaning/report.h"
#include "run/run_context.h"

namespace tabulon {

// Reports that line `line_number` of the run's input changed its meaning,
// on the console, and remembers the first such line for the status.
// The console text of that report alone.
inline void write_meaning_report(const run_context& run, long line_number, meaning_change change) {
  console_write('\n');
  console_write(meaning_report(run.file_in[0], static_cast<std::uint64_t>(line_number), change));
  console_write('\n');
}
inline void report_meaning_change(run_context& run, long line_number, meaning_change change) {
  if (run.first_changed_line == 0) run.first_changed_line = line_number;
  write_meaning_report(run, line_number, change);
}

struct run_check {
  explicit run_check(run_context& r) : run(r), check({r.settings.keep_case, r.settings.safe_layout}) {
    r.output.tap = [](void* self, std::string_view line) { static_cast<run_check*>(self)->check.output_line(line); };
    r.output.tap_context = this;
  }
  ~run_check() { run.output.tap = nullptr; }
  run_check(const run_check&) = delete;
  run_check& operator=(const run_check&) = delete;

  // `block_line`: the line was kept as a line of a COMMENT block (/q).
  // `stays`: `line` is left as it is until the line is done, so the check
  // looks at it where it lies; otherwise it is copied.
  void begin(std::string_view line, bool stays, bool block_line) {
    if (stays)
      check.input_line_in_place(line);
    else
      check.input_line(line);
    if (run.settings.safe_layout) check.kept_as_comment_block(block_line);
  }
  // When the run stops on a line: the line is checked only if something of
  // it was written (an include line whose file is missing is; an equate
  // line that finds the table full is not).
  void end_if_written() {
    if (check.has_output()) end();
  }
  // After the line's dot.
  void end() {
    const meaning_change change = check.finish_line();
    if (change != meaning_change::none) report_meaning_change(run, run.equates.line_number, change);
  }

  run_context& run;
  meaning_check check;
};

}  // namespace tabulon
