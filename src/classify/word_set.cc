#include "classify/word_set.h"

#include <emmintrin.h>
#include <string.h>

#include "classify/find_byte.h"

namespace tabulon {

void word_set::clear() {
  spellings_.clear();
  starts_.clear();
  lengths_.clear();
  next_row_.clear();
  nodes_.assign(1, node{});
  edges_.assign(16, edge{});
  edge_shift_ = 64 - 4;
  edge_count_ = 0;
  pair_bits_.assign(65536 / 64, 0);
  has_empty_word_ = false;
  simple_.assign(16, simple_entry{});
  simple_keys_.assign(16, 0);
  simple_count_ = 0;
  trie_used_ = false;
}

bool word_set::is_simple(std::string_view spelling) {
  if (spelling.empty()) return false;
  for (std::size_t i = 1; i < spelling.size(); ++i) {
    if (is_separator(spelling[i])) return false;
  }
  return true;
}

void word_set::grow_simple() {
  std::vector<simple_entry> old;
  old.swap(simple_);
  simple_.assign(old.size() * 2, simple_entry{});
  simple_keys_.assign(simple_.size(), 0);
  for (const simple_entry& e : old) {
    if (e.hash == 0) continue;
    std::size_t s = e.hash & (simple_.size() - 1);
    while (simple_keys_[s] != 0) s = (s + 1) & (simple_.size() - 1);
    simple_[s] = e;
    simple_keys_[s] = e.hash;
  }
}

void word_set::add_simple(std::string_view spelling, std::uint32_t row) {
  std::uint64_t head;
  const std::uint64_t h = folded_hash(spelling.data(), spelling.size(), spelling.size(), head);
  std::size_t s = h & (simple_.size() - 1);
  for (; simple_keys_[s] != 0; s = (s + 1) & (simple_.size() - 1)) {
    simple_entry& e = simple_[s];
    std::string_view held = word(e.row_of_spelling);
    if (e.hash != h || held.size() != spelling.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < held.size() && same; ++i) same = fold(held[i]) == fold(spelling[i]);
    if (same) {
      append_row(e.rows, e.rows_tail, row);
      return;
    }
  }
  if ((simple_count_ + 1) * 2 > simple_.size()) {
    grow_simple();
    s = h & (simple_.size() - 1);
    while (simple_keys_[s] != 0) s = (s + 1) & (simple_.size() - 1);
  }
  simple_entry& e = simple_[s];
  simple_keys_[s] = h;
  e.hash = h;
  e.head = head;
  e.length = spelling.size();
  e.row_of_spelling = row;
  append_row(e.rows, e.rows_tail, row);
  ++simple_count_;
}

void word_set::grow_edges() {
  std::vector<edge> old;
  old.swap(edges_);
  edges_.assign(old.size() * 2, edge{});
  --edge_shift_;
  for (const edge& e : old) {
    if (e.key == 0) continue;
    std::size_t s = slot_of(e.key);
    while (edges_[s].key != 0) s = (s + 1) & (edges_.size() - 1);
    edges_[s] = e;
  }
}

std::uint32_t word_set::add_child(std::uint32_t n, unsigned char folded) {
  std::uint32_t c = child(n, folded);
  if (c != 0) return c;
  if ((edge_count_ + 1) * 2 > edges_.size()) grow_edges();
  c = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(node{});
  std::uint64_t key = edge_key(n, folded);
  std::size_t s = slot_of(key);
  while (edges_[s].key != 0) s = (s + 1) & (edges_.size() - 1);
  edges_[s] = edge{key, c};
  ++edge_count_;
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

  if (spelling.empty()) {
    has_empty_word_ = true;
  } else if (spelling.size() == 1) {
    // A one-byte word is followed by a separator wherever it matches.
    for (char sep : delims) mark_pair(fold(spelling[0]), fold(sep));
  } else {
    mark_pair(fold(spelling[0]), fold(spelling[1]));
  }

  if (is_simple(spelling)) {
    add_simple(spelling, row);
    return;
  }
  trie_used_ = true;
  std::uint32_t n = 0;
  std::size_t depth = spelling.size() < trie_depth ? spelling.size() : trie_depth;
  for (std::size_t i = 0; i < depth; ++i) n = add_child(n, fold(spelling[i]));
  if (spelling.size() <= trie_depth) append_row(nodes_[n].rows, nodes_[n].rows_tail, row);
  else append_row(nodes_[n].long_rows, nodes_[n].long_tail, row);
}

bool word_set::tail_matches(std::string_view line, std::size_t p, std::size_t row) const {
  std::size_t len = lengths_[row];
  if (p + len >= line.size() || !is_separator(line[p + len])) return false;
  const char* w = spellings_.data() + starts_[row];
  for (std::size_t i = trie_depth; i < len; ++i) {
    if (fold(line[p + i]) != fold(w[i])) return false;
  }
  return true;
}

std::size_t word_set::first_match(std::string_view line, std::size_t p, std::size_t min_row,
                                  std::size_t& length) const {
  if (!may_match_at(line, p)) return npos;
  return match_here(line, p, min_row, length);
}

std::size_t word_set::match_here(std::string_view line, std::size_t p, std::size_t min_row,
                                 std::size_t& length) const {
  if (p >= line.size()) return npos;
  return match_start(line, stretch_at(line, p), min_row, length);
}

word_set::word_start word_set::stretch_at(std::string_view line, std::size_t p) {
  const char* text = line.data();
  const std::size_t n = line.size();
  std::size_t end = p + 1;
  while (end < n && !is_separator(text[end])) ++end;
  return word_start{p, end < n ? end - p : 0, folded_pair(text, n, p)};
}

std::uint64_t word_set::stretch_hash(std::string_view line, const word_start& w) {
  if (!w.hashed) {
    w.hash = folded_hash(line.data() + w.pos, line.size() - w.pos, w.length, w.head);
    w.hashed = true;
  }
  return w.hash;
}

std::size_t word_set::simple_lookup(std::string_view line, const word_start& w, std::size_t min_row) const {
  if (w.length == 0 || simple_count_ == 0) return npos;
  const std::uint64_t hash = stretch_hash(line, w);
  for (std::size_t s = hash & (simple_.size() - 1); simple_keys_[s] != 0; s = (s + 1) & (simple_.size() - 1)) {
    if (simple_keys_[s] != hash) continue;
    const simple_entry& e = simple_[s];
    if (e.length != w.length || e.head != w.head) continue;
    if (w.length > 8) {
      const char* text = line.data() + w.pos;
      const char* held = spellings_.data() + starts_[e.row_of_spelling];
      bool same = true;
      for (std::size_t i = 8; i < w.length && same; ++i) same = fold(held[i]) == fold(text[i]);
      if (!same) continue;
    }
    for (std::uint32_t r = e.rows; r != none; r = next_row_[r]) {
      if (r >= min_row) return r;
    }
    return npos;
  }
  return npos;
}

std::size_t word_set::match_start(std::string_view line, const word_start& w, std::size_t min_row,
                                  std::size_t& length) const {
  std::size_t best = simple_lookup(line, w, min_row);
  if (best != npos) length = w.length;
  if (!trie_used_) return best;
  std::size_t trie_length = 0;
  std::size_t trie_best = trie_match(line, w.pos, min_row, trie_length);
  if (trie_best < best) {
    best = trie_best;
    length = trie_length;
  }
  return best;
}

std::size_t word_set::trie_match(std::string_view line, std::size_t p, std::size_t min_row,
                                 std::size_t& length) const {
  std::size_t best = npos;
  // The lowest row of a list (ascending) that is at or after min_row.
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
  const std::size_t size = line.size();
  for (std::size_t i = p; i < size; ++i) {
    if (i - p == trie_depth) {
      for (std::uint32_t r = nodes_[n].long_rows; r != none && r < best; r = next_row_[r]) {
        if (r >= min_row && tail_matches(line, p, r)) {
          best = r;
          length = lengths_[r];
        }
      }
      break;
    }
    n = child(n, fold(line[i]));
    if (n == 0) break;
    if (nodes_[n].rows != none && i + 1 < size && is_separator(line[i + 1])) consider(nodes_[n].rows, i + 1 - p);
  }
  return best;
}

void word_set::word_starts(std::string_view line, word_start_list& starts) {
  const char* text = line.data();
  const std::size_t n = line.size();
  // Only the code part is put into bits: no start lies past it, and `at`
  // finishes a stretch that runs into the comment byte by byte. The walk
  // that classifies the bytes also finds the ";" that ends it.
  std::size_t code_end = n;
  starts.size = n;
  starts.separators.clear();
  starts.starts.clear();
  std::uint64_t carry = 1;  // the start of the line counts as after a separator
  for (std::size_t base = 0; base < code_end; base += 64) {
    std::uint64_t seps = 0, spaces = 0;
    for (std::size_t i = base; i < base + 64 && i < code_end; i += 16) {
      unsigned shift, sp;
      const __m128i block = load_block(text, n, i, shift);  // sets `shift`
      const unsigned sep = separator_bits(block, sp);
      unsigned inside = bytes_left_bits(n, i);
      const unsigned semis =
          (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8(';')))) >> shift) & inside;
      if (semis != 0) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(semis));
        code_end = i + at;
        inside &= (1u << at) - 1;
      }
      seps |= static_cast<std::uint64_t>((sep >> shift) & inside) << (i - base);
      spaces |= static_cast<std::uint64_t>((sp >> shift) & inside) << (i - base);
    }
    const std::uint64_t after_sep = (seps << 1) | carry;
    carry = seps >> 63;
    std::uint64_t here = after_sep & ~spaces;
    if (code_end < base + 64) here &= code_end == base ? 0 : ~std::uint64_t{0} >> (64 - (code_end - base));
    starts.separators.push_back(seps);
    starts.starts.push_back(here);
  }
  starts.code_end = code_end;
}

