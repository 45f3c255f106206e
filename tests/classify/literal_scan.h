// A deliberately plain model of the capitalisation pass, for tests only: it
// tries every word of the table at every position, in table order, exactly
// as the rule reads, with no index and no shortcuts. The fast matcher must
// give the same bytes on every line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon::testing {

// Written out again from the rule, not taken from the formatter's headers,
// so that a slip in either copy shows.
inline bool literal_is_space(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

inline bool literal_is_separator(char c) {
  static constexpr std::string_view separators{" ()+-*/\r\n[]<>.:\t", 16};
  return separators.find(c) != std::string_view::npos;
}

inline char literal_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The whole-word rule: the bytes at `p` equal `w` ignoring the case of a-z,
// `p` is the start of the line or follows a separator, and a separator
// follows the compared bytes (the end of the text is none).
inline bool literal_matches(std::string_view line, std::size_t p, std::string_view w) {
  if (p > line.size() || line.size() - p < w.size()) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (literal_upper(line[p + i]) != literal_upper(w[i])) return false;
  }
  if (p != 0 && !literal_is_separator(line[p - 1])) return false;
  std::size_t after = p + w.size();
  return after < line.size() && literal_is_separator(line[after]);
}

// The lowest row at or after `min_row` whose word matches at `p`, or npos.
inline std::size_t literal_first_match(const std::vector<std::string>& table, std::string_view line, std::size_t p,
                                       std::size_t min_row) {
  for (std::size_t row = min_row; row < table.size(); ++row) {
    if (literal_matches(line, p, table[row])) return row;
  }
  return std::string::npos;
}

// Walks the line from its start until a ";" or the end. At each position
// whose byte is not whitespace, every word is tried in table order; a word
// that matches is copied over the text, the position moves past it, and the
// remaining words are tried at the new position. After the last word the
// position moves on by one byte.
inline void literal_capitalise(std::string& line, const std::vector<std::string>& table) {
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] != ';') {
    if (!literal_is_space(line[pos])) {
      for (const std::string& w : table) {
        if (literal_matches(line, pos, w)) {
          line.replace(pos, w.size(), w);
          pos += w.size();
        }
      }
    }
    ++pos;
  }
}

}  // namespace tabulon::testing
