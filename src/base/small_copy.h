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

// Whether `copy_8_to_64` takes a copy of n bytes.
constexpr bool fits_8_to_64(std::size_t n) { return n - 8 <= 64 - 8; }

// Copies a line of 8 to 64 bytes to `to`, which may be written over for
// eight bytes past them: four moves of sixteen bytes and two of eight,
// whose places are worked out by arithmetic, with no branch on the length.
// The lines of a file vary in length from one to the next, and a call of
// memcpy picks its moves by a chain of tests of the length that the
// processor often guesses wrong (in one thread over the bench's small
// file, some 110,000 of its 1.05 million mispredicted branches). The
// sixteen-byte moves need sixteen bytes of the line: a shorter line has
// them read from zeros and written at the start of the room, where the
// moves of eight bytes, made after them, put the line.
[[gnu::always_inline]] inline void copy_8_to_64(char* to, const char* from, std::size_t n) {
  alignas(16) static constexpr char zeros[16] = {};
  const bool wide = n >= 16;
  const char* const wide_from = wide ? from : zeros;
  const std::size_t last = wide ? n - 16 : 0;
  const std::size_t second = last < 16 ? last : 16;
  const std::size_t third = last < 32 ? last : 32;
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide_from));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide_from + second));
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide_from + third));
  const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide_from + last));
  std::uint64_t head, tail;
  memcpy(&head, from, 8);
  memcpy(&tail, from + n - 8, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), a);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + second), b);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + third), c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to + last), d);
  memcpy(to, &head, 8);
  memcpy(to + n - 8, &tail, 8);
}

// Copies a line of n bytes into a room that may be written over for eight
// bytes past them (the output's room for a line): a line of most lengths
// with fixed moves, a longer one in blocks of sixteen, a long one by
// memcpy.
[[gnu::always_inline]] inline void copy_into_room(char* to, const char* from, std::size_t n) {
  if (fits_8_to_64(n))
    copy_8_to_64(to, from, n);
  else if (n <= 256)
    copy_small(to, from, n);
  else
    memcpy(to, from, n);
}

}  // namespace tabulon