word_set::word_start word_set::word_start_list::at(std::string_view line, std::size_t p, unsigned pair) const {
  // The next separator after p, if any: in the bits of the code part, else
  // byte by byte past it.
  std::size_t k = (p + 1) / 64;
  std::size_t end = code_end;
  if (k < separators.size()) {
    std::uint64_t m = separators[k] & (~std::uint64_t{0} << ((p + 1) % 64));
    while (m == 0 && ++k < separators.size()) m = separators[k];
    if (m != 0) end = k * 64 + static_cast<std::size_t>(__builtin_ctzll(m));
  }
  if (end == code_end) {
    end = p + 1 > code_end ? p + 1 : code_end;
    while (end < size && !is_separator(line[end])) ++end;
  }
  return word_start{p, end < size ? end - p : 0, pair};
}

void word_set::capitalise(std::string& line) const {
  if (size() == 0) return;
  thread_local word_start_list starts;
  word_starts(line, starts);
  capitalise_at(line, starts);
}

std::size_t word_set::match_run(std::string& line, std::size_t pos) const {
  std::size_t len = 0;
  std::size_t row = match_here(line, pos, 0, len);
  if (row == npos) return npos;
  return continue_run(line, pos, row, len);
}

std::size_t word_set::continue_run(std::string& line, std::size_t pos, std::size_t row, std::size_t len) const {
  char* text = line.data();
  do {
    // Only the case of letters changes: the word equals the text ignoring case.
    std::string_view w = word(row);
    for (std::size_t k = 0; k < len; ++k) text[pos + k] = w[k];
    pos += len;
    row = first_match(line, pos, row + 1, len);
  } while (row != npos);
  return pos;
}

