// The layout rules: the fixed sequence of transforms each line type runs.
#pragma once

#include <string>

namespace tabulon {

// A line whose formatting has gone as far as its fields' alignment. The
// rest reads or grows the equate table, reads include files and writes the
// output, and so must follow the lines before it in order.
struct prepared_line {
  int type = 0;
  std::string text;          // the line so far
  std::string label;         // a label split off, written before `text`
};

// Runs the first part of the sequence of `classification` on `line_buff`
// and moves the result into `out`. Touches no shared state.
void prepare_line(int classification, prepared_line& out);

// Runs the rest of the sequence on a prepared line: moves its comment,
// lower-cases it, adds its equate, puts equate names and reserved words in
// capitals, writes it, reads an include file. Uses `line_buff` of the
// calling thread.
void finish_line(prepared_line& line);

// Formats `line_buff` by its line type and writes zero, one or two lines.
// An equate line adds its name to the equate table; an include line, once
// written, has its file read for equates. Types outside 0..15 run type 15's
// sequence.
void process_line(int classification);

}  // namespace tabulon
