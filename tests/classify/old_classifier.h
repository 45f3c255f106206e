// The classifier as it read before its one-walk rewrite, kept word for word
// (but for its tables, built here from the lists) as the reference the fast
// one must agree with on every line: the line type and the continuation
// flag alike. Tests only.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <string_view>

#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "classify/separators.h"
#include "classify/word_set.h"

namespace tabulon::testing::old {

// Sorts one source line into a type from 0 to 15 and carries the continuation flag from each line
// to the next, so lines must be passed in file order. Both classifiers take the same path: a
// continued line is 0 at once, `type_by_bytes` settles includes, blank lines and comments,
// `label_kind` settles labels, and the rest goes by words. The first word is looked up in one
// shared set and the whole code part is scanned against the other. The order of the returns is the
// precedence between types.
struct tables {
  word_set code_words;   // data keywords, then "EQU", then the zero-column words
  word_set first_words;  // operators, then data keywords, then reserved words
  // The order of the `add` calls fixes the row numbers, and callers tell the lists apart by
  // comparing a row with the list sizes. With n data keywords, `code_words` has data in rows 0 to
  // n-1, "EQU" in row n and the zero-column words above it.
  tables() {
    for (std::string_view w : dat_def) code_words.add(w);
    code_words.add("EQU");
    for (std::string_view w : zero_col) code_words.add(w);
    for (std::string_view w : op_list) first_words.add(w);
    for (std::string_view w : dat_def) first_words.add(w);
    for (std::string_view w : resvd_list) first_words.add(w);
  }
};
inline const tables& the_tables() {
  static const tables t;
  return t;
}

inline bool space_at(std::string_view line, std::size_t i) {
  return i < line.size() && is_space(static_cast<unsigned char>(line[i]));
}

struct code_part_words {
  bool data = false;
  bool equate = false;
  bool zero_col = false;
};

// Notes what occurs anywhere before `end` and leaves the choice between several finds to the
// caller. `end` bounds where a word may start; the match itself reads `line`.
inline code_part_words scan_code_part(std::string_view line, std::size_t end) {
  const word_set& code_words = the_tables().code_words;
  code_part_words found;
  const char* text = line.data();
  found.equate = find_byte(text, end, '=') < end;
  std::size_t i = 0;
  // Setting bit 5 folds case, so one compare finds both "D" and "d". A word that begins with a
  // letter other than D, E, P or S is never tried, so such a word added to the lists would need a
  // compare here.
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i d = _mm_set1_epi8('d'), e = _mm_set1_epi8('e'), p = _mm_set1_epi8('p'), s = _mm_set1_epi8('s');
  auto try_at = [&](std::size_t at) {
    if (at > 0 && !is_separator(text[at - 1])) return;
    std::size_t len;
    std::size_t row = code_words.first_match(line, at, 0, len);
    if (row == word_set::npos) return;
    if (row < dat_def.size())
      found.data = true;
    else if (row == dat_def.size())
      found.equate = true;
    else
      found.zero_col = true;
  };
  for (; i < end; i += 16) {
    unsigned shift;
    __m128i block = _mm_or_si128(load_block(text, end, i, shift), case_bit);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, d), _mm_cmpeq_epi8(block, e)),
                                       _mm_or_si128(_mm_cmpeq_epi8(block, p), _mm_cmpeq_epi8(block, s)))));
    // After the shift, bit k stands for byte i + k; the second mask drops bits at or past `end`.
    mask = (mask >> shift) & bytes_left_bits(end, i);
    for (; mask; mask &= mask - 1) try_at(i + static_cast<std::size_t>(__builtin_ctz(mask)));
  }
  return found;
}

inline int comment_kind(std::string_view line, std::size_t semi) {
  for (std::size_t i = semi + 1;; ++i) {
    if (i >= line.size() || !is_space(static_cast<unsigned char>(line[i]))) return 4;
    if (line[i] == '\n') return 5;
  }
}

