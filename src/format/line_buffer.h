// Line formatting: the text transforms, the column alignment and the
// pipeline of each line type. Owns the line being formatted and the output
// file; calls the classifier's tables and the equate subsystem.
#pragma once

#include <string>
#include <string_view>

#include "base/per_run.h"

namespace tabulon {

// The line being read and formatted. Every transform rewrites it in place;
// it grows as needed and keeps its capacity from line to line. Each thread
// has its own, so that one thread can prepare a line while another finishes
// the one before.
extern thread_local std::string line_buff;
// Scratch for transforms that rebuild the line.
extern thread_local std::string temp_line;

// Under the safe layout, true while a line that holds no kept text runs
// its sequence. No step adds kept text, so the line stays so; the
// transforms then take the classic forms wherever those agree with the
// safe layout's, and read no more of the line than its comment.
// Declared constinit, so that code elsewhere reads and writes it in place:
// without, each use from another file calls the thread's initialiser
// first, which the preparing threads did several times a piece.
extern thread_local constinit bool line_is_plain;

// What the formatting of a run keeps from line to line.
struct format_state {
  // The line end of the latest line of the main input that had one, which
  // a line without one takes for the line ends that the program adds.
  std::string_view last_line_end = "\r\n";
};
inline format_state& format_now() { return per_run<format_state>::now(); }

}  // namespace tabulon
