// Finding bytes in a line, sixteen at a time.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tabulon {

// The `n` bytes at `text` (at most eight), first byte lowest, zero above
// them, read without reading past them. Two loads that overlap, of four
// bytes, or three single bytes, cover any shorter length: no byte-by-byte
// copy, which most lines of a source would pay, since most of what
// follows a line's first field is short.
[[gnu::always_inline]] inline std::uint64_t load_up_to_8(const char* text, std::size_t n) {
  std::uint64_t v = 0;
  if (n >= 8) {
    std::memcpy(&v, text, 8);
  } else if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + n - 4, 4);
    v = head | (std::uint64_t{tail} << (8 * (n - 4)));
  } else if (n > 0) {
    const auto byte = [text](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i); };
    v = byte(0) | byte(n / 2) | byte(n - 1);
  }
  return v;
}

// The `n` bytes at `text` (n < 16) with zero bytes after them, read without
// reading outside them, as two loads of at most eight bytes that overlap.
[[gnu::always_inline]] inline __m128i load_short(const char* text, std::size_t n) {
  const std::uint64_t low = load_up_to_8(text, n);
  std::uint64_t high = 0;
  if (n > 8) {
    std::memcpy(&high, text + n - 8, 8);
    high >>= 8 * (16 - n);  // keeps bytes 8 to n - 1
  }
  return _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
}

// Rewrites `n` bytes in blocks, for a rewrite whose result for a byte
// depends on that byte alone, so that a byte may be gone over twice:
// `block16(at)` for sixteen-byte blocks that cover them (the last one
// ending at `n`, over the one before it), else, for 8 <= n < 16,
// `block8(0)` and `block8(n - 8)`, else `byte(i)` for each byte.
template <class Block16, class Block8, class Byte>
[[gnu::always_inline]] inline void rewrite_in_blocks(std::size_t n, Block16 block16, Block8 block8, Byte byte) {
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) block16(i);
    if (i < n) block16(n - 16);
  } else if (n >= 8) {
    block8(0);
    block8(n - 8);
  } else {
    for (std::size_t i = 0; i < n; ++i) byte(i);
  }
}

// The sixteen bytes from `i` of a text of `n` bytes (i < n), read without
// reading outside the text: near its end the last sixteen bytes are read
// and `shift` (else 0) says how far their bits must move down to start at
// `i`; a text shorter than sixteen bytes is copied, with zero bytes after
// it. Bits of bytes at or past n must be masked off by the caller.
inline __m128i load_block(const char* text, std::size_t n, std::size_t i, unsigned& shift) {
  shift = 0;
  if (i + 16 <= n) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
  if (n >= 16) {
    shift = static_cast<unsigned>(i + 16 - n);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16));
  }
  return load_short(text + i, n - i);
}

// The bits of the bytes from `i` to the end of a text of `n` bytes, at most
// sixteen of them: a mask for the result of `load_block`.
inline unsigned bytes_left_bits(std::size_t n, std::size_t i) { return n - i >= 16 ? 0xFFFFu : (1u << (n - i)) - 1; }

// The sixteen bytes from `i` of a text of `n` bytes (i < n) that are `a` or
// `b`, as bits from bit 0; bytes at or past n count as neither.
inline unsigned either_bits(const char* text, std::size_t n, std::size_t i, char a, char b) {
  unsigned shift;
  const __m128i block = load_block(text, n, i, shift);
  const unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(a)), _mm_cmpeq_epi8(block, _mm_set1_epi8(b)))));
  return (hits >> shift) & bytes_left_bits(n, i);
}

// The position of the first `c` in [text, text + n), or n. Never reads
// outside that range. These searches run several times per line: they are
// always inlined, which the link-time inliner stops doing on its own once
// they have many callers.
[[gnu::always_inline]] inline std::size_t find_byte(const char* text, std::size_t n, char c) {
  if (n < 16) {
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] == c) return i;
    }
    return n;
  }
  const __m128i wanted = _mm_set1_epi8(c);
  for (std::size_t i = 0; i < n; i += 16) {
    unsigned shift;
    const __m128i block = load_block(text, n, i, shift);
    const unsigned mask =
        (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, wanted))) >> shift) & bytes_left_bits(n, i);
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return n;
}

// The position of the first byte that is `a` or `b`, or n.
[[gnu::always_inline]] inline std::size_t find_either(const char* text, std::size_t n, char a, char b) {
  if (n < 16) {
    for (std::size_t i = 0; i < n; ++i) {
      if (text[i] == a || text[i] == b) return i;
    }
    return n;
  }
  for (std::size_t i = 0; i < n; i += 16) {
    const unsigned mask = either_bits(text, n, i, a, b);
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return n;
}

// The whitespace bytes of `block` as bits: space, and HT LF VT FF CR (9 to
// 13).
inline unsigned space_bits(__m128i block) {
  const __m128i from_tab = _mm_sub_epi8(block, _mm_set1_epi8(9));
  const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(controls, _mm_cmpeq_epi8(block, _mm_set1_epi8(' ')))));
}

// The separator bytes of `block` as bits (the sixteen of separators.h);
// `spaces` gets the whitespace bytes.
inline unsigned separator_bits(__m128i b, unsigned& spaces) {
  auto eq = [&b](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
  // ( ) * + - . / are 0x28 to 0x2F, but for the comma at 0x2C.
  __m128i punct = _mm_andnot_si128(
      eq(','), _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xF8))), _mm_set1_epi8(0x28)));
  __m128i brackets =
      _mm_or_si128(_mm_or_si128(eq(':'), eq('<')), _mm_or_si128(eq('>'), _mm_or_si128(eq('['), eq(']'))));
  __m128i blanks = _mm_or_si128(_mm_or_si128(eq(' '), eq('\t')), _mm_or_si128(eq('\r'), eq('\n')));
  spaces = space_bits(b);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(punct, brackets), blanks)));
}

// The bytes of `b` that end a word, as bits: the sixteen separators of
// separators.h and all whitespace (VT and FF are whitespace but no
// separators), given `spaces`, the block's `space_bits`. Fewer operations
// than `separator_bits`, since the blanks among the separators are
// whitespace too.
inline unsigned word_end_bits(__m128i b, unsigned spaces) {
  auto eq = [&b](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
  // ( ) * + - . / are 0x28 to 0x2F, but for the comma at 0x2C.
  const __m128i punct = _mm_andnot_si128(
      eq(','), _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xF8))), _mm_set1_epi8(0x28)));
  const __m128i brackets =
      _mm_or_si128(_mm_or_si128(eq(':'), eq('<')), _mm_or_si128(eq('>'), _mm_or_si128(eq('['), eq(']'))));
  return spaces | static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(punct, brackets)));
}

// The position of the first whitespace byte at or after `from` in a text of
// `n` bytes, or n.
inline std::size_t find_space(const char* text, std::size_t n, std::size_t from) {
  for (std::size_t i = from; i < n; i += 16) {
    unsigned shift;
    const __m128i block = load_block(text, n, i, shift);  // sets `shift`
    const unsigned mask = (space_bits(block) >> shift) & bytes_left_bits(n, i);
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return n;
}

}  // namespace tabulon
