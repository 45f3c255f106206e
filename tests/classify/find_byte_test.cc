// The sixteen-byte searches against plain loops, for every text length up to
// a few blocks and every position of the byte sought: the last block of a
// text overlaps the one before it, and a text under sixteen bytes is copied,
// so the ends of texts are where a slip would show.
#include "classify/find_byte.h"

#include <string>

#include <gtest/gtest.h>

#include "classify/char_class.h"
#include "classify/separators.h"

namespace tabulon {
namespace {

std::size_t plain_find(const std::string& s, std::size_t from, bool (*hit)(char)) {
  for (std::size_t i = from; i < s.size(); ++i) {
    if (hit(s[i])) return i;
  }
  return s.size();
}

TEST(find_byte, agrees_with_a_plain_loop_at_every_length_and_position) {
  for (std::size_t n = 0; n <= 50; ++n) {
    // Filler that is neither sought byte nor whitespace; `n` + 1 positions
    // for the sought byte, the last meaning none.
    for (std::size_t at = 0; at <= n; ++at) {
      std::string s(n, 'x');
      if (at < n) s[at] = ';';
      if (at + 3 < n) s[at + 3] = '\t';  // a second hit after the first
      EXPECT_EQ(find_byte(s.data(), n, ';'), plain_find(s, 0, [](char c) { return c == ';'; })) << n << " " << at;
      EXPECT_EQ(find_either(s.data(), n, ',', '\t'), plain_find(s, 0, [](char c) { return c == ',' || c == '\t'; }))
          << n << " " << at;
      for (std::size_t from = 0; from <= n; ++from) {
        EXPECT_EQ(find_space(s.data(), n, from),
                  plain_find(s, from, [](char c) { return is_space(static_cast<unsigned char>(c)); }))
            << n << " " << at << " from " << from;
      }
    }
  }
}

TEST(find_byte, bits_of_a_block_stop_at_the_end_of_the_text) {
  // The bytes past the text, which the copy fills with zeros, must never
  // count, even when zero is the byte sought.
  for (std::size_t n = 1; n <= 40; ++n) {
    const std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned bits = either_bits(s.data(), n, i, '\0', '\0');
      const std::size_t left = n - i < 16 ? n - i : 16;
      EXPECT_EQ(bits, left == 16 ? 0xFFFFu : (1u << left) - 1) << n << " " << i;
    }
  }
}

TEST(find_byte, word_end_bits_are_the_separators_and_whitespace) {
  // Every byte value at every lane, among filler that ends no word.
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    const bool space = is_space(static_cast<unsigned char>(byte));
    const bool ends = space || is_separator(byte);
    for (int lane = 0; lane < 16; ++lane) {
      std::string s(16, 'x');
      s[lane] = byte;
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data()));
      const unsigned spaces = space_bits(block);
      const unsigned bits = word_end_bits(block, spaces);
      EXPECT_EQ(bits, ends ? 1u << lane : 0u) << c << " at " << lane;
      EXPECT_EQ(spaces, space ? 1u << lane : 0u) << c << " at " << lane;
    }
  }
}

}  // namespace
}  // namespace tabulon
