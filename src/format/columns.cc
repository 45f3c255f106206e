#include "format/columns.h"

#include <emmintrin.h>
#include <string.h>

#include "base/run_settings.h"
#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/line_parts.h"
#include "format/code_case.h"
#include "format/line_buffer.h"
#include "format/line_builder.h"
#include "format/short_line_masks.h"
#include "format/tab_stops.h"
#include "format/transforms.h"

namespace tabulon {
namespace {

bool space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

// Column arithmetic is done in 64 bits: a line may be longer than any
// 16-bit column, and the settings themselves are 16-bit values. The walks
// make their divider once, not once a byte.
std::int64_t advance(const tab_divider& tabs, std::int64_t column, char c) {
  return c == '\t' ? column + tabs.to_next_stop(column) : column + 1;
}

struct padding {
  std::size_t tabs = 0;
  std::size_t spaces = 0;
};

// Inlined: it runs for every field and comment placed.
[[gnu::always_inline]] inline padding padding_between(std::int64_t from, std::int64_t to, const tab_divider& tabs,
                                                      bool tabs_used) {
  if (to - from <= 0) return {0, 1};
  // Both are columns, so not negative: a tab stop lies after `from` and
  // within reach when `to` lies past the stop after `from`'s, and then one
  // tab reaches each stop up to `to`'s.
  const std::int64_t stop_from = tabs.div(from), stop_to = tabs.div(to);
  if (tabs_used && stop_from < stop_to) {
    return {static_cast<std::size_t>(stop_to - stop_from), static_cast<std::size_t>(tabs.mod(to))};
  }
  return {0, static_cast<std::size_t>(to - from)};
}
[[gnu::always_inline]] inline padding padding_between(std::int64_t from, std::int64_t to) {
  return padding_between(from, to, tab_divider(settings().tab_count), settings().tabs_used != 0);
}

// Writes `tabs` tabs and then `spaces` spaces at `at`, where `room` bytes of
// the line begin. Short padding, the usual kind, is one 16-byte store that
// keeps the bytes after it; inlined, as it runs for every field placed.
[[gnu::always_inline]] inline void write_padding(char* at, std::size_t tabs, std::size_t spaces, std::size_t room) {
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
  // Near the end of the line the padding is mostly a byte or two: stored
  // one by one, it costs less than two calls of memset.
  if (length <= 16) {
    for (std::size_t k = 0; k < tabs; ++k) at[k] = '\t';
    for (std::size_t k = tabs; k < length; ++k) at[k] = ' ';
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
// With `pad` given, that padding is put in, and `c` and `target` are not
// used.
std::size_t pad_before(std::size_t q, std::size_t p, std::int64_t c, std::int64_t target,
                       const padding* given = nullptr) {
  std::string& line = line_buff;
  const padding pad = given ? *given : padding_between(c - static_cast<std::int64_t>(p - q), target);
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

// The whitespace among sixteen bytes, as bits from bit 0: a space, or a
// byte from HT to CR (one unsigned compare of the byte less HT).
inline unsigned space_bits(__m128i block) {
  const __m128i from_tab = _mm_sub_epi8(block, _mm_set1_epi8('\t'));
  const __m128i tab_to_cr = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8('\r' - '\t')), from_tab);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tab_to_cr, _mm_cmpeq_epi8(block, _mm_set1_epi8(' ')))));
}

// What the walk of a line looks for.
enum class sought { space, non_space, semicolon };

// The first byte from `i` of a text of `n` bytes that is `what`, else n:
// sixteen bytes at a time while that many can be read, the last few one by
// one (most lines are a few blocks long, so that a search that loads the
// last sixteen bytes and shifts their bits costs more).
template <sought what>
std::size_t next_where(const char* text, std::size_t n, std::size_t i) {
  for (; i + 16 <= n; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const unsigned bits = what == sought::semicolon
                              ? static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(';'))))
                          : what == sought::space ? space_bits(block)
                                                  : ~space_bits(block) & 0xFFFFu;
    if (bits) return i + static_cast<std::size_t>(__builtin_ctz(bits));
  }
  auto is = [](char c) { return what == sought::semicolon ? c == ';' : space_byte(c) == (what == sought::space); };
  while (i < n && !is(text[i])) ++i;
  return i;
}

