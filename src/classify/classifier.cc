#include "classify/classifier.h"

#include <emmintrin.h>

#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "classify/separators.h"

namespace tabulon {

const std::array<std::string_view, 16> line_type_messages{
    "Continued line",
    "Include statement",
    "Totally blank line",
    "Line starts with semicolon and has text",
    "Comment line with text",
    "Comment line, only a ; on it",
    "Code label line with comments",
    "Code label line with mnemonics",
    "Plain code label line",
    "Line starts with a reserved word",
    "A line with an equate statement",
    "A misc line to start col 0",
    "Line starts with data definition",
    "First token mnem and reserved word",
    "Line that defines data",
    "Default type - format not special",
};

namespace {

bool space_at(std::string_view line, std::size_t i) {
  return i < line.size() && is_space(static_cast<unsigned char>(line[i]));
}

// What the code part [0, end) holds, found in one walk over it.
struct code_part_words {
  bool data = false;      // a data keyword
  bool equate = false;    // "EQU" or any "="
  bool zero_col = false;  // SEGMENT, ENDS, PROC or ENDP
};

// Every word the walk looks for begins with D, E, P or S, in either case;
// a letter's case bit set makes both cases one byte value.
static_assert(dat_def.size() == 5 && zero_col.size() == 4);

code_part_words scan_code_part(std::string_view line, std::size_t end) {
  code_part_words found;
  const char* text = line.data();
  found.equate = find_byte(text, end, '=') < end;
  std::size_t i = 0;
  const __m128i case_bit = _mm_set1_epi8(0x20);
  const __m128i d = _mm_set1_epi8('d'), e = _mm_set1_epi8('e'), p = _mm_set1_epi8('p'), s = _mm_set1_epi8('s');
  auto try_at = [&](std::size_t at) {
    if (at > 0 && !is_separator(text[at - 1])) return;
    std::size_t len;
    std::size_t row = code_words.first_match(line, at, 0, len);
    if (row == word_set::npos) return;
    switch (code_word_kind(row)) {
      case code_word::data: found.data = true; break;
      case code_word::equ: found.equate = true; break;
      case code_word::zero_col: found.zero_col = true; break;
    }
  };
  // Sixteen bytes at a time, stopping only at the letters a word can begin
  // with; the last block may overlap the one before.
  for (; i < end; i += 16) {
    unsigned shift;
    __m128i block = _mm_or_si128(load_block(text, end, i, shift), case_bit);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, d), _mm_cmpeq_epi8(block, e)),
                                       _mm_or_si128(_mm_cmpeq_epi8(block, p), _mm_cmpeq_epi8(block, s)))));
    mask = (mask >> shift) & bytes_left_bits(end, i);
    for (; mask; mask &= mask - 1) try_at(i + static_cast<std::size_t>(__builtin_ctz(mask)));
  }
  return found;
}

// After a ";" at `semi`: 4 if some byte before the line feed is not
// whitespace (the end of a text without line feed counts as such), else 5.
int comment_kind(std::string_view line, std::size_t semi) {
  for (std::size_t i = semi + 1;; ++i) {
    if (i >= line.size() || !is_space(static_cast<unsigned char>(line[i]))) return comment_line;
    if (line[i] == '\n') return empty_comment;
  }
}

// Tests 3 to 6, which look only at the bytes of the line, in both layouts:
// the line type they give, or -1 to go on. `first` is the first byte that
// is not whitespace.
int type_by_bytes(std::string_view line, std::size_t first) {
  // 3: only the seven bytes are compared, so INCLUDELIB and "include:" count.
  if (line.size() - first >= 7) {
    static constexpr std::string_view include_word = "INCLUDE";
    bool same = true;
    for (std::size_t i = 0; i < 7 && same; ++i) same = to_upper(line[first + i]) == include_word[i];
    if (same) return include_statement;
  }

  // 4
  if (first == line.size()) return blank_line;

  // 5
  if (line[0] == ';') {
    for (std::size_t i = 1;; ++i) {
      if (i >= line.size() || !is_space(static_cast<unsigned char>(line[i]))) return column0_comment;
      if (line[i] == '\n') break;
    }
  }

  // 6: a blank line never gets here, so the walk meets a non-whitespace byte
  // before any line feed.
  if (line[first] == ';') return comment_kind(line, first);
  return -1;
}

// Test 7 for a first field that ends in ":" at `field_end`: the first byte
// after it that is not whitespace decides.
int label_kind(std::string_view line, std::size_t field_end) {
  for (std::size_t i = field_end;; ++i) {
    if (i >= line.size()) return label_with_mnemonic;
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '\n') return plain_label;
    if (!is_space(c)) return c == ';' ? label_with_comment : label_with_mnemonic;
  }
}

}  // namespace

