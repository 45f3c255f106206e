#include "classify/line_parts.h"

#include <immintrin.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "classify/char_class.h"
#include "classify/find_byte.h"

namespace tabulon {
namespace {

bool space(char c) { return is_space(static_cast<unsigned char>(c)); }

bool same_word(std::string_view text, std::string_view upper_word) {
  if (text.size() != upper_word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (to_upper(text[i]) != upper_word[i]) return false;
  }
  return true;
}

// The start of a message: the first byte that is not whitespace after a
// first word TITLE, SUBTTL or %OUT; `text_end` if the line has none.
std::size_t message_start(std::string_view line, std::size_t first, std::size_t text_end) {
  if (first >= text_end) return text_end;
  const char c = to_upper(line[first]);
  if (c != 'T' && c != 'S' && c != '%') return text_end;
  std::size_t end = first;
  // No word of the three is longer than six bytes.
  while (end < text_end && end - first <= 6 && !space(line[end]) && line[end] != ';' && line[end] != ',') {
    // Kept text would make the first field longer than the word.
    if (line[end] == '\'' || line[end] == '"' || line[end] == '<') return text_end;
    ++end;
  }
  std::string_view word = line.substr(first, end - first);
  if (!same_word(word, "TITLE") && !same_word(word, "SUBTTL") && !same_word(word, "%OUT")) return text_end;
  while (end < text_end && space(line[end])) ++end;
  return end;
}

// What the walk over the code finds from the start of a line: the first
// byte before `end` at which it must stop and look (a quote, "<" or ";"),
// or `end`, and what stands before that byte (see `line_parts`). Most
// lines have no stop before their comment, and are plain: their code part
// is read in this one walk, sixteen bytes at a time.
struct first_stop {
  std::size_t at;
  bool word_end = false, backslash = false;
};
[[gnu::always_inline]] inline first_stop scan_to_first_stop(const char* text, std::size_t end) {
  first_stop s{end};
  auto eq = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
  for (std::size_t i = 0; i < end; i += 16) {
    unsigned shift;
    const __m128i block = load_block(text, end, i, shift);
    const unsigned left = bytes_left_bits(end, i);
    auto bits = [&](__m128i hits) { return (static_cast<unsigned>(_mm_movemask_epi8(hits)) >> shift) & left; };
    const unsigned stops =
        bits(_mm_or_si128(_mm_or_si128(eq(block, '\''), eq(block, '"')), _mm_or_si128(eq(block, '<'), eq(block, ';'))));
    // The bytes noted, in one mask: most lines hold a comma or two and no
    // backslash, which is looked for only where the mask is not empty.
    unsigned noted = bits(
        _mm_or_si128(_mm_or_si128(eq(block, ','), eq(block, '\\')), _mm_or_si128(eq(block, '\v'), eq(block, '\f'))));
    if (stops) noted &= (stops & (0u - stops)) - 1;
    if (noted) {
      const unsigned backslashes = bits(eq(block, '\\')) & noted;
      s.backslash |= backslashes != 0;
      s.word_end |= (noted & ~backslashes) != 0;
    }
    if (stops) {
      s.at = i + static_cast<std::size_t>(__builtin_ctz(stops));
      return s;
    }
  }
  return s;
}

// The first byte at or after `from`, before `end`, at which the walk over
// the code must stop and look (a quote, "<" or ";"), or `end`. Sixteen
// bytes at a time: most lines hold none before their comment.
std::size_t next_stop(std::string_view line, std::size_t from, std::size_t end) {
  const char* text = line.data();
  for (std::size_t i = from; i < end; i += 16) {
    unsigned shift;
    const __m128i block = load_block(text, end, i, shift);
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\'')), _mm_cmpeq_epi8(block, _mm_set1_epi8('"'))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('<')), _mm_cmpeq_epi8(block, _mm_set1_epi8(';'))));
    const unsigned mask = (static_cast<unsigned>(_mm_movemask_epi8(hits)) >> shift) & bytes_left_bits(end, i);
    if (mask) return i + static_cast<std::size_t>(__builtin_ctz(mask));
  }
  return end;
}

