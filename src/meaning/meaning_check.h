// The meaning check: an independent second reading of each input line and
// the output lines written for it, which tells whether formatting changed
// anything but layout. It has a scanner of its own and calls nothing else of
// the program, so that a fault in the formatter is not repeated here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tabulon {

// How a line's meaning changed, named by the first token that differs.
enum class meaning_change { none, quoted_text, code, comment };

struct meaning_options {
  bool exact_case = false;           // letters of the code compared exactly
  bool keep_comment_blocks = false;  // COMMENT blocks must be kept byte for byte
};

// Compares each input line with the output lines written for it. The
// meaning of a line is its list of tokens: each quoted text and each
// bracketed text (byte for byte), the words, commas and colons of the rest
// of the code part (letters without regard to ASCII case unless
// `exact_case`), and the comment's text with its whitespace runs as one
// space. The line end is not part of it. It holds nothing but the current
// input line and allocates nothing once its buffer has grown to the longest.
class meaning_check {
 public:
  explicit meaning_check(meaning_options options);

  // Starts the next input line: `line` as read, line end included. The
  // bytes are copied, so the caller may rewrite its buffer afterwards.
  void input_line(std::string_view line);
  // The same without the copy, for a caller whose buffer holds the line
  // unchanged until `finish_line`.
  void input_line_in_place(std::string_view line);

  // An output line written for the current input line, line end included;
  // an input line may have none, one or more.
  void output_line(std::string_view line);

  // Ends the current input line and says how its meaning changed. With
  // `keep_comment_blocks`, a line inside a COMMENT block must have been
  // written as one output line of the same bytes (line end aside); any other
  // result is a change of the comment.
  meaning_change finish_line();

  // Says whether the current input line is one that the formatter kept as
  // a line of a COMMENT block. Where the formatter's reading of the block
  // is at hand, a run gives it for every line: a block can also open on
  // the rest of a label line, and a continuation from an include file can
  // keep a COMMENT line from opening one, which a check of the main file's
  // lines alone cannot see. Such a line must then be written as read.
  void kept_as_comment_block(bool kept) { line_in_block_ = kept; }

  // True once an output line was shown for the current input line.
  bool has_output() const { return outputs_ != 0; }

 private:
  meaning_options options_;
  std::string input_;            // the current input line when copied, reused
  std::string_view input_text_;  // the current input line without its line end
  bool input_has_end_ = false;   // its line end follows `input_text_`
  std::size_t input_pos_ = 0;    // where the next input token is read
  meaning_change change_ = meaning_change::none;
  std::size_t outputs_ = 0;     // output lines seen for the current line
  bool line_in_block_ = false;  // the current line is part of a COMMENT block
  bool block_open_ = false;     // a COMMENT block goes on after this line
  char delimiter_ = 0;          // of the open block
};

}  // namespace tabulon