// One past the last byte before `at` that is not whitespace, looking no
// further back than `from` (which is not whitespace): the sixteen bytes
// before `at` at once when they lie in the text, as the whitespace before
// a comment mostly fits in them.
std::size_t code_end_before(const char* text, std::size_t from, std::size_t at) {
  if (at >= from + 16) {
    const unsigned code = ~space_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at - 16))) & 0xFFFFu;
    if (code) return at - 16 + static_cast<std::size_t>(32 - __builtin_clz(code));
    at -= 16;
  }
  while (at > from && space_byte(text[at - 1])) --at;
  return at;
}

// Where the placement finds the whitespace, the code and the ";" of a
// stripped line longer than a short line, sixteen bytes at a time from
// where it stands.
class field_walk {
 public:
  field_walk(const char* text, std::size_t n) : text_(text), n_(n) {}
  // The first ";", else n.
  std::size_t comment() const { return next_where<sought::semicolon>(text_, n_, 0); }
  // The first whitespace from `i`, else n.
  std::size_t space_from(std::size_t i) const { return next_where<sought::space>(text_, n_, i); }
  // The first byte from `i` that is not whitespace, else n.
  std::size_t code_from(std::size_t i) const { return next_where<sought::non_space>(text_, n_, i); }
  // As `code_end_before`.
  std::size_t code_end(std::size_t from, std::size_t at) const { return code_end_before(text_, from, at); }

 private:
  const char* text_;
  std::size_t n_;
};

// Moves `i` over the whitespace there, and `col` with it. It runs for
// every field placed: inlined, it costs less than its call.
[[gnu::always_inline]] inline void skip_space(const tab_divider& tabs, const std::string& line, std::size_t& i,
                                              std::int64_t& col) {
  const std::size_t n = line.size();
  while (i < n && space_byte(line[i])) col = advance(tabs, col, line[i++]);
}

// The column at which position `p` of the line is shown.
std::int64_t column_of(const std::string& line, std::size_t p) {
  if (find_byte(line.data(), p, '\t') == p) return static_cast<std::int64_t>(p);
  const tab_divider tabs;
  std::int64_t col = 0;
  for (std::size_t i = 0; i < p; ++i) col = advance(tabs, col, line[i]);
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
  const line_parts& parts = parts_of_line_buff();
  const std::size_t n = line.size();
  const tab_divider tabs;
  std::size_t i = 0;
  std::int64_t col = 0;
  // The comment's ";" where the line has a comment, else the line's end.
  const std::size_t comment = parts.comment < parts.text_end ? parts.comment : n;
  skip_space(tabs, line, i, col);
  if (i == comment && comment < n) return;
  std::size_t gap = 0;
  // The next stretch of kept text: the walk steps over each whole.
  std::size_t k = 0;
  for (int field = 1; field < argnum; ++field) {
    while (i < n) {
      while (k < parts.kept.size() && parts.kept[k].end <= i) ++k;
      if (k < parts.kept.size() && parts.kept[k].begin <= i) {
        const std::size_t end = parts.kept[k].end;
        // Kept text without a tab takes a column a byte.
        if (find_byte(line.data() + i, end - i, '\t') == end - i) {
          col += static_cast<std::int64_t>(end - i);
          i = end;
        }
        for (; i < end; ++i) col = advance(tabs, col, line[i]);
        continue;
      }
      // The code up to the next kept text or the comment, to its first
      // whitespace sixteen bytes at a time: a byte that is not whitespace
      // is no tab, and takes one column.
      const std::size_t stop = k < parts.kept.size() && parts.kept[k].begin < comment ? parts.kept[k].begin : comment;
      const std::size_t space = next_where<sought::space>(line.data(), stop, i);
      col += static_cast<std::int64_t>(space - i);
      i = space;
      if (i < stop) break;
      if (i == comment && comment < n) return;
    }
    if (i == n) return;
    gap = i;
    skip_space(tabs, line, i, col);
  }
  if (i == n || i == comment) return;
  std::size_t q = gap;
  if (argnum == 1) q = i == 0 ? 0 : 1;
  const char* const was_at = line.data();
  const std::size_t end = pad_before(q, i, col, indent_col);
  line_buff_moved(was_at, n, q, i, static_cast<std::ptrdiff_t>(end) - static_cast<std::ptrdiff_t>(i));
}

}  // namespace

