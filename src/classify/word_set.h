// An ordered list of words (keywords or equate names) indexed for the
// whole-word rule, so that finding the words at a position costs the length
// of the text there, not the number of words.
#pragma once

#include <string.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "classify/char_class.h"
#include "classify/separators.h"

namespace tabulon {

class word_set {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  word_set() { clear(); }

  // Appends `spelling` as the next row. Rows are never removed; a word held
  // twice is two rows.
  void add(std::string_view spelling);
  void clear();
  std::size_t size() const { return starts_.size(); }
  std::string_view word(std::size_t row) const {
    return std::string_view(spellings_).substr(starts_[row], lengths_[row]);
  }

  // A cheap test that rules out most positions: a word can only start at the
  // start of the line or after a separator, and its first two bytes must be
  // those of some word (for a one-byte word: it and a separator).
  bool may_match_at(std::string_view line, std::size_t p) const {
    if (p > 0 && !is_separator(line[p - 1])) return false;
    return may_start_here(line, p);
  }

  // True if some row matches at `p`.
  bool matches_at(std::string_view line, std::size_t p) const {
    std::size_t length;
    return p < line.size() && may_match_at(line, p) && match_here(line, p, 0, length) != npos;
  }

  // The lowest row at or after `min_row` whose word matches at `p` of `line`
  // by the whole-word rule, with its length in `length`; npos if none.
  std::size_t first_match(std::string_view line, std::size_t p, std::size_t min_row,
                          std::size_t& length) const;

  // The capitalisation pass: walks `line` up to its first ";", and at each
  // position that is not whitespace tries every row in order; a row that
  // matches is copied over the text, the walk moves past it and goes on with
  // the later rows there. The result is that of the plain scan of every row
  // at every position.
  void capitalise(std::string& line) const;

  // The positions where a word may start in the code part of a line: the
  // start of the line or a byte after a separator, not whitespace, before
  // the first ";" (at `code_end`). They depend on no letter's case, so one
  // list serves every pass that only changes case. They are kept as bit
  // masks, 64 bytes of the line to a word, with the separators of the code
  // part: the stretch from a start to the next separator (the only place
  // where a word without inner separators can end) is then found by a bit
  // scan, and only for the few starts that pass a table's quick test.
  struct word_start {
    std::size_t pos;
    std::size_t length;  // up to the next separator; 0 if none follows
    unsigned pair;       // its first two bytes folded, for the quick test
    // The hash of the folded stretch, worked out when first needed.
    mutable std::uint64_t hash = 0;
    mutable std::uint64_t head = 0;  // the first folded chunk
    mutable bool hashed = false;
  };
  struct word_start_list {
    std::vector<std::uint64_t> separators;  // bit i of word k: byte 64k+i
    std::vector<std::uint64_t> starts;
    std::size_t code_end = 0;
    std::size_t size = 0;  // of the line
    // The start at `p` (a bit of `starts`), with its stretch; `pair` is
    // `folded_pair` there, which the caller has already worked out.
    word_start at(std::string_view line, std::size_t p, unsigned pair) const;
  };
  static word_start stretch_at(std::string_view line, std::size_t p);
  // The first two bytes at `p` of a text of `n` bytes, folded, as one
  // number (the second 0 past the end): the key of the quick test.
  static unsigned folded_pair(const char* text, std::size_t n, std::size_t p) {
    unsigned pair = static_cast<unsigned>(fold(text[p])) << 8;
    if (p + 1 < n) pair |= fold(text[p + 1]);
    return pair;
  }
  static std::uint64_t stretch_hash(std::string_view line, const word_start& w);

  // True if some row matches at the start `w`, which must be the start of
  // the line or follow a separator.
  bool matches_start(std::string_view line, const word_start& w) const {
    if (!has_empty_word_ && !pair_index_possible(w.pair)) return false;
    std::size_t length;
    return match_start(line, w, 0, length) != npos;
  }
  static void word_starts(std::string_view line, word_start_list& starts);

  // `capitalise`, given the word starts of the line.
  void capitalise_at(std::string& line, const word_start_list& starts) const;

  // `first.capitalise_at(line, starts)` and then the same for `second`, in
  // one walk over the starts. Matching ignores case, so neither pass changes
  // what the other finds; the second's words are written after the first's
  // so that they win where both match.
  static void capitalise_at_both(const word_set& first, const word_set& second, std::string& line,
                                 const word_start_list& starts);

 private:
  static constexpr std::uint32_t none = UINT32_MAX;
  // Words longer than this are kept whole, but only this many of their bytes
  // go into the trie; the rest is compared directly.
  static constexpr std::size_t trie_depth = 32;

  struct node {
    std::uint32_t rows = none;  // rows whose word ends here, ascending
    std::uint32_t rows_tail = none;
    std::uint32_t long_rows = none;  // rows longer than trie_depth, ascending
    std::uint32_t long_tail = none;
  };
  // Most words hold no separator after their first byte ("MOV", ".CODE",
  // "FOO"). Such a word can only match where the text from its start runs to
  // the next separator, so one hash lookup of that stretch finds it.
  struct simple_entry {
    std::uint64_t hash = 0;
    std::uint64_t head = 0;           // its first eight bytes folded
    std::size_t length = 0;
    std::size_t row_of_spelling = 0;  // a row holding this word
    std::uint32_t rows = none;        // every such row, ascending
    std::uint32_t rows_tail = none;
  };
  struct edge {
    std::uint64_t key = 0;  // 0: empty slot; else (parent << 8 | byte) + 1
    std::uint32_t child = 0;
  };

