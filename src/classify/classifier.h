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

struct line_parts;

// The line type under the safe layout, of a line whose `parts` are read:
// the same tests in the same order, but only the code outside kept text is
// looked at, a word also ends at a comma, the comment's ";", VT and FF,
// and only a backslash that ends the code part continues it. For the rest
// of a split label (`rest`) the continuation is not used up, only set as
// the rest would set it.
int classify_line_safe(std::string_view line, const line_parts& parts, bool rest = false);

// True if `line` sets the continuation under the safe layout: the last byte
// of its code part other than whitespace is a backslash outside quoted text.
bool continues_safe(std::string_view line, const line_parts& parts);

// The delimiter of the COMMENT block that `line` opens (its first field is
// the word COMMENT, in any case, and a byte other than whitespace follows),
// and where it stands. Any byte may be the delimiter, a NUL byte too, so
// `opens` says whether there is one.
struct comment_opening {
  char delimiter = 0;
  std::size_t at = 0;
  bool opens = false;
};
comment_opening opens_comment_block(std::string_view line, const line_parts& parts);

// The COMMENT block open in one file being read, if any.
struct comment_block {
  char delimiter = 0;  // of the open block
  bool open = false;
};

// Not a line type: a line of a COMMENT block, written exactly as read and
// not classified.
inline constexpr int comment_block_line = 16;
inline constexpr std::string_view comment_block_message = "Line inside a COMMENT block";

// The trace's description of a line type or of `comment_block_line`.
inline std::string_view line_type_description(int type) {
  return type == comment_block_line ? comment_block_message : line_type_messages[type];
}

// The safe layout's reading of the next line of a file: `comment_block_line`
// for a line that opens, continues or ends a COMMENT block (such lines
// neither set nor use up a continuation), else `classify_line_safe`.
// `parts` is left holding the parts of a line that is classified.
int classify_in_file_safe(std::string_view line, comment_block& block, line_parts& parts);
// The same for a line whose parts `parts` are read already, by
// `read_parts_to_classify`: a thread that runs ahead of the classifier reads
// them, as they need nothing of the lines before. They are left as they are
// for a line of a COMMENT block.
int classify_in_file_safe_read(std::string_view line, comment_block& block, line_parts& parts);

}  // namespace tabulon
