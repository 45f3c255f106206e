// Line formatting: the text transforms, the column alignment and the
// pipeline of each line type. Owns the line being formatted and the output
// file; calls the classifier's tables and the equate subsystem.
#pragma once

#include <string>

namespace tabulon {

// The line being read and formatted. Every transform rewrites it in place;
// it grows as needed and keeps its capacity from line to line. Each thread
// has its own, so that one thread can prepare a line while another finishes
// the one before.
extern thread_local std::string line_buff;
// Scratch for transforms that rebuild the line.
extern thread_local std::string temp_line;

}  // namespace tabulon