// The commas, VT and FF of `block`, as 0xFF bytes: the bytes that end a
// word only under the safe layout.
__m128i word_ends(__m128i block) {
  return _mm_or_si128(
      _mm_cmpeq_epi8(block, _mm_set1_epi8(',')),
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\v')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\f'))));
}

// Commas, VT and FF of `block` as spaces, the other bytes as they are: the
// copy of the code part for matching.
__m128i word_ends_blanked(__m128i block) {
  const __m128i ends = word_ends(block);
  return _mm_or_si128(_mm_andnot_si128(ends, block), _mm_and_si128(ends, _mm_set1_epi8(' ')));
}

// The `n` bytes of `from` into `to` (which may be `from` itself), through
// `word_ends_blanked`: sixteen
// at a time, and the last sixteen again where n is no multiple of sixteen
// (a byte blanked twice is blanked once); a shorter text in two halves of
// eight, which may overlap too. The code part of most lines is short, and a
// byte loop over it was most of the copy's time.
void copy_word_ends_blanked(const char* from, std::size_t n, char* to) {
  auto block = [&](std::size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                     word_ends_blanked(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at))));
  };
  auto half = [&](std::size_t at) {
    const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + at));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at), word_ends_blanked(w));
  };
  rewrite_in_blocks(n, block, half, [&](std::size_t i) {
    const char c = from[i];
    to[i] = c == ',' || c == '\v' || c == '\f' ? ' ' : c;
  });
}

// The walk of `read_parts` on from its first stop; defined below.
void read_kept_text(std::string_view line, line_parts& parts, std::size_t from, std::size_t message);

// Lines whose text (without the line end) is at most this long are read
// as masks of 64 bits (`read_short_parts`); nearly every line is.
constexpr std::size_t short_text_bytes = 64;
// The bits [0, k), for k up to 64.
std::uint64_t bits_below(std::size_t k) { return k >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << k) - 1; }

// What the reading of a short line marks, as bits: bit i is byte i, for
// the bytes [0, read).
struct short_marks {
  std::uint64_t space = 0, stops = 0, word_ends = 0, backslashes = 0;
  // Kept for the classifier alone (see `line_parts::masks`).
  std::uint64_t letters = 0, equals = 0, separators = 0;
  std::size_t read = 0;
};

// The parts of a short line from its marks: what `read_short_parts` sets.
template <bool classifier_masks>
[[gnu::always_inline]] inline bool parts_from_marks(std::string_view line, line_parts& parts, bool plain,
                                                    const short_marks& m) {
  const std::size_t text_end = parts.text_end;
  // A stop is no whitespace: where none was met, the text was read whole,
  // and only the line end, whitespace too, may follow it.
  const std::uint64_t code = ~m.space & bits_below(m.read);
  const std::size_t first = code ? static_cast<std::size_t>(__builtin_ctzll(code)) : parts.size;
  parts.first = first;
  if (!plain && message_start(line, first, text_end) < text_end) return false;
  const std::size_t at = m.stops ? static_cast<std::size_t>(__builtin_ctzll(m.stops)) : text_end;
  const std::uint64_t before = bits_below(at);
  parts.word_end_in_code = (m.word_ends & before) != 0;
  parts.backslash_in_code = (m.backslashes & before) != 0;
  if (at < text_end && line[at] != ';') {
    parts.comment = text_end;
    read_kept_text(line, parts, at, text_end);
    return true;
  }
  parts.comment = at;
  if constexpr (classifier_masks) {
    parts.masks = true;
    parts.letter_bits = m.letters;
    parts.equals_bits = m.equals;
    parts.space_bits = m.space;
    parts.separator_bits = m.separators;
  }
  // The first field ends at whitespace, a comma (VT and FF are whitespace)
  // or the comment.
  if (first >= at) {
    parts.field_end = first;
  } else {
    const std::uint64_t ends = (m.space | m.word_ends) & before & ~bits_below(first);
    parts.field_end = ends ? static_cast<std::size_t>(__builtin_ctzll(ends)) : at;
  }
  return true;
}

