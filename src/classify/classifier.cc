#include "classify/classifier.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

// What a code part holds, found in one walk over it. The walk ends at a
// data keyword, which decides the type: with `data` set, the others may be
// unset though the code holds them.
struct code_part_words {
  bool data = false;      // a data keyword
  bool equate = false;    // "EQU" or any "="
  bool zero_col = false;  // SEGMENT, ENDS, PROC or ENDP
};

// Every word the walk of the code part looks for begins with D, E, P or S.
constexpr bool begins_with_a_letter_of_the_walk(std::string_view w) {
  const char c = to_upper(w[0]);
  return c == 'D' || c == 'E' || c == 'P' || c == 'S';
}
static_assert(std::all_of(dat_def.begin(), dat_def.end(), begins_with_a_letter_of_the_walk) &&
              std::all_of(zero_col.begin(), zero_col.end(), begins_with_a_letter_of_the_walk) &&
              begins_with_a_letter_of_the_walk("EQU"));

// The two classes the walks of a line stop at, in one table: a byte is
// looked up once for both. With `safe_words`, the classes of the safe
// layout's words, which a comma, VT and FF end as a space does: there they
// are whitespace and separators both.
enum : unsigned char { class_separator = 1, class_space = 2 };
constexpr std::array<unsigned char, 256> make_byte_classes(bool safe_words) {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (detail::separator_table[c]) table[c] |= class_separator;
    if (is_space(static_cast<unsigned char>(c))) table[c] |= class_space;
    if (safe_words && (c == ',' || c == '\v' || c == '\f')) table[c] = class_separator | class_space;
  }
  return table;
}
constexpr std::array<unsigned char, 256> byte_classes = make_byte_classes(false);
constexpr std::array<unsigned char, 256> safe_word_classes = make_byte_classes(true);
template <bool safe_words = false>
unsigned byte_class(char c) {
  return (safe_words ? safe_word_classes : byte_classes)[static_cast<unsigned char>(c)];
}

// The first bytes of the text at `s` with `room` bytes, up to eight, first
// byte lowest: a key for `keyword_roles`, which looks at the word's bytes
// alone.
[[gnu::always_inline]] inline std::uint64_t word_bytes(const char* s, std::size_t room) {
  return load_up_to_8(s, std::min<std::size_t>(room, 8));
}

// The roles (keywords.h) of the word at `p` of the text (n bytes), which
// is 0 or follows a separator: the text from p to the next separator, if it
// is one word of the tables.
template <bool safe_words = false>
unsigned roles_at(const char* text, std::size_t n, std::size_t p) {
  const auto ends = [text, p](std::size_t i) { return (byte_class<safe_words>(text[p + i]) & class_separator) != 0; };
  std::size_t length;
  if (p + longest_keyword + 1 <= n) {
    // The whole stretch is in the text: no test of its end at each byte.
    static_assert(longest_keyword == 8);
    length = ends(1)   ? 1
             : ends(2) ? 2
             : ends(3) ? 3
             : ends(4) ? 4
             : ends(5) ? 5
             : ends(6) ? 6
             : ends(7) ? 7
             : ends(8) ? 8
                       : 0;  // longer than any word of the tables
  } else {
    length = 1;
    while (p + length < n && !ends(length)) ++length;
    if (p + length == n) length = 0;  // the end of the text ends no word
  }
  return length ? keyword_roles(word_bytes(text + p, n - p), length) : 0;
}

