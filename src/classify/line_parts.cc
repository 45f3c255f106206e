#include "classify/line_parts.h"

#include <string.h>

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
  std::uint64_t space = 0, stops = 0, noted = 0, backslashes = 0, letters = 0, equals = 0;
  std::size_t read = 0;
  // The masks of one block, its bits moved down by `shift` (the bytes
  // before `at` that the last block of a line reads again) and up to `at`.
  // A text shorter than sixteen bytes is read with zero bytes after it,
  // which are none of the bytes marked: no mask of the bytes left is
  // needed.
  auto mark = [&](__m128i block, std::size_t at, unsigned shift) __attribute__((always_inline)) {
    auto bits = [&](__m128i hits) {
      return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits)) >> shift} << at;
    };
    const std::uint64_t block_stops =
        bits(_mm_or_si128(_mm_or_si128(eq(block, '\''), eq(block, '"')), _mm_or_si128(eq(block, '<'), eq(block, ';'))));
    space |= std::uint64_t{space_bits(block) >> shift} << at;
    const __m128i is_backslash = eq(block, '\\');
    noted |=
        bits(_mm_or_si128(_mm_or_si128(eq(block, ','), is_backslash), _mm_or_si128(eq(block, '\v'), eq(block, '\f'))));
    backslashes |= bits(is_backslash);
    if constexpr (classifier_masks) {
      // As the classifier marks them: with the case bit set, D and E differ
      // in their lowest bit only.
      const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
      letters |= bits(_mm_or_si128(eq(_mm_and_si128(folded, _mm_set1_epi8(static_cast<char>(0xFE))), 'd'),
                                   _mm_or_si128(eq(folded, 'p'), eq(folded, 's'))));
      equals |= bits(eq(block, '='));
    }
    stops |= block_stops;
    return block_stops != 0;
  };
  bool stopped = false;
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
  if (read > text_end) read = text_end;
  // A stop is no whitespace: where none was met, the text was read whole,
  // and only the line end, whitespace too, may follow it.
  const std::uint64_t code = ~space & bits_below(read);
  const std::size_t first = code ? static_cast<std::size_t>(__builtin_ctzll(code)) : parts.size;
  parts.first = first;
  if (!plain && message_start(line, first, text_end) < text_end) return false;
  const std::size_t at = stops ? static_cast<std::size_t>(__builtin_ctzll(stops)) : text_end;
  const std::uint64_t before = bits_below(at);
  parts.word_end_in_code = (noted & ~backslashes & before) != 0;
  parts.backslash_in_code = (backslashes & before) != 0;
  if (at < text_end && text[at] != ';') {
    parts.comment = text_end;
    read_kept_text(line, parts, at, text_end);
    return true;
  }
  parts.comment = at;
  if constexpr (classifier_masks) {
    parts.masks = true;
    parts.letter_bits = letters;
    parts.equals_bits = equals;
    parts.space_bits = space;
  }
  // The first field ends at whitespace, a comma (the noted bytes but the
  // backslash; VT and FF are whitespace) or the comment.
  if (first >= at) {
    parts.field_end = first;
  } else {
    const std::uint64_t ends = (space | (noted & ~backslashes)) & before & ~bits_below(first);
    parts.field_end = ends ? static_cast<std::size_t>(__builtin_ctzll(ends)) : at;
  }
  return true;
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

// `read_parts`, with or without the classifier's masks.
template <bool classifier_masks>
[[gnu::always_inline]] inline void read_any_parts(std::string_view line, line_parts& parts) {
  const std::size_t n = line.size();
  const std::size_t text_end = n - line_end_length(line);
  parts.kept.clear();
  parts.masks = false;
  parts.size = n;
  parts.text_end = text_end;
  parts.field_end = line_parts::no_field_end;
  if (text_end <= short_text_bytes && read_short_parts<classifier_masks>(line, parts, false)) return;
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

void read_parts(std::string_view line, line_parts& parts) { read_any_parts<false>(line, parts); }

void read_parts_to_classify(std::string_view line, line_parts& parts) { read_any_parts<true>(line, parts); }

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

void code_for_matching(std::string_view line, const line_parts& parts, std::string& out) {
  const std::size_t end = parts.comment;
  const bool comment = end < parts.text_end;
  // The code part and what follows it in one copy (the line end, else the
  // comment's ";", which becomes the space): an assign copies without
  // filling the string first, as a resize would. The copy is then
  // rewritten where it lies.
  out.assign(line.data(), comment ? end + 1 : line.size());
  char* text = out.data();
  copy_word_ends_blanked(text, end, text);
  if (comment) text[end] = ' ';
  if (parts.plain()) return;
  for (const kept_text& k : parts.kept) {
    const std::size_t b = k.begin, e = k.end;
    for (std::size_t i = b; i < e; ++i) text[i] = '\x01';
    if (k.kind == part::bracketed) {
      // Its "<" and ">" stay separators for the words around it.
      text[b] = '<';
      if (line[e - 1] == '>' && e - 1 > b) text[e - 1] = '>';
    } else if (k.kind == part::message) {
      // The message ends the word before it (TITLE;x is a title).
      text[b] = ' ';
    }
  }
}

}  // namespace tabulon