// `read_parts` of a line whose `size` and `text_end` are set and whose
// text is at most `short_text_bytes` long, in one walk of sixteen bytes at
// a time that ends at the block holding the first stop (a quote, "<" or
// ";"): the whitespace is marked as it goes, so that the first byte that
// is not whitespace and, on a line without kept text, the end of its first
// field come from the masks, not from walks of their own (the classifier,
// the COMMENT test and the macro test each ask for that end). False, with
// nothing of the parts set but `first`, for a line with a message, which
// the walk of a longer line reads. With `plain`, the line is known to hold
// no kept text, and so no message. With `classifier_masks`, the masks that
// the classifier reads are kept too (only the reading of a line to be
// classified pays for them).
template <bool classifier_masks>
[[gnu::always_inline]] inline bool read_short_parts(std::string_view line, line_parts& parts, bool plain) {
  const char* text = line.data();
  const std::size_t text_end = parts.text_end;
  auto eq = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
  short_marks m;
  std::uint64_t noted = 0;
  // The masks of one block, its bits moved down by `shift` (the bytes
  // before `at` that the last block of a line reads again) and up to `at`.
  // A text shorter than sixteen bytes is read with zero bytes after it,
  // which are none of the bytes marked: no mask of the bytes left is
  // needed.
  auto mark = [&](__m128i block, std::size_t at, unsigned shift) __attribute__((always_inline)) {
    auto bits = [&](__m128i hits) {
      return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits)) >> shift} << at;
    };
    const __m128i is_bracket = eq(block, '<');
    const std::uint64_t block_stops =
        bits(_mm_or_si128(_mm_or_si128(eq(block, '\''), eq(block, '"')), _mm_or_si128(is_bracket, eq(block, ';'))));
    const __m128i from_tab = _mm_sub_epi8(block, _mm_set1_epi8(9));
    const __m128i is_space =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab), eq(block, ' '));
    m.space |= bits(is_space);
    const __m128i is_backslash = eq(block, '\\');
    noted |=
        bits(_mm_or_si128(_mm_or_si128(eq(block, ','), is_backslash), _mm_or_si128(eq(block, '\v'), eq(block, '\f'))));
    m.backslashes |= bits(is_backslash);
    if constexpr (classifier_masks) {
      // As the classifier marks them: with the case bit set, D and E differ
      // in their lowest bit only.
      const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
      m.letters |= bits(_mm_or_si128(eq(_mm_and_si128(folded, _mm_set1_epi8(static_cast<char>(0xFE))), 'd'),
                                     _mm_or_si128(eq(folded, 'p'), eq(folded, 's'))));
      m.equals |= bits(eq(block, '='));
      // The separators and the bytes that end a word under the safe layout
      // alone: whitespace, ( ) * + , - . / (0x28 to 0x2F), : < > [ ].
      const __m128i punct = eq(_mm_and_si128(block, _mm_set1_epi8(static_cast<char>(0xF8))), 0x28);
      const __m128i brackets =
          _mm_or_si128(_mm_or_si128(eq(block, ':'), is_bracket), _mm_or_si128(eq(block, '>'), eq(block, '[')));
      m.separators |= bits(_mm_or_si128(_mm_or_si128(is_space, punct), _mm_or_si128(brackets, eq(block, ']'))));
    }
    m.stops |= block_stops;
    return block_stops != 0;
  };
  bool stopped = false;
  std::size_t read = 0;
  for (; read + 16 <= text_end && !stopped; read += 16)
    stopped = mark(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + read)), read, 0);
  if (!stopped && read < text_end) {
    if (text_end >= 16)
      mark(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + text_end - 16)), read,
           static_cast<unsigned>(read + 16 - text_end));
    else
      mark(load_short(text, text_end), 0, 0);
    read = text_end;
  }
  m.read = read > text_end ? text_end : read;
  m.word_ends = noted & ~m.backslashes;
  return parts_from_marks<classifier_masks>(line, parts, plain, m);
}