int classify_line(std::string_view line) {
  // 1, 2: continuation, set by any backslash before the comment, strings included.
  // One search finds both the end of the code part and any backslash in it.
  std::size_t end = find_either(line.data(), line.size(), ';', '\\');
  const bool backslash = end < line.size() && line[end] == '\\';
  if (backslash) end += find_byte(line.data() + end, line.size() - end, ';');
  int& continued_line_flag = classify_now().continued_line_flag;
  if (continued_line_flag) {
    continued_line_flag = backslash ? 1 : 0;
    return continued_line;
  }
  if (backslash) continued_line_flag = 1;

  std::size_t first = 0;
  while (space_at(line, first)) ++first;

  // 3 to 6
  if (const int type = type_by_bytes(line, first); type >= 0) return type;

  // 7
  const std::size_t field_end = find_space(line.data(), line.size(), first);
  if (line[field_end - 1] == ':') return label_kind(line, field_end);

  // 8, 9: the three tables of the first word in one lookup. After a VT or
  // FF, which are whitespace but no separators, nothing matches.
  std::size_t first_length;
  const std::size_t first_row = first_words.first_match(line, first, 0, first_length);
  const bool reserved = first_row != word_set::npos;
  if (reserved && first_word_kind(first_row) == first_word::op) return operator_first;
  if (reserved && first_word_kind(first_row) == first_word::data) return data_first;

  // 10 to 13 look at the code part; one walk finds what each needs. Only
  // whitespace precedes `first`, so walking from the start changes nothing.
  code_part_words found = scan_code_part(line, end);
  // 10: a data keyword anywhere in the code part wins over a reserved first word.
  if (found.data) return data_line;
  // 11: the operators and data keywords are reserved words too.
  if (reserved) return reserved_first;
  // 12: an "=" anywhere in the code part, quotes included.
  if (found.equate) return equate_line;
  // 13
  if (found.zero_col) return zero_col_line;
  return default_line;
}

bool continues_safe(std::string_view line, const line_parts& parts) {
  std::size_t i = parts.comment;
  while (i > 0 && is_space(static_cast<unsigned char>(line[i - 1]))) --i;
  if (i == 0 || line[i - 1] != '\\') return false;
  const part p = parts.at(i - 1);
  return p == part::code || p == part::bracketed;
}

comment_opening opens_comment_block(std::string_view line, const line_parts& parts) {
  const std::size_t first = parts.first;
  // Most lines are ruled out by their first byte.
  if (first >= line.size() || to_upper(line[first]) != 'C') return {};
  const std::size_t end = first_field_end(line, parts, first);
  if (end - first != 7) return {};
  static constexpr std::string_view word = "COMMENT";
  for (std::size_t i = 0; i < 7; ++i) {
    if (to_upper(line[first + i]) != word[i]) return {};
  }
  std::size_t at = end;
  while (at < line.size() && is_space(static_cast<unsigned char>(line[at]))) ++at;
  if (at >= line.size()) return {};
  return {line[at], at, true};
}

int classify_line_safe(std::string_view line, const line_parts& parts, bool rest) {
  int& continued_line_flag = classify_now().continued_line_flag;
  const bool continues = continues_safe(line, parts);
  if (!rest && continued_line_flag) {
    continued_line_flag = continues ? 1 : 0;
    return continued_line;
  }
  continued_line_flag = continues ? 1 : 0;

  const std::size_t first = parts.first;
  if (const int type = type_by_bytes(line, first); type >= 0) return type;

  const std::size_t field_end = first_field_end(line, parts, first);
  if (field_end > first && line[field_end - 1] == ':' && !parts.is_kept(field_end - 1))
    return label_kind(line, field_end);

  thread_local std::string copy;
  // Where the copy for matching would be the line itself, the line is read.
  const bool in_place = matching_copy_is_line(line, parts);
  if (!in_place) code_for_matching(line, parts, copy);
  const std::string_view code = in_place ? line : std::string_view(copy);
  const int type = [&] {
    std::size_t length;
    const std::size_t first_row =
        first < code.size() ? first_words.first_match(code, first, 0, length) : word_set::npos;
    const bool reserved = first_row != word_set::npos;
    if (reserved && first_word_kind(first_row) == first_word::op) return operator_first;
    if (reserved && first_word_kind(first_row) == first_word::data) return data_first;
    // The copy holds no comment and no kept text: the classic walk over it
    // finds what the safe layout's walk over the code finds.
    const code_part_words found = scan_code_part(code, code.size());
    if (found.data) return data_line;
    if (reserved) return reserved_first;
    if (found.equate) return equate_line;
    if (found.zero_col) return zero_col_line;
    return default_line;
  }();
  // The copy of a huge line is let go once read, not held while the line
  // is formatted, whose steps make copies of their own.
  if (copy.capacity() > (1u << 20)) [[unlikely]]
    std::string().swap(copy);
  return type;
}

int classify_in_file_safe(std::string_view line, comment_block& block, line_parts& parts) {
  if (block.open) {
    if (line.find(block.delimiter) != std::string_view::npos) block.open = false;
    return comment_block_line;
  }
  read_parts(line, parts);
  const comment_opening opening = opens_comment_block(line, parts);
  if (opening.opens) {
    if (line.find(opening.delimiter, opening.at + 1) == std::string_view::npos) block = {opening.delimiter, true};
    return comment_block_line;
  }
  return classify_line_safe(line, parts);
}

}  // namespace tabulon
