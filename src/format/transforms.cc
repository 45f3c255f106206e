#include "format/transforms.h"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/run_settings.h"
#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "format/code_case.h"
#include "format/line_buffer.h"
#include "format/line_builder.h"
#include "format/output.h"
#include "format/short_line_masks.h"
#include "format/tab_stops.h"

namespace tabulon {
namespace {
bool space_byte(char c) { return is_space(static_cast<unsigned char>(c)); }

// Lines longer than this are huge: see `rewritten_in_place_from`.
inline std::size_t huge_line() { return rewritten_in_place_from; }

// Rewrites a huge line in place as the passes below rewrite it into a new
// line: without its leading whitespace (`lead`), with a space after each
// comma that needs one (`commas`), with its tabs expanded (`tabs`). A new
// line would hold the line twice over, and a comma line comes out twice
// as long as it went in. Here the growth is counted first, the line moved
// once to where its last byte ends up, and rewritten from the front: no
// byte comes out shorter than it went in, so the writing never overtakes
// the bytes still to be read.
void widen_in_place(std::string& line, bool lead, bool commas, bool tabs);

// The classic forms, for a line without kept text under the safe layout
// too; defined with the transforms below.
void insert_comma_spaces_everywhere(std::string& line);
void expand_every_tab(std::string& line);
void lower_code_part(std::string& line);

// The safe layout's forms of the transforms: each reads the parts of the
// line as it stands (`parts_of`) and leaves kept text (and, for the comma,
// the comment) as it is. They are plain loops; the classic forms above them
// are the ones tuned for speed.

void comma_spaces_outside_kept(std::string& line) {
  if (line_is_plain) {
    // Without kept text the comment begins at the first ";": found so, and
    // not by reading the parts (a comment line, mostly, which stays as it
    // is).
    const std::size_t comment = find_byte(line.data(), line.size(), ';');
    if (find_byte(line.data(), comment, ',') == comment) return;
    if (line.find(',', comment) == std::string::npos) return insert_comma_spaces_everywhere(line);
  }
  const line_parts& parts = parts_of(line);
  const std::size_t n = line.size();
  // Only a comma before the comment may get a space: a line without one
  // (a comment line, mostly) stays as it is.
  if (find_byte(line.data(), parts.comment, ',') == parts.comment) return;
  // A line whose commas all stand in its code is spaced as the classic layout
  // spaces it.
  if (parts.plain() && line.find(',', parts.comment) == std::string::npos) return insert_comma_spaces_everywhere(line);
  std::string& out = temp_line;
  out.clear();
  parts.for_each_stretch([&](std::size_t b, std::size_t e, part kind) {
    if (kind != part::code) {
      out.append(line, b, e - b);
      return;
    }
    for (std::size_t i = b; i < e; ++i) {
      out.push_back(line[i]);
      // The end of the text is not whitespace, so a comma that ends it gets a space.
      if (line[i] == ',' && (i + 1 == n || !space_byte(line[i + 1]))) out.push_back(' ');
    }
  });
  line.swap(out);
}

void tabs_outside_kept(std::string& line) {
  if (line_is_plain) return expand_every_tab(line);
  if (line.find('\t') == std::string::npos) return;
  const line_parts& parts = parts_of(line);
  if (parts.plain()) return expand_every_tab(line);
  const tab_divider tabs;
  std::string& out = temp_line;
  out.clear();
  // Kept tabs stay, but still take the column to the next tab stop.
  std::int64_t column = 0;
  parts.for_each_stretch([&](std::size_t b, std::size_t e, part kind) {
    const bool kept = kind == part::quoted || kind == part::bracketed || kind == part::message;
    for (std::size_t i = b; i < e; ++i) {
      if (line[i] != '\t') {
        out.push_back(line[i]);
        ++column;
        continue;
      }
      const std::int64_t to_stop = tabs.to_next_stop(column);
      if (kept)
        out.push_back('\t');
      else
        out.append(static_cast<std::size_t>(to_stop), ' ');
      column += to_stop;
    }
  });
  line.swap(out);
}

// The lowering of `line` whose parts are `parts`.
void lower_by_parts(std::string& line, const line_parts& parts) {
  if (parts.plain()) return lower_code_part(line);
  parts.for_each_stretch([&](std::size_t b, std::size_t e, part kind) {
    if (kind != part::code) return;
    for (std::size_t i = b; i < e; ++i) line[i] = to_lower(line[i]);
  });
}

void lower_outside_kept(std::string& line) {
  if (line_is_plain) return lower_code_part(line);
  lower_by_parts(line, parts_of(line));
}

// The capitals of `spelt` over the `n` bytes of `to`, the other bytes of
// `to` left as they are: sixteen bytes at a time, and the last sixteen again
// where n is no multiple of sixteen (a capital put twice is put once); a
// shorter text in two halves of eight, which may overlap too. The code part
// of most lines is short, and a byte loop over its end took most of the
// time.
void put_capitals(const char* spelt, std::size_t n, char* to) {
  // Signed compares: bytes 0x80..0xFF are negative and so never capitals.
  auto over = [](__m128i from, __m128i was) {
    const __m128i capital =
        _mm_and_si128(_mm_cmpgt_epi8(from, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(from, _mm_set1_epi8('Z' + 1)));
    return _mm_or_si128(_mm_and_si128(capital, from), _mm_andnot_si128(capital, was));
  };
  auto block = [&](std::size_t at) {
    const __m128i from = _mm_loadu_si128(reinterpret_cast<const __m128i*>(spelt + at));
    const __m128i was = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), over(from, was));
  };
  auto half = [&](std::size_t at) {
    const __m128i from = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(spelt + at));
    const __m128i was = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(to + at));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + at), over(from, was));
  };
  rewrite_in_blocks(n, block, half, [&](std::size_t i) {
    if (is_upper(static_cast<unsigned char>(spelt[i]))) to[i] = spelt[i];
  });
}