// The byte classes of a short line by two lookups of a nibble each, for
// processors with the byte lookups of AVX2: a byte's class bits are those
// of its low nibble AND those of its high nibble (bytes from 0x80 have
// none). Two tables of eight bits each, every bit one set of high nibbles
// times one set of low nibbles:
//   first:  0 HT..CR  1 space  2 VT FF  3 ","  4 quotes  5 ";" "<"  6 "\"  7 "="
//   second: 0 D E d e  1 P S p s  2 0x28..0x2F  3 : < >  4 [ ]  5 HT..CR  6 space
// Bits 2 to 6 of the second are the separators of the safe layout's words.
alignas(32) constexpr std::uint8_t short_line_classes[4][32] = {
    // First table, by low nibble, then by high nibble.
    {0x02, 0, 0x10, 0, 0, 0, 0, 0x10, 0, 0x01, 0x01, 0x25, 0x6D, 0x81, 0, 0,
     0x02, 0, 0x10, 0, 0, 0, 0, 0x10, 0, 0x01, 0x01, 0x25, 0x6D, 0x81, 0, 0},
    {0x05, 0, 0x1A, 0xA0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
     0x05, 0, 0x1A, 0xA0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    // Second table.
    {0x42, 0, 0, 0x02, 0x01, 0x01, 0, 0, 0x04, 0x24, 0x2C, 0x34, 0x2C, 0x34, 0x0C, 0x04,
     0x42, 0, 0, 0x02, 0x01, 0x01, 0, 0, 0x04, 0x24, 0x2C, 0x34, 0x2C, 0x34, 0x0C, 0x04},
    {0x20, 0, 0x44, 0x08, 0x01, 0x12, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0,
     0x20, 0, 0x44, 0x08, 0x01, 0x12, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0},
};
// A control for the byte lookup that moves the bytes of a vector down by
// k (read from k): byte i gets byte i + k, zero past the vector's end.
constexpr std::uint8_t move_down[32] = {0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,
                                        11,   12,   13,   14,   15,   0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
                                        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};

// The bytes that pick the class bits of each mask, and the two constants
// of the lookups, in rows of 32.
enum : int {
  pick_space,
  pick_word_ends,
  pick_stops,
  pick_backslash,
  pick_letters,
  pick_separators,
  low_nibble,
  to_top
};
constexpr std::uint8_t class_picks[] = {0x03, 0x0C, 0x30, 0x40, 0x03, 0x7C, 0x0F, 0x7F};
alignas(32) constexpr auto short_line_constants = [] {
  std::array<std::array<std::uint8_t, 32>, 8> rows{};
  for (std::size_t k = 0; k < rows.size(); ++k) rows[k].fill(class_picks[k]);
  return rows;
}();

// The constants of `mark_classes`, read from memory where they are used:
// the compiler, which knows their values, would otherwise build each one
// in a register at every line, in three instructions. The address is
// hidden from it once for the line.
struct class_constants {
  const std::uint8_t* rows;
  class_constants() : rows(short_line_constants[0].data()) { asm("" : "+r"(rows)); }
  __attribute__((target("avx2"))) __m256i operator[](int k) const {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(rows + 32 * k));
  }
};

__attribute__((target("avx2"))) inline __m256i class_table(int k) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(short_line_classes[k]));
}

// Whether the bytes of `classes` have any of the bits `pick` picks, as a
// mask of 32 bits: a byte that is not zero gets its top bit from the
// saturating add.
__attribute__((target("avx2"))) inline std::uint64_t any_of(__m256i classes, const class_constants& c, int pick) {
  const __m256i held = _mm256_and_si256(classes, c[pick]);
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_adds_epu8(held, c[to_top])));
}

