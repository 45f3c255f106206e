// An ordered list of words (keywords or equate names) indexed for the
// whole-word rule, so that finding the words at a position costs the length
// of the text there, not the number of words.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tabulon {

class word_set {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Appends `spelling` as the next row. Rows are never removed; a word held
  // twice is two rows.
  void add(std::string_view spelling);
  void clear();
  std::size_t size() const { return starts_.size(); }
  std::string_view word(std::size_t row) const {
    return std::string_view(spellings_).substr(starts_[row], lengths_[row]);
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

 private:
  static constexpr std::uint32_t none = UINT32_MAX;
  // Words longer than this are kept whole, but only this many of their bytes
  // go into the trie; the rest is compared directly.
  static constexpr std::size_t trie_depth = 32;

  struct node {
    std::uint32_t first_child = 0;  // 0: none (the root is never a child)
    std::uint32_t next_sibling = 0;
    std::uint32_t rows = none;  // rows whose word ends here, ascending
    std::uint32_t rows_tail = none;
    std::uint32_t long_rows = none;  // rows longer than trie_depth, ascending
    std::uint32_t long_tail = none;
    unsigned char byte = 0;
  };

  std::uint32_t child(std::uint32_t n, unsigned char folded) const;
  std::uint32_t add_child(std::uint32_t n, unsigned char folded);
  void append_row(std::uint32_t& head, std::uint32_t& tail, std::uint32_t row);
  bool tail_matches(std::string_view line, std::size_t p, std::size_t row) const;

  std::string spellings_;
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> lengths_;
  std::vector<std::uint32_t> next_row_;
  std::vector<node> nodes_{node{}};
  std::array<std::uint32_t, 256> root_children_{};
};

}  // namespace tabulon