void capitalise_code(std::string& text, bool equates) {
  if (equates)
    word_set::capitalise_both(equates_now().equ_syms, resvd_words, text);
  else
    resvd_words.capitalise(text);
}

// The capitals of a line without kept text, matched where it lies: the
// copy for matching (`code_for_matching`) differs from such a line only in
// its commas, which it makes spaces, and in its end, a space in place of
// the comment. So the line is walked as the classic walk would walk it
// with its commas made spaces (the walk changes only letters); the walk
// stops at the comment's ";", and where whitespace stands before it, as
// the comment column leaves it, the copy's space there ends no word that
// the line does not end. The copy and the putting back of its capitals
// cost more than the walk itself. False, with the line as it was, where
// that does not hold: a VT or FF in the code (a word end the walk would
// need put back as it was), or a ";" right after code. Two plain sets are
// walked in the walk's comma mode; other sets by their own walk, with the
// commas made spaces while it runs and put back after it.
bool capitals_in_place(std::string& line, bool equates) {
  char* t = line.data();
  const std::size_t n = line.size();
  const word_set& first = equates ? equates_now().equ_syms : resvd_words;
  const word_set& second = equates ? resvd_words : word_set::no_words;
  if (word_set::both_plain(first, second)) return word_set::capitalise_plain_commas(first, second, t, n);
  if (n <= short_line_bytes) {
    // Most lines: the whole line as masks, read without a test of the
    // comment's place at each block.
    std::uint64_t semis = 0, commas = 0, vt_ff = 0;
    for (std::size_t i = 0; i < n; i += 16) {
      unsigned shift;
      const __m128i block = load_block(t, n, i, shift);
      auto bits = [&](__m128i hits) {
        return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits)) >> shift} << i;
      };
      semis |= bits(_mm_cmpeq_epi8(block, _mm_set1_epi8(';')));
      commas |= bits(_mm_cmpeq_epi8(block, _mm_set1_epi8(',')));
      vt_ff |=
          bits(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\v')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\f'))));
    }
    const std::size_t code_end = first_bit_from(semis, 0, n);
    const std::uint64_t in_code = bits_below(code_end);
    if (vt_ff & in_code) return false;
    if (code_end > 0 && code_end < n && !space_byte(t[code_end - 1])) return false;
    commas &= in_code;
    for (std::uint64_t b = commas; b; b &= b - 1) t[__builtin_ctzll(b)] = ' ';
    capitalise_code(line, equates);
    for (std::uint64_t b = commas; b; b &= b - 1) t[__builtin_ctzll(b)] = ',';
    return true;
  }
  // The commas of the code part, bit i for byte i; past the first 64 bytes
  // (a long line) bit i of word k for byte 64 (k + 1) + i.
  std::uint64_t head = 0;
  std::vector<std::uint64_t>* tail = nullptr;
  std::size_t code_end = n;
  for (std::size_t i = 0; i < code_end; i += 16) {
    unsigned shift;
    const __m128i block = load_block(t, n, i, shift);
    const unsigned left = bytes_left_bits(n, i);
    auto hits = [&](__m128i eq) { return (static_cast<unsigned>(_mm_movemask_epi8(eq)) >> shift) & left; };
    unsigned in_code = left;
    if (const unsigned semis = hits(_mm_cmpeq_epi8(block, _mm_set1_epi8(';')))) {
      code_end = i + static_cast<std::size_t>(__builtin_ctz(semis));
      in_code = (semis & -semis) - 1;
    }
    const __m128i vt_ff =
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('\v')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\f')));
    if (hits(vt_ff) & in_code) return false;
    const unsigned c = hits(_mm_cmpeq_epi8(block, _mm_set1_epi8(','))) & in_code;
    if (i < 64) {
      head |= std::uint64_t{c} << i;
      continue;
    }
    if (!tail) {
      thread_local std::vector<std::uint64_t> later;
      tail = &later;
      tail->clear();
    }
    if (i % 64 == 0) tail->push_back(0);
    tail->back() |= std::uint64_t{c} << (i % 64);
  }
  if (code_end > 0 && code_end < n && !space_byte(t[code_end - 1])) return false;
  auto each_comma = [&](char to) {
    for (std::uint64_t bits = head; bits; bits &= bits - 1) t[__builtin_ctzll(bits)] = to;
    for (std::size_t k = 0; tail && k < tail->size(); ++k) {
      for (std::uint64_t bits = (*tail)[k]; bits; bits &= bits - 1)
        t[64 * (k + 1) + static_cast<std::size_t>(__builtin_ctzll(bits))] = to;
    }
  };
  each_comma(' ');
  capitalise_code(line, equates);
  each_comma(',');
  return true;
}

// The capitals of a huge line under the safe layout, matched a window of
// its copy for matching at a time (`code_window_for_matching`), as
// `capitalise_in_windows` does for the classic layout: the copy of the
// whole line would take as many bytes again as the line, beside the line
// grown by its comma spaces; and the reserved words that the walk finds
// are kept until it ends (see `capitalise_in_windows`), which over a whole
// line of them would take several times its size, even where the line is
// its own copy. A window ends just after a space of the code
// outside kept text. No equate name or reserved word holds whitespace, so
// no match runs from one window into the next, and the byte after that
// space starts a word in its window as it does in the line. The last
// window holds the rest of the code, and the comment's ";" that the copy
// makes a space; without a cut the line is matched whole.
void capitals_outside_kept_in_windows(std::string& line, const line_parts& parts, bool equates) {
  thread_local std::string window;
  const std::vector<kept_text>& kept = parts.kept;
  std::size_t from = 0;
  while (parts.comment - from > huge_line()) {
    // The last space before the window's limit outside kept text.
    std::size_t to = from + huge_line();
    auto k = std::partition_point(kept.begin(), kept.end(), [to](const kept_text& t) { return t.begin < to; });
    for (;;) {
      const std::size_t floor = k == kept.begin() ? from : std::max(from, std::prev(k)->end);
      const void* space = to > floor ? memrchr(line.data() + floor, ' ', to - floor) : nullptr;
      if (space) {
        to = static_cast<std::size_t>(static_cast<const char*>(space) - line.data()) + 1;
        break;
      }
      if (k == kept.begin() || std::prev(k)->begin <= from) {
        to = from;
        break;
      }
      --k;
      to = k->begin;
    }
    if (to <= from) break;
    code_window_for_matching(line, parts, from, to, window);
    capitalise_code(window, equates);
    put_capitals(window.data(), to - from, line.data() + from);
    from = to;
  }
  code_window_for_matching(line, parts, from, line.size(), window);
  capitalise_code(window, equates);
  put_capitals(window.data(), parts.comment - from, line.data() + from);
  std::string().swap(window);
}

