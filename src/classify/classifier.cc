#include "classify/classifier.h"

#include "classify/char_class.h"
#include "classify/keywords.h"

namespace tabulon {

const std::array<std::string_view, 16> line_type_messages{
    "Continued line",
    "Include statement",
    "Totally blank line",
    "Line starts with semicolon and has text",
    "Comment line with text",
    "Comment line, only a ; on it",
    "Code label line with comments",
    "Code label line with mnemonics",
    "Plain code label line",
    "Line starts with a reserved word",
    "A line with an equate statement",
    "A misc line to start col 0",
    "Line starts with data definition",
    "First token mnem and reserved word",
    "Line that defines data",
    "Default type - format not special",
};

int continued_line_flag = 0;

namespace {

bool space_at(std::string_view line, std::size_t i) {
  return i < line.size() && is_space(static_cast<unsigned char>(line[i]));
}

// Position of the first ";", or the end of the text.
std::size_t code_end(std::string_view line) {
  std::size_t semi = line.find(';');
  return semi == std::string_view::npos ? line.size() : semi;
}

bool backslash_in_code(std::string_view line) {
  return line.substr(0, code_end(line)).find('\\') != std::string_view::npos;
}

bool any_match(const word_set& words, std::string_view line, std::size_t p) {
  std::size_t len;
  return words.first_match(line, p, 0, len) != word_set::npos;
}

// True if a word of the set matches at any non-whitespace position in
// [from, to).
bool match_in(const word_set& words, std::string_view line, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (!is_space(static_cast<unsigned char>(line[i])) && any_match(words, line, i)) return true;
  }
  return false;
}

// After a ";" at `semi`: 4 if some byte before the line feed is not
// whitespace (the end of a text without line feed counts as such), else 5.
int comment_kind(std::string_view line, std::size_t semi) {
  for (std::size_t i = semi + 1;; ++i) {
    if (i >= line.size() || !is_space(static_cast<unsigned char>(line[i]))) return comment_line;
    if (line[i] == '\n') return empty_comment;
  }
}

}  // namespace

int classify_line(std::string_view line) {
  // 1, 2: continuation, set by any backslash before the comment, strings included.
  if (continued_line_flag) {
    continued_line_flag = backslash_in_code(line) ? 1 : 0;
    return continued_line;
  }
  if (backslash_in_code(line)) continued_line_flag = 1;

  std::size_t first = 0;
  while (space_at(line, first)) ++first;

  // 3: only the seven bytes are compared, so INCLUDELIB and "include:" count.
  if (line.size() - first >= 7) {
    static constexpr std::string_view include_word = "INCLUDE";
    bool same = true;
    for (std::size_t i = 0; i < 7 && same; ++i) same = to_upper(line[first + i]) == include_word[i];
    if (same) return include_statement;
  }

  // 4
  if (first == line.size()) return blank_line;

  // 5
  if (line[0] == ';') {
    for (std::size_t i = 1;; ++i) {
      if (i >= line.size() || !is_space(static_cast<unsigned char>(line[i]))) return column0_comment;
      if (line[i] == '\n') break;
    }
  }

  // 6: a blank line never gets here, so the walk meets a non-whitespace byte
  // before any line feed.
  if (line[first] == ';') return comment_kind(line, first);

  // 7
  std::size_t field_end = first;
  while (field_end < line.size() && !is_space(static_cast<unsigned char>(line[field_end]))) ++field_end;
  if (line[field_end - 1] == ':') {
    for (std::size_t i = field_end;; ++i) {
      if (i >= line.size()) return label_with_mnemonic;
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c == '\n') return plain_label;
      if (!is_space(c)) return c == ';' ? label_with_comment : label_with_mnemonic;
    }
  }

  // 8, 9
  if (any_match(op_words(), line, first)) return operator_first;
  if (any_match(dat_words(), line, first)) return data_first;

  std::size_t end = code_end(line);
  // 10: a data keyword anywhere in the code part wins over a reserved first word.
  if (first < end && match_in(dat_words(), line, first, end)) return data_line;
  // 11
  if (any_match(resvd_words(), line, first)) return reserved_first;
  // 12: an "=" anywhere in the code part, quotes included.
  for (std::size_t i = 0; i < end; ++i) {
    if (is_space(static_cast<unsigned char>(line[i]))) continue;
    if (line[i] == '=' || word_matches(line, i, "EQU")) return equate_line;
  }
  // 13
  if (first < end && match_in(zero_col_words(), line, first, end)) return zero_col_line;
  return default_line;
}

}  // namespace tabulon
