// Character classes of line bytes. Lines are bytes: no code page, and the
// bytes 0x80..0xFF and NUL belong to no class.
#pragma once

namespace tabulon {

// HT, LF, VT, FF, CR and space.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }
constexpr bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
constexpr char to_upper(char c) {
  return is_lower(static_cast<unsigned char>(c)) ? static_cast<char>(c - 32) : c;
}
constexpr char to_lower(char c) {
  return is_upper(static_cast<unsigned char>(c)) ? static_cast<char>(c + 32) : c;
}

}  // namespace tabulon