// The word starts of the code outside kept text, where the equate names
// (with `equates`) and the reserved words are matched; only letters of the
// code take the new spelling. Not inlined: its callers, the classic
// layout's capitalisation too, stay small enough to be inlined themselves.
// `capitals_by_parts` is its part once the parts of the line are read.
void capitals_by_parts(std::string& line, const line_parts& parts, bool equates);

[[gnu::noinline]] void capitals_outside_kept(std::string& line, bool equates = true) {
  if (line_is_plain && line.size() <= huge_line() && capitals_in_place(line, equates)) return;
  capitals_by_parts(line, parts_of(line), equates);
}

// The copy of a line for matching (`code_for_matching`), one for the thread.
std::string& matching_copy() {
  thread_local std::string code;
  return code;
}

void capitals_by_parts(std::string& line, const line_parts& parts, bool equates) {
  if (line.size() > huge_line()) return capitals_outside_kept_in_windows(line, parts, equates);
  std::string& code = matching_copy();
  // Where the copy for matching would be the line itself, the line is
  // matched where it lies, and nothing is put back.
  const bool in_place = matching_copy_is_line(line, parts);
  if (!in_place) code_for_matching(line, parts, code);
  capitalise_code(in_place ? line : code, equates);
  if (in_place) return;
  // Only letters of the code take the new spelling. The copy differs from
  // the line only in the letters put in capitals and in the bytes it
  // blanked for matching (kept text, commas, VT, FF), none of which is a
  // capital: the copy's capitals go over the line, and nothing else does.
  put_capitals(code.data(), parts.comment, line.data());
}

}  // namespace

namespace {

line_parts& shared_parts() {
  thread_local line_parts parts;
  return parts;
}

// While the parts are carried (inside `parts_carried_here`): the bytes
// that the shared parts describe, if any, as the strip or the padding left
// them. Any read of other parts into the shared object, and any other
// change of `line_buff`, drops them; the place and size are checked as
// well before they are used.
struct carried_parts {
  const char* at = nullptr;
  std::size_t size = 0;
};
thread_local carried_parts carried;

}  // namespace

line_parts& parts_of(std::string_view line) {
  line_parts& parts = shared_parts();
  carried.at = nullptr;
  if (line_is_plain)
    read_plain_parts(line, parts);
  else
    read_parts(line, parts);
  return parts;
}

constinit thread_local bool parts_carried_now = false;

parts_carried_here::parts_carried_here() {
  parts_carried_now = true;
  carried = {};
}
parts_carried_here::~parts_carried_here() {
  parts_carried_now = false;
  carried = {};
}

line_parts& parts_of_line_buff() {
  if (!parts_carried_now) return parts_of(line_buff);
  if (carried.at == line_buff.data() && carried.size == line_buff.size()) return shared_parts();
  line_parts& parts = parts_of(line_buff);
  carried.at = line_buff.data();
  carried.size = line_buff.size();
  return parts;
}

void move_carried_parts(const char* was_at, std::size_t was_size, std::size_t q, std::size_t p, std::ptrdiff_t by) {
  if (carried.at == nullptr) return;
  if (carried.at != was_at || carried.size != was_size) {
    carried.at = nullptr;
    return;
  }
  // A part that starts at `p` or later moves; one that ends at `q` or
  // before does not, which for an empty gap (q == p) keeps the end of the
  // text just before the padding where it was.
  line_parts& parts = shared_parts();
  auto start = [&](std::size_t x) {
    return x >= p ? static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + by) : x;
  };
  auto end = [&](std::size_t x) {
    return x > q && x >= p ? static_cast<std::size_t>(static_cast<std::ptrdiff_t>(x) + by) : x;
  };
  for (kept_text& k : parts.kept) {
    k.begin = start(k.begin);
    k.end = end(k.end);
  }
  parts.first = start(parts.first);
  parts.comment = start(parts.comment);
  parts.text_end = start(parts.text_end);
  parts.size = end(parts.size);
  parts.field_end = line_parts::no_field_end;
  carried.at = line_buff.data();
  carried.size = line_buff.size();
}

void drop_carried_parts() { carried.at = nullptr; }

std::string_view added_line_end(std::string_view line) {
  switch (line_end_length(line)) {
    case 2: return "\r\n";
    case 1: return "\n";
    default: return format_now().last_line_end;
  }
}

void note_line_end(std::string_view line) {
  switch (line_end_length(line)) {
    case 2: format_now().last_line_end = "\r\n"; break;
    case 1: format_now().last_line_end = "\n"; break;
    default: break;
  }
}

void strip_lead_space(std::string& line_ptr) {
  std::size_t n = 0;
  while (n < line_ptr.size() && space_byte(line_ptr[n])) ++n;
  line_ptr.erase(0, n);
  line_buff_changed();
}

