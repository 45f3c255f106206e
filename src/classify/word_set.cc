#include "classify/word_set.h"

#include <emmintrin.h>
#include <string.h>

#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/separators.h"

namespace tabulon {

namespace {

// Words longer than this go into the trie with this many of their bytes;
// the rest of them is found by hashing (`long_entry`), so that the trie
// stays small whatever the length of a name.
constexpr std::size_t trie_depth = 32;
constexpr std::uint64_t golden = 0x9E3779B97F4A7C15ull;

unsigned char fold(char c) { return static_cast<unsigned char>(fast_upper(c)); }

// Every bit of the result depends on every bit of `h`.
std::uint64_t mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return h;
}

// A word's bytes are folded and packed eight to a 64-bit word, all eight at
// once; a short word is then one such word. `avail` bytes can be read at
// `text`; the first `length` (at most 8 and at most `avail`) are taken.
std::uint64_t folded_chunk(const char* text, std::size_t avail, std::size_t length) {
  std::uint64_t v = 0;
  if (avail >= 8) {
    memcpy(&v, text, 8);
  } else {
    for (std::size_t i = 0; i < length; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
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
// read: each chunk is added and multiplied in turn. A product's high bits
// depend on every bit below them, so the tables take their index from the
// top bits (`slot_of`): names that share a long head (VAL_0000 to VAL_0999)
// or differ only in their last byte still spread over the whole table.
// `head` gets the first folded chunk, which the lookup compares first.
std::uint64_t folded_hash(const char* text, std::size_t avail, std::size_t length, std::uint64_t& head) {
  head = folded_chunk(text, avail, length < 8 ? length : 8);
  std::uint64_t h = (head ^ length) * golden;
  for (std::size_t i = 8; i < length; i += 8) {
    h = (h ^ (h >> 29) ^ folded_chunk(text + i, avail - i, length - i < 8 ? length - i : 8)) * golden;
  }
  return h | 1;  // never 0, which marks an empty slot
}

// The first slot of `key` in a table of `size` slots (a power of two, at
// least 16): its top bits, for the reason above.
std::size_t slot_of(std::uint64_t key, std::size_t size) {
  return static_cast<std::size_t>(key >> (64 - __builtin_ctzll(size)));
}

// The bytes of a long word are hashed one at a time as the lookup walks
// them, so that at each separator past the trie the stretch so far is one
// lookup: `step` adds a folded byte, `prefix_key` closes the hash of a
// stretch of `length` bytes.
std::uint64_t step(std::uint64_t state, unsigned char folded) { return (state ^ folded) * golden; }
std::uint64_t prefix_key(std::uint64_t state, std::size_t length) { return mix(state ^ (length << 1)) | 1; }

}  // namespace

// A stretch of a line: from a word start to the next separator (the only
// place where a word without inner separators can end).
struct word_set::stretch {
  std::size_t pos;
  std::size_t length;  // up to the next separator; 0 if none follows
  unsigned pair;       // its first two bytes folded, for the quick test
  // The hash of the folded stretch, worked out when first needed, so that
  // one stretch tried against two sets is hashed once.
  mutable std::uint64_t hash = 0;
  mutable std::uint64_t head = 0;  // the first folded chunk
  mutable bool hashed = false;

  std::uint64_t hash_of(std::string_view line) const {
    if (!hashed) {
      hash = folded_hash(line.data() + pos, line.size() - pos, length, head);
      hashed = true;
    }
    return hash;
  }
};

struct word_set::pending_word {
  std::size_t pos;
  std::size_t row;
};

void word_set::clear() {
  spellings_.clear();
  starts_.clear();
  lengths_.clear();
  next_row_.clear();
  nodes_.assign(1, node{none, none});
  edges_.assign(16, edge{0, 0});
  edge_shift_ = 64 - 4;
  edge_count_ = 0;
  pair_bits_.assign(65536 / 64, 0);
  has_empty_word_ = false;
  simple_.assign(16, simple_entry{});
  simple_keys_.assign(16, 0);
  simple_count_ = 0;
  long_.assign(16, long_entry{});
  long_count_ = 0;
  longest_ = 0;
  trie_used_ = false;
}

namespace {

bool is_simple(std::string_view spelling) {
  if (spelling.empty()) return false;
  for (std::size_t i = 1; i < spelling.size(); ++i) {
    if (is_separator(spelling[i])) return false;
  }
  return true;
}

unsigned folded_pair(const char* text, std::size_t n, std::size_t p) {
  unsigned pair = static_cast<unsigned>(fold(text[p])) << 8;
  if (p + 1 < n) pair |= fold(text[p + 1]);
  return pair;
}

// Open addressing with linear probing over a power-of-two table, kept at
// most half full; `key_of` gives an entry's key (0: empty).
template <typename Entry, typename Key>
void grow_table(std::vector<Entry>& table, Key key_of) {
  std::vector<Entry> old;
  old.swap(table);
  table.assign(old.size() * 2, Entry{});
  for (const Entry& e : old) {
    if (key_of(e) == 0) continue;
    std::size_t s = slot_of(key_of(e), table.size());
    while (key_of(table[s]) != 0) s = (s + 1) & (table.size() - 1);
    table[s] = e;
  }
}

}  // namespace

bool word_set::same_folded(std::string_view text, std::size_t row) const {
  std::string_view held = word(row);
  if (held.size() != text.size()) return false;
  for (std::size_t i = 0; i < held.size(); ++i) {
    if (fold(held[i]) != fold(text[i])) return false;
  }
  return true;
}

void word_set::add_simple(std::string_view spelling, std::uint32_t row) {
  std::uint64_t head;
  const std::uint64_t h = folded_hash(spelling.data(), spelling.size(), spelling.size(), head);
  std::size_t s = slot_of(h, simple_.size());
  for (; simple_keys_[s] != 0; s = (s + 1) & (simple_.size() - 1)) {
    simple_entry& e = simple_[s];
    if (e.hash == h && same_folded(spelling, e.row_of_spelling)) {
      append_row(e.rows, e.rows_tail, row);
      return;
    }
  }
  if ((simple_count_ + 1) * 2 > simple_.size()) {
    grow_table(simple_, [](const simple_entry& e) { return e.hash; });
    simple_keys_.assign(simple_.size(), 0);
    for (std::size_t i = 0; i < simple_.size(); ++i) simple_keys_[i] = simple_[i].hash;
    s = slot_of(h, simple_.size());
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

void word_set::add_long(std::string_view spelling, std::uint32_t row) {
  // The slot of the entry for `key` and `length` that `fits`, or an empty
  // slot where it goes.
  auto slot = [this](std::uint64_t key, std::size_t length, auto fits) {
    std::size_t s = slot_of(key, long_.size());
    for (; long_[s].key != 0; s = (s + 1) & (long_.size() - 1)) {
      if (long_[s].key == key && long_[s].length == length && fits(long_[s])) break;
    }
    return s;
  };
  auto enter = [this, &slot](std::uint64_t key, std::size_t length, auto fits) -> long_entry& {
    if ((long_count_ + 1) * 2 > long_.size()) grow_table(long_, [](const long_entry& e) { return e.key; });
    long_entry& e = long_[slot(key, length, fits)];
    if (e.key == 0) {
      ++long_count_;
      e.key = key;
      e.length = length;
    }
    return e;
  };
  std::uint64_t state = 0;
  for (std::size_t i = 0; i < spelling.size(); ++i) {
    if (i > trie_depth && is_separator(spelling[i]))
      enter(prefix_key(state, i), i, [](const long_entry&) { return true; });
    state = step(state, fold(spelling[i]));
  }
  // A whole word shares its entry only with the same word, so that two
  // words under one key are still told apart by their bytes.
  long_entry& whole = enter(prefix_key(state, spelling.size()), spelling.size(), [&](const long_entry& e) {
    return e.rows == none || same_folded(spelling, e.row_of_spelling);
  });
  if (whole.rows == none) whole.row_of_spelling = row;
  append_row(whole.rows, whole.rows_tail, row);
  if (spelling.size() > longest_) longest_ = spelling.size();
}

std::uint32_t word_set::child(std::uint32_t n, unsigned char folded) const {
  const std::uint64_t key = ((static_cast<std::uint64_t>(n) << 8) | folded) + 1;
  for (std::size_t s = (key * golden) >> edge_shift_;; s = (s + 1) & (edges_.size() - 1)) {
    if (edges_[s].key == key) return edges_[s].child;
    if (edges_[s].key == 0) return 0;
  }
}

std::uint32_t word_set::add_child(std::uint32_t n, unsigned char folded) {
  std::uint32_t c = child(n, folded);
  if (c != 0) return c;
  if ((edge_count_ + 1) * 2 > edges_.size()) {
    std::vector<edge> old;
    old.swap(edges_);
    edges_.assign(old.size() * 2, edge{0, 0});
    --edge_shift_;
    for (const edge& e : old) {
      if (e.key == 0) continue;
      std::size_t s = (e.key * golden) >> edge_shift_;
      while (edges_[s].key != 0) s = (s + 1) & (edges_.size() - 1);
      edges_[s] = e;
    }
  }
  c = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(node{none, none});
  const std::uint64_t key = ((static_cast<std::uint64_t>(n) << 8) | folded) + 1;
  std::size_t s = (key * golden) >> edge_shift_;
  while (edges_[s].key != 0) s = (s + 1) & (edges_.size() - 1);
  edges_[s] = edge{key, c};
  ++edge_count_;
  return c;
}

void word_set::append_row(std::uint32_t& head, std::uint32_t& tail, std::uint32_t row) {
  if (head == none)
    head = row;
  else
    next_row_[tail] = row;
  tail = row;
}

void word_set::add(std::string_view spelling) {
  auto row = static_cast<std::uint32_t>(starts_.size());
  starts_.push_back(spellings_.size());
  lengths_.push_back(spelling.size());
  spellings_.append(spelling);
  next_row_.push_back(none);

  auto mark_pair = [this](unsigned char first, unsigned char second) {
    const unsigned index = (static_cast<unsigned>(first) << 8) | second;
    pair_bits_[index >> 6] |= std::uint64_t{1} << (index & 63);
  };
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
  const std::size_t depth = spelling.size() < trie_depth ? spelling.size() : trie_depth;
  for (std::size_t i = 0; i < depth; ++i) n = add_child(n, fold(spelling[i]));
  if (spelling.size() <= trie_depth)
    append_row(nodes_[n].rows, nodes_[n].rows_tail, row);
  else
    add_long(spelling, row);
}

bool word_set::may_start_with(unsigned pair) const {
  return size() != 0 && (has_empty_word_ || ((pair_bits_[pair >> 6] >> (pair & 63)) & 1));
}

std::size_t word_set::lowest_row_from(std::uint32_t head, std::size_t min_row) const {
  for (std::uint32_t r = head; r != none; r = next_row_[r]) {
    if (r >= min_row) return r;
  }
  return npos;
}

std::size_t word_set::first_match(std::string_view line, std::size_t p, std::size_t min_row,
                                  std::size_t& length) const {
  if (p >= line.size() || (p > 0 && !is_separator(line[p - 1]))) return npos;
  const char* text = line.data();
  const std::size_t n = line.size();
  const unsigned pair = folded_pair(text, n, p);
  // The quick test of the first two bytes; at the last byte only a one-byte
  // or empty word could match, and none can without a separator after it.
  if (!may_start_with(pair) || (!has_empty_word_ && p + 1 >= n)) return npos;
  std::size_t end = p + 1;
  while (end < n && !is_separator(text[end])) ++end;
  return match_start(line, stretch{p, end < n ? end - p : 0, pair}, min_row, length);
}

std::size_t word_set::simple_lookup(std::string_view line, const stretch& w, std::size_t min_row) const {
  if (w.length == 0 || simple_count_ == 0) return npos;
  const std::uint64_t hash = w.hash_of(line);
  for (std::size_t s = slot_of(hash, simple_.size()); simple_keys_[s] != 0; s = (s + 1) & (simple_.size() - 1)) {
    if (simple_keys_[s] != hash) continue;
    const simple_entry& e = simple_[s];
    if (e.length != w.length || e.head != w.head) continue;
    if (w.length > 8 && !same_folded(line.substr(w.pos, w.length), e.row_of_spelling)) continue;
    return lowest_row_from(e.rows, min_row);
  }
  return npos;
}

std::size_t word_set::match_start(std::string_view line, const stretch& w, std::size_t min_row,
                                  std::size_t& length) const {
  std::size_t best = simple_lookup(line, w, min_row);
  if (best != npos) length = w.length;
  if (!trie_used_) return best;
  std::size_t trie_length = 0;
  const std::size_t trie_best = trie_match(line, w.pos, min_row, trie_length);
  if (trie_best < best) {
    best = trie_best;
    length = trie_length;
  }
  return best;
}

std::size_t word_set::trie_match(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const {
  std::size_t best = npos;
  auto consider = [&](std::uint32_t head, std::size_t len) {
    const std::size_t r = lowest_row_from(head, min_row);
    if (r < best) {
      best = r;
      length = len;
    }
  };
  const std::size_t size = line.size();
  // An empty word ends at the root.
  if (nodes_[0].rows != none && p < size && is_separator(line[p])) consider(nodes_[0].rows, 0);

  std::uint32_t n = 0;
  std::uint64_t state = 0;
  for (std::size_t i = p; i < size; ++i) {
    if (i - p == trie_depth) {
      if (long_count_ != 0) {
        std::size_t long_length = 0;
        const std::size_t r = long_match(line, p, state, min_row, long_length);
        if (r < best) {
          best = r;
          length = long_length;
        }
      }
      break;
    }
    const unsigned char c = fold(line[i]);
    n = child(n, c);
    if (n == 0) break;
    state = step(state, c);
    if (nodes_[n].rows != none && i + 1 < size && is_separator(line[i + 1])) consider(nodes_[n].rows, i + 1 - p);
  }
  return best;
}

std::size_t word_set::long_match(std::string_view line, std::size_t p, std::uint64_t state, std::size_t min_row,
                                 std::size_t& length) const {
  // `state` holds the first trie_depth bytes at `p`, which some word of the
  // trie starts with.
  std::size_t best = npos;
  const std::size_t size = line.size();
  const std::size_t last = size - p > longest_ ? p + longest_ : size - 1;
  for (std::size_t i = p + trie_depth; i <= last && i < size; ++i) {
    if (i > p + trie_depth && is_separator(line[i])) {
      const std::uint64_t key = prefix_key(state, i - p);
      bool known = false;  // some long word has this prefix
      for (std::size_t s = slot_of(key, long_.size()); long_[s].key != 0; s = (s + 1) & (long_.size() - 1)) {
        const long_entry& e = long_[s];
        if (e.key != key || e.length != i - p) continue;
        known = true;
        if (e.rows != none && same_folded(line.substr(p, i - p), e.row_of_spelling)) {
          const std::size_t r = lowest_row_from(e.rows, min_row);
          if (r < best) {
            best = r;
            length = i - p;
          }
          break;
        }
      }
      if (!known) break;  // no long word runs on from here
    }
    state = step(state, fold(line[i]));
  }
  return best;
}

void word_set::word_starts(std::string_view line, word_start_list& starts) {
  const char* text = line.data();
  const std::size_t n = line.size();
  // Only the code part is put into bits: no start lies past it, and a
  // stretch that runs into the comment is finished byte by byte. The walk
  // that classifies the bytes also finds the ";" that ends it. The masks
  // hold 64 bytes of the line to a word, so that the stretch from a start
  // to the next separator is a bit scan.
  std::size_t code_end = n;
  starts.size_ = n;
  starts.separators_.clear();
  starts.starts_.clear();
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
    starts.separators_.push_back(seps);
    starts.starts_.push_back(here);
  }
  starts.code_end_ = code_end;
}

void word_set::capitalise(std::string& line) const {
  if (size() == 0) return;
  static const word_set nothing;
  thread_local word_start_list starts;
  word_starts(line, starts);
  capitalise_at_both(*this, nothing, line, starts);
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
  const std::size_t size = starts.size_;
  // The stretch from `p` to the next separator: in the bits of the code
  // part, else byte by byte past it.
  auto stretch_from = [&](std::size_t p, unsigned pair) {
    std::size_t k = (p + 1) / 64;
    std::size_t end = starts.code_end_;
    if (k < starts.separators_.size()) {
      std::uint64_t m = starts.separators_[k] & (~std::uint64_t{0} << ((p + 1) % 64));
      while (m == 0 && ++k < starts.separators_.size()) m = starts.separators_[k];
      if (m != 0) end = k * 64 + static_cast<std::size_t>(__builtin_ctzll(m));
    }
    if (end == starts.code_end_) {
      end = p + 1 > starts.code_end_ ? p + 1 : starts.code_end_;
      while (end < size && !is_separator(text[end])) ++end;
    }
    return stretch{p, end < size ? end - p : 0, pair};
  };
  for (std::size_t k = 0; k < starts.starts_.size(); ++k) {
    for (std::uint64_t m = starts.starts_[k]; m != 0; m &= m - 1) {
      const std::size_t p = k * 64 + static_cast<std::size_t>(__builtin_ctzll(m));
      const unsigned pair = folded_pair(text, size, p);
      const bool try_first = p >= first_resume && first.may_start_with(pair);
      const bool try_second = p >= second_resume && second.may_start_with(pair);
      if (!try_first && !try_second) continue;
      // One stretch, hashed at most once, serves both sets.
      const stretch w = stretch_from(p, pair);
      std::size_t len = 0;
      if (try_first) {
        const std::size_t row = first.match_start(line, w, 0, len);
        if (row != npos) first_resume = first.continue_run(line, p, row, len) + 1;
      }
      if (try_second) {
        const std::size_t row = second.match_start(line, w, 0, len);
        if (row != npos) second_resume = second.record_run(line, p, row, len, second_words) + 1;
      }
    }
  }
  // A word that holds a ";" can carry a walk past the first one; the walk
  // then goes on to the next ";" as if nothing had stopped it.
  if (first_resume > starts.code_end_) first.capitalise_from(line, first_resume);
  char* out = line.data();
  for (const pending_word& w : second_words) {
    std::string_view spelling = second.word(w.row);
    for (std::size_t i = 0; i < spelling.size(); ++i) out[w.pos + i] = spelling[i];
  }
  if (second_resume > starts.code_end_) second.capitalise_from(line, second_resume);
}

void word_set::capitalise_from(std::string& line, std::size_t pos) const {
  const char* text = line.data();
  const std::size_t n = line.size();
  bool after_separator = true;  // the byte before is where a match ended
  for (; pos < n; ++pos) {
    const char c = text[pos];
    if (c == ';') break;
    if (after_separator && !is_space(static_cast<unsigned char>(c))) {
      std::size_t len = 0;
      // The position after a match is where the walk stood: the rule asks
      // for a separator before it, which the match has left there.
      const std::size_t row = first_match(line, pos, 0, len);
      if (row != npos) {
        pos = continue_run(line, pos, row, len);
        after_separator = true;  // a match is always followed by a separator
        continue;
      }
    }
    after_separator = is_separator(c);
  }
}

}  // namespace tabulon
