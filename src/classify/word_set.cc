#include "classify/word_set.h"

#include "classify/char_class.h"
#include "classify/separators.h"

namespace tabulon {

void word_set::clear() {
  spellings_.clear();
  starts_.clear();
  lengths_.clear();
  next_row_.clear();
  nodes_.assign(1, node{});
  root_children_.fill(0);
}

std::uint32_t word_set::child(std::uint32_t n, unsigned char folded) const {
  if (n == 0) return root_children_[folded];
  for (std::uint32_t c = nodes_[n].first_child; c != 0; c = nodes_[c].next_sibling) {
    if (nodes_[c].byte == folded) return c;
  }
  return 0;
}

std::uint32_t word_set::add_child(std::uint32_t n, unsigned char folded) {
  std::uint32_t c = child(n, folded);
  if (c != 0) return c;
  c = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(node{});
  nodes_[c].byte = folded;
  if (n == 0) {
    root_children_[folded] = c;
  } else {
    nodes_[c].next_sibling = nodes_[n].first_child;
    nodes_[n].first_child = c;
  }
  return c;
}

void word_set::append_row(std::uint32_t& head, std::uint32_t& tail, std::uint32_t row) {
  if (head == none) head = row;
  else next_row_[tail] = row;
  tail = row;
}

void word_set::add(std::string_view spelling) {
  auto row = static_cast<std::uint32_t>(starts_.size());
  starts_.push_back(spellings_.size());
  lengths_.push_back(spelling.size());
  spellings_.append(spelling);
  next_row_.push_back(none);

  std::uint32_t n = 0;
  std::size_t depth = spelling.size() < trie_depth ? spelling.size() : trie_depth;
  for (std::size_t i = 0; i < depth; ++i) {
    n = add_child(n, static_cast<unsigned char>(to_upper(spelling[i])));
  }
  if (spelling.size() <= trie_depth) append_row(nodes_[n].rows, nodes_[n].rows_tail, row);
  else append_row(nodes_[n].long_rows, nodes_[n].long_tail, row);
}

bool word_set::tail_matches(std::string_view line, std::size_t p, std::size_t row) const {
  std::size_t len = lengths_[row];
  if (p + len >= line.size() || !is_separator(line[p + len])) return false;
  const char* w = spellings_.data() + starts_[row];
  for (std::size_t i = trie_depth; i < len; ++i) {
    if (to_upper(line[p + i]) != to_upper(w[i])) return false;
  }
  return true;
}

std::size_t word_set::first_match(std::string_view line, std::size_t p, std::size_t min_row,
                                  std::size_t& length) const {
  if (p > 0 && !is_separator(line[p - 1])) return npos;
  std::size_t best = npos;
  auto consider = [&](std::uint32_t head, std::size_t len) {
    for (std::uint32_t r = head; r != none && r < best; r = next_row_[r]) {
      if (r >= min_row) {
        best = r;
        length = len;
        return;
      }
    }
  };
  // An empty word ends at the root.
  if (nodes_[0].rows != none && p < line.size() && is_separator(line[p])) consider(nodes_[0].rows, 0);

  std::uint32_t n = 0;
  for (std::size_t i = p; i < line.size(); ++i) {
    if (i - p == trie_depth) {
      for (std::uint32_t r = nodes_[n].long_rows; r != none && r < best; r = next_row_[r]) {
        if (r >= min_row && tail_matches(line, p, r)) {
          best = r;
          length = lengths_[r];
        }
      }
      break;
    }
    n = child(n, static_cast<unsigned char>(to_upper(line[i])));
    if (n == 0) break;
    if (nodes_[n].rows != none && i + 1 < line.size() && is_separator(line[i + 1])) {
      consider(nodes_[n].rows, i + 1 - p);
    }
  }
  return best;
}

void word_set::capitalise(std::string& line) const {
  if (size() == 0) return;
  for (std::size_t pos = 0; pos < line.size() && line[pos] != ';'; ++pos) {
    if (is_space(static_cast<unsigned char>(line[pos]))) continue;
    if (pos > 0 && !is_separator(line[pos - 1])) continue;  // nothing can match here
    std::size_t next_row = 0;
    std::size_t len = 0;
    for (;;) {
      std::size_t row = first_match(line, pos, next_row, len);
      if (row == npos) break;
      line.replace(pos, len, word(row));
      pos += len;
      next_row = row + 1;
    }
  }
}

}  // namespace tabulon