void insert_comma_spaces(std::string& line_ptr) {
  if (settings().safe_layout) return comma_spaces_outside_kept(line_ptr);
  insert_comma_spaces_everywhere(line_ptr);
}

namespace {
// Flattened: its searches read the line a block at a time through
// `load_block`, which the link-time inliner otherwise stops inlining here
// as the code around grows, and a call for every block of every line
// cost the classic layout's preparing stage a tenth of this function.
[[gnu::flatten]] void insert_comma_spaces_everywhere(std::string& line_ptr) {
  const char* text = line_ptr.data();
  const std::size_t n = line_ptr.size();
  // The end of the text is not whitespace, so a comma that ends it gets a space.
  auto needs_space = [&](std::size_t i) { return i + 1 == n || !space_byte(text[i + 1]); };
  std::size_t i = find_byte(text, n, ',');
  while (i < n && !needs_space(i)) i += 1 + find_byte(text + i + 1, n - i - 1, ',');
  if (i == n) return;
  if (n > huge_line()) return widen_in_place(line_ptr, false, true, false);
  line_builder out(2 * n);
  std::size_t copied = 0;
  for (; i < n; i += 1 + find_byte(text + i + 1, n - i - 1, ',')) {
    if (needs_space(i)) {
      out.append(text + copied, i + 1 - copied, text + n);
      out.push_back(' ');
      copied = i + 1;
    }
  }
  out.append(text + copied, n - copied, text + n);
  out.store_in(line_ptr);
}
}  // namespace

void decompress_tabs() {
  if (settings().safe_layout) return tabs_outside_kept(line_buff);
  expand_every_tab(line_buff);
}

namespace {
void expand_every_tab(std::string& line) {
  const char* text = line.data();
  const std::size_t n = line.size();
  std::size_t i = find_byte(text, n, '\t');
  if (i == n) return;
  if (n > huge_line()) return widen_in_place(line, false, false, true);
  const tab_divider tabs;
  const std::size_t width = static_cast<std::size_t>(tabs.width);
  line_builder out(n + width);
  std::size_t copied = 0;
  for (std::size_t base = i; base < n; base += 16) {
    for (unsigned bits = either_bits(text, n, base, '\t', '\t'); bits != 0; bits &= bits - 1) {
      const std::size_t tab = base + static_cast<std::size_t>(__builtin_ctz(bits));
      out.append(text + copied, tab - copied, text + n);
      out.spaces(static_cast<std::size_t>(tabs.to_next_stop(static_cast<std::int64_t>(out.size()))));
      copied = tab + 1;
      out.make_room(n - copied + width);
    }
  }
  out.append(text + copied, n - copied, text + n);
  out.store_in(line);
}
}  // namespace