// The words of the code-part walk, by the low five bits of their first two
// bytes: a place the walk stops at whose pair is not marked begins none of
// them. Most such places (registers such as DS, SI or DX, mnemonics such as
// PUSH or SUB) are so turned away with two loads and a bit test; a pair
// marked for another reason only costs the lookup that follows.
struct code_word_pairs {
  std::array<std::uint64_t, 16> bits{};
  static constexpr unsigned index(char c0, char c1) {
    return (static_cast<unsigned>(c0) & 0x1F) << 5 | (static_cast<unsigned>(c1) & 0x1F);
  }
  constexpr void add(std::string_view w) {
    // Either case of a letter has the same low five bits.
    const unsigned i = index(w[0], w[1]);
    bits[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  bool may_begin(char c0, char c1) const {
    const unsigned i = index(c0, c1);
    return (bits[i / 64] >> (i % 64)) & 1;
  }
};
constexpr code_word_pairs make_code_word_pairs() {
  code_word_pairs pairs;
  for (std::string_view w : dat_def) pairs.add(w);
  for (std::string_view w : zero_col) pairs.add(w);
  pairs.add("EQU");
  return pairs;
}
constexpr code_word_pairs code_pairs = make_code_word_pairs();

// Up to 64 bytes of a line from `base`, read sixteen at a time, as masks:
// bit i is the byte at base + i. Only the bytes that stop the walk are
// marked; what lies around them is read from the line itself, which costs
// less than classing every byte, since most bytes are no such stop. The
// "=" has a mask of its own: the code part's end and its "=" are then
// found without a walk over the marks.
struct line_bits {
  std::uint64_t letter = 0;  // D, E, P or S in either case: what a code-part word begins with
  std::uint64_t stops = 0;   // ";" and "\"
  std::uint64_t equals = 0;  // "="
  std::uint64_t alpha = 0;   // any letter, in either case
  std::size_t size = 0;      // bytes read: 64, fewer at the line's end or after a block with a stop
};

// The letters, the stops and the "=" of one block, as bits from bit 0.
[[gnu::always_inline]] inline unsigned block_bits(__m128i block, unsigned& stops, unsigned& equals, unsigned& alpha) {
  auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // With the case bit set, D and E differ in their lowest bit only, and
  // the letters are the 26 bytes from "a".
  const __m128i folded = _mm_or_si128(block, _mm_set1_epi8(0x20));
  const __m128i from_a = _mm_sub_epi8(folded, _mm_set1_epi8('a'));
  alpha = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a)));
  const __m128i letters = _mm_or_si128(eq(_mm_and_si128(folded, _mm_set1_epi8(static_cast<char>(0xFE))), 'd'),
                                       _mm_or_si128(eq(folded, 'p'), eq(folded, 's')));
  stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(eq(block, ';'), eq(block, '\\'))));
  equals = static_cast<unsigned>(_mm_movemask_epi8(eq(block, '=')));
  return static_cast<unsigned>(_mm_movemask_epi8(letters));
}

// The window of `text` (n bytes) from `base` (< n), of which the blocks
// before `k` are in `b` already. The reading stops after a block with a
// stop: most lines have their comment's ";" in the first block or two, and
// a walk that needs more reads on.
[[gnu::always_inline]] inline line_bits read_bits(const char* text, std::size_t n, std::size_t base, line_bits b = {},
                                                  std::size_t k = 0) {
  unsigned stops, equals, alpha;
  // Whole blocks, up to one with a stop.
  for (; base + k + 16 <= n; k += 16) {
    const unsigned letters =
        block_bits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base + k)), stops, equals, alpha);
    b.letter |= std::uint64_t{letters} << k;
    b.alpha |= std::uint64_t{alpha} << k;
    b.stops |= std::uint64_t{stops} << k;
    b.equals |= std::uint64_t{equals} << k;
    if (stops || k == 48) {
      b.size = k + 16;
      return b;
    }
  }
  // The rest of the line, fewer than sixteen bytes: the last sixteen bytes
  // of the line, of which the first `shift` are read already, or all of a
  // shorter line.
  const std::size_t i = base + k;
  if (i < n) {
    const unsigned shift = n >= 16 ? static_cast<unsigned>(i + 16 - n) : 0;
    const __m128i block =
        n >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + n - 16)) : load_short(text + i, n - i);
    const unsigned letters = block_bits(block, stops, equals, alpha) >> shift;
    b.letter |= std::uint64_t{letters} << k;
    b.alpha |= std::uint64_t{alpha >> shift} << k;
    b.stops |= std::uint64_t{stops >> shift} << k;
    b.equals |= std::uint64_t{equals >> shift} << k;
  }
  b.size = n - base;
  return b;
}