  static unsigned char fold(char c) { return static_cast<unsigned char>(fast_upper(c)); }
  static std::uint64_t edge_key(std::uint32_t parent, unsigned char folded) {
    return ((static_cast<std::uint64_t>(parent) << 8) | folded) + 1;
  }
  std::size_t slot_of(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> edge_shift_);
  }
  std::uint32_t child(std::uint32_t n, unsigned char folded) const {
    std::uint64_t key = edge_key(n, folded);
    for (std::size_t s = slot_of(key);; s = (s + 1) & (edges_.size() - 1)) {
      if (edges_[s].key == key) return edges_[s].child;
      if (edges_[s].key == 0) return 0;
    }
  }
  bool pair_possible(unsigned char first, unsigned char second) const {
    return pair_index_possible((static_cast<unsigned>(first) << 8) | second);
  }
  bool pair_index_possible(unsigned index) const { return (pair_bits_[index >> 6] >> (index & 63)) & 1; }
  void mark_pair(unsigned char first, unsigned char second) {
    unsigned index = (static_cast<unsigned>(first) << 8) | second;
    pair_bits_[index >> 6] |= std::uint64_t{1} << (index & 63);
  }
  bool may_start_here(std::string_view line, std::size_t p) const {
    if (has_empty_word_) return true;
    return p + 1 < line.size() && pair_possible(fold(line[p]), fold(line[p + 1]));
  }
  // Tries the rows at `pos` and, after each match, the later rows where the
  // match ended; returns the position after the last match, or npos if none.
  std::size_t match_run(std::string& line, std::size_t pos) const;
  // The same, given the first match at `pos`: `row` of length `len`.
  std::size_t continue_run(std::string& line, std::size_t pos, std::size_t row, std::size_t len) const;
  // A word to be written: `row`'s spelling at `pos`.
  struct pending_word {
    std::size_t pos;
    std::size_t row;
  };
  // `continue_run` that only records the words in `out`.
  std::size_t record_run(std::string_view line, std::size_t pos, std::size_t row, std::size_t len,
                         std::vector<pending_word>& out) const;
  // Whether a word of this set may start where the first two bytes, folded,
  // are `pair`, by the quick test.
  bool may_start_with(unsigned pair) const { return size() != 0 && (has_empty_word_ || pair_index_possible(pair)); }
  void capitalise_from(std::string& line, std::size_t pos) const;
  std::size_t match_here(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const;
  static bool is_simple(std::string_view spelling);
  // A word's bytes are folded and packed eight to a 64-bit word, all eight
  // at once; a short word is then one such word and one multiplication.
  // `avail` bytes can be read at `text`; the first `length` (at most 8 and
  // at most `avail`) are taken.
  static std::uint64_t folded_chunk(const char* text, std::size_t avail, std::size_t length) {
    std::uint64_t v = 0;
    if (avail >= 8) {
      memcpy(&v, text, 8);
    } else {
      for (std::size_t i = 0; i < length; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
    }
    if (length < 8) v &= (std::uint64_t{1} << (8 * length)) - 1;
    // Lower-case ASCII letters lose 0x20; bytes over 0x7F are left alone.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    const std::uint64_t low7 = v & (0x7F * ones);
    const std::uint64_t from_a = low7 + (0x80 - 'a') * ones;
    const std::uint64_t past_z = low7 + (0x80 - 'z' - 1) * ones;
    const std::uint64_t lower = from_a & ~past_z & ~v & (0x80 * ones);
    return v - (lower >> 2);
  }
  // The hash of the folded `length` bytes at `text`, of which `avail` can be
  // read; `head` gets their first folded chunk.
  static std::uint64_t folded_hash(const char* text, std::size_t avail, std::size_t length, std::uint64_t& head) {
    head = folded_chunk(text, avail, length < 8 ? length : 8);
    std::uint64_t h = head;
    for (std::size_t i = 8; i < length; i += 8) {
      h *= 0x9E3779B97F4A7C15ull;
      h ^= folded_chunk(text + i, avail - i, length - i < 8 ? length - i : 8);
    }
    h = (h ^ length) * 0xFF51AFD7ED558CCDull;
    return (h ^ (h >> 29)) | 1;  // never 0, which marks an empty slot
  }
  void add_simple(std::string_view spelling, std::uint32_t row);
  void grow_simple();
  std::size_t simple_lookup(std::string_view line, const word_start& w, std::size_t min_row) const;
  std::size_t match_start(std::string_view line, const word_start& w, std::size_t min_row, std::size_t& length) const;
  std::size_t trie_match(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const;
  std::uint32_t add_child(std::uint32_t n, unsigned char folded);
  void grow_edges();
  void append_row(std::uint32_t& head, std::uint32_t& tail, std::uint32_t row);
  bool tail_matches(std::string_view line, std::size_t p, std::size_t row) const;

  std::string spellings_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> lengths_;
  std::vector<std::uint32_t> next_row_;
  std::vector<node> nodes_;
  std::vector<edge> edges_;
  unsigned edge_shift_ = 64;
  std::size_t edge_count_ = 0;
  std::vector<simple_entry> simple_;
  // The hashes of `simple_`'s slots on their own (0: empty), so that a probe
  // reads one small array: the table of a thousand names stays in the
  // first-level cache.
  std::vector<std::uint64_t> simple_keys_;
  std::size_t simple_count_ = 0;
  bool trie_used_ = false;  // some word is not simple
  std::vector<std::uint64_t> pair_bits_;
  bool has_empty_word_ = false;
};

}  // namespace tabulon