namespace {
void widen_in_place(std::string& line, bool lead, bool commas, bool tabs_too) {
  const std::size_t n = line.size();
  std::size_t start = 0;
  if (lead) {
    while (start < n && space_byte(line[start])) ++start;
  }
  const char a = commas ? ',' : '\t', b = tabs_too ? '\t' : ',';
  const tab_divider tabs;
  // What the line grows by: a tab's stop counts the bytes written before
  // it, comma spaces included.
  const std::size_t m = n - start;
  std::size_t growth = 0;
  {
    const char* in = line.data() + start;
    for (std::size_t base = 0; base < m; base += 16) {
      for (unsigned bits = either_bits(in, m, base, a, b); bits != 0; bits &= bits - 1) {
        const std::size_t hit = base + static_cast<std::size_t>(__builtin_ctz(bits));
        if (in[hit] == '\t')
          growth += static_cast<std::size_t>(tabs.to_next_stop(static_cast<std::int64_t>(hit + growth))) - 1;
        else if (hit + 1 == m || !space_byte(in[hit + 1]))
          ++growth;
      }
    }
  }
  // With room for the padding that the alignment adds later, so that it
  // need not move the line to a larger buffer, which would hold it twice.
  if (m + growth > line.capacity()) line.reserve(m + growth + (1 << 18));
  if (growth > start) line.resize(m + growth);
  char* text = line.data();
  memmove(text + growth, text + start, m);
  const char* in = text + growth;
  std::size_t out = 0, copied = 0;
  for (std::size_t base = 0; base < m; base += 16) {
    // The bits are taken before any byte of these sixteen is written over:
    // the writing stays at or before the byte being read.
    for (unsigned bits = either_bits(in, m, base, a, b); bits != 0; bits &= bits - 1) {
      const std::size_t hit = base + static_cast<std::size_t>(__builtin_ctz(bits));
      memmove(text + out, in + copied, hit - copied);
      out += hit - copied;
      copied = hit + 1;
      if (in[hit] == '\t') {
        const std::size_t stop = static_cast<std::size_t>(tabs.to_next_stop(static_cast<std::int64_t>(out)));
        memset(text + out, ' ', stop);
        out += stop;
      } else {
        const bool space = hit + 1 == m || !space_byte(in[hit + 1]);
        text[out++] = ',';
        if (space) text[out++] = ' ';
      }
    }
  }
  memmove(text + out, in + copied, m - copied);
  line.resize(m + growth);
}

// Whether the strip of `line` under the safe layout must leave kept text
// as it is: a line without kept text and without a comma in its comment
// comes out of the safe layout's three steps as out of the classic ones.
[[gnu::always_inline]] inline bool strip_keeps_text(std::string_view line) {
  if (!settings().safe_layout) return false;
  if (!line_is_plain) return true;
  const std::size_t semicolon = find_byte(line.data(), line.size(), ';');
  return find_byte(line.data() + semicolon, line.size() - semicolon, ',') < line.size() - semicolon;
}

// The safe layout's strip of a line that keeps text, in one walk over the
// line without its leading whitespace: commas of the code get their space,
// tabs outside kept text become spaces, and kept tabs stay but still take
// the column to the next tab stop. It gives what `comma_spaces_outside_kept`
// and then `tabs_outside_kept` give, which read the parts of the line twice
// and build it twice a byte at a time (a third of the preparing stage's
// time under /q). The parts do not move between the two: a space after a
// comma of the code opens and closes no kept text. A huge line is not built
// so, beside itself, but by the two in turn.
std::string_view strip_keeping_text(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size() && space_byte(line[start])) ++start;
  const std::string_view text = line.substr(start);
  const char* t = text.data();
  const std::size_t m = text.size();
  line_parts& parts = parts_of(text);
  const tab_divider tabs;
  const std::size_t width = static_cast<std::size_t>(tabs.width);
  line_builder out(2 * m + width);
  // The columns that kept tabs take beyond their one byte.
  std::int64_t drift = 0;
  const auto copy_stretch = [&](std::size_t b, std::size_t e, part kind) {
    const bool code = kind == part::code;
    const bool kept = kind == part::quoted || kind == part::bracketed || kind == part::message;
    std::size_t copied = b;
    for (std::size_t base = b; base < e; base += 16) {
      for (unsigned bits = either_bits(t, e, base, code ? ',' : '\t', '\t'); bits != 0; bits &= bits - 1) {
        const std::size_t hit = base + static_cast<std::size_t>(__builtin_ctz(bits));
        out.append(t + copied, hit - copied, t + m);
        copied = hit + 1;
        if (t[hit] == '\t') {
          const std::int64_t stop = tabs.to_next_stop(static_cast<std::int64_t>(out.size()) + drift);
          if (kept) {
            out.push_back('\t');
            drift += stop - 1;
          } else {
            out.spaces(static_cast<std::size_t>(stop));
          }
          out.make_room(2 * (m - hit) + width);
        } else {
          out.push_back(',');
          // The end of the text is not whitespace.
          if (hit + 1 == m || !space_byte(t[hit + 1])) out.push_back(' ');
        }
      }
    }
    out.append(t + copied, e - copied, t + m);
  };
  // The stretches in order, as `line_parts::for_each_stretch` gives them;
  // each kept stretch is moved to where it lands in the new line as soon
  // as it is copied, so that the parts end up those of the new line, for
  // the steps after the strip to carry (`parts_carried_here`).
  std::size_t at = 0;
  for (kept_text& k : parts.kept) {
    if (at < k.begin) copy_stretch(at, k.begin, part::code);
    at = k.end;
    const std::size_t begin = out.size();
    copy_stretch(k.begin, k.end, k.kind);
    k.begin = begin;
    k.end = out.size();
  }
  if (at < parts.comment) copy_stretch(at, parts.comment, part::code);
  const std::size_t comment = out.size();
  if (parts.comment < parts.text_end) copy_stretch(parts.comment, parts.text_end, part::comment);
  const std::size_t text_end = out.size();
  if (parts.text_end < parts.size) copy_stretch(parts.text_end, parts.size, part::line_end);
  parts.comment = comment;
  parts.text_end = text_end;
  parts.size = out.size();
  parts.field_end = line_parts::no_field_end;
  if (parts_carried_now) carried = {out.view().data(), out.size()};
  return out.view();
}
}  // namespace

std::size_t short_strip_room(const tab_divider& tabs) {
  return short_line_bytes * (2 + static_cast<std::size_t>(tabs.width)) + 16;
}

namespace {
// The classic strip of a short line, from the masks of the whole line `m`
// (its first byte that is not whitespace at `start`): the commas and tabs
// are taken one after another from one word of bits. The line is first
// copied to a buffer with sixteen bytes to spare, so that each stretch
// between them is copied as moves of sixteen bytes, which write past the
// stretch into the room: copied from the line itself, the stretches near
// its end (a line end at least) would go a byte or a few at a time.
[[gnu::always_inline]] inline std::size_t strip_short_from_masks(std::string_view line, const short_line_masks& m,
                                                                 std::size_t start, char* out,
                                                                 const tab_divider& tabs) {
  const std::size_t n = line.size();
  alignas(16) char text[short_line_bytes + 16];
  const auto move16 = [](char* to, const char* from) __attribute__((always_inline)) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  };
  if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) move16(text + i, line.data() + i);
    move16(text + n - 16, line.data() + n - 16);
  } else {
    _mm_store_si128(reinterpret_cast<__m128i*>(text), load_short(line.data(), n));
  }
  char* const out_start = out;
  // Most stretches and most tabs' spaces are sixteen bytes at most: one
  // move each.
  const auto put = [&](std::size_t from, std::size_t to) __attribute__((always_inline)) {
    const std::size_t length = to - from;
    move16(out, text + from);
    for (std::size_t k = 16; k < length; k += 16) move16(out + k, text + from + k);
    out += length;
  };
  const __m128i spaces = _mm_set1_epi8(' ');
  // The tabs, and the commas that gain a space: those whose next byte is
  // not whitespace (the end of the text is none). A comma followed by
  // whitespace stays as it is, in the stretch around it.
  const std::uint64_t split = m.comma & ~(m.space >> 1);
  std::uint64_t hits = (split | m.tab) & ~bits_below(start);
  std::size_t copied = start;
  for (; hits != 0; hits &= hits - 1) {
    const std::size_t hit = static_cast<std::size_t>(__builtin_ctzll(hits));
    put(copied, hit);
    if ((m.tab >> hit) & 1) {
      // Tab stops count the bytes written so far, comma spaces included.
      const std::size_t stop = static_cast<std::size_t>(tabs.to_next_stop(static_cast<std::int64_t>(out - out_start)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), spaces);
      for (std::size_t k = 16; k < stop; k += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), spaces);
      out += stop;
    } else {
      memcpy(out, ", ", 2);
      out += 2;
    }
    copied = hit + 1;
  }
  put(copied, n);
  return static_cast<std::size_t>(out - out_start);
}
}  // namespace

