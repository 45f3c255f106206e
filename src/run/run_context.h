// Everything one run owns. Runs on different threads share nothing but
// what is constant; the threads of one run all point at the same context.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/run_settings.h"
#include "classify/classifier.h"
#include "equates/equate_table.h"
#include "format/line_buffer.h"
#include "format/output.h"
#include "io/console.h"
#include "io/line_reader.h"

namespace tabulon {

// The line end of the latest line of the main input that had one. Only a
// line without one, the last, takes it (`format_state::last_line_end`):
// each line costs a look at its last two bytes, and only such a line
// writes it where the formatting reads it.
class latest_line_end {
 public:
  // For each line read, before it is formatted.
  void saw(std::string_view line, format_state& format) {
    const std::size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
      crlf_ = n >= 2 && line[n - 2] == '\r';
    else
      format.last_line_end = crlf_ ? std::string_view("\r\n", 2) : std::string_view("\n", 1);
  }

 private:
  bool crlf_ = true;  // CR LF where no line had one
};

struct run_context {
  // Written by the command line, then only read.
  run_settings settings;
  std::string file_in[2];  // the input (0) and output (1) names, as given
  std::unique_ptr<line_reader> input;
  struct stat input_stat {};
  // Whether the input is worth running in stages (see thread_choice.h).
  bool stages_pay = true;
  // The threads of the preparing stage, when in stages (see thread_choice.h).
  int preparing_threads = 1;
  // The threads of the meaning check, when in stages with /v.
  int checking_threads = 1;
  // Whether a thread reads the lines and their parts ahead, when in stages
  // under the safe layout.
  bool reads_ahead = false;
  // The bytes read in one thread before the stages begin (see
  // `bytes_before_stages`).
  std::uint64_t stages_after = 0;
  // Kept by whichever loop reads the lines, so that a run that goes to
  // stages part way gives its last line the same line end.
  latest_line_end line_ends;
  // The first input line (from 1) whose meaning the formatting changed.
  long first_changed_line = 0;

  classify_state classify;
  equates_state equates;
  format_state format;
  // Written for every line by the finishing thread of a run in stages: on
  // cache lines of their own, away from what the other threads read.
  alignas(64) output_state output;
  alignas(64) console_state console;
  alignas(64) char end_of_shared_lines = 0;

  // Points the calling thread at this run's state and settings.
  void bind() {
    active_settings = &settings;
    per_run<classify_state>::bind(&classify);
    per_run<equates_state>::bind(&equates);
    per_run<format_state>::bind(&format);
    per_run<output_state>::bind(&output);
    per_run<console_state>::bind(&console);
  }
  // Points the calling thread back at its own defaults.
  static void unbind() {
    active_settings = &default_settings;
    per_run<classify_state>::bind(nullptr);
    per_run<equates_state>::bind(nullptr);
    per_run<format_state>::bind(nullptr);
    per_run<output_state>::bind(nullptr);
    per_run<console_state>::bind(nullptr);
  }
};

}  // namespace tabulon