// Returns -1 when the words must decide. `first` must not exceed the line's size, or the
// subtraction wraps.
inline int type_by_bytes(std::string_view line, std::size_t first) {
  if (line.size() - first >= 7) {
    static constexpr std::string_view include_word = "INCLUDE";
    bool same = true;
    for (std::size_t i = 0; i < 7 && same; ++i) same = to_upper(line[first + i]) == include_word[i];
    if (same) return 1;
  }
  // Also keeps `line[0]` below from being read on an empty line.
  if (first == line.size()) return 2;
  if (line[0] == ';') {
    for (std::size_t i = 1;; ++i) {
      if (i >= line.size() || !is_space(static_cast<unsigned char>(line[i]))) return 3;
      // A bare ";" with a line end leaves the loop and gets 5 from `comment_kind`; "; x" and a ";"
      // that ends the text are 3.
      if (line[i] == '\n') break;
    }
  }
  if (line[first] == ';') return comment_kind(line, first);
  return -1;
}

inline int label_kind(std::string_view line, std::size_t field_end) {
  for (std::size_t i = field_end;; ++i) {
    if (i >= line.size()) return 7;
    unsigned char c = static_cast<unsigned char>(line[i]);
    // Tested before `is_space`, which counts a newline as whitespace too. So "L:\n" is 8, but "L:"
    // without a line end is 7.
    if (c == '\n') return 8;
    if (!is_space(c)) return c == ';' ? 6 : 7;
  }
}

// The old classify_line, with the run's flag passed in.
inline int classify_line(std::string_view line, int& continued_line_flag) {
  std::size_t end = find_either(line.data(), line.size(), ';', '\\');
  const bool backslash = end < line.size() && line[end] == '\\';
  // The backslash only sets the flag; the code part still runs to the ";". In "ab\cd;e" `end` goes
  // from 2 to 5.
  if (backslash) end += find_byte(line.data() + end, line.size() - end, ';');
  if (continued_line_flag) {
    continued_line_flag = backslash ? 1 : 0;
    return 0;
  }
  if (backslash) continued_line_flag = 1;

  std::size_t first = 0;
  while (space_at(line, first)) ++first;
  if (const int type = type_by_bytes(line, first); type >= 0) return type;

  const std::size_t field_end = find_space(line.data(), line.size(), first);
  // `type_by_bytes` has ruled out a blank line, so the field has at least one byte and `field_end
  // - 1` is a valid index.
  if (line[field_end - 1] == ':') return label_kind(line, field_end);

  std::size_t first_length;
  const std::size_t first_row = the_tables().first_words.first_match(line, first, 0, first_length);
  const bool reserved = first_row != word_set::npos;
  if (reserved && first_row < op_list.size()) return 13;
  if (reserved && first_row < op_list.size() + dat_def.size()) return 12;

  code_part_words found = scan_code_part(line, end);
  // Data outranks a reserved first word, which is why the scan runs before 9 is returned.
  if (found.data) return 14;
  if (reserved) return 9;
  if (found.equate) return 10;
  if (found.zero_col) return 11;
  return 15;
}

// The old classify_line_safe, with the run's flag passed in; `continues` is
// the formatter's own continues_safe, which the rewrite left as it was.
inline int classify_line_safe(std::string_view line, const line_parts& parts, int& continued_line_flag, bool continues,
                              bool rest = false) {
  // With `rest` set, the line is classified by its own text even if the flag is up.
  if (!rest && continued_line_flag) {
    continued_line_flag = continues ? 1 : 0;
    return 0;
  }
  continued_line_flag = continues ? 1 : 0;

  const std::size_t first = first_non_space(line);
  if (const int type = type_by_bytes(line, first); type >= 0) return type;

  const std::size_t field_end = first_field_end(line, parts, first);
  // A colon inside kept text, such as a quoted string, makes no label.
  if (field_end > first && line[field_end - 1] == ':' && !parts.is_kept(field_end - 1))
    return label_kind(line, field_end);

  std::string code;
  code_for_matching(line, parts, code);
  std::size_t length;
  // `first` was measured in `line` but indexes `code`, so this relies on both having the same
  // positions up to there.
  const std::size_t first_row =
      first < code.size() ? the_tables().first_words.first_match(code, first, 0, length) : word_set::npos;
  const bool reserved = first_row != word_set::npos;
  if (reserved && first_row < op_list.size()) return 13;
  if (reserved && first_row < op_list.size() + dat_def.size()) return 12;
  const code_part_words found = scan_code_part(code, code.size());
  if (found.data) return 14;
  if (reserved) return 9;
  if (found.equate) return 10;
  if (found.zero_col) return 11;
  return 15;
}

}  // namespace tabulon::testing::old