void arg_indent(int argnum, int indent_col) {
  if (argnum <= 0) return;
  if (settings().safe_layout && !line_is_plain) return arg_indent_safe(argnum, indent_col);
  const std::string& line = line_buff;
  const std::size_t n = line.size();
  const tab_divider tabs;
  std::size_t i = 0;
  std::int64_t col = 0;
  skip_space(tabs, line, i, col);
  if (i < n && line[i] == ';') return;
  // The whitespace before the field reached: none before the first field.
  std::size_t gap = 0;
  for (int field = 1; field < argnum; ++field) {
    for (; i < n && !space_byte(line[i]); ++i, ++col) {
      if (line[i] == ';') return;
    }
    if (i == n) return;
    gap = i;
    skip_space(tabs, line, i, col);
  }
  if (i == n || line[i] == ';') return;
  // The first field's whitespace is all that precedes it: the line's first
  // byte stays, as for any gap that reaches back to the start.
  std::size_t q = gap;
  if (argnum == 1) q = i == 0 ? 0 : 1;
  pad_before(q, i, col, indent_col);
}

void arg_indent_first_two(int first_col, int second_col) {
  if (settings().safe_layout && !line_is_plain) {
    arg_indent(1, first_col);
    arg_indent(2, second_col);
    return;
  }
  std::string& line = line_buff;
  const std::size_t n = line.size();
  const tab_divider tabs;
  // The first field, as arg_indent(1) finds it: without one, or with the
  // comment first, neither call changes the line.
  std::size_t i = 0;
  std::int64_t col = 0;
  skip_space(tabs, line, i, col);
  if (i == n || line[i] == ';') return;
  const std::size_t q1 = i == 0 ? 0 : 1, p1 = i;
  const padding pad1 = padding_between(col - static_cast<std::int64_t>(p1 - q1), first_col);
  const std::size_t length1 = pad1.tabs + pad1.spaces;
  // arg_indent(2) on the line so padded: the whitespace it skips first is
  // the byte kept before the padding and the padding itself.
  col = q1 == 0 ? 0 : advance(tabs, 0, line[0]);
  for (std::size_t t = 0; t < pad1.tabs; ++t) col += tabs.to_next_stop(col);
  col += static_cast<std::int64_t>(pad1.spaces);
  // Where arg_indent(2) would change nothing, only the first padding goes in.
  auto first_only = [&] { pad_before(q1, p1, 0, 0, &pad1); };
  for (i = p1; i < n && !space_byte(line[i]); ++i, ++col) {
    if (line[i] == ';') return first_only();
  }
  if (i == n) return first_only();
  const std::size_t gap = i;
  skip_space(tabs, line, i, col);
  if (i == n || line[i] == ';') return first_only();
  const padding pad2 = padding_between(col - static_cast<std::int64_t>(i - gap), second_col);
  const std::size_t length2 = pad2.tabs + pad2.spaces;

  // The line becomes [0, q1) pad1 [p1, gap) pad2 [i, n): the first field
  // moves by d1 and the rest by d1 + d2. A part that moves right is moved
  // before the one to its left, else after it, so that neither overwrites
  // bytes of the other before they are moved.
  const std::ptrdiff_t d1 = static_cast<std::ptrdiff_t>(length1) - static_cast<std::ptrdiff_t>(p1 - q1);
  const std::ptrdiff_t d2 = static_cast<std::ptrdiff_t>(length2) - static_cast<std::ptrdiff_t>(i - gap);
  const std::size_t new_size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(n) + d1 + d2);
  if (new_size > n) line.resize(new_size);
  char* text = line.data();
  auto move_rest = [&] {
    if (d1 + d2 != 0) memmove(text + i + d1 + d2, text + i, n - i);
  };
  auto move_field = [&] {
    if (d1 != 0) memmove(text + p1 + d1, text + p1, gap - p1);
  };
  if (d1 + d2 > 0) {
    move_rest();
    move_field();
  } else {
    move_field();
    move_rest();
  }
  write_padding(text + q1, pad1.tabs, pad1.spaces, line.size() - q1);
  const std::size_t at2 = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(gap) + d1);
  write_padding(text + at2, pad2.tabs, pad2.spaces, line.size() - at2);
  if (new_size < n) line.resize(new_size);
}