std::size_t strip_short_line_to(std::string_view line, char* out, const tab_divider& tabs) {
  const short_line_masks m = read_short_line(line.data(), line.size());
  const std::size_t start = first_bit_from(~m.space & bits_below(line.size()), 0, line.size());
  return strip_short_from_masks(line, m, start, out, tabs);
}

namespace {
// The classic strip of a short line, into the scratch line unless only
// leading whitespace goes. Without `comment_commas` the commas after the
// first ";" are left as they are: the safe layout's strip of a line without
// kept text, whose comment begins there.
std::string_view strip_short_line(std::string_view line, bool comment_commas = true) {
  const char* text = line.data();
  const std::size_t n = line.size();
  short_line_masks m = read_short_line(text, n);
  if (!comment_commas) m.comma &= bits_below(first_bit_from(m.semicolon, 0, n));
  const std::size_t start = first_bit_from(~m.space & bits_below(n), 0, n);
  if (((m.comma | m.tab) & ~bits_below(start)) == 0) return line.substr(start);
  // Each byte may be a comma that gains a space, and each tab becomes at
  // most a tab width of spaces.
  const std::size_t tab_count = bits_set(m.tab & ~bits_below(start));
  const tab_divider tabs;
  line_builder out(2 * (n - start) + tab_count * static_cast<std::size_t>(tabs.width));
  out.wrote(strip_short_from_masks(line, m, start, out.end(), tabs));
  return out.view();
}
}  // namespace

std::string_view strip_space_commas_tabs(std::string_view line) {
  // A short line without kept text, the most common kind under the safe
  // layout, is stripped from the classic strip's masks, which show where
  // its comment begins: no search for a comma in it first, and no walk
  // over its parts.
  if (line.size() <= short_line_bytes && settings().safe_layout && line_is_plain) return strip_short_line(line, false);
  const char* text = line.data();
  const std::size_t n = line.size();
  // Commas from here on keep no space of their own.
  std::size_t comma_end = n;
  if (strip_keeps_text(line)) {
    if (n > huge_line()) {
      std::string& done = line_buff;
      if (line.data() != done.data()) done.assign(line);
      strip_lead_space(done);
      comma_spaces_outside_kept(done);
      tabs_outside_kept(done);
      return done;
    }
    if (!line_is_plain) return strip_keeping_text(line);
    // A line without kept text whose comment holds a comma: the classic
    // strip below, which leaves the commas of the comment as they are; a
    // walk over the parts would cost several times as much.
    comma_end = find_byte(text, n, ';');
  }
  if (n <= short_line_bytes) return strip_short_line(line);
  std::size_t start = 0;
  while (start < n && space_byte(text[start])) ++start;
  std::size_t first = start + find_either(text + start, n - start, ',', '\t');
  if (first == n) return line.substr(start);
  const tab_divider tabs;
  const std::size_t width = static_cast<std::size_t>(tabs.width);
  // Each byte left may be a comma that gains a space; room for one tab more
  // is made before each tab. (A huge line, for which that bound would hold
  // the scratch at two or three times the line, is rewritten in place
  // instead, by the callers.)
  line_builder out(2 * (n - start) + width);
  std::size_t copied = start;
  // The new line is written through a pointer of its own, handed back to
  // the builder only where a tab makes room: the builder's own pieces
  // reload the scratch's place after each store, and a list of numbers
  // has a comma that gains a space every few bytes. A stretch up to the
  // next hit is mostly sixteen bytes or fewer, copied as one move (the
  // bytes past it land in the room and are written over).
  const char* const text_end = text + n;
  char* w = out.end();
  const auto put = [&](std::size_t from, std::size_t length) __attribute__((always_inline)) {
    const char* const at = text + from;
    if (length <= 16 && text_end - at >= 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(w), _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    else
      memcpy(w, at, length);
    w += length;
  };
  // The tabs, and the commas that gain a space, sixteen bytes at a time
  // as bits: a comma followed by whitespace (as in a long list of text,
  // mostly) is copied with the bytes around it. The comma's next byte is
  // that of the stripped line; the end of the text is not whitespace.
  for (std::size_t base = first; base < n; base += 16) {
    // The blocks that lie whole in the line, nearly all of a long line's,
    // are loaded as they stand.
    unsigned shift = 0;
    unsigned left = 0xFFFFu;
    const __m128i block = base + 16 <= n ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base))
                                         : (left = bytes_left_bits(n, base), load_block(text, n, base, shift));
    const __m128i is_tab = _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'));
    const __m128i is_comma = _mm_cmpeq_epi8(block, _mm_set1_epi8(','));
    const unsigned either = (static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(is_tab, is_comma))) >> shift) & left;
    // Most blocks of a long line hold neither.
    if (either == 0) continue;
    const unsigned tab = (static_cast<unsigned>(_mm_movemask_epi8(is_tab)) >> shift) & left;
    unsigned comma = either & ~tab;
    if (base + 16 > comma_end) comma &= comma_end > base ? (1u << (comma_end - base)) - 1 : 0u;
    if (comma != 0) {
      unsigned space = (whitespace_bits(block) >> shift) & left;
      if (base + 16 < n && space_byte(text[base + 16])) space |= 1u << 16;
      comma &= ~(space >> 1);
    }
    if (tab == 0 && base + 32 <= n) {
      // Commas alone, as in a list of numbers, with sixteen bytes to read
      // past the block: the stretch before the block goes first, sixteen
      // bytes at a time, and then each stretch inside it is one move.
      const std::size_t behind = base - copied;
      for (std::size_t k = 0; k < behind; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + copied + k)));
      w += behind;
      copied = base;
      for (unsigned bits = comma; bits != 0; bits &= bits - 1) {
        const std::size_t hit = base + static_cast<std::size_t>(__builtin_ctz(bits));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + copied)));
        w += hit + 1 - copied;
        *w++ = ' ';
        copied = hit + 1;
      }
      continue;
    }
    for (unsigned bits = tab | comma; bits != 0; bits &= bits - 1) {
      const std::size_t hit = base + static_cast<std::size_t>(__builtin_ctz(bits));
      if ((tab >> (hit - base)) & 1) {
        put(copied, hit - copied);
        out.wrote(static_cast<std::size_t>(w - out.end()));
        // Tab stops count the bytes written so far, comma spaces included.
        out.spaces(static_cast<std::size_t>(tabs.to_next_stop(static_cast<std::int64_t>(out.size()))));
        out.make_room(2 * (n - hit) + width);
        w = out.end();
      } else {
        put(copied, hit + 1 - copied);
        *w++ = ' ';
      }
      copied = hit + 1;
    }
  }
  put(copied, n - copied);
  out.wrote(static_cast<std::size_t>(w - out.end()));
  return out.view();
}