// The marks of the 32 bytes of `v`, whose byte 0 is byte `at` of the line,
// added to `m`. A byte marked twice, where two reads overlap, is marked
// alike.
__attribute__((target("avx2"))) inline void mark_classes(__m256i v, std::size_t at, const class_constants& c,
                                                         short_marks& m) {
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(v, 4), c[low_nibble]);
  const __m256i first =
      _mm256_and_si256(_mm256_shuffle_epi8(class_table(0), v), _mm256_shuffle_epi8(class_table(1), high));
  const __m256i second =
      _mm256_and_si256(_mm256_shuffle_epi8(class_table(2), v), _mm256_shuffle_epi8(class_table(3), high));
  m.space |= any_of(first, c, pick_space) << at;
  m.word_ends |= any_of(first, c, pick_word_ends) << at;
  m.stops |= any_of(first, c, pick_stops) << at;
  m.backslashes |= any_of(first, c, pick_backslash) << at;
  m.equals |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(first))} << at;
  m.letters |= any_of(second, c, pick_letters) << at;
  m.separators |= any_of(second, c, pick_separators) << at;
}

// `read_short_parts<true>` with the byte lookups, of a line whose text is
// at most `short_text_bytes` long or whose first stop (a quote, "<" or
// ";") lies in its first `short_text_bytes`, with every field of the parts
// set here (false, with the parts not all set, for any other line or one
// with a message): the text is read whole, in one or two reads of 32 bytes
// (the second ending at the text's end), or in two of sixteen whose second
// is moved down onto the first, or one shorter read; a longer text's
// first 64 bytes in two reads. The masks then hold the code part whole.
__attribute__((target("avx2,bmi,bmi2"))) bool read_short_parts_shuffled(std::string_view line, line_parts& parts) {
  const char* text = line.data();
  const std::size_t text_end = line.size() - line_end_length(line);
  parts.kept.clear();
  parts.masks = false;
  parts.size = line.size();
  parts.text_end = text_end;
  parts.field_end = line_parts::no_field_end;
  short_marks m;
  const class_constants c;
  if (text_end > short_text_bytes) {
    // A longer line whose first stop lies in its first 64 bytes is read
    // so too: most such lines have a short code part and a long comment.
    // The walk of a long line reads the others.
    mark_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), 0, c, m);
    mark_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32)), 32, c, m);
    if (!m.stops) return false;
    m.read = short_text_bytes;
    return parts_from_marks<true>(line, parts, false, m);
  }
  if (text_end >= 32) {
    mark_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text)), 0, c, m);
    if (text_end > 32)
      mark_classes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + text_end - 32)), text_end - 32, c, m);
  } else if (text_end >= 16) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i high = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + text_end - 16)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(move_down + 32 - text_end)));
    mark_classes(_mm256_set_m128i(high, low), 0, c, m);
  } else if (text_end > 0) {
    mark_classes(_mm256_zextsi128_si256(load_short(text, text_end)), 0, c, m);
  }
  m.read = text_end;
  return parts_from_marks<true>(line, parts, false, m);
}

bool has_byte_shuffles() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}

}  // namespace

part line_parts::at(std::size_t i) const {
  if (i >= text_end) return part::line_end;
  if (i >= comment) return part::comment;
  // The stretches are few and in order: the first that ends after `i`.
  std::size_t lo = 0, hi = kept.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (kept[mid].end <= i)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < kept.size() && kept[lo].begin <= i ? kept[lo].kind : part::code;
}

std::size_t first_non_space(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && space(line[i])) ++i;
  return i;
}

std::size_t line_end_length(std::string_view line) {
  const std::size_t n = line.size();
  if (n == 0 || line[n - 1] != '\n') return 0;
  return n >= 2 && line[n - 2] == '\r' ? 2 : 1;
}

void read_plain_parts(std::string_view line, line_parts& parts) {
  parts.kept.clear();
  parts.masks = false;
  parts.size = line.size();
  parts.text_end = line.size() - line_end_length(line);
  parts.field_end = line_parts::no_field_end;
  if (parts.text_end <= short_text_bytes && read_short_parts<false>(line, parts, true)) return;
  parts.first = first_non_space(line);
  const first_stop stop = scan_to_first_stop(line.data(), parts.text_end);
  parts.comment = stop.at;
  parts.word_end_in_code = stop.word_end;
  parts.backslash_in_code = stop.backslash;
}

