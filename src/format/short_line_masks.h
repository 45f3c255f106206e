// A short line read once as bit masks of the whole line, for the strip and
// the placement of the classic layout.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "classify/find_byte.h"

namespace tabulon {

// Most lines are shorter than this. For them the strip and the placement
// find every byte they look for (whitespace, ";", commas, tabs) from one
// read of the line, as bits of a 64-bit word, and walk those bits with
// count-trailing-zeros: a search that starts afresh for each field would
// read the same bytes again, and most of its searches end in the byte
// loop at a short line's tail.
inline constexpr std::size_t short_line_bytes = 64;

// The bits [0, k), for k up to 64.
[[gnu::always_inline]] inline std::uint64_t bits_below(std::size_t k) {
  return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1;
}

// The first set bit of `bits` at or after bit `i`, else `n` (the line's
// length: no bit at or past it is set).
[[gnu::always_inline]] inline std::size_t first_bit_from(std::uint64_t bits, std::size_t i, std::size_t n) {
  bits &= ~bits_below(i);
  return bits ? static_cast<std::size_t>(__builtin_ctzll(bits)) : n;
}

// The whitespace among sixteen bytes, as bits from bit 0: a space, or a
// byte from HT to CR (one unsigned compare of the byte less HT).
[[gnu::always_inline]] inline unsigned whitespace_bits(__m128i block) {
  const __m128i from_tab = _mm_sub_epi8(block, _mm_set1_epi8('\t'));
  const __m128i tab_to_cr = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8('\r' - '\t')), from_tab);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tab_to_cr, _mm_cmpeq_epi8(block, _mm_set1_epi8(' ')))));
}

// The bytes of a line, bit i for byte i; no bit at or past its end is set.
struct short_line_masks {
  std::uint64_t space = 0;  // a space, or a byte from HT to CR
  std::uint64_t semicolon = 0;
  std::uint64_t comma = 0;
  std::uint64_t tab = 0;
};

// Adds the bytes of `block` to `m`, its byte `shift` as byte `i` of the
// line (the bytes before it, of the block before, are left out).
[[gnu::always_inline]] inline void add_block_masks(short_line_masks& m, __m128i block, unsigned shift, std::size_t i) {
  const auto bits = [&](unsigned hits) { return std::uint64_t{hits >> shift} << i; };
  const auto of = [&](char c) {
    return bits(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(c)))));
  };
  m.space |= bits(whitespace_bits(block));
  m.semicolon |= of(';');
  m.comma |= of(',');
  m.tab |= of('\t');
}

// The masks of the `n` bytes at `text` (n <= short_line_bytes), read
// without reading outside them. Inlined, so that a caller pays only for
// the masks it uses.
[[gnu::always_inline]] inline short_line_masks read_short_line(const char* text, std::size_t n) {
  short_line_masks m;
  for (std::size_t i = 0; i < n; i += 16) {
    // The last block of a line of sixteen bytes or more is the sixteen
    // bytes that end it, its bits moved down by `shift` to start at i (the
    // bits that move out are those of bytes before i); a shorter line is
    // copied, with zero bytes after it.
    unsigned shift;
    const __m128i block = load_block(text, n, i, shift);
    add_block_masks(m, block, shift, i);
  }
  // No bit at or past n is set: the zero bytes after a short line match
  // none of the bytes sought, and a last block's bits end at n.
  return m;
}

// A short line copied into zeroed room of its own, twice a short line's
// length: any sixteen bytes from a byte of the line, and the 64 from it,
// can be read there with no test of where the line ends. Read where it
// lies, the last block of a line took a test of whether sixteen bytes
// could be read there, and every piece copied from it one of its length
// and one of its distance from the end: all three mispredicted on the
// varied lines of a source, where the fixed moves here cost less (on the
// bench file, a quarter fewer mispredicted branches in the placement, and
// 1.8% fewer instructions in the whole run).
struct short_line_copy {
  alignas(16) char bytes[2 * short_line_bytes];

  // The `n` bytes at `text` (n <= short_line_bytes), read without reading
  // outside them.
  // The loops of fixed count are unrolled: a loop's end is a branch too.
  [[gnu::always_inline]] short_line_copy(const char* text, std::size_t n) {
#pragma GCC unroll 8
    for (std::size_t i = 0; i < sizeof bytes; i += 16)
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_setzero_si128());
    if (n >= 16) {
      // Four blocks, each at most the last sixteen bytes: the blocks past
      // the line's end store those again. The start is chosen with a
      // mask, which the compiler would otherwise make a branch.
      const std::size_t last = n - 16;
#pragma GCC unroll 4
      for (std::size_t i = 0; i < short_line_bytes; i += 16) {
        const std::size_t at = last ^ ((i ^ last) & (std::size_t{0} - std::size_t{i < last}));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + at),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)));
      }
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(bytes), load_short(text, n));
    }
  }

  // The masks of its `n` bytes, as `read_short_line` gives them: the zero
  // bytes after the line match none of the bytes sought.
  [[gnu::always_inline]] short_line_masks masks(std::size_t n) const {
    short_line_masks m;
    for (std::size_t i = 0; i < n; i += 16)
      add_block_masks(m, _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + i)), 0, i);
    return m;
  }

  // Copies the 64 bytes from byte `from` of the line (from <= n) to `to`,
  // which has room for them: four moves of sixteen, whatever the length
  // of the piece wanted there.
  [[gnu::always_inline]] void copy_64(char* to, std::size_t from) const {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < 64; k += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + from + k)));
  }
};

// The number of bits set, without a call: the build targets processors
// that may lack an instruction for it.
[[gnu::always_inline]] inline std::size_t bits_set(std::uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555u);
  x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return static_cast<std::size_t>((x * 0x0101010101010101u) >> 56);
}

}  // namespace tabulon
