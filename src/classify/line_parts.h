// How the safe layout (/q) reads a line: the text the assembler takes as
// data (quoted text, bracketed text, the message of TITLE, SUBTTL and
// %OUT), the comment, and the code around them. One walk from the start of
// the line, keeping the quote state and the bracket depth, finds them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

enum class part : unsigned char { code, quoted, bracketed, message, comment, line_end };

// One stretch of kept text: [begin, end). A line of many short strings
// holds one of these for every few bytes, so the kind shares the word of
// the end: 16 bytes, not 24 (no line reaches 2^60 bytes).
struct kept_text {
  kept_text() = default;
  kept_text(std::size_t b, std::size_t e, part k) : begin(b), end(e), kind(k) {}
  std::size_t begin = 0;
  std::size_t end : 60 = 0;
  part kind : 4 = part::code;
};
static_assert(sizeof(kept_text) == 16);

struct line_parts {
  std::vector<kept_text> kept;  // in line order, all before the comment
  std::size_t first;            // the first byte that is not whitespace, or `size`
  std::size_t comment;          // position of the comment's ";", or `text_end`
  std::size_t text_end;         // where the line end (LF, or CR LF) begins
  std::size_t size;             // of the line
  // The end of the first field from `first`, kept by `first_field_end` once
  // found (the classifier, the COMMENT test and the macro test each ask for
  // it); `no_field_end` until then.
  static constexpr std::size_t no_field_end = static_cast<std::size_t>(-1);
  mutable std::size_t field_end = no_field_end;
  // Of a line without kept text, what its code part holds besides words:
  // a comma, VT or FF (bytes that end a word under the safe layout alone),
  // a backslash. Unset for a line with kept text.
  bool word_end_in_code = false;
  bool backslash_in_code = false;
  // Of a plain line whose text is at most 64 bytes, read in one walk of
  // masks: bit i is byte i, for the bytes up to the comment's ";" at
  // least. Read with the byte lookups (`short_parts_shuffle`), a longer
  // plain line whose comment begins in its first 64 bytes has them too.
  // The classifier's walk over the code part reads them in place of
  // reading the line again: the letters D, E, P and S in either case (what
  // a word of that walk begins with) and the "=". Kept only by
  // `read_parts_to_classify`; unset (`masks` false) for any other line.
  // The whitespace is kept too (the macro test finds the second field in
  // it), and the bytes that end a word of the code part under the safe
  // layout: the separators and the comma, VT and FF. The walk then finds
  // where each word ends in them, not byte by byte.
  bool masks = false;
  std::uint64_t letter_bits = 0;
  std::uint64_t equals_bits = 0;
  std::uint64_t space_bits = 0;
  std::uint64_t separator_bits = 0;

  // Most lines hold no kept text: the safe layout then differs from the
  // classic layout only at the comment and at word ends.
  bool plain() const { return kept.empty(); }
  // What byte `i` belongs to.
  part at(std::size_t i) const;
  bool is_kept(std::size_t i) const {
    const part p = at(i);
    return p == part::quoted || p == part::bracketed || p == part::message;
  }
  // True for a byte of the code outside kept text.
  bool in_code(std::size_t i) const { return i < comment && at(i) == part::code; }

  // Calls `fn(begin, end, kind)` for the stretches of the line in order:
  // code, kept text, the comment and the line end, each non-empty.
  template <class Fn>
  void for_each_stretch(Fn fn) const {
    std::size_t at = 0;
    for (const kept_text& k : kept) {
      if (at < k.begin) fn(at, k.begin, part::code);
      fn(k.begin, k.end, k.kind);
      at = k.end;
    }
    if (at < comment) fn(at, comment, part::code);
    if (comment < text_end) fn(comment, text_end, part::comment);
    if (text_end < size) fn(text_end, size, part::line_end);
  }
};

// Fills `parts` for `line`.
void read_parts(std::string_view line, line_parts& parts);
// The same, with the masks the classifier reads (`line_parts::masks`),
// for a line about to be classified.
void read_parts_to_classify(std::string_view line, line_parts& parts);
// Whether `read_parts_to_classify` reads a short line with the byte
// lookups of AVX2 (set where the processor has them), else sixteen bytes
// at a time with plain x86-64 compares. Both give the same parts; the
// tests set it to try each.
extern bool short_parts_shuffle;
// The same for a line known to hold no kept text: only its comment is
// looked for.
void read_plain_parts(std::string_view line, line_parts& parts);

// The length of the line end of `line`: 2 for CR LF, 1 for a lone LF, 0.
std::size_t line_end_length(std::string_view line);

// The end of the first field from `first` (the first byte that is not
// whitespace): the first whitespace byte outside kept text, the comment's
// start, or a comma outside kept text, whichever comes first.
std::size_t first_field_end(std::string_view line, const line_parts& parts, std::size_t first);

// The first ":" of the code outside kept text at or after `from`, or the
// comment's start.
std::size_t first_colon(std::string_view line, const line_parts& parts, std::size_t from);

// The first byte of `line` that is not whitespace (or its size).
std::size_t first_non_space(std::string_view line);

// A copy of the code part of `line` in which only whole words of the code
// can match a keyword table: kept text is blanked out with bytes that are
// no separator, and the bytes that end a word only under the safe layout
// become spaces. It ends with the line's own end when the line has no
// comment, else with one space.
void code_for_matching(std::string_view line, const line_parts& parts, std::string& out);

// The same copy of the bytes of `line` from `from` on: up to `to`, where
// `to` is before the comment's start and no kept text runs across `from`
// or `to`; or, with `to` at or past the comment's start, to where the
// whole copy ends. So a huge line is matched a window at a time.
void code_window_for_matching(std::string_view line, const line_parts& parts, std::size_t from, std::size_t to,
                              std::string& out);

// Sets the kept text of the line at `text`, whose parts are `parts`, aside
// in `saved`, and blanks it in the line as `code_for_matching` blanks it in
// its copy: the line is then one without kept text, whose copy for
// matching is that of the line as it was. `put_kept_text_back` puts it
// back.
void set_kept_text_aside(char* text, const line_parts& parts, std::string& saved);
void put_kept_text_back(char* text, const line_parts& parts, const std::string& saved);

// True where that copy would be the line itself, byte for byte: a line
// without kept text and without a comment, whose code holds no comma, VT
// or FF (about half the lines of a program). The line may then be matched
// where it lies, without the copy.
bool matching_copy_is_line(std::string_view line, const line_parts& parts);

}  // namespace tabulon