namespace {

// The walk of `read_parts` on from its first stop, at `from`, which is a
// quote or "<": the kept text and the comment of a line that holds some.
// Apart from the plain lines' walk, which so stays short.
[[gnu::noinline]] void read_kept_text(std::string_view line, line_parts& parts, std::size_t from, std::size_t message) {
  for (std::size_t i = from; i < message; i = next_stop(line, i + 1, message)) {
    const char c = line[i];
    if (c == ';') {
      parts.comment = i;
      return;
    }
    std::size_t j = i + 1;
    if (c == '<') {
      // Inside, "!" takes the next byte as it is; quotes and ";" are text.
      int depth = 1;
      for (; j < message; ++j) {
        if (line[j] == '!') {
          if (j + 1 < message) ++j;
        } else if (line[j] == '<') {
          ++depth;
        } else if (line[j] == '>' && --depth == 0) {
          break;
        }
      }
    } else {
      // A doubled quote stays inside; an open quote ends with the text.
      // Quoted text is often long (a message of a program): its closing
      // quote is looked for sixteen bytes at a time.
      for (;;) {
        j += find_byte(line.data() + j, message - j, c);
        if (j + 1 < message && line[j + 1] == c) {
          j += 2;
          continue;
        }
        break;
      }
    }
    const std::size_t end = j < message ? j + 1 : message;
    parts.kept.push_back({i, end, c == '<' ? part::bracketed : part::quoted});
    i = end - 1;
  }
}

// `read_parts`, with or without the classifier's masks; with
// `short_read`, a short line is read as such first.
template <bool classifier_masks, bool short_read = true>
[[gnu::always_inline]] inline void read_any_parts(std::string_view line, line_parts& parts) {
  const std::size_t n = line.size();
  const std::size_t text_end = n - line_end_length(line);
  parts.kept.clear();
  parts.masks = false;
  parts.size = n;
  parts.text_end = text_end;
  parts.field_end = line_parts::no_field_end;
  if (short_read && text_end <= short_text_bytes && read_short_parts<classifier_masks>(line, parts, false)) return;
  parts.comment = text_end;
  parts.first = first_non_space(line);

  const std::size_t message = message_start(line, parts.first, text_end);
  if (message < text_end) parts.kept.push_back({message, text_end, part::message});

  const first_stop stop = scan_to_first_stop(line.data(), message);
  parts.word_end_in_code = stop.word_end;
  parts.backslash_in_code = stop.backslash;
  if (stop.at == message) return;
  if (line[stop.at] == ';') {
    parts.comment = stop.at;
    return;
  }
  read_kept_text(line, parts, stop.at, message);
}

}  // namespace

bool short_parts_shuffle = has_byte_shuffles();

void read_parts(std::string_view line, line_parts& parts) { read_any_parts<false>(line, parts); }

namespace {
// The reading of a line that the byte lookups did not read whole: a long
// line, or one with a message, which the walk of a long line reads.
[[gnu::noinline]] void read_long_parts_to_classify(std::string_view line, line_parts& parts) {
  read_any_parts<true, false>(line, parts);
}
}  // namespace

namespace {
// The reading of every line sixteen bytes at a time, for processors
// without the byte lookups.
[[gnu::noinline]] void read_parts_to_classify_compared(std::string_view line, line_parts& parts) {
  read_any_parts<true>(line, parts);
}
}  // namespace

// Kept small, so that it calls the reading of a short line with nothing
// of its own to save.
void read_parts_to_classify(std::string_view line, line_parts& parts) {
  if (!short_parts_shuffle) return read_parts_to_classify_compared(line, parts);
  if (!read_short_parts_shuffled(line, parts)) read_long_parts_to_classify(line, parts);
}