void set_comment_column() {
  std::string& line = line_buff;
  std::size_t p = find_byte(line.data(), line.size(), ';');
  if (settings().safe_layout && !line_is_plain) {
    const line_parts& parts = parts_of_line_buff();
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
  line_buff_changed();
}

namespace {

// A line longer than a short line that `place_from` reads, as
// `strip_space_commas_tabs` left it: its pieces are copied as they stand.
class stripped_source {
 public:
  explicit stripped_source(std::string_view line) : line_(line), walk_(line.data(), line.size()) {}
  std::size_t size() const { return line_.size(); }
  // Where its text begins, and a bound on the bytes it is written as.
  std::size_t begin() const { return 0; }
  std::size_t room() const { return line_.size(); }
  std::size_t comment() const { return walk_.comment(); }
  // The end of the field that starts at `at`.
  std::size_t field_end(std::size_t at) const { return walk_.space_from(at); }
  std::size_t code_from(std::size_t i) const { return walk_.code_from(i); }
  std::size_t code_end(std::size_t from, std::size_t at) const { return walk_.code_end(from, at); }
  // Writes the bytes [a, b) of the line.
  [[gnu::always_inline]] void copy(line_builder& out, std::size_t a, std::size_t b) const {
    out.append(line_.data() + a, b - a, line_.data() + line_.size());
  }
  std::string_view line() const { return line_; }

 private:
  std::string_view line_;
  field_walk walk_;
};

// A short line, read once as masks of the whole line (short_line_masks.h).
// With `strips`, it is a line as read, which `place_from` strips as it
// reads it: the leading whitespace is skipped, and only the stretches that
// are copied have their tabs expanded and their comma spaces put in.
// Positions are those of the line as read. The stripped line's whitespace
// is that of the line as read plus the space after each comma whose next
// byte is not whitespace (a "split" comma), which ends the field that ends
// with it; its tabs expand to stops that count the bytes of the stripped
// line. A tab ends at a stop, so where a tab stands in the stripped line,
// modulo the tab width, is the bytes from the tab before it (or from the
// start) plus the split commas between, read from the masks: counting the
// growth over the stretches skipped, tab by tab, was a loop of as many
// turns as a gap has tabs, mispredicted on most lines (a fifth of the
// placement's mispredicted branches on the bench file, under callgrind's
// branch model). Without `strips`, it
// is a line stripped already, whose pieces are copied as they stand (as
// `stripped_source` copies a longer one).
template <bool strips>
class mask_source {
 public:
  mask_source(std::string_view line, const short_line_copy& copy, const short_line_masks& m, std::size_t start)
      : text_(line.data()),
        copy_(copy),
        n_(line.size()),
        start_(start),
        space_(m.space),
        code_(~m.space & bits_below(n_)),
        semicolon_(m.semicolon),
        tab_(strips ? m.tab & ~bits_below(start) : 0),
        // A comma whose next byte is not whitespace, or that ends the text.
        split_(strips ? m.comma & ~(m.space >> 1) & ~bits_below(start) : 0),
        tabs_(settings().tab_count) {
    // Each piece is copied as 64 bytes, 48 more than the builder allows for.
    if (!strips) {
      room_ = n_ - start + 48;
      return;
    }
    // A split comma adds one byte, a tab at most the tab width less one.
    // With the usual widths, every byte is taken to be one of them, which
    // costs a few hundred bytes of the scratch and no count of bits.
    const std::size_t most = tabs_.width > 2 ? static_cast<std::size_t>(tabs_.width - 1) : 1;
    room_ = (most <= 8 ? (n_ - start) * (most + 1) : n_ - start + bits_set(split_ | tab_) * most) + 48;
  }
  std::size_t size() const { return n_; }
  std::size_t begin() const { return start_; }
  std::size_t room() const { return room_; }
  std::size_t comment() const { return first_bit_from(semicolon_, start_, n_); }
  std::size_t field_end(std::size_t at) const {
    const std::size_t space = first_bit_from(space_, at, n_);
    if (!strips) return space;
    const std::size_t split = first_bit_from(split_, at, n_);
    return split < space ? split + 1 : space;
  }
  std::size_t code_from(std::size_t i) const { return first_bit_from(code_, i, n_); }
  std::size_t code_end(std::size_t from, std::size_t at) const {
    const std::uint64_t code = code_ & bits_below(at) & ~bits_below(from);
    return code ? static_cast<std::size_t>(64 - __builtin_clzll(code)) : from;
  }
  // Writes the stripped form of [a, b): a split comma's space goes with it
  // unless the comma ends the stretch (the space is then the whitespace
  // after it, which the placement replaces), save at the end of the line.
  [[gnu::always_inline]] void copy(line_builder& out, std::size_t a, std::size_t b) {
    std::size_t from = a;
    if (strips) {
      for (std::uint64_t hits = (split_ | tab_) & bits_below(b) & ~bits_below(a); hits != 0; hits &= hits - 1) {
        const std::size_t hit = static_cast<std::size_t>(__builtin_ctzll(hits));
        if ((tab_ >> hit) & 1) {
          put(out, from, hit - from);
          out.spaces(tab_stop(hit));
        } else {
          put(out, from, hit + 1 - from);
          if (hit + 1 < b || b == n_) out.push_back(' ');
        }
        from = hit + 1;
      }
    }
    put(out, from, b - from);
  }
  std::string_view line() const { return std::string_view(text_, n_); }

 private:
  // The `length` bytes from `from`, as 64 bytes from the copy of the line.
  [[gnu::always_inline]] void put(line_builder& out, std::size_t from, std::size_t length) const {
    copy_.copy_64(out.end(), from);
    out.wrote(length);
  }

  // The spaces a tab at `hit` expands to: to the next stop of the
  // stripped line, counted from the byte after the tab before it, or from
  // the start.
  [[gnu::always_inline]] std::size_t tab_stop(std::size_t hit) const {
    const std::uint64_t tabs_before = tab_ & bits_below(hit);
    const std::size_t from = tabs_before ? static_cast<std::size_t>(64 - __builtin_clzll(tabs_before)) : start_;
    const std::size_t commas = bits_set(split_ & bits_below(hit) & ~bits_below(from));
    return static_cast<std::size_t>(tabs_.to_next_stop(static_cast<std::int64_t>(hit - from + commas)));
  }

  const char* text_;
  const short_line_copy& copy_;
  std::size_t n_, start_;
  std::uint64_t space_, code_, semicolon_;
  std::uint64_t tab_, split_;  // from the start on
  std::size_t room_;
  tab_divider tabs_;
};

// Lowers the letters of a piece of `length` bytes (more than sixteen) at
// `at`, with room for sixteen bytes after it, unless it holds a quote
// (false then; the pieces from it on are lowered once the line is whole).
// Not inlined: a long piece is rare, and the placement of every line would
// carry its loop; and a piece that holds none, as an operand list mostly
// does, is cheaper lowered here than with the strings looked for in it.
// One walk: the blocks before a block with a quote are lowered already
// when it is found, as the lowering of the whole line would lower them
// too (they lie before the first quote), and lowering letters twice
// leaves them as once.
[[gnu::noinline]] bool lower_long_piece(char* at, std::size_t length) {
  for (std::size_t i = 0; i < length; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
    if (quote_bits(block) & (length - i >= 16 ? 0xFFFFu : (1u << (length - i)) - 1)) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), lower_letters(block));
  }
  return true;
}

