// Character classes of line bytes. Lines are bytes: no code page, and the
// bytes 0x80..0xFF and NUL belong to no class.
#pragma once

#include <array>

namespace tabulon {

// HT, LF, VT, FF, CR and space.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr char to_upper(char c) { return is_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 32) : c; }
constexpr char to_lower(char c) { return is_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c; }

namespace detail {
constexpr std::array<char, 256> make_case_table(bool upper) {
  std::array<char, 256> t{};
  for (int i = 0; i < 256; ++i) {
    char c = static_cast<char>(i);
    t[i] = upper ? to_upper(c) : to_lower(c);
  }
  return t;
}
inline constexpr std::array<char, 256> lower_table = make_case_table(false);
inline constexpr std::array<char, 256> upper_table = make_case_table(true);
}  // namespace detail

// Table forms of the above, for the loops that run over every byte.
inline char fast_lower(char c) { return detail::lower_table[static_cast<unsigned char>(c)]; }
inline char fast_upper(char c) { return detail::upper_table[static_cast<unsigned char>(c)]; }

}  // namespace tabulon
