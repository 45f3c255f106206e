// The line classifier: gives each line one of sixteen line types, which
// alone decides how the line is formatted.
#pragma once

#include <array>
#include <string_view>

#include "base/per_run.h"

namespace tabulon {

enum line_type : int {
  continued_line = 0,
  include_statement = 1,
  blank_line = 2,
  column0_comment = 3,
  comment_line = 4,
  empty_comment = 5,
  label_with_comment = 6,
  label_with_mnemonic = 7,
  plain_label = 8,
  reserved_first = 9,
  equate_line = 10,
  zero_col_line = 11,
  data_first = 12,
  operator_first = 13,
  data_line = 14,
  default_line = 15,
};

// Descriptions of the line types, indexed by line type, for the trace.
extern const std::array<std::string_view, 16> line_type_messages;

// What the classifier keeps from line to line, for the whole run.
struct classify_state {
  // Set by a line with a backslash before its first ";": the next line
  // classified, from any file, is a continuation line. One flag for the run.
  int continued_line_flag = 0;
};
inline classify_state& classify_now() { return per_run<classify_state>::now(); }

// The line type (0..15) of `line`, whose text ends where its bytes end.
// Reads the line without changing it; may set or clear the flag.
int classify_line(std::string_view line);

}  // namespace tabulon