void word_set::capitalise_at(std::string& line, const word_start_list& starts) const {
  static const word_set nothing;
  capitalise_at_both(*this, nothing, line, starts);
}

std::size_t word_set::record_run(std::string_view line, std::size_t pos, std::size_t row, std::size_t len,
                                 std::vector<pending_word>& out) const {
  do {
    out.push_back({pos, row});
    pos += len;
    row = first_match(line, pos, row + 1, len);
  } while (row != npos);
  return pos;
}

void word_set::capitalise_at_both(const word_set& first, const word_set& second, std::string& line,
                                  const word_start_list& starts) {
  thread_local std::vector<pending_word> second_words;
  second_words.clear();
  std::size_t first_resume = 0, second_resume = 0;
  const char* text = line.data();
  for (std::size_t k = 0; k < starts.starts.size(); ++k) {
    for (std::uint64_t m = starts.starts[k]; m != 0; m &= m - 1) {
      const std::size_t p = k * 64 + static_cast<std::size_t>(__builtin_ctzll(m));
      const unsigned pair = folded_pair(text, starts.size, p);
      const bool try_first = p >= first_resume && first.may_start_with(pair);
      const bool try_second = p >= second_resume && second.may_start_with(pair);
      if (!try_first && !try_second) continue;
      // One stretch, hashed at most once, serves both sets.
      const word_start w = starts.at(line, p, pair);
      std::size_t len = 0;
      if (try_first) {
        std::size_t row = first.match_start(line, w, 0, len);
        if (row != npos) first_resume = first.continue_run(line, p, row, len) + 1;
      }
      if (try_second) {
        std::size_t row = second.match_start(line, w, 0, len);
        if (row != npos) second_resume = second.record_run(line, p, row, len, second_words) + 1;
      }
    }
  }
  // A word that holds a ";" can carry a walk past the first one; the walk
  // then goes on to the next ";" as if nothing had stopped it.
  if (first_resume > starts.code_end) first.capitalise_from(line, first_resume);
  char* out = line.data();
  for (const pending_word& w : second_words) {
    std::string_view spelling = second.word(w.row);
    for (std::size_t i = 0; i < spelling.size(); ++i) out[w.pos + i] = spelling[i];
  }
  if (second_resume > starts.code_end) second.capitalise_from(line, second_resume);
}

void word_set::capitalise_from(std::string& line, std::size_t pos) const {
  const char* text = line.data();
  const std::size_t n = line.size();
  bool after_separator = true;  // the byte before is where a match ended
  for (; pos < n; ++pos) {
    char c = text[pos];
    if (c == ';') break;
    if (after_separator && !is_space(static_cast<unsigned char>(c)) && may_start_here(line, pos)) {
      std::size_t end = match_run(line, pos);
      if (end != npos) {
        pos = end;
        after_separator = true;  // a match is always followed by a separator
        continue;
      }
    }
    after_separator = is_separator(c);
  }
}

}  // namespace tabulon
