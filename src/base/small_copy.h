// Copies of a few dozen bytes, the usual size of a line's pieces and of a
// record's text: sixteen-byte moves, the last one ending at the text's end
// over the one before it, or two moves of eight, four or one bytes that
// overlap, cost less than a call of memcpy, and read and write no byte
// outside the text.
#pragma once

#include <emmintrin.h>
#include <string.h>

#include <cstddef>
#include <cstdint>

namespace tabulon {
namespace small_copy_detail {

template <class Word>
[[gnu::always_inline]] inline void move_two(char* to, const char* from, std::size_t n) {
  Word first, last;
  memcpy(&first, from, sizeof first);
  memcpy(&last, from + n - sizeof last, sizeof last);
  memcpy(to, &first, sizeof first);
  memcpy(to + n - sizeof last, &last, sizeof last);
}

}  // namespace small_copy_detail

// Copies n < 16 bytes.
[[gnu::always_inline]] inline void copy_under_16(char* to, const char* from, std::size_t n) {
  if (n >= 8) return small_copy_detail::move_two<std::uint64_t>(to, from, n);
  if (n >= 4) return small_copy_detail::move_two<std::uint32_t>(to, from, n);
  if (n == 0) return;
  to[0] = from[0];
  to[n / 2] = from[n / 2];
  to[n - 1] = from[n - 1];
}

// Copies n >= 16 bytes as blocks of sixteen, the last one ending at n.
[[gnu::always_inline]] inline void copy_blocks_of_16(char* to, const char* from, std::size_t n) {
  for (std::size_t i = 0; i + 16 < n; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
}

// Copies n bytes of any length, meant for a few dozen.
[[gnu::always_inline]] inline void copy_small(char* to, const char* from, std::size_t n) {
  if (n >= 16)
    copy_blocks_of_16(to, from, n);
  else
    copy_under_16(to, from, n);
}

}  // namespace tabulon
