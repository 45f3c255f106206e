// How the safe layout (/q) reads a line: the text the assembler takes as
// data (quoted text, bracketed text, the message of TITLE, SUBTTL and
// %OUT), the comment, and the code around them. One walk from the start of
// the line, keeping the quote state and the bracket depth, finds them all.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

enum class part : unsigned char { code, quoted, bracketed, message, comment, line_end };

struct line_parts {
  std::vector<part> of;  // one entry per byte of the line
  std::size_t comment;   // position of the comment's ";", or `text_end`
  std::size_t text_end;  // where the line end (LF, or CR LF) begins
  // True for the bytes that are written exactly as read.
  bool kept(std::size_t i) const {
    part p = of[i];
    return p == part::quoted || p == part::bracketed || p == part::message;
  }
};

// Fills `parts` for `line`.
void read_parts(std::string_view line, line_parts& parts);

// The length of the line end of `line`: 2 for CR LF, 1 for a lone LF, 0.
std::size_t line_end_length(std::string_view line);

// Under the safe layout a word also ends at the comment's ";", at a comma
// outside quoted text, and at VT and FF; these and the separators are the
// bytes that may stand on either side of a whole word.
bool is_safe_separator(char c);

// The end of the first field from `first` (the first byte that is not
// whitespace): the first whitespace byte outside kept text, the comment's
// start, or a comma outside kept text, whichever comes first.
std::size_t first_field_end(std::string_view line, const line_parts& parts, std::size_t first);

// The first byte of `line` that is not whitespace (or its size).
std::size_t first_non_space(std::string_view line);

// A copy of the code part of `line` in which only whole words of the code
// can match a keyword table: kept text is blanked out with bytes that are
// no separator, and the bytes that end a word only under the safe layout
// become spaces. It ends with the line's own end when the line has no
// comment, else with one space.
void code_for_matching(std::string_view line, const line_parts& parts, std::string& out);

}  // namespace tabulon
