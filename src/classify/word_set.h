// An ordered list of words (keywords or equate names) indexed for the
// whole-word rule, so that finding the words at a position costs the length
// of the text there, not the number of words nor how alike they are.
//
// The rule: a word matches at `p` of a line when the bytes there equal it
// ignoring the case of a-z, `p` is 0 or follows a separator, and a
// separator follows it (the end of the text is none). The plain scan of
// every word at every position (tests/classify/literal_scan.h) is the
// reference this set must agree with byte for byte.
#pragma once

#include <cstddef>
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

  // The lowest row at or after `min_row` whose word matches at `p` of `line`
  // by the whole-word rule, with its length in `length`; npos if none.
  // Most positions are turned away by the byte before them or by their
  // first two bytes: those tests are made inline, and only a position that
  // passes them costs a call.
  std::size_t first_match(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const {
    const std::size_t n = line.size();
    if (p >= n || (p > 0 && !is_separator(line[p - 1]))) return npos;
    const unsigned pair = folded_pair(line.data(), n, p);
    // At the last byte only a one-byte or empty word could match, and none
    // can without a separator after it.
    if (!may_start_with(pair) || (!has_empty_word_ && p + 1 >= n)) return npos;
    return match_from(line, p, min_row, length);
  }

  // The capitalisation pass: walks `line` up to its first ";", and at each
  // position that is not whitespace tries every row in order; a row that
  // matches is copied over the text, the walk moves past it and goes on with
  // the later rows there. The result is that of the plain scan of every row
  // at every position.
  void capitalise(std::string& line) const;

  // `first`'s capitalisation pass and then `second`'s over `line`, as
  // `capitalise_at_both` below with the word starts found in the walk, 64
  // bytes at a time: a window's starts and separators are one 64-bit word
  // each, kept in registers (most lines have their code part in one).
  static void capitalise_both(const word_set& first, const word_set& second, std::string& line);

  // Whether `capitalise_both` of the two sets walks a line as the form
  // below does: both sets are plain (see `plain_`).
  static bool both_plain(const word_set& first, const word_set& second) { return first.plain_ && second.plain_; }
  // A set of no words: the second set of a walk of one set alone.
  static const word_set no_words;
  // `capitalise_both` of two plain sets over the `n` bytes at `text`, for
  // a line that is not in a string: a zero byte must follow them, as one
  // follows a string's bytes.
  static void capitalise_plain(const word_set& first, const word_set& second, char* text, std::size_t n);
  // The same where a comma ends words exactly as a space does, as the safe
  // layout reads the code of a line without kept text: the bytes that the
  // form above gives for the text with the commas of its code part made
  // spaces, the commas left as they are. False, with nothing changed,
  // where the safe layout reads other word ends there as well: the code
  // part (up to the first ";") holds a VT or FF, or a ";" stands right
  // after a byte that is not whitespace.
  static bool capitalise_plain_commas(const word_set& first, const word_set& second, char* text, std::size_t n);
  // The two forms above for a line in a room with `room_past_plain_walk`
  // bytes after it that may be read and written over, the first of them
  // zero (the output's room for a line): the walk reads and writes past
  // the line where that saves a test of its length, and gives the bytes of
  // the line that the forms above give.
  static constexpr std::size_t room_past_plain_walk = 64;
  static void capitalise_plain_padded(const word_set& first, const word_set& second, char* text, std::size_t n);
  static bool capitalise_plain_commas_padded(const word_set& first, const word_set& second, char* text, std::size_t n);

  // The positions where a word may start in the code part of a line: the
  // start of the line or a byte after a separator, not whitespace, before
  // the first ";". They depend on no letter's case, so one list serves
  // every pass that only changes case. What it holds is the set's business.
  class word_start_list {
    friend class word_set;
    std::vector<std::uint64_t> separators_;  // bit i of word k: byte 64k+i
    std::vector<std::uint64_t> starts_;
    std::size_t code_end_ = 0;
    std::size_t size_ = 0;  // of the line
  };
  static void word_starts(std::string_view line, word_start_list& starts);

  // `first`'s capitalisation pass and then `second`'s over `line`, whose word
  // starts are `starts`: one walk over the starts finds the candidates of
  // both sets, and each set's pass goes over them. Matching ignores case, so
  // neither pass changes what the other finds; the second's words are
  // written after the first's so that they win where both match.
  static void capitalise_at_both(const word_set& first, const word_set& second, std::string& line,
                                 const word_start_list& starts);

  // Whether `capitalise_both` classifies the bytes of a line by the byte
  // lookups of the processors that have them, which it does where it can;
  // the tests clear it to try the form for plain x86-64 as well.
  static bool plain_walk_shuffles;

 private:
  struct stretch;
  struct candidate;
  struct window_masks;
  struct list_masks;
  struct candidate_list;
  struct plain_walk;
  static constexpr std::uint32_t none = UINT32_MAX;
  // Most words hold no separator after their first byte ("MOV", ".CODE",
  // "FOO"). Such a word can only match where the text from its start runs to
  // the next separator, so one hash lookup of that stretch finds it.
  struct simple_entry {
    std::uint64_t hash = 0;
    std::uint64_t bytes = 0;    // its first eight bytes, zero after them
    std::uint64_t letters = 0;  // letter_bits of them
    std::size_t length = 0;
    std::size_t row_of_spelling = 0;  // a row holding this word
    std::uint32_t rows = none;        // every such row, ascending
    std::uint32_t rows_tail = none;
  };
  // The other words hold a separator after their first byte (or are the
  // empty word). Such a word can only end before a separator of the text,
  // so it is entered under the hash of its whole length and under that of
  // each of its prefixes that ends before a separator of its own. A lookup
  // hashes the text eight bytes at a time and, at each separator, looks up
  // the stretch so far: when it is not there, no such word runs on from it
  // and the walk stops. A lookup so costs the length of the text that
  // matches some word, never the number of words nor how alike they are.
  struct joined_entry {
    std::uint64_t key = 0;  // 0: empty slot
    std::size_t length = 0;
    std::size_t row_of_spelling = 0;  // a row holding this whole word, if any
    std::uint32_t rows = none;        // the rows of that whole word, ascending
    std::uint32_t rows_tail = none;
  };

  std::string_view word(std::size_t row) const {
    return std::string_view(spellings_).substr(starts_[row], lengths_[row]);
  }
  // The first two bytes at `p`, folded, for the quick test.
  static unsigned folded_pair(const char* text, std::size_t n, std::size_t p) {
    unsigned pair = static_cast<unsigned>(static_cast<unsigned char>(fast_upper(text[p]))) << 8;
    if (p + 1 < n) pair |= static_cast<unsigned char>(fast_upper(text[p + 1]));
    return pair;
  }
  // An empty set has no pair marked and no empty word: the test needs no
  // look at the size, which it would pay at every word start of every line.
  bool may_start_with(unsigned pair) const { return has_empty_word_ || ((pair_bits_[pair >> 6] >> (pair & 63)) & 1); }
  // Whether a joined word (one that holds a separator after its first
  // byte, or the empty word) may start with `pair`: most sets have none, or
  // none that begins like a given stretch, and their walk is skipped.
  bool joined_may_start_with(unsigned pair) const {
    return joined_used_ && (has_empty_word_ || ((joined_pair_bits_[pair >> 6] >> (pair & 63)) & 1));
  }
  template <class Masks>
  static void walk_both(const word_set& first, const word_set& second, std::string& line, Masks& masks);
  template <class Masks>
  static void find_candidates(const word_set& first, const word_set& second, std::string_view line, Masks& masks,
                              candidate_list& out);
  void capitalise_candidates(std::string& line, const candidate_list& list, unsigned set, std::size_t code_end) const;
  bool may_be_simple(std::uint64_t key) const;
  const simple_entry* short_entry(std::uint64_t key, std::uint64_t head) const;
  const simple_entry* find_simple(std::string_view line, std::size_t p, std::size_t length, std::uint64_t head,
                                  std::uint64_t key) const;
  const simple_entry* find_long_simple(std::string_view line, std::size_t p, std::size_t length,
                                       std::uint64_t head) const;
  [[gnu::noinline]] static void capitalise_in_windows(const word_set& first, const word_set& second, std::string& line);
  bool may_match(const stretch& w) const;
  std::size_t match_from(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const;
  std::size_t match_start(std::string_view line, const stretch& w, std::size_t min_row, std::size_t& length) const;
  std::size_t simple_lookup(std::string_view line, const stretch& w, std::size_t min_row) const;
  std::size_t joined_match(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const;
  bool joined_lookup(std::string_view line, std::size_t p, std::size_t length, std::uint64_t key, std::size_t min_row,
                     std::size_t& best, std::size_t& best_length) const;
  std::size_t lowest_row_from(std::uint32_t head, std::size_t min_row) const;
  bool same_folded(std::string_view text, std::size_t row) const;
  std::size_t continue_run(std::string& line, std::size_t pos, std::size_t row, std::size_t len) const;
  void capitalise_from(std::string& line, std::size_t pos) const;
  void add_simple(std::string_view spelling, std::uint32_t row);
  void add_joined(std::string_view spelling, std::uint32_t row);
  void append_row(std::uint32_t& head, std::uint32_t& tail, std::uint32_t row);

  std::string spellings_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> lengths_;
  std::vector<std::uint32_t> next_row_;  // the next row of the same list
  // Words with no separator after their first byte, by the hash of their
  // folded bytes; the hashes on their own (0: empty) so that a probe reads
  // one small array.
  std::vector<simple_entry> simple_;
  std::vector<std::uint64_t> simple_keys_;
  std::size_t simple_count_ = 0;
  unsigned simple_shift_ = 60;         // slot_of's shift for the size of the table, kept for the lookups
  std::size_t simple_last_slot_ = 15;  // the size of the table less one
  // The other words, by the hashes of their whole lengths and of their
  // prefixes before their separators; the empty word's rows on their own.
  std::vector<joined_entry> joined_;
  std::vector<std::uint64_t> joined_keys_;     // the keys on their own, for the probes
  std::vector<std::uint64_t> joined_lengths_;  // bit L: some joined word is L bytes long
  std::size_t joined_count_ = 0;
  std::size_t longest_ = 0;  // of the joined words
  std::uint32_t empty_rows_ = none;
  std::uint32_t empty_rows_tail_ = none;
  bool joined_used_ = false;
  std::vector<std::uint64_t> pair_bits_;         // the quick test: possible first two bytes
  std::vector<std::uint64_t> joined_pair_bits_;  // the same for the joined words alone
  // The quick test's pairs in every case of their letters, as the walks
  // read them from the text: a start needs no folding to be turned away.
  // The index is the first byte plus 256 times the second, which is what
  // one two-byte load of the text gives (x86 is little-endian). Every pair
  // once the set holds the empty word, which may match anywhere.
  std::vector<std::uint64_t> raw_pair_bits_;
  // Two screens of the simple words, one array (`screens_at_`), so that
  // the walk of plain sets keeps one pointer a set where it would keep
  // two: with them in registers, it keeps the rest of its state there.
  // - The walk of plain sets tests a start by its first two bytes and the
  //   length of its stretch at once: bit L - 1 of the word of the pair's
  //   slot (`pair_slot`) is set when a simple word of L bytes (64 or more:
  //   bit 63) may begin with that pair. "MOV" and "SI," pass the test of
  //   the first two bytes alone (MOD, SIZE) but not this one.
  // - After them (`filter_words`), bit `filter_index` of a word's first
  //   eight bytes and length. Most stretches that pass the quick test of
  //   their first two bytes (MOV against MOD, THE against THIS) are no
  //   word; this turns them away with one bit of a table of 8 KiB, before
  //   a probe of the table.
  // A set without simple words reads a table of zeros that all such sets
  // share, and keeps no table of its own.
  std::vector<std::uint64_t> screens_;
  const std::uint64_t* screens_at_ = nullptr;
  bool has_empty_word_ = false;
  bool digit_first_ = false;      // some word begins with a digit
  bool separator_first_ = false;  // some word begins with a separator (".CODE")
  // Every word is simple, holds no ";" and is no separator on its own: a
  // match is then the stretch at a start, and ends in the code part before
  // the next start but where the word begins with a separator. Two such
  // sets are matched in one walk of their own (`plain_walk`).
  bool plain_ = true;
};

}  // namespace tabulon