std::size_t first_field_end(std::string_view line, const line_parts& parts, std::size_t first) {
  const bool from_first = first == parts.first;
  if (from_first && parts.field_end != line_parts::no_field_end) return parts.field_end;
  std::size_t i = first;
  if (parts.plain()) {
    // No kept text to step over, as on most lines: one table lookup a byte.
    static constexpr auto ends_field = [] {
      std::array<bool, 256> table{};
      for (int c = 0; c < 256; ++c) table[c] = is_space(static_cast<unsigned char>(c)) || c == ',';
      return table;
    }();
    const std::size_t end = parts.comment;
    while (i < end && !ends_field[static_cast<unsigned char>(line[i])]) ++i;
    if (from_first) parts.field_end = i;
    return i;
  }
  std::size_t k = 0;
  while (k < parts.kept.size() && parts.kept[k].end <= i) ++k;
  while (i < parts.comment) {
    if (k < parts.kept.size() && parts.kept[k].begin <= i) {
      i = parts.kept[k++].end;
      continue;
    }
    if (space(line[i]) || line[i] == ',') break;
    ++i;
  }
  const std::size_t end = i < parts.comment ? i : parts.comment;
  if (from_first) parts.field_end = end;
  return end;
}

std::size_t first_colon(std::string_view line, const line_parts& parts, std::size_t from) {
  std::size_t found = parts.comment;
  bool done = false;
  parts.for_each_stretch([&](std::size_t b, std::size_t e, part kind) {
    if (done || kind != part::code || e <= from) return;
    for (std::size_t i = b < from ? from : b; i < e; ++i) {
      if (line[i] == ':') {
        found = i;
        done = true;
        return;
      }
    }
  });
  return found;
}

bool matching_copy_is_line(std::string_view /*line*/, const line_parts& parts) {
  return parts.plain() && parts.comment == parts.text_end && !parts.word_end_in_code;
}

namespace {

// Blanks kept text `k` in `text`, a copy of the line's bytes from `from`
// on, or the line itself; `last_byte()` is the kept text's last byte as it
// was, asked for only of bracketed text.
template <class LastByte>
inline void blank_kept_text(const kept_text& k, char* text, std::size_t from, LastByte last_byte) {
  const std::size_t b = k.begin - from, e = k.end - from;
  for (std::size_t i = b; i < e; ++i) text[i] = '\x01';
  if (k.kind == part::bracketed) {
    // Its "<" and ">" stay separators for the words around it.
    text[b] = '<';
    if (last_byte() == '>' && e - 1 > b) text[e - 1] = '>';
  } else if (k.kind == part::message) {
    // The message ends the word before it (TITLE;x is a title).
    text[b] = ' ';
  }
}

}  // namespace

void code_window_for_matching(std::string_view line, const line_parts& parts, std::size_t from, std::size_t to,
                              std::string& out) {
  const std::size_t end = parts.comment;
  const bool last = to >= end;
  const bool comment = last && end < parts.text_end;
  // The code part and what follows it in one copy (the line end, else the
  // comment's ";", which becomes the space): an assign copies without
  // filling the string first, as a resize would. The copy is then
  // rewritten where it lies.
  const std::size_t copy_end = !last ? to : comment ? end + 1 : line.size();
  out.assign(line.data() + from, copy_end - from);
  char* text = out.data();
  copy_word_ends_blanked(text, (last ? end : to) - from, text);
  if (comment) text[end - from] = ' ';
  // The kept texts in order, from the first that ends after `from`.
  auto k =
      std::partition_point(parts.kept.begin(), parts.kept.end(), [from](const kept_text& t) { return t.end <= from; });
  for (; k != parts.kept.end() && k->begin < copy_end; ++k)
    blank_kept_text(*k, text, from, [&] { return line[k->end - 1]; });
}

void set_kept_text_aside(char* text, const line_parts& parts, std::string& saved) {
  saved.clear();
  for (const kept_text& k : parts.kept) {
    saved.append(text + k.begin, k.end - k.begin);
    const char last = text[k.end - 1];
    blank_kept_text(k, text, 0, [last] { return last; });
  }
}

void put_kept_text_back(char* text, const line_parts& parts, const std::string& saved) {
  std::size_t from = 0;
  for (const kept_text& k : parts.kept) {
    memcpy(text + k.begin, saved.data() + from, k.end - k.begin);
    from += k.end - k.begin;
  }
}

void code_for_matching(std::string_view line, const line_parts& parts, std::string& out) {
  code_window_for_matching(line, parts, 0, line.size(), out);
}

}  // namespace tabulon