void strip_space_commas_tabs() {
  std::string& line = line_buff;
  if (line.size() > huge_line() && !strip_keeps_text(line)) return widen_in_place(line, true, true, true);
  // The result may be the line's own bytes from some start: assigning from
  // them is allowed.
  carried.at = nullptr;
  const std::string_view done = strip_space_commas_tabs(line);
  const bool parts_follow = carried.at == done.data() && carried.size == done.size();
  line.assign(done.data(), done.size());
  if (parts_follow) carried.at = line.data();
}

void force_lower(std::string& line_ptr) {
  if (settings().safe_layout) return lower_outside_kept(line_ptr);
  lower_code_part(line_ptr);
}

namespace {
void lower_code_part(std::string& line_ptr) {
  char* text = line_ptr.data();
  const std::size_t n = line_ptr.size();
  std::size_t i = 0;
  for (;;) {
    // Outside quotes: lower-case up to a quote or the comment, sixteen bytes
    // at a time where none of those stands in them.
    const __m128i semicolon = _mm_set1_epi8(';');
    for (; i + 16 <= n; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      if (quote_bits(block) | static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, semicolon)))) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i), lower_letters(block));
    }
    for (; i < n; ++i) {
      char c = text[i];
      if (c == ';') return;
      if (c == '\'' || c == '"') break;
      text[i] = fast_lower(c);
    }
    if (i >= n) return;
    const char quote_flag = text[i++];
    // Inside: a doubled quote keeps the string open; a ";" still ends the
    // code part, so the rest of the line keeps its case.
    for (; i < n; ++i) {
      char c = text[i];
      if (c == ';') return;
      if (c == quote_flag) {
        if (i + 1 < n && text[i + 1] == quote_flag) {
          ++i;
          continue;
        }
        break;
      }
    }
    if (i >= n) return;
    ++i;  // past the closing quote
  }
}
}  // namespace

namespace {
// Sixteen bytes from `first_lanes + 16 - k` select the first k lanes.
alignas(16) constexpr signed char first_lanes[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
__m128i lanes_below(std::size_t k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(first_lanes + 16 - k)); }
}  // namespace

void lower_code_with_room(char* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // Sixteen bytes at a time, the room after the code taking what a block
    // reads past it: the bytes before the first quote and before `n` are
    // lowered, the others stored as they were. A bit at `n` stands for a
    // quote there, so that one search finds whichever comes first.
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const std::size_t limit = n - i < 16 ? n - i : 16;
    const std::size_t upto = static_cast<std::size_t>(__builtin_ctz(quote_bits(block) | 1u << limit));
    const __m128i lanes = lanes_below(upto);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + i),
                     _mm_or_si128(_mm_and_si128(lanes, lower_letters(block)), _mm_andnot_si128(lanes, block)));
    i += upto;
    if (upto == limit) continue;
    // Inside a string, to its closing quote, the same way; a doubled quote
    // keeps the string open.
    const char quote = text[i++];
    const __m128i wanted = _mm_set1_epi8(quote);
    while (i < n) {
      const __m128i inside = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
      const std::size_t left = n - i < 16 ? n - i : 16;
      const std::size_t to = static_cast<std::size_t>(
          __builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(inside, wanted))) | 1u << left));
      i += to;
      if (to == left) continue;  // no quote in these sixteen, or the end
      ++i;
      if (i == n || text[i] != quote) break;
      ++i;
    }
  }
}

void lower_first_field(char* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n && space_byte(text[i])) ++i;
  for (; i < n && !space_byte(text[i]); ++i) text[i] = to_lower(text[i]);
}

void lower_first_field_safe(char* text, std::size_t n) {
  std::size_t i = 0;
  while (i < n && space_byte(text[i])) ++i;
  // The first field ends at the comment and at a comma; kept text is
  // never touched.
  for (; i < n && !space_byte(text[i]); ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '<' || c == ';' || c == ',') return;
    text[i] = to_lower(c);
  }
}

template <bool safe>
void lower_first_field_in_room(char* text, std::size_t n) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
  const unsigned spaces = space_bits(block);
  const unsigned inside = n >= 16 ? 0xFFFFu : (1u << n) - 1;
  const unsigned lead = ~spaces & inside;
  unsigned ends = spaces | (~inside & 0xFFFFu);
  if constexpr (safe) {
    auto eq = [&](char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
    ends |= static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('\''), eq('"')), _mm_or_si128(eq('<'), eq(';'))), eq(','))));
  }
  const std::size_t first = lead ? static_cast<std::size_t>(__builtin_ctz(lead)) : 16;
  const unsigned after = first < 16 ? ends & ~((1u << first) - 1) : 0;
  if (after == 0) return safe ? lower_first_field_safe(text, n) : lower_first_field(text, n);
  const std::size_t end = static_cast<std::size_t>(__builtin_ctz(after));
  const __m128i lanes = _mm_andnot_si128(lanes_below(first), lanes_below(end));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(text),
                   _mm_or_si128(_mm_and_si128(lanes, lower_letters(block)), _mm_andnot_si128(lanes, block)));
}
template void lower_first_field_in_room<true>(char* text, std::size_t n);
template void lower_first_field_in_room<false>(char* text, std::size_t n);

