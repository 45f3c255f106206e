// The program's entry: settings, opening the files, and the main loop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "format/line_buffer.h"

namespace tabulon {

// Runs the whole program as `tabulon argv[1] ...` would and returns its exit
// status. All run state is reset first, so runs can follow one another in
// one process.
int run_tabulon(int argc, const char* const* argv);
int run_tabulon(const std::vector<std::string>& args);

struct run_context;

// Opens the run's input for reading and its output for writing (truncated),
// refusing an output that is the input file under any name.
void openfils(run_context& run);

// Reads, classifies and formats every line of the run's input, with a dot
// per line, then prints the equate count.
void load_obj(run_context& run);

// The same loop in the calling thread alone, without the equate count.
void load_obj_in_turn(run_context& run);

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

// Ends the run: the input could not be read.
[[noreturn]] void input_read_error(const run_context& run);

}  // namespace tabulon
