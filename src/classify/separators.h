// The separator set: the bytes that may stand on either side of a keyword
// or equate name for it to count as a whole word.
#pragma once

#include <array>
#include <string_view>

namespace tabulon {

// The 16 separators, in their fixed order: space ( ) + - * / CR LF [ ] < > . : HT.
// Comma, semicolon, "=", quotes, VT, FF and NUL are not among them.
inline constexpr std::string_view delims{" ()+-*/\r\n[]<>.:\t", 16};

// 1 if the byte is one of the 16 separators, else 0.
int valid_sep(char char_to_test);

namespace detail {
constexpr std::array<bool, 256> make_separator_table() {
  std::array<bool, 256> table{};
  for (char d : delims) table[static_cast<unsigned char>(d)] = true;
  return table;
}
inline constexpr std::array<bool, 256> separator_table = make_separator_table();
}  // namespace detail

// Table form of `valid_sep` for the hot loops; the same answer.
inline bool is_separator(char c) { return detail::separator_table[static_cast<unsigned char>(c)]; }

}  // namespace tabulon