// The placement of `place_classic`, reading the stripped line from `src`.
template <class Source>
[[gnu::always_inline]] inline std::string_view place_from(Source& src, const field_place* fields, std::size_t count,
                                                          bool lower, placed_in to) {
  const std::size_t n = src.size();
  const std::size_t comment = src.comment();
  const run_settings& set = settings();
  const tab_divider tabs(set.tab_count);
  const bool tabs_used = set.tabs_used != 0;
  // Room for the line is made once: the bytes copied, at most `room`, and
  // the padding, which takes at most a byte for each column it crosses (or
  // one byte), and crosses each column once as the line only grows: no
  // more bytes than the largest column to reach, and one for each padding.
  // Then the comment's "; " and the line end added.
  int farthest = set.comment_start_col;
  for (std::size_t k = 0; k < count; ++k) farthest = fields[k].column > farthest ? fields[k].column : farthest;
  const std::size_t room = src.room() + static_cast<std::size_t>(farthest > 0 ? farthest : 0) + count + 8;
  // Not `temp_line`: the line may lie there, as the strip left it.
  thread_local std::string scratch;
  line_builder out(scratch, room);
  // The stripped line holds no tabs, so each byte copied takes one column;
  // only the padding put in has tabs.
  std::int64_t column = 0;
  std::size_t copied = src.begin();  // the bytes of the line before this are written
  // The code is lowered as it is copied, a piece (a field, mostly) as one
  // block of sixteen bytes of the new line (the room after it takes the
  // bytes past the piece), until a piece is longer or holds a quote: from
  // there on the new line's code part is lowered once it is whole, strings
  // and all (`lower_code_with_room`). The padding has no letters and no
  // quotes.
  bool lowering_pieces = lower;
  std::size_t lowered_to = 0;  // in the new line, once the pieces are no longer lowered
  // Both run for every field placed: inlined, they cost less than their calls.
  auto copy_to = [&](std::size_t to) __attribute__((always_inline)) {
    char* const at = out.end();
    src.copy(out, copied, to);
    const std::size_t length = static_cast<std::size_t>(out.end() - at);
    column += static_cast<std::int64_t>(length);
    copied = to;
    if (!lowering_pieces) return;
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    if (length <= 16 && (quote_bits(block) & ((1u << length) - 1)) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), lower_letters(block));
    } else if (length <= 16 || !lower_long_piece(at, length)) {
      lowering_pieces = false;
      lowered_to = static_cast<std::size_t>(at - out.data());
    }
  };
  // Pads from the column reached to `target`, as `pad_before` does.
  auto pad_to = [&](std::int64_t target) __attribute__((always_inline)) {
    const padding pad = padding_between(column, target, tabs, tabs_used);
    out.padding(pad.tabs, pad.spaces);
    column = target > column ? target : column + 1;
  };

  // The fields as `arg_indent` walks them: each ends at whitespace, a
  // field that holds the comment's ";" ends the walk, and so does a field
  // to be placed that starts with it. The padding put in is whitespace, so
  // each call would find the fields where the walk of the stripped line
  // finds them.
  std::size_t at = copied;   // the start of field `number`
  std::size_t gap = copied;  // the start of the whitespace before it
  int number = 1;
  for (std::size_t k = 0; k < count; ++k) {
    bool found = true;
    for (; number < fields[k].field && found; ++number) {
      const std::size_t end = src.field_end(at);
      found = comment >= end && end < n;
      gap = end;
      at = src.code_from(end);
    }
    if (!found || at == n || at == comment) break;
    // The whitespace before the field goes; the first field's, none, as
    // the strip left none.
    copy_to(gap);
    pad_to(fields[k].column);
    copied = at;
  }

  std::size_t code_end = n;  // in the new line
  if (comment == n) {
    copy_to(n);
    code_end = out.size();
  } else {
    // The comment: its ";" at the comment column, after the code without
    // the whitespace before it, then one space and its text; a comment of
    // whitespace only gets the line end the program adds.
    const std::size_t last = src.code_end(copied, comment);
    copy_to(last);
    pad_to(set.comment_start_col);
    code_end = out.size();
    out.push_back(';');
    out.push_back(' ');
    const std::size_t from = src.code_from(comment + 1);
    if (from < n) {
      src.copy(out, from, n);
    } else {
      const std::string_view end = added_line_end(src.line());
      out.append(end.data(), end.size(), end.data() + end.size());
    }
  }
  if (lower && !lowering_pieces) lower_code_with_room(out.data() + lowered_to, code_end - lowered_to);
  if (to == placed_in::scratch) return out.view();
  out.store_in(line_buff);
  return line_buff;
}

