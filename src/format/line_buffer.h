// Line formatting: the text transforms, the column alignment and the
// pipeline of each line type. Owns the line being formatted and the output
// file; calls the classifier's tables and the equate subsystem.
#pragma once

#include <string>

namespace tabulon {

// The line being read and formatted. Every transform rewrites it in place;
// it grows as needed and keeps its capacity from line to line.
extern std::string line_buff;
// Shared scratch for transforms that rebuild the line.
extern std::string temp_line;

}  // namespace tabulon
