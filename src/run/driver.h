// The program's entry: settings, opening the files, and the main loop.
#pragma once

#include <cstdint>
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
// With `stop_after`, it stops once the lines read hold that many bytes, at
// the end of a line that leaves no COMMENT block open, and returns true if
// lines may be left: the rest of the run goes on from there in stages.
bool load_obj_in_turn(run_context& run, std::uint64_t stop_after = 0);

// Ends the run: the input could not be read.
[[noreturn]] void input_read_error(const run_context& run);

}  // namespace tabulon