// The placement of a short line from masks of the whole line. With
// `strips`, the line is as read and is stripped as it is placed; false, and
// nothing done, if it holds no code before a comment.
// With `comment_commas` false the commas from the first ";" on are left
// out of the masks: the strip so read is the safe layout's strip of a
// piece without kept text, whose comment begins there and keeps its
// commas as they are. The placement reads the strip from the masks alone.
template <bool strips>
[[gnu::always_inline]] inline bool place_from_masks(std::string_view line, const field_place* fields, std::size_t count,
                                                    bool lower, placed_in to, std::string_view& placed,
                                                    bool comment_commas = true) {
  const std::size_t n = line.size();
  const short_line_copy copy(line.data(), n);
  short_line_masks m = copy.masks(n);
  std::size_t start = 0;
  if (strips) {
    start = first_bit_from(~m.space & bits_below(n), 0, n);
    if (start == n || line[start] == ';') return false;
    if (!comment_commas) m.comma &= bits_below(first_bit_from(m.semicolon, 0, n));
  }
  mask_source<strips> src(line, copy, m, start);
  placed = place_from(src, fields, count, lower, to);
  return true;
}

}  // namespace

std::string_view place_classic(std::string_view line, const field_place* fields, std::size_t count, bool lower,
                               placed_in to) {
  // An empty line, or one that is all comment from column 0, no step
  // changes (and its code part, empty, has nothing to lower).
  if (line.empty() || line[0] == ';') {
    if (to == placed_in::scratch) return line;
    line_buff.assign(line.data(), line.size());
    return line_buff;
  }
  std::string_view placed;
  if (line.size() <= short_line_bytes) {
    place_from_masks<false>(line, fields, count, lower, to, placed);
    return placed;
  }
  stripped_source src(line);
  return place_from(src, fields, count, lower, to);
}

std::string_view strip_and_place_classic(std::string_view line, const field_place* fields, std::size_t count,
                                         bool lower, placed_in to) {
  // Under the safe layout only a piece without kept text comes here.
  const bool comment_commas = !settings().safe_layout;
  std::string_view placed;
  if (line.size() <= short_line_bytes && place_from_masks<true>(line, fields, count, lower, to, placed, comment_commas))
    return placed;
  return place_classic(strip_space_commas_tabs(line), fields, count, lower, to);
}

}  // namespace tabulon