// The window of a line read from its start, whose first sixteen bytes, or
// all of a shorter line with zero bytes after it, are `head`, loaded once
// for this and for the line's first field.
[[gnu::always_inline]] inline line_bits read_first_window(const char* text, std::size_t n, __m128i head) {
  line_bits b;
  unsigned stops, equals, alpha;
  b.letter = block_bits(head, stops, equals, alpha);
  b.alpha = alpha;
  b.stops = stops;
  b.equals = equals;
  if (n <= 16 || stops) {
    b.size = std::min<std::size_t>(n, 16);
    return b;
  }
  return read_bits(text, n, 0, b, 16);
}

// The ends of a line's first word and first field, which begins at `first`,
// from the masks of the sixteen bytes from `origin` (origin <= first): the
// ends of a word and the whitespace, bit 0 at `origin`. The masks must
// reach eight bytes past `first`, or to the text's end: a word longer than
// the tables' longest is none of theirs, so a stop after eight bytes is as
// good as the true one. The field may run on past them. A position from a
// mask, where a walk byte by byte mispredicted on every change of a first
// word's length.
struct first_field_ends {
  std::size_t word, field;
};
[[gnu::always_inline]] inline first_field_ends ends_from_masks(const char* text, std::size_t n, std::size_t origin,
                                                               std::size_t first, unsigned word_ends, unsigned spaces) {
  // Past the text every byte ends the word and the field; past sixteen
  // bytes of a longer text, bit 16 says to read on.
  const unsigned beyond = ~0u << std::min<std::size_t>(n - origin, 16);
  const unsigned from = static_cast<unsigned>(first - origin) + 1;
  const std::size_t word =
      first + 1 + std::min<std::size_t>(__builtin_ctz((word_ends | beyond) >> from), longest_keyword);
  // The field runs to the first whitespace from the word's end on.
  const unsigned field =
      static_cast<unsigned>(__builtin_ctz((spaces | beyond) & (~0u << static_cast<unsigned>(word - origin))));
  return {word, field < 16 ? origin + field : find_space(text, n, origin + 16)};
}

// The walk over the code part in the window `b` read from `base`, up to
// `end`: any "=", and the words that begin at a letter of the walk after a
// separator. A line's first window is read from its start or from its first
// byte that is not whitespace: no word and no "=" comes before that. What
// it finds is given as roles (keywords.h), any "=" as `role_equ`: bits in a
// register, which flags of a struct shared with the walk's callee are not.
template <bool safe_words = false>
[[gnu::always_inline]] inline unsigned scan_window(const char* text, std::size_t n, std::size_t base,
                                                   const line_bits& b, std::size_t end) {
  // The masks hold no bit past the window.
  const std::uint64_t in_code = end - base >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << (end - base)) - 1;
  unsigned found = (b.equals & in_code) ? unsigned{role_equ} : 0u;
  // A letter right after another letter stands inside a word: turned away
  // in the masks, before any byte is read. Most letters of the walk stand
  // so (the test of the byte before, for each, mispredicted often).
  for (std::uint64_t starts = b.letter & ~(b.alpha << 1) & in_code; starts; starts &= starts - 1) {
    const std::size_t p = base + static_cast<std::size_t>(__builtin_ctzll(starts));
    // What else stands before the word must be a separator.
    if (p > 0 && !(byte_class<safe_words>(text[p - 1]) & class_separator)) continue;
    if (p + 1 >= n || !code_pairs.may_begin(text[p], text[p + 1])) continue;
    found |= roles_at<safe_words>(text, n, p);
  }
  return found;
}

