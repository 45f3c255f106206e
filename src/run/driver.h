// The program's entry: settings, opening the files, and the main loop.
#pragma once

#include <string>
#include <vector>

namespace tabulon {

// Runs the whole program as `tabulon argv[1] ...` would and returns its exit
// status. All run state is reset first, so runs can follow one another in
// one process.
int run_tabulon(int argc, const char* const* argv);
int run_tabulon(const std::vector<std::string>& args);

// Opens the input for reading and the output for writing (truncated),
// refusing an output that is the input file under any name.
void openfils();

// Reads, classifies and formats every line of the input, with a dot per
// line, then prints the equate count.
void load_obj();

}  // namespace tabulon