void lower_first() {
  std::string& line = line_buff;
  if (!settings().safe_layout) return lower_first_field(line.data(), line.size());
  lower_first_field_safe(line.data(), line.size());
}

namespace {
// Runs `capitalise` on a huge line a window at a time, since the reserved
// words it finds are kept (16 bytes each) until its walk ends, which over
// a whole line of them would take several times its size. A window ends
// just after a space that stands before the first ";". No word
// of the classic layout's sets holds whitespace (an equate's name ends at
// whitespace, and no reserved word holds any), so no match runs from one
// window into the next, and a byte after a space starts a word in a window
// as it does in the line. Only the code part is put into masks: the last
// window begins where less than a window of it is left and holds the rest
// of the line, the comment and whatever a word that holds a ";" carries
// the walk into. Without a cut the line is done whole, in place.
template <class Capitalise>
void capitalise_in_windows(std::string& line, Capitalise capitalise) {
  thread_local std::string window;
  const std::size_t code_end = find_byte(line.data(), line.size(), ';');
  std::size_t from = 0;
  for (;;) {
    const std::size_t limit = from + huge_line() < code_end ? from + huge_line() : code_end;
    const void* space = limit > from ? memrchr(line.data() + from, ' ', limit - from) : nullptr;
    const std::size_t to = space ? static_cast<std::size_t>(static_cast<const char*>(space) - line.data()) + 1 : from;
    if (to <= from || code_end - from <= huge_line()) break;
    window.assign(line, from, to - from);
    capitalise(window);
    memcpy(line.data() + from, window.data(), window.size());
    from = to;
  }
  if (from == 0) return capitalise(line);
  window.assign(line, from);
  capitalise(window);
  memcpy(line.data() + from, window.data(), window.size());
  std::string().swap(window);
}

[[gnu::always_inline]] inline void cap_equates_and_reserved_whole(std::string& line) {
  word_set::capitalise_both(equates_now().equ_syms, resvd_words, line);
}

// Out of line, so that the common case stays small enough to be inlined
// where the steps call it.
[[gnu::noinline]] void cap_equates_and_reserved_in_windows(std::string& line) {
  capitalise_in_windows(line, cap_equates_and_reserved_whole);
}
}  // namespace

void cap_equates_and_reserved(std::string& line) {
  if (settings().safe_layout) return capitals_outside_kept(line);
  if (line.size() > huge_line()) return cap_equates_and_reserved_in_windows(line);
  cap_equates_and_reserved_whole(line);
}

void lower_then_capitalise(std::string& line, bool equates) {
  if (settings().safe_layout && !line_is_plain) {
    // The parts of a line with kept text are read once for both steps, not
    // once for each (the reading was a third of their cost): lowering
    // changes only letters of the code, and the parts do not depend on the
    // case of a letter (the words that open a message are matched ignoring
    // it), so that the parts read before the lowering are those after it.
    const line_parts& parts = parts_of(line);
    if (line.size() > huge_line() || matching_copy_is_line(line, parts)) {
      lower_by_parts(line, parts);
      return capitals_by_parts(line, parts, equates);
    }
    // The kept text is set aside and blanked in the line itself: the line
    // is then one without kept text, whose code holds the letters of the
    // line's code and no other. So it is lowered whole, sixteen bytes at a
    // time, and capitalised where it lies as such a line is (see
    // `capitals_in_place`), and its kept text put back: the copy for
    // matching, its walk and the putting back of its capitals, with the
    // code lowered a byte at a time between the kept texts, cost twice as
    // much.
    std::string& kept = matching_copy();
    char* const text = line.data();
    set_kept_text_aside(text, parts, kept);
    rewrite_in_blocks(
        parts.comment,
        [text](std::size_t at) {
          const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(text + at), lower_letters(b));
        },
        [text](std::size_t at) {
          const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + at));
          _mm_storel_epi64(reinterpret_cast<__m128i*>(text + at), lower_letters(b));
        },
        [text](std::size_t i) { text[i] = to_lower(text[i]); });
    const bool done = capitals_in_place(line, equates);
    put_kept_text_back(text, parts, kept);
    // Where the walk in place turns the line away (a VT or FF in the code,
    // a ";" right after it), the copy: the line is lowered already.
    if (!done) capitals_by_parts(line, parts, equates);
    return;
  }
  force_lower(line);
  if (equates)
    cap_equates_and_reserved(line);
  else
    cap_reserved(line);
}

void cap_reserved(std::string& line_ptr) {
  if (settings().safe_layout) return capitals_outside_kept(line_ptr, false);
  if (line_ptr.size() > huge_line())
    return capitalise_in_windows(line_ptr, [](std::string& text) { resvd_words.capitalise(text); });
  resvd_words.capitalise(line_ptr);
}

void take_label(std::string& label) {
  std::string& line = line_buff;
  std::size_t colon = line.find(':');
  if (settings().safe_layout) {
    // The first ":" outside kept text.
    const line_parts& parts = parts_of(line);
    colon = first_colon(line, parts, 0);
    if (colon == parts.comment) colon = std::string::npos;
  }
  if (colon == std::string::npos) {  // only called on label lines, which have one
    label.clear();
    return;
  }
  label.assign(line, 0, colon + 1);
  label.append(added_line_end(line));
  line.erase(0, colon + 1);
  line_buff_changed();
}

void write_line(const std::string& line_ptr) { output_write(line_ptr); }

}  // namespace tabulon