// The walk on from the window read at `base` to the end of the code part.
// A data keyword decides the line's type whatever else its code holds
// (test 10 comes first of the walk's tests): the walk ends with the window
// that finds one, which on a long line of data ("TABLE DB 1,2,3,...") is
// most often its first, so that the rest of such a line is not read.
template <bool safe_words = false>
unsigned scan_code_part(const char* text, std::size_t n, std::size_t base, std::size_t end) {
  unsigned found = 0;
  while (base < end && !(found & role_data)) {
    const line_bits b = read_bits(text, n, base);
    found |= scan_window<safe_words>(text, n, base, b, end);
    base += b.size;
  }
  return found;
}

code_part_words scan_code_part(std::string_view line, std::size_t end) {
  const unsigned found = scan_code_part(line.data(), line.size(), 0, end);
  return {(found & role_data) != 0, (found & role_equ) != 0, (found & role_zero_col) != 0};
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

// Tests 3 to 6 for a line that is blank (`first` is its size) or whose
// first byte that is not whitespace, at `first`, is a ";": as
// `type_by_bytes` gives, with what cannot hold left out. Neither holds
// "INCLUDE" at `first`; a ";" at 0 is test 5's, and its comment has text
// (test 5 or 6 alike) unless a line feed comes first.
// Test 3 at `first`, the first byte of the `n` at `text` that is not
// whitespace: only the seven bytes are compared, so INCLUDELIB and
// "include:" count. Bit 5 set folds the case of a letter and of nothing
// else into "include".
[[gnu::always_inline]] inline bool begins_include(const char* text, std::size_t n, std::size_t first) {
  static constexpr std::uint64_t include_key = detail::keyword_key("INCLUDE");
  return (text[first] | 0x20) == 'i' && n - first >= 7 &&
         ((word_bytes(text + first, n - first) | detail::bit5_of_every_byte) & 0xFFFFFFFFFFFFFFull) == include_key;
}

int type_without_code(std::string_view line, std::size_t first) {
  if (first == line.size()) return blank_line;
  if (first > 0) return comment_kind(line, first);
  return comment_kind(line, 0) == empty_comment ? empty_comment : column0_comment;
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

// `ends_from_masks` for a line longer than sixteen bytes whose first word
// may run past its first sixteen: apart, as few lines are so.
[[gnu::noinline]] first_field_ends ends_past_head(const char* text, std::size_t n, std::size_t first) {
  const std::size_t at = std::min(first, n - 16);
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
  const unsigned spaces = space_bits(block);
  return ends_from_masks(text, n, at, first, word_end_bits(block, spaces), spaces);
}

// What follows `from` (at most 16) in a line whose first sixteen bytes, or
// all of a shorter line with zero bytes after it, have the whitespace bits
// `spaces` and the line-feed bits `feeds`: the first byte that is not
// whitespace (a zero byte after a short line counts as such, as the text's
// end does for the walks they stand for), 16 if the block holds none, and
// whether a line feed comes first. Read from the masks, where a walk over
// the whitespace byte by byte mispredicted on every change of its length.
struct after_whitespace {
  std::size_t text;
  bool feed_first;
};
[[gnu::always_inline]] inline after_whitespace read_after(std::size_t from, unsigned spaces, unsigned feeds) {
  // `spaces` has no bit from 16 on: `text` is at most 16.
  const unsigned text = static_cast<unsigned>(__builtin_ctz(~spaces & (~0u << from)));
  return {text, (feeds & ((1u << text) - 1) & (~0u << from)) != 0};
}

// `comment_kind` after a ";" at `semi`, from the masks of the line's first
// block (see `read_after`).
[[gnu::always_inline]] inline int comment_kind_masked(std::string_view line, std::size_t semi, unsigned spaces,
                                                      unsigned feeds) {
  const after_whitespace a = read_after(semi + 1, spaces, feeds);
  if (a.feed_first) return empty_comment;
  if (a.text < 16 || line.size() < 16) return comment_line;
  return comment_kind(line, 15);  // whitespace without a line feed up to 16
}

// `label_kind` for a field that ends at `field_end`, from the masks of the
// line's first block (see `read_after`) where it ends within them.
[[gnu::always_inline]] inline int label_kind_masked(std::string_view line, std::size_t field_end, unsigned spaces,
                                                    unsigned feeds) {
  if (field_end > 16) return label_kind(line, field_end);
  const after_whitespace a = read_after(field_end, spaces, feeds);
  if (a.feed_first) return plain_label;
  if (a.text >= 16 && line.size() >= 16) return label_kind(line, 16);  // whitespace without a line feed up to 16
  if (a.text >= line.size()) return label_with_mnemonic;
  return line[a.text] == ';' ? label_with_comment : label_with_mnemonic;
}

// The classic classifier's walk. With `safe_words`, the walk of a line
// under the safe layout that the classic classifier may read (see
// `plain_line_type`), whose `parts` are read: a comma, VT and FF then end
// a word and a field as a space does, and the first byte and the end of
// the first field are those of the parts. Otherwise `parts` is unused.
template <bool safe_words>
[[gnu::always_inline]] inline int classify_code(std::string_view line, const line_parts* parts) {
  const char* text = line.data();
  const std::size_t n = line.size();
  int& continued_line_flag = classify_now().continued_line_flag;
  std::size_t first = 0;
  // The line's first sixteen bytes, or all of a shorter line with zero
  // bytes after it, which are no whitespace: the first byte that is not
  // whitespace is where the whitespace mask ends, with no test per byte
  // (a chain of byte tests mispredicted on every change of a line's
  // indent). The block serves the first field and the walk's window too.
  __m128i head{};
  unsigned head_spaces = 0;
  if constexpr (safe_words) {
    first = parts->first;
  } else {
    head = n >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)) : load_short(text, n);
    head_spaces = space_bits(head);
    first = static_cast<std::size_t>(__builtin_ctz(~head_spaces));
    if (first == 16) [[unlikely]]
      while (first < n && is_space(static_cast<unsigned char>(text[first]))) ++first;
  }

  // A blank line, or one whose first byte other than whitespace is a ";",
  // has no code part and so no backslash in it: only its first bytes count.
  if (first == n || text[first] == ';') {
    if (continued_line_flag) {
      continued_line_flag = 0;
      return continued_line;
    }
    if constexpr (safe_words) {
      return type_without_code(line, first);
    } else {
      if (first == n) return blank_line;
      if (first >= 16) [[unlikely]]
        return type_without_code(line, first);
      const unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_set1_epi8('\n'))));
      const int kind = comment_kind_masked(line, first, head_spaces, feeds);
      return first > 0 || kind == empty_comment ? kind : column0_comment;
    }
  }

  // 1, 2: continuation, set by any backslash before the comment, strings
  // included. The code part ends at the first ";". The walk's window is
  // read from `base`: from the line's start where the parts hold its masks
  // (a line of the safe layout without a backslash in its code, whose first
  // ";" is its comment's) and in the classic walk, which has the line's
  // first block read already, else from the first byte.
  line_bits b;
  std::size_t base = first, stop;
  if constexpr (!safe_words) {
    base = 0;
    b = read_first_window(text, n, head);
    // The first ";" or backslash.
    stop = b.stops      ? static_cast<std::size_t>(__builtin_ctzll(b.stops))
           : b.size < n ? b.size + find_either(text + b.size, n - b.size, ';', '\\')
                        : n;
  } else if (parts->masks) {
    base = 0;
    b.letter = parts->letter_bits;
    b.alpha = parts->letter_bits;
    b.equals = parts->equals_bits;
    b.size = 64;
    stop = parts->comment;
  } else {
    b = read_bits(text, n, first);
    // The first ";" or backslash.
    stop = b.stops              ? first + static_cast<std::size_t>(__builtin_ctzll(b.stops))
           : first + b.size < n ? first + b.size + find_either(text + first + b.size, n - first - b.size, ';', '\\')
                                : n;
  }
  const bool backslash = stop < n && text[stop] == '\\';
  const std::size_t end = backslash ? stop + find_byte(text + stop, n - stop, ';') : stop;
  if (continued_line_flag) {
    continued_line_flag = backslash ? 1 : 0;
    return continued_line;
  }
  if (backslash) continued_line_flag = 1;

  // 3 (tests 4 to 6 cannot hold: the first byte is no ";").
  if (begins_include(text, n, first)) return include_statement;

  // 7: the first field runs to whitespace, the first word to a separator
  // after its first byte; most often both end at one byte, a tab or space
  // after a mnemonic. A word longer than the tables' longest is none of
  // theirs.
  std::size_t stop_at, field_end;
  if constexpr (safe_words) {
    stop_at = first + 1;
    if (first + longest_keyword + 1 <= n) {
      // The whole stretch is in the line: no test of its end at each byte.
      const auto ends = [text, first](std::size_t i) { return byte_class<true>(text[first + i]) != 0; };
      static_assert(longest_keyword == 8);
      stop_at += ends(1)   ? 0
                 : ends(2) ? 1
                 : ends(3) ? 2
                 : ends(4) ? 3
                 : ends(5) ? 4
                 : ends(6) ? 5
                 : ends(7) ? 6
                 : ends(8) ? 7
                           : 8;
    } else {
      while (stop_at < n && !byte_class<true>(text[stop_at])) ++stop_at;
    }
    // The comment follows whitespace: the field of the parts ends where
    // whitespace or a comma ends it.
    field_end = first_field_end(line, *parts, first);
  } else {
    // From the masks of the line's first block, which most often hold the
    // first word, else of the sixteen bytes from `first` (or the line's
    // last sixteen).
    first_field_ends ends;
    if (first + longest_keyword < 16 || n <= 16) {
      ends = ends_from_masks(text, n, 0, first, word_end_bits(head, head_spaces), head_spaces);
    } else {
      ends = ends_past_head(text, n, first);
    }
    stop_at = ends.word;
    field_end = ends.field;
  }
  // The end of the text ends the field, and no word.
  const unsigned stop_class = stop_at < n ? byte_class<safe_words>(text[stop_at]) : static_cast<unsigned>(class_space);
  // A label's ":" is a separator, and most often the field's last byte.
  if (text[field_end - 1] == ':') {
    if constexpr (safe_words) {
      return label_kind(line, field_end);
    } else {
      const unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(head, _mm_set1_epi8('\n'))));
      return label_kind_masked(line, field_end, head_spaces, feeds);
    }
  }

  // 8, 9: every table of the first word in one lookup. After a VT or FF,
  // which are whitespace but no separators, nothing matches; the first word
  // runs on past a VT or FF that ends the field.
  unsigned first_roles = 0;
  const std::size_t length = stop_at - first;
  if (first == 0 || (byte_class<safe_words>(text[first - 1]) & class_separator)) {
    if (stop_class & class_separator) {
      if (length <= longest_keyword) first_roles = keyword_roles(word_bytes(text + first, n - first), length);
    } else if (stop_class & class_space) {
      first_roles = roles_at<safe_words>(text, n, first);
    }
  }
  if (first_roles & role_op) return operator_first;
  if (first_roles & role_data) return data_first;
  const bool reserved = (first_roles & role_reserved) != 0;

  // 10 to 13 look at the code part; one walk finds what each needs. The
  // first word is known already.
  line_bits rest = b;
  // (A first word past the window, after 64 bytes of whitespace, is read
  // again by the walk, to the same roles.)
  if (first - base < 64) rest.letter &= ~(std::uint64_t{1} << (first - base));
  unsigned found = first_roles | scan_window<safe_words>(text, n, base, rest, end);
  // The walk ends at a data keyword, in the first window as in the rest
  // (see `scan_code_part`).
  if (base + b.size < end && !(found & role_data)) found |= scan_code_part<safe_words>(text, n, base + b.size, end);
  // 10: a data keyword anywhere in the code part wins over a reserved first
  // word (the first word is none).
  if (found & role_data) return data_line;
  // 11: the operators and data keywords are reserved words too.
  if (reserved) return reserved_first;
  // 12: an "=" anywhere in the code part, quotes included.
  if (found & role_equ) return equate_line;
  // 13
  if (found & role_zero_col) return zero_col_line;
  return default_line;
}

}  // namespace

