#include "format/columns.h"

#include <string.h>


#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "format/line_buffer.h"
#include "format/tab_stops.h"
#include "run/settings.h"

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
  tab_divider tabs(tab_count);
  std::int64_t first_stop = (tabs.div(from) + 1) * tabs.width;
  if (tabs_used && first_stop <= to) {
    return {static_cast<std::size_t>(1 + tabs.div(to - first_stop)), static_cast<std::size_t>(tabs.mod(to))};
  }
  return {0, static_cast<std::size_t>(to - from)};
}

// Replaces the whitespace before the thing at position `p` of `line_buff`,
// shown at column `c`, by padding to `target`, and returns the position of
// that thing in the new line.
std::size_t pad_before(std::size_t p, std::int64_t c, std::int64_t target) {
  std::string& line = line_buff;
  std::size_t q = 0;
  if (p != 0) {
    // Walk back over whitespace; when only whitespace precedes, the first
    // byte of the line stays, so q is 1.
    std::size_t stop = p - 1;
    while (stop > 0 && space_byte(line[stop])) --stop;
    q = stop + 1;
  }
  std::int64_t s = c - static_cast<std::int64_t>(p - q);
  padding pad = padding_between(s, target);
  const std::size_t length = pad.tabs + pad.spaces;
  const std::size_t gap = p - q;
  // Most gaps are replaced by padding of the same length: no bytes move.
  if (length > gap) line.insert(q, length - gap, ' ');
  else if (length < gap) line.erase(q, gap - length);
  char* at = line.data() + q;
  memset(at, '\t', pad.tabs);
  memset(at + pad.tabs, ' ', pad.spaces);
  return q + length;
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

void arg_indent(int argnum, int indent_col) {
  if (argnum <= 0) return;
  const std::string& line = line_buff;
  const std::size_t n = line.size();
  std::size_t i = 0;
  std::int64_t col = 0;
  while (i < n && space_byte(line[i])) col = advance(col, line[i++]);
  if (i < n && line[i] == ';') return;
  for (int field = 1; field < argnum; ++field) {
    for (; i < n && !space_byte(line[i]); ++i, ++col) {
      if (line[i] == ';') return;
    }
    if (i == n) return;
    while (i < n && space_byte(line[i])) col = advance(col, line[i++]);
  }
  if (i == n || line[i] == ';') return;
  pad_before(i, col, indent_col);
}

void set_comment_column() {
  std::string& line = line_buff;
  std::size_t p = find_byte(line.data(), line.size(), ';');
  if (p == line.size()) return;
  std::int64_t col = column_of(line, p);
  if (col == 0) return;

  p = pad_before(p, col, comment_start_col);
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
    line.resize(p + 1);
    line.append(" \r\n");
  }
}

}  // namespace tabulon
