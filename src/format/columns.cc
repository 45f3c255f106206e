#include "format/columns.h"

#include <emmintrin.h>
#include <string.h>

#include "base/run_settings.h"
#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/line_parts.h"
#include "format/line_buffer.h"
#include "format/tab_stops.h"
#include "format/transforms.h"

namespace tabulon {
namespace {

bool space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

// Column arithmetic is done in 64 bits: a line may be longer than any
// 16-bit column, and the settings themselves are 16-bit values.
std::int64_t advance(std::int64_t column, char c) {
  return c == '\t' ? column + tab_divider().to_next_stop(column) : column + 1;
}

struct padding {
  std::size_t tabs = 0;
  std::size_t spaces = 0;
};

padding padding_between(std::int64_t from, std::int64_t to) {
  if (to - from <= 0) return {0, 1};
  tab_divider tabs(settings().tab_count);
  std::int64_t first_stop = (tabs.div(from) + 1) * tabs.width;
  if (settings().tabs_used && first_stop <= to) {
    return {static_cast<std::size_t>(1 + tabs.div(to - first_stop)), static_cast<std::size_t>(tabs.mod(to))};
  }
  return {0, static_cast<std::size_t>(to - from)};
}

// Writes `tabs` tabs and then `spaces` spaces at `at`, where `room` bytes of
// the line begin. Short padding, the usual kind, is one 16-byte store that
// keeps the bytes after it.
void write_padding(char* at, std::size_t tabs, std::size_t spaces, std::size_t room) {
  const std::size_t length = tabs + spaces;
  if (length <= 16 && room >= 16) {
    const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i is_tab = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(tabs)));
    const __m128i inside = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(length)));
    const __m128i pad =
        _mm_or_si128(_mm_and_si128(is_tab, _mm_set1_epi8('\t')), _mm_andnot_si128(is_tab, _mm_set1_epi8(' ')));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                     _mm_or_si128(_mm_and_si128(inside, pad), _mm_andnot_si128(inside, old)));
    return;
  }
  memset(at, '\t', tabs);
  memset(at + tabs, ' ', spaces);
}

// The start of the whitespace that ends at `p` (p > 0): one past the last
// byte before p that is not whitespace, or 1 when only whitespace precedes,
// since the first byte of the line always stays.
std::size_t gap_start(const std::string& line, std::size_t p) {
  std::size_t stop = p - 1;
  while (stop > 0 && space_byte(line[stop])) --stop;
  return stop + 1;
}

// Replaces the whitespace [q, p) before the thing at position `p` of
// `line_buff`, shown at column `c`, by padding to `target`, and returns the
// position of that thing in the new line.
std::size_t pad_before(std::size_t q, std::size_t p, std::int64_t c, std::int64_t target) {
  std::string& line = line_buff;
  std::int64_t s = c - static_cast<std::int64_t>(p - q);
  padding pad = padding_between(s, target);
  const std::size_t length = pad.tabs + pad.spaces;
  const std::size_t gap = p - q;
  // Most gaps are replaced by padding of the same length: no bytes move.
  if (length > gap)
    line.insert(q, length - gap, ' ');
  else if (length < gap)
    line.erase(q, gap - length);
  write_padding(line.data() + q, pad.tabs, pad.spaces, line.size() - q);
  return q + length;
}

// Moves `i` over the whitespace there, and `col` with it.
void skip_space(const std::string& line, std::size_t& i, std::int64_t& col) {
  const std::size_t n = line.size();
  while (i < n && space_byte(line[i])) col = advance(col, line[i++]);
}

// The column at which position `p` of the line is shown.
std::int64_t column_of(const std::string& line, std::size_t p) {
  if (find_byte(line.data(), p, '\t') == p) return static_cast<std::int64_t>(p);
  std::int64_t col = 0;
  for (std::size_t i = 0; i < p; ++i) col = advance(col, line[i]);
  return col;
}

}  // namespace

void append_padding(std::string& out, std::int64_t from, std::int64_t to) {
  padding pad = padding_between(from, to);
  out.append(pad.tabs, '\t');
  out.append(pad.spaces, ' ');
}

namespace {

// Under the safe layout kept text is part of the field around it, whatever
// whitespace it holds, tabs inside it count to their tab stop, and only the
// comment's ";" stops the walk.
void arg_indent_safe(int argnum, int indent_col) {
  const std::string& line = line_buff;
  thread_local line_parts parts;
  read_parts(line, parts);
  const std::size_t n = line.size();
  std::size_t i = 0;
  std::int64_t col = 0;
  skip_space(line, i, col);
  if (i == parts.comment && i < parts.text_end) return;
  std::size_t gap = 0;
  for (int field = 1; field < argnum; ++field) {
    for (; i < n && (parts.is_kept(i) || !space_byte(line[i])); ++i) {
      if (i == parts.comment && i < parts.text_end) return;
      col = advance(col, line[i]);
    }
    if (i == n) return;
    gap = i;
    skip_space(line, i, col);
  }
  if (i == n || (i == parts.comment && i < parts.text_end)) return;
  std::size_t q = gap;
  if (argnum == 1) q = i == 0 ? 0 : 1;
  pad_before(q, i, col, indent_col);
}

}  // namespace

void arg_indent(int argnum, int indent_col) {
  if (argnum <= 0) return;
  if (settings().safe_layout && !line_is_plain) return arg_indent_safe(argnum, indent_col);
  const std::string& line = line_buff;
  const std::size_t n = line.size();
  std::size_t i = 0;
  std::int64_t col = 0;
  skip_space(line, i, col);
  if (i < n && line[i] == ';') return;
  // The whitespace before the field reached: none before the first field.
  std::size_t gap = 0;
  for (int field = 1; field < argnum; ++field) {
    for (; i < n && !space_byte(line[i]); ++i, ++col) {
      if (line[i] == ';') return;
    }
    if (i == n) return;
    gap = i;
    skip_space(line, i, col);
  }
  if (i == n || line[i] == ';') return;
  // The first field's whitespace is all that precedes it: the line's first
  // byte stays, as for any gap that reaches back to the start.
  std::size_t q = gap;
  if (argnum == 1) q = i == 0 ? 0 : 1;
  pad_before(q, i, col, indent_col);
}

void set_comment_column() {
  std::string& line = line_buff;
  std::size_t p = find_byte(line.data(), line.size(), ';');
  if (settings().safe_layout && !line_is_plain) {
    thread_local line_parts parts;
    read_parts(line, parts);
    p = parts.comment < parts.text_end ? parts.comment : line.size();
  }
  if (p == line.size()) return;
  std::int64_t col = column_of(line, p);
  if (col == 0) return;

  p = pad_before(gap_start(line, p), p, col, settings().comment_start_col);
  // The ";", one space, then the comment text without the whitespace that
  // led it; a comment of whitespace only gets a fresh CR LF.
  std::size_t text = p + 1;
  while (text < line.size() && space_byte(line[text])) ++text;
  if (text < line.size()) {
    if (text == p + 1) {
      line.insert(p + 1, 1, ' ');
    } else {
      line[p + 1] = ' ';
      line.erase(p + 2, text - (p + 2));
    }
  } else {
    // The line's own line end goes, and the one the program adds comes.
    const std::string_view end = added_line_end(line);
    line.resize(p + 1);
    line.push_back(' ');
    line.append(end);
  }
}

}  // namespace tabulon