int classify_line(std::string_view line) { return classify_code<false>(line, nullptr); }

bool continues_safe(std::string_view line, const line_parts& parts) {
  std::size_t i = parts.comment;
  while (i > 0 && is_space(static_cast<unsigned char>(line[i - 1]))) --i;
  if (i == 0 || line[i - 1] != '\\') return false;
  const part p = parts.at(i - 1);
  return p == part::code || p == part::bracketed;
}

namespace {

// `opens_comment_block` of a line whose first field begins with a C.
[[gnu::noinline]] comment_opening comment_opening_of(std::string_view line, const line_parts& parts) {
  const std::size_t first = parts.first;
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

// Whether the first field of `line` may be COMMENT, from its first two
// bytes: most lines are ruled out so, CMP and CALL lines too, by a test
// kept small enough to be made inline, and the rest is a call. Bit 5 set
// folds the case of a letter and of nothing else into "c" and "o".
[[gnu::always_inline]] inline bool may_open_comment_block(std::string_view line, std::size_t first) {
  return line.size() - first > 7 && (line[first] | 0x20) == 'c' && (line[first + 1] | 0x20) == 'o';
}

}  // namespace

comment_opening opens_comment_block(std::string_view line, const line_parts& parts) {
  if (!may_open_comment_block(line, parts.first)) return {};
  return comment_opening_of(line, parts);
}

namespace {

// Whether the classic classifier may read a line under the safe layout
// (`plain_line_type`): one without kept text, without a backslash in its
// code (which would continue it there), whose code begins with no comma
// (a field of its own here, whitespace there) and whose comment, if it has
// code before it, follows whitespace. Nearly every line of a program is so.
bool reads_as_classic(std::string_view line, const line_parts& parts) {
  if (!parts.plain() || parts.backslash_in_code) return false;
  const std::size_t first = parts.first, comment = parts.comment;
  if (first >= comment) return true;
  if (line[first] == ',') return false;
  return comment == parts.text_end || is_space(static_cast<unsigned char>(line[comment - 1]));
}

// `classify_code<true>` of a line with code whose parts hold masks (a short
// line): the same tests on what the masks hold, where the walk reads the
// line byte by byte. Such a line has no backslash in its code, so it
// continues nothing (a continuation pending is the caller's), and
// whitespace, which ends every word, comes before its comment, so its
// words all end in the masks or at the text's end.
int masked_line_type(std::string_view line, const line_parts& parts) {
  const char* text = line.data();
  const std::size_t n = line.size(), first = parts.first, end = parts.comment;
  if (begins_include(text, n, first)) return include_statement;
  const std::size_t field_end = parts.field_end;
  if (text[field_end - 1] == ':') return label_kind(line, field_end);

  // The roles of the word at `p`, which follows a separator: it runs to the
  // next separator, else to the text's end, which ends a word only where a
  // line end, a separator too, follows.
  const std::uint64_t separators = parts.separator_bits;
  const auto roles = [&](std::size_t p) {
    const std::uint64_t later = (separators >> p) >> 1;
    const std::size_t word_end = later ? p + 1 + static_cast<std::size_t>(__builtin_ctzll(later)) : parts.text_end;
    const std::size_t length = word_end - p;
    return length <= longest_keyword && word_end < n ? keyword_roles(word_bytes(text + p, n - p), length) : 0u;
  };
  // The first word follows whitespace or the line's start.
  const unsigned first_roles = roles(first);
  if (first_roles & role_op) return operator_first;
  if (first_roles & role_data) return data_first;
  const bool reserved = (first_roles & role_reserved) != 0;

  // The code part's words: a letter of the walk after a separator (the
  // first word is known already).
  const std::uint64_t in_code = end >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << end) - 1;
  unsigned found = first_roles | ((parts.equals_bits & in_code) ? unsigned{role_equ} : 0u);
  for (std::uint64_t starts = parts.letter_bits & (separators << 1) & in_code & ~(std::uint64_t{1} << first); starts;
       starts &= starts - 1) {
    const std::size_t p = static_cast<std::size_t>(__builtin_ctzll(starts));
    if (p + 1 >= n || !code_pairs.may_begin(text[p], text[p + 1])) continue;
    found |= roles(p);
  }
  if (found & role_data) return data_line;
  if (reserved) return reserved_first;
  if (found & role_equ) return equate_line;
  if (found & role_zero_col) return zero_col_line;
  return default_line;
}

// The walk of such a line without masks (a long line): apart, so that the
// common short line pays nothing for its registers.
[[gnu::noinline]] int unmasked_line_type(std::string_view line, const line_parts& parts) {
  return classify_code<true>(line, &parts);
}

// The safe layout's type of such a line (the rest of a label comes with
// no continuation pending):
// the classic classifier's walk, with a comma, VT and FF ending a
// word and a field as whitespace does. The two classifiers then read the
// same bytes: both continue no line, the first field ends where the safe
// layout's ends (at whitespace, at a comma, before the whitespace that
// leads the comment), and every word ends at what the safe layout ends it
// at, since no word of the tables holds whitespace or runs into the
// comment, which the walk's code part ends at as the classic code part
// does. A line without code is typed by the bytes after its ";" alone, as
// in the classic layout. The classic classifier reads a line in one walk
// of 64-byte windows, where the safe layout's own tests read it field by
// field.
int plain_line_type(std::string_view line, const line_parts& parts) {
  // Such a line has no backslash in its code: a continuation pending ends
  // with it, as the classic classifier ends it.
  int& continued_line_flag = classify_now().continued_line_flag;
  if (continued_line_flag) {
    continued_line_flag = 0;
    return continued_line;
  }
  // Blank, or a ";" first: the classic classifier's answer from the parts,
  // without reading the line again.
  if (parts.first >= parts.comment) return type_without_code(line, parts.first);
  if (parts.masks) return masked_line_type(line, parts);
  return unmasked_line_type(line, parts);
}

// The safe layout's own tests, for any other line: apart from the classic
// reading, so that a line read so pays nothing for them.
[[gnu::noinline]] int classify_by_parts(std::string_view line, const line_parts& parts, bool rest) {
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

}  // namespace

int classify_line_safe(std::string_view line, const line_parts& parts, bool rest) {
  if (reads_as_classic(line, parts)) {
    // Such a line sets no continuation (no backslash ends its code); the
    // rest of a label uses none up either, and is then read as any line.
    if (rest) classify_now().continued_line_flag = 0;
    return plain_line_type(line, parts);
  }
  return classify_by_parts(line, parts, rest);
}

int classify_in_file_safe(std::string_view line, comment_block& block, line_parts& parts) {
  // A line of a COMMENT block is not read for its parts.
  if (!block.open) read_parts_to_classify(line, parts);
  return classify_in_file_safe_read(line, block, parts);
}

namespace {

// `classify_in_file_safe_read` of a line in a COMMENT block or that may
// open one (`may_open_comment_block`).
[[gnu::noinline]] int classify_in_or_at_block(std::string_view line, comment_block& block, line_parts& parts) {
  if (block.open) {
    if (line.find(block.delimiter) != std::string_view::npos) block.open = false;
    return comment_block_line;
  }
  const comment_opening opening = comment_opening_of(line, parts);
  if (opening.opens) {
    if (line.find(opening.delimiter, opening.at + 1) == std::string_view::npos) block = {opening.delimiter, true};
    return comment_block_line;
  }
  return classify_line_safe(line, parts);
}

}  // namespace

int classify_in_file_safe_read(std::string_view line, comment_block& block, line_parts& parts) {
  // Nearly every line is in no block and opens none, which its first two
  // bytes show: it goes on to the classifier with no registers saved, the
  // rest in a call of its own.
  if (!block.open && !may_open_comment_block(line, parts.first)) return classify_line_safe(line, parts);
  return classify_in_or_at_block(line, block, parts);
}

}  // namespace tabulon
