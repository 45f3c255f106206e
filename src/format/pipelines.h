// The layout rules: the fixed sequence of transforms each line type runs.
#pragma once

#include <string>

namespace tabulon {

// True if the sequence of `classification` begins with the strip of
// leading whitespace, comma spacing and tab expansion
// (`strip_space_commas_tabs`), which a run in threads does as it reads.
bool begins_with_strip(int classification);

// Runs the first part of the sequence of `classification` on `line_buff`,
// as far as the comment column; `stripped` says the strip that begins it
// has been done already. A label split off goes to `label` (cleared
// otherwise), to be written before the rest. Touches no shared state. The
// rest reads or grows the equate table, reads include files and writes the
// output, and so must follow the lines before it in order.
void prepare_line(int classification, std::string& label, bool stripped);

// Runs the rest of the sequence on `line_buff` of the calling thread, as
// left by `prepare_line`: lower-cases it, adds its equate, puts equate names
// and reserved words in capitals, writes it (after `label`), reads an
// include file.
void finish_line(int classification, const std::string& label);

// Formats `line_buff` by its line type and writes zero, one or two lines.
// An equate line adds its name to the equate table; an include line, once
// written, has its file read for equates. Types outside 0..15 run type 15's
// sequence.
void process_line(int classification);

struct line_parts;
struct comment_block;

// The same under the safe layout, for a line of the main input that
// `classify_in_file_safe` gave `classification` and `parts`: a line of a
// COMMENT block is written as read; a blank line and a line holding only
// ";" are kept; a label with more after it is written on its own and the
// rest formatted as a line of its own (classified afresh, split again if
// it is a label line); a macro call keeps its letters' case.
void process_line_safe(int classification, line_parts& parts, comment_block& block);

}  // namespace tabulon
