// Case changes of code sixteen bytes at a time, for the lowering of the
// code part, in place and as a line is built.
#pragma once

#include <emmintrin.h>

namespace tabulon {

// Sixteen bytes with their letters A..Z in lower case. One signed compare:
// adding 128 - 'A' (with wrap-around) takes A..Z, and only them, to the 26
// lowest signed bytes, -128 to -103.
inline __m128i lower_letters(__m128i block) {
  const __m128i moved = _mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(128 - 'A')));
  const __m128i upper = _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + 26)));
  return _mm_or_si128(block, _mm_and_si128(upper, _mm_set1_epi8(32)));
}

// The quotes among sixteen bytes, as bits from bit 0: where a string
// begins or ends, and the lowering stops.
inline unsigned quote_bits(__m128i block) {
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(block, _mm_set1_epi8('"')))));
}

}  // namespace tabulon
