// Finding bytes in a line, sixteen at a time.
#pragma once

#include <emmintrin.h>

#include <cstddef>

namespace tabulon {

// The position of the first `c` in [text, text + n), or n. Never reads
// outside that range.
inline std::size_t find_byte(const char* text, std::size_t n, char c) {
  std::size_t i = 0;
  const __m128i wanted = _mm_set1_epi8(c);
  for (; i + 16 <= n; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < n; ++i) {
    if (text[i] == c) return i;
  }
  return n;
}

// The position of the first byte that is `a` or `b`, or n.
inline std::size_t find_either(const char* text, std::size_t n, char a, char b) {
  std::size_t i = 0;
  const __m128i wanted_a = _mm_set1_epi8(a);
  const __m128i wanted_b = _mm_set1_epi8(b);
  for (; i + 16 <= n; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, wanted_a), _mm_cmpeq_epi8(block, wanted_b)));
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
  for (; i < n; ++i) {
    if (text[i] == a || text[i] == b) return i;
  }
  return n;
}

// The sixteen bytes from `i` of a text of `n` bytes (i < n) that are `a` or
// `b`, as bits from bit 0; bytes at or past n count as neither. Reads
// nothing outside the text: near its end the last sixteen bytes are read
// instead, and a text shorter than that is copied first.
inline unsigned either_bits(const char* text, std::size_t n, std::size_t i, char a, char b) {
  __m128i block;
  unsigned shift = 0;
  if (i + 16 <= n) {
    block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
  } else if (n >= 16) {
    block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16));
    shift = static_cast<unsigned>(i + 16 - n);
  } else {
    alignas(16) char copy[16] = {};
    for (std::size_t k = i; k < n; ++k) copy[k - i] = text[k];
    block = _mm_load_si128(reinterpret_cast<const __m128i*>(copy));
    // The zero bytes of the copy must not count as `a` or `b`.
    const unsigned inside = (1u << (n - i)) - 1;
    return static_cast<unsigned>(
               _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(a)), _mm_cmpeq_epi8(block, _mm_set1_epi8(b))))) &
           inside;
  }
  return static_cast<unsigned>(
             _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(a)), _mm_cmpeq_epi8(block, _mm_set1_epi8(b))))) >>
         shift;
}

}  // namespace tabulon
