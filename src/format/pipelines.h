// The layout rules: the fixed sequence of transforms each line type runs.
#pragma once

namespace tabulon {

// Formats `line_buff` by its line type and writes zero, one or two lines.
// An equate line adds its name to the equate table; an include line, once
// written, has its file read for equates. Types outside 0..15 run type 15's
// sequence.
void process_line(int classification);

}  // namespace tabulon
