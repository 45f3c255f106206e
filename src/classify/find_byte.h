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

}  // namespace tabulon
