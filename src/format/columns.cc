#include "format/columns.h"

#include "classify/char_class.h"
#include "format/line_buffer.h"
#include "run/settings.h"

namespace tabulon {
namespace {

bool space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

// Column arithmetic is done in 64 bits: a line may be longer than any
// 16-bit column, and the settings themselves are 16-bit values.
std::int64_t advance(std::int64_t column, char c) {
  if (c != '\t') return column + 1;
  std::int64_t width = tab_count;
  return column + (width - column % width);
}

// Rebuilds `line_buff` so that the thing at position `p`, shown at column
// `c`, is preceded by padding to `target` in place of the whitespace before
// it, and returns the position of that thing in the new line.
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
  std::string& out = temp_line;
  out.assign(line, 0, q);
  append_padding(out, s, target);
  std::size_t moved_to = out.size();
  out.append(line, p, std::string::npos);
  line.swap(out);
  return moved_to;
}

}  // namespace

void append_padding(std::string& out, std::int64_t from, std::int64_t to) {
  if (to - from <= 0) {
    out.push_back(' ');
    return;
  }
  std::int64_t width = tab_count;
  std::int64_t first_stop = (from / width + 1) * width;
  if (tabs_used && first_stop <= to) {
    out.append(static_cast<std::size_t>(1 + (to - first_stop) / width), '\t');
    out.append(static_cast<std::size_t>(to % width), ' ');
  } else {
    out.append(static_cast<std::size_t>(to - from), ' ');
  }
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
  const std::size_t n = line.size();
  std::size_t p = 0;
  std::int64_t col = 0;
  for (; p < n && line[p] != ';'; ++p) col = advance(col, line[p]);
  if (p == n || col == 0) return;

  p = pad_before(p, col, comment_start_col);
  // The ";", one space, then the comment text without the whitespace that
  // led it; a comment of whitespace only gets a fresh CR LF.
  std::size_t text = p + 1;
  while (text < line.size() && space_byte(line[text])) ++text;
  std::string& out = temp_line;
  out.assign(line, 0, p);
  out.append("; ");
  if (text < line.size()) out.append(line, text, std::string::npos);
  else out.append("\r\n");
  line.swap(out);
}

}  // namespace tabulon
