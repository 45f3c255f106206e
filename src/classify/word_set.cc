#include "classify/word_set.h"

#include <immintrin.h>

#include <string.h>

#include <array>

#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/separators.h"

namespace tabulon {

namespace {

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
// `text`, and `before` bytes before it; the first `length` (at most 8 and at
// most `avail`) are taken. Near the end of a line (most words are near the
// end of a short one) the eight bytes that end with the word are read.
// Lower-case ASCII letters of the eight bytes of `v` lose 0x20; bytes over
// 0x7F are left alone.
[[gnu::always_inline]] inline std::uint64_t fold_chunk(std::uint64_t v) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  const std::uint64_t low7 = v & (0x7F * ones);
  const std::uint64_t from_a = low7 + (0x80 - 'a') * ones;
  const std::uint64_t past_z = low7 + (0x80 - 'z' - 1) * ones;
  const std::uint64_t lower = from_a & ~past_z & ~v & (0x80 * ones);
  return v - (lower >> 2);
}

std::uint64_t folded_chunk(const char* text, std::size_t avail, std::size_t length, std::size_t before) {
  std::uint64_t v = 0;
  if (avail >= 8) {
    memcpy(&v, text, 8);
  } else if (length != 0 && before + length >= 8) {
    memcpy(&v, text + length - 8, 8);
    v >>= 8 * (8 - length);
  } else {
    for (std::size_t i = 0; i < length; ++i)
      v |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  if (length < 8) v &= (std::uint64_t{1} << (8 * length)) - 1;
  return fold_chunk(v);
}

// a-z of `block` lose 0x20; a range of bytes is one add and one signed
// compare, as in classify_block below.
[[gnu::always_inline]] inline __m128i fold_block(__m128i block) {
  const __m128i moved = _mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(0x7F - 'z')));
  const __m128i lower = _mm_cmpgt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x7F - ('z' - 'a') - 1)));
  return _mm_sub_epi8(block, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}

// The hash of the folded `length` bytes at `text`, of which `avail` can be
// read: each chunk is added and multiplied in turn. A product's high bits
// depend on every bit below them, so the tables take their index from the
// top bits (`slot_of`): names that share a long head (VAL_0000 to VAL_0999)
// or differ only in their last byte still spread over the whole table.
// `head` gets the first folded chunk, which the lookup compares first.
std::uint64_t folded_hash(const char* text, std::size_t avail, std::size_t length, std::uint64_t& head,
                          std::size_t before = 0) {
  head = folded_chunk(text, avail, length < 8 ? length : 8, before);
  std::uint64_t h = (head ^ length) * golden;
  for (std::size_t i = 8; i < length; i += 8) {
    h = (h ^ (h >> 29) ^ folded_chunk(text + i, avail - i, length - i < 8 ? length - i : 8, before + i)) * golden;
  }
  // Never 0, which marks an empty slot, and with its lowest bit clear,
  // which the hash of a word of eight bytes or fewer has set (`short_key`
  // with that bit set): a hash in the table is then of a word of the
  // stretch's kind, which the lookups of short stretches rely on.
  return (h & ~std::uint64_t{1}) | 2;
}

// The first slot of `key` in a table of `size` slots (a power of two, at
// least 16): its top bits, for the reason above.
std::size_t slot_of(std::uint64_t key, std::size_t size) {
  return static_cast<std::size_t>(key >> (64 - __builtin_ctzll(size)));
}

// A joined word is hashed eight folded bytes at a time as the lookup walks
// the text, so that at each separator the stretch so far is one lookup:
// `joined_step` adds a chunk of eight, `joined_key` closes the hash of a
// stretch of `length` bytes from the state of its whole chunks and the
// `tail` of fewer than eight after them (zero after its bytes). The walk
// and `add_joined` split the bytes alike, so they give the same keys.
std::uint64_t joined_step(std::uint64_t state, std::uint64_t chunk) { return (state ^ (state >> 29) ^ chunk) * golden; }
std::uint64_t joined_key(std::uint64_t state, std::uint64_t tail, std::size_t length) {
  return mix(joined_step(state, tail) ^ length) | 1;
}

// The low `n` bytes (0 to 8) of a 64-bit word.
std::uint64_t low_bytes_of(std::size_t n) { return n >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * n)) - 1; }

// The first eight bytes (fewer if `length` is shorter) of the `length`
// bytes at `pos` of `text`, as they stand, zero after them. Most words are
// near the end of a short line: there the eight bytes that end with the
// word are read, or in a text shorter than that two loads that overlap.
[[gnu::always_inline]] inline std::uint64_t head_bytes(std::string_view text, std::size_t pos, std::size_t length) {
  const std::size_t n = length < 8 ? length : 8;  // 1 to 8
  const char* at = text.data() + pos;
  std::uint64_t v;
  if (text.size() - pos >= 8) {
    memcpy(&v, at, 8);
    return v & (~std::uint64_t{0} >> (64 - 8 * n));
  }
  if (pos + n >= 8) {
    memcpy(&v, at + n - 8, 8);
    return v >> (8 * (8 - n));
  }
  if (n >= 4) {
    std::uint32_t head, tail;
    memcpy(&head, at, 4);
    memcpy(&tail, at + n - 4, 4);
    return head | (static_cast<std::uint64_t>(tail) << (8 * (n - 4)));
  }
  const auto byte = [at](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// The key of a simple word or a stretch from its first eight bytes and its
// length. Bit 5 of every byte is dropped, not only that of a-z: the key is
// no fold, but two spellings equal ignoring case give one key, and it costs
// three operations where a fold costs eleven. Its top sixteen bits are the
// bit of the filter; with its lowest bit set it is the hash of a word
// of eight bytes or fewer, so that a stretch that passes the filter is
// hashed already.
std::uint64_t short_key(std::uint64_t bytes, std::size_t length) {
  return ((bytes & ~0x2020202020202020ull) ^ length) * golden;
}
unsigned filter_index(std::uint64_t key) { return static_cast<unsigned>(key >> 48); }

// The slot of the pair lengths of the two bytes `raw` as one load of the
// text gives them (the first in the low byte), bit 5 of each dropped, so
// that a pair's cases share a slot. The filter's words follow the slots.
constexpr unsigned pair_slot_bits = 10;
constexpr std::size_t filter_words = std::size_t{1} << pair_slot_bits;
constexpr std::size_t screen_words = filter_words + 65536 / 64;
constexpr std::uint64_t no_screens[screen_words] = {};
[[gnu::always_inline]] inline unsigned pair_slot(unsigned raw) {
  return ((raw & 0xDFDFu) * 0x9E3779B1u) >> (32 - pair_slot_bits);
}

// Bit 5 of each byte of `bytes` that is a letter: where a spelling and a
// text that equal it ignoring case may differ.
std::uint64_t letter_bits(std::uint64_t bytes) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 64; i += 8) {
    const unsigned char c = static_cast<unsigned char>(bytes >> i);
    if (is_upper(c) || is_lower(c)) bits |= std::uint64_t{0x20} << i;
  }
  return bits;
}

}  // namespace

// A stretch of a line: from a word start to the next separator (the only
// place where a word without inner separators can end).
struct word_set::stretch {
  std::size_t pos;
  std::size_t length;   // up to the next separator; 0 if none follows
  std::uint64_t bytes;  // its first eight bytes (fewer if shorter), zero after them
  std::uint64_t key;    // short_key, for both sets

  stretch() = default;
  stretch(std::string_view line, std::size_t at, std::size_t size)
      : pos(at), length(size), bytes(size != 0 ? head_bytes(line, at, size) : 0), key(short_key(bytes, size)) {}
};

// A word start that a set's quick test let through, with its stretch, and
// the sets that may match there: bit 0 the first, bit 1 the second.
struct word_set::candidate : stretch {
  unsigned sets;

  candidate() = default;  // left unset in the list's array
  explicit candidate(const stretch& w) : stretch(w), sets(0) {}
};

void word_set::clear() {
  spellings_.clear();
  starts_.clear();
  lengths_.clear();
  next_row_.clear();
  pair_bits_.assign(65536 / 64, 0);
  raw_pair_bits_.assign(65536 / 64, 0);
  screens_.clear();
  screens_at_ = no_screens;
  joined_pair_bits_.assign(65536 / 64, 0);
  has_empty_word_ = false;
  digit_first_ = false;
  separator_first_ = false;
  simple_.assign(16, simple_entry{});
  simple_keys_.assign(16, 0);
  simple_count_ = 0;
  simple_shift_ = 64 - 4;
  simple_last_slot_ = 15;
  joined_.assign(16, joined_entry{});
  joined_keys_.assign(16, 0);
  joined_lengths_.assign(1, 0);
  joined_count_ = 0;
  longest_ = 0;
  empty_rows_ = none;
  empty_rows_tail_ = none;
  joined_used_ = false;
  plain_ = true;
}

namespace {

bool is_simple(std::string_view spelling) {
  if (spelling.empty()) return false;
  for (std::size_t i = 1; i < spelling.size(); ++i) {
    if (is_separator(spelling[i])) return false;
  }
  return true;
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

// Sixteen bytes at a time, or eight below that: the last block is read
// where the text ends, over bytes compared already, so that no load passes
// either end.
bool word_set::same_folded(std::string_view text, std::size_t row) const {
  std::string_view held = word(row);
  const std::size_t n = held.size();
  if (n != text.size()) return false;
  const char* a = held.data();
  const char* b = text.data();
  if (n < 8) return fold_chunk(load_up_to_8(a, n)) == fold_chunk(load_up_to_8(b, n));
  if (n < 16) {
    std::uint64_t x, y, u, v;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    memcpy(&u, a + n - 8, 8);
    memcpy(&v, b + n - 8, 8);
    return ((fold_chunk(x) ^ fold_chunk(y)) | (fold_chunk(u) ^ fold_chunk(v))) == 0;
  }
  const auto same_block = [&](std::size_t i) {
    const auto load = [i](const char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i)); };
    return _mm_movemask_epi8(_mm_cmpeq_epi8(fold_block(load(a)), fold_block(load(b)))) == 0xFFFF;
  };
  for (std::size_t i = 0; i + 16 < n; i += 16) {
    if (!same_block(i)) return false;
  }
  return same_block(n - 16);
}

void word_set::add_simple(std::string_view spelling, std::uint32_t row) {
  const std::uint64_t bytes = head_bytes(spelling, 0, spelling.size());
  const std::uint64_t key = short_key(bytes, spelling.size());
  std::uint64_t head;
  const std::uint64_t h =
      spelling.size() <= 8 ? key | 1 : folded_hash(spelling.data(), spelling.size(), spelling.size(), head);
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
    --simple_shift_;
    simple_last_slot_ = simple_.size() - 1;
    simple_keys_.assign(simple_.size(), 0);
    for (std::size_t i = 0; i < simple_.size(); ++i) simple_keys_[i] = simple_[i].hash;
    s = slot_of(h, simple_.size());
    while (simple_keys_[s] != 0) s = (s + 1) & (simple_.size() - 1);
  }
  simple_entry& e = simple_[s];
  simple_keys_[s] = h;
  e.hash = h;
  e.bytes = bytes;
  e.letters = letter_bits(bytes);
  e.length = spelling.size();
  e.row_of_spelling = row;
  append_row(e.rows, e.rows_tail, row);
  ++simple_count_;
  const unsigned bit = filter_index(key);
  screens_[filter_words + (bit >> 6)] |= std::uint64_t{1} << (bit & 63);
}

void word_set::add_joined(std::string_view spelling, std::uint32_t row) {
  // The slot of the entry for `key` and `length` that `fits`, or an empty
  // slot where it goes.
  auto slot = [this](std::uint64_t key, std::size_t length, auto fits) {
    std::size_t s = slot_of(key, joined_.size());
    for (; joined_[s].key != 0; s = (s + 1) & (joined_.size() - 1)) {
      if (joined_[s].key == key && joined_[s].length == length && fits(joined_[s])) break;
    }
    return s;
  };
  auto enter = [this, &slot](std::uint64_t key, std::size_t length, auto fits) -> joined_entry& {
    if ((joined_count_ + 1) * 2 > joined_.size()) {
      grow_table(joined_, [](const joined_entry& e) { return e.key; });
      joined_keys_.assign(joined_.size(), 0);
      for (std::size_t i = 0; i < joined_.size(); ++i) joined_keys_[i] = joined_[i].key;
    }
    const std::size_t s = slot(key, length, fits);
    joined_entry& e = joined_[s];
    if (e.key == 0) {
      ++joined_count_;
      e.key = key;
      e.length = length;
      joined_keys_[s] = key;
    }
    return e;
  };
  const std::size_t words = spelling.size() / 64 + 1;
  if (joined_lengths_.size() < words) joined_lengths_.resize(words, 0);
  joined_lengths_[spelling.size() / 64] |= std::uint64_t{1} << (spelling.size() % 64);
  std::uint64_t state = 0, tail = 0;
  for (std::size_t i = 0; i < spelling.size(); ++i) {
    if (i > 0 && is_separator(spelling[i]))
      enter(joined_key(state, tail, i), i, [](const joined_entry&) { return true; });
    tail |= std::uint64_t{fold(spelling[i])} << (8 * (i % 8));
    if (i % 8 == 7) {
      state = joined_step(state, tail);
      tail = 0;
    }
  }
  // A whole word shares its entry only with the same word, so that two
  // words under one key are still told apart by their bytes.
  joined_entry& whole = enter(joined_key(state, tail, spelling.size()), spelling.size(), [&](const joined_entry& e) {
    return e.rows == none || same_folded(spelling, e.row_of_spelling);
  });
  if (whole.rows == none) whole.row_of_spelling = row;
  append_row(whole.rows, whole.rows_tail, row);
  if (spelling.size() > longest_) longest_ = spelling.size();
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
    for (unsigned a : {first, static_cast<unsigned char>(fast_lower(static_cast<char>(first)))}) {
      for (unsigned b : {second, static_cast<unsigned char>(fast_lower(static_cast<char>(second)))}) {
        const unsigned raw = a | (b << 8);  // as the walks load it
        raw_pair_bits_[raw >> 6] |= std::uint64_t{1} << (raw & 63);
      }
    }
  };
  if (!spelling.empty() && spelling[0] >= '0' && spelling[0] <= '9') digit_first_ = true;
  if (!spelling.empty() && is_separator(spelling[0])) separator_first_ = true;
  if (spelling.empty()) {
    // The empty word may match anywhere: every pair passes the walks'
    // quick test, which then needs no look at the flag.
    has_empty_word_ = true;
    raw_pair_bits_.assign(65536 / 64, ~std::uint64_t{0});
  } else if (spelling.size() == 1) {
    // A one-byte word is followed by a separator wherever it matches.
    for (char sep : delims) mark_pair(fold(spelling[0]), fold(sep));
  } else {
    mark_pair(fold(spelling[0]), fold(spelling[1]));
  }

  if (!is_simple(spelling) || (spelling.size() == 1 && is_separator(spelling[0])) ||
      spelling.find(';') != std::string_view::npos)
    plain_ = false;
  if (is_simple(spelling)) {
    const auto mark_length = [this, &spelling](unsigned char second_byte) {
      const unsigned raw = static_cast<unsigned char>(spelling[0]) | (static_cast<unsigned>(second_byte) << 8);
      if (screens_.empty()) {
        screens_.assign(screen_words, 0);
        screens_at_ = screens_.data();
      }
      screens_[pair_slot(raw)] |= std::uint64_t{1} << ((spelling.size() < 64 ? spelling.size() : 64) - 1);
    };
    if (spelling.size() == 1) {
      // And the comma, which ends a word in the walk's comma mode.
      for (char sep : delims) mark_length(static_cast<unsigned char>(sep));
      mark_length(',');
    } else {
      mark_length(static_cast<unsigned char>(spelling[1]));
    }
    add_simple(spelling, row);
    return;
  }
  joined_used_ = true;
  if (spelling.empty()) {
    append_row(empty_rows_, empty_rows_tail_, row);
    return;
  }
  const unsigned index = (static_cast<unsigned>(fold(spelling[0])) << 8) | fold(spelling[1]);
  joined_pair_bits_[index >> 6] |= std::uint64_t{1} << (index & 63);
  add_joined(spelling, row);
}

std::size_t word_set::lowest_row_from(std::uint32_t head, std::size_t min_row) const {
  for (std::uint32_t r = head; r != none; r = next_row_[r]) {
    if (r >= min_row) return r;
  }
  return npos;
}

// Inlined too: most stretches that pass the filter are words.
[[gnu::always_inline]] inline std::size_t word_set::simple_lookup(std::string_view line, const stretch& w,
                                                                  std::size_t min_row) const {
  std::uint64_t head;
  const std::uint64_t hash =
      w.length <= 8 ? w.key | 1 : folded_hash(line.data() + w.pos, line.size() - w.pos, w.length, head, w.pos);
  // The size of the keys, not of the entries: a power of two times eight
  // bytes, where that of the entries would be a division.
  const std::size_t slots = simple_keys_.size();
  for (std::size_t s = slot_of(hash, slots);; s = (s + 1) & (slots - 1)) {
    const std::uint64_t key = simple_keys_[s];
    if (key == hash) {
      const simple_entry& e = simple_[s];
      // The first eight bytes equal ignoring case where they differ at
      // most in bit 5 of letters.
      if (e.length == w.length && ((e.bytes ^ w.bytes) & ~e.letters) == 0 &&
          (w.length <= 8 || same_folded(line.substr(w.pos, w.length), e.row_of_spelling)))
        return lowest_row_from(e.rows, min_row);
    } else if (key == 0) {
      return npos;
    }
  }
}

// Inlined into the walks: most stretches are turned away by the bit of
// their hash, which costs less than a call.
[[gnu::always_inline]] inline std::size_t word_set::match_start(std::string_view line, const stretch& w,
                                                                std::size_t min_row, std::size_t& length) const {
  std::size_t best = npos;
  if (w.length != 0) {
    if (may_be_simple(w.key)) {
      best = simple_lookup(line, w, min_row);
      if (best != npos) length = w.length;
    }
  }
  if (!joined_used_ || !joined_may_start_with(folded_pair(line.data(), line.size(), w.pos))) return best;
  std::size_t joined_length = 0;
  const std::size_t joined_best = joined_match(line, w.pos, min_row, joined_length);
  if (joined_best < best) {
    best = joined_best;
    length = joined_length;
  }
  return best;
}

// Whether a word of the set may match at the candidate: the filter of its
// stretch, or joined words.
[[gnu::always_inline]] inline bool word_set::may_match(const stretch& w) const {
  return joined_used_ || (w.length != 0 && may_be_simple(w.key));
}

std::size_t word_set::match_from(std::string_view line, std::size_t p, std::size_t min_row, std::size_t& length) const {
  const char* text = line.data();
  const std::size_t n = line.size();
  std::size_t end = p + 1;
  while (end < n && !is_separator(text[end])) ++end;
  return match_start(line, stretch(line, p, end < n ? end - p : 0), min_row, length);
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

namespace {

// Copies a spelling of `n` bytes over the text. Words are mostly a few bytes
// long, where a call to memcpy costs more than the copy: two overlapping
// moves of a power of two cover any length.
void copy_word(char* to, const char* from, std::size_t n) {
  if (n >= 8) {
    std::uint64_t v;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      memcpy(&v, from + i, 8);
      memcpy(to + i, &v, 8);
    }
    memcpy(&v, from + n - 8, 8);
    memcpy(to + n - 8, &v, 8);
  } else if (n >= 4) {
    std::uint32_t a, b;
    memcpy(&a, from, 4);
    memcpy(&b, from + n - 4, 4);
    memcpy(to, &a, 4);
    memcpy(to + n - 4, &b, 4);
  } else if (n >= 2) {
    std::uint16_t a, b;
    memcpy(&a, from, 2);
    memcpy(&b, from + n - 2, 2);
    memcpy(to, &a, 2);
    memcpy(to + n - 2, &b, 2);
  } else if (n == 1) {
    to[0] = from[0];
  }
}

// The `n` bytes (1 to 15) of a short text as a block, zero bytes after
// them, read without reading past them: overlapping loads, not a copy byte
// by byte.
__m128i small_block(const char* text, std::size_t n) {
  std::uint64_t lo = 0, hi = 0;
  if (n >= 8) {
    memcpy(&lo, text, 8);
    std::uint64_t tail;
    memcpy(&tail, text + n - 8, 8);
    hi = n > 8 ? tail >> (8 * (16 - n)) : 0;
  } else if (n >= 4) {
    std::uint32_t a, b;
    memcpy(&a, text, 4);
    memcpy(&b, text + n - 4, 4);
    lo = a | (static_cast<std::uint64_t>(b) << (8 * (n - 4)));
  } else {
    for (std::size_t i = 0; i < n; ++i)
      lo |= static_cast<std::uint64_t>(static_cast<unsigned char>(text[i])) << (8 * i);
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// The bytes of `block` that are separators, whitespace and ";", as bits.
// The walks classify every byte of a code part: this is the separator test
// of find_byte.h in fewer operations. A range of byte values is one add and
// one signed compare: the add moves the range to the top of the signed
// bytes (up to 0x7F), so that "greater than" the byte below it picks it.
// `untried` is the whitespace, where no word is tried, and the digits where
// `digits` is all ones: when no word of a walk begins with a digit, the
// numbers of a line (most of its word starts after the names) are no
// starts.
// With `commas` (the comma mode of `plain_walk`) a comma is whitespace and
// a separator, as a space is, and `semicolons` holds the VT and FF bytes
// too: the walk stops at the first of them.
struct block_classes {
  unsigned separators, untried, semicolons;
};
template <bool commas = false>
[[gnu::always_inline]] inline block_classes classify_block(__m128i b, __m128i digits) {
  auto eq = [&b](int c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(static_cast<char>(c))); };
  auto in_range = [&b](int low, int high) {
    const __m128i moved = _mm_add_epi8(b, _mm_set1_epi8(static_cast<char>(0x7F - high)));
    return _mm_cmpgt_epi8(moved, _mm_set1_epi8(static_cast<char>(0x7F - (high - low) - 1)));
  };
  __m128i spaces = _mm_or_si128(in_range(0x09, 0x0D), eq(' '));  // HT LF VT FF CR, space
  if constexpr (commas) spaces = _mm_or_si128(spaces, eq(','));
  const __m128i blanks = _mm_andnot_si128(in_range(0x0B, 0x0C), spaces);  // not VT FF
  // ( ) * + - . / are 0x28 to 0x2F but for the comma; : < > are 0x3A 0x3C
  // 0x3E, which with "8" are the bytes that give 0x3E when 0x06 is set.
  const __m128i punct = _mm_andnot_si128(
      eq(','), _mm_cmpeq_epi8(_mm_and_si128(b, _mm_set1_epi8(static_cast<char>(0xF8))), _mm_set1_epi8(0x28)));
  const __m128i angles =
      _mm_andnot_si128(eq('8'), _mm_cmpeq_epi8(_mm_or_si128(b, _mm_set1_epi8(0x06)), _mm_set1_epi8(0x3E)));
  const __m128i brackets = _mm_or_si128(eq('['), eq(']'));
  const __m128i seps = _mm_or_si128(_mm_or_si128(blanks, punct), _mm_or_si128(angles, brackets));
  const __m128i untried = _mm_or_si128(spaces, _mm_and_si128(in_range('0', '9'), digits));
  const __m128i stops = commas ? _mm_or_si128(eq(';'), in_range(0x0B, 0x0C)) : eq(';');
  return {static_cast<unsigned>(_mm_movemask_epi8(seps)), static_cast<unsigned>(_mm_movemask_epi8(untried)),
          static_cast<unsigned>(_mm_movemask_epi8(stops))};
}

// The two bytes at `text` as one load, the first in the low byte: the
// index of the walks' quick test.
unsigned raw_pair(const char* text) {
  std::uint16_t v;
  memcpy(&v, text, 2);
  return v;
}

// The first separator at or after `from`, or `n`: past the bits of the masks.
// With `commas`, a comma is one too.
std::size_t separator_from(const char* text, std::size_t n, std::size_t from, bool commas = false) {
  while (from < n && !is_separator(text[from]) && !(commas && text[from] == ',')) ++from;
  return from;
}

}  // namespace

// Whether some joined word is `length` bytes long or runs on past a
// separator there, for the stretch of that length at `p` whose key is
// `key`; a whole word that equals the stretch gives its lowest row from
// `min_row`, kept in `best` when it is lower.
bool word_set::joined_lookup(std::string_view line, std::size_t p, std::size_t length, std::uint64_t key,
                             std::size_t min_row, std::size_t& best, std::size_t& best_length) const {
  bool known = false;
  const std::uint64_t* keys = joined_keys_.data();
  const std::size_t slots = joined_keys_.size();
  for (std::size_t s = slot_of(key, slots); keys[s] != 0; s = (s + 1) & (slots - 1)) {
    if (keys[s] != key) continue;
    const joined_entry& e = joined_[s];
    if (e.length != length) continue;
    known = true;
    if (e.rows == none) continue;
    // Only a lower row than the one in hand is worth comparing the bytes for.
    const std::size_t r = lowest_row_from(e.rows, min_row);
    if (r < best && same_folded(line.substr(p, length), e.row_of_spelling)) {
      best = r;
      best_length = length;
      break;
    }
  }
  return known;
}

// Sixteen bytes at a time: one classification gives their separators, and
// each half is folded and hashed at once. Only before a separator of the
// text may a joined word end or run on, and a lookup of the stretch so far
// tells both. It is made where a word of the set is that long, and at the
// block's last separator, which stops the walk within a block of where the
// text leaves every word.
std::size_t word_set::joined_match(std::string_view line, std::size_t p, std::size_t min_row,
                                   std::size_t& length) const {
  std::size_t best = npos;
  const std::size_t size = line.size();
  if (p >= size) return best;
  const char* text = line.data();
  // An empty word ends where it starts.
  if (empty_rows_ != none && is_separator(text[p])) {
    best = lowest_row_from(empty_rows_, min_row);
    if (best != npos) length = 0;
  }
  if (joined_count_ == 0) return best;
  // The separator after a word of the set comes at most longest_ bytes on.
  const std::size_t last = size - 1 - p < longest_ ? size - 1 : p + longest_;
  const __m128i no_digits = _mm_setzero_si128();
  std::uint64_t state = 0;
  for (std::size_t q = p; q <= last; q += 16) {
    const std::size_t avail = size - q;
    const __m128i block =
        avail >= 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q)) : small_block(text + q, avail);
    // The separators of the block from the byte after `p` to `last`.
    unsigned seps = classify_block(block, no_digits).separators;
    if (q == p) seps &= ~1u;
    if (last - q < 15) seps &= (2u << (last - q)) - 1;
    const __m128i folded = fold_block(block);
    const std::uint64_t low = static_cast<std::uint64_t>(_mm_cvtsi128_si64(folded));
    const std::uint64_t high = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(folded, folded)));
    const std::uint64_t mid_state = joined_step(state, low);
    if (seps != 0) {
      // q - p is a multiple of 16: the block's lengths are in one word.
      const std::size_t from = q - p;
      const unsigned lengths = static_cast<unsigned>(joined_lengths_[from / 64] >> (from % 64)) & 0xFFFF;
      const unsigned top = 1u << (31 - __builtin_clz(seps));
      for (unsigned m = seps & (lengths | top); m != 0; m &= m - 1) {
        const unsigned j = static_cast<unsigned>(__builtin_ctz(m));
        const std::size_t at = from + j;
        const std::uint64_t key = j < 8 ? joined_key(state, low & low_bytes_of(j), at)
                                        : joined_key(mid_state, high & low_bytes_of(j - 8), at);
        if (!joined_lookup(line, p, at, key, min_row, best, length)) return best;
      }
    }
    state = joined_step(mid_state, high);
  }
  return best;
}

// The masks of a line 64 bytes at a time, worked out as the walk comes to
// them: a window's separators and starts are one 64-bit word each, kept in
// registers, and no list is built however long the line. Only the code
// part is put into bits: the window that holds the first ";" is the last.
struct word_set::window_masks {
  const char* text;
  std::size_t n;
  std::size_t base = 0;          // of the current window
  std::uint64_t separators = 0;  // bit i: byte base + i, as far as `known`
  std::size_t known = 0;
  std::size_t code = npos;  // the first ";" or n, once the walk has come to it
  std::uint64_t carry = 1;  // the byte before the window is a separator (or the line starts)
  __m128i digits;           // all ones when the digits are no starts

  window_masks(const char* line, std::size_t size, bool digit_starts)
      : text(line), n(size), digits(_mm_set1_epi8(digit_starts ? 0 : -1)) {}
  bool has_window(std::size_t k) const { return k == 0 || code == npos; }
  std::size_t code_end() const { return code; }
  std::uint64_t starts_of(std::size_t k);
  // The end of the stretch from the start `p` of the current window: the
  // next separator after it.
  std::size_t stretch_end(const char*, std::size_t, std::size_t p) const {
    const std::uint64_t after = separators & (~std::uint64_t{1} << (p - base));
    if (after != 0) return base + static_cast<std::size_t>(__builtin_ctzll(after));
    return separator_from(text, n, known);
  }
};

// The same over a word_start_list, for any line.
struct word_set::list_masks {
  const word_start_list& list;

  bool has_window(std::size_t k) const { return k < list.starts_.size(); }
  std::size_t code_end() const { return list.code_end_; }
  std::uint64_t starts_of(std::size_t k) const { return list.starts_[k]; }
  std::size_t stretch_end(const char* text, std::size_t n, std::size_t p) const {
    std::size_t k = (p + 1) / 64;
    if (k < list.separators_.size()) {
      std::uint64_t m = list.separators_[k] & (~std::uint64_t{0} << ((p + 1) % 64));
      while (m == 0 && ++k < list.separators_.size()) m = list.separators_[k];
      // Separators are only put into bits in the code part.
      if (m != 0) return k * 64 + static_cast<std::size_t>(__builtin_ctzll(m));
    }
    return separator_from(text, n, list.code_end_);
  }
};

// The candidates of a line, found in one walk over its word starts and
// then tried against each set in turn. Most lines have a few: they are
// kept on the stack, and only the rest in a list of the thread.
struct word_set::candidate_list {
  static constexpr std::size_t kept = 32;
  candidate at[kept];
  std::size_t count = 0;
  unsigned sets = 0;  // of all of them
  std::vector<candidate>* more = nullptr;

  void push(const candidate& c) {
    sets |= c.sets;
    if (count < kept) {
      at[count++] = c;
      return;
    }
    if (more == nullptr) {
      thread_local std::vector<candidate> spill;
      spill.clear();
      more = &spill;
    }
    more->push_back(c);
  }
  template <class Try>
  void each(Try try_at) const {
    for (std::size_t i = 0; i < count; ++i) try_at(at[i]);
    if (more != nullptr)
      for (const candidate& c : *more) try_at(c);
  }
};

[[gnu::always_inline]] inline std::uint64_t word_set::window_masks::starts_of(std::size_t k) {
  // Blocks of sixteen bytes up to the one that holds the first ";". Near
  // the end the block is the sixteen bytes that end the text: the bytes it
  // shares with the block before are classified alike, so their bits are
  // set twice, and no bit of a byte past the text is set. A text shorter
  // than sixteen bytes is one block with zero bytes after it, which are no
  // separator, no whitespace and no ";".
  base = 64 * k;
  std::uint64_t seps = 0, spaces = 0, semis = 0;
  std::size_t i = base;
  const std::size_t limit = n - base < 64 ? n : base + 64;
  if (n < 16) {
    const block_classes c = classify_block(small_block(text, n), digits);
    seps = c.separators;
    spaces = c.untried;
    semis = c.semicolons;
    i = n;
  } else {
    do {
      const std::size_t at = i + 16 <= n ? i : n - 16;
      const block_classes c = classify_block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), digits);
      if (at >= base) {
        const unsigned to = static_cast<unsigned>(at - base);
        seps |= static_cast<std::uint64_t>(c.separators) << to;
        spaces |= static_cast<std::uint64_t>(c.untried) << to;
        semis = static_cast<std::uint64_t>(c.semicolons) << to;
      } else {  // the last window, with less than a block of it left
        const unsigned from = static_cast<unsigned>(base - at);
        seps = c.separators >> from;
        spaces = c.untried >> from;
        semis = c.semicolons >> from;
      }
      i += 16;
    } while (i < limit && semis == 0);
  }
  separators = seps;
  known = i < n ? i : n;
  std::uint64_t in_code = ~std::uint64_t{0};
  if (semis != 0) {
    code = base + static_cast<std::size_t>(__builtin_ctzll(semis));
    in_code = (semis - 1) & ~semis;
  } else if (limit == n) {
    code = n;
    if (n - base < 64) in_code = (std::uint64_t{1} << (n - base)) - 1;
  }
  const std::uint64_t starts = ((seps << 1) | carry) & ~spaces & in_code;
  carry = seps >> 63;
  return starts;
}

namespace {

// The classes of 32 bytes, given as two blocks of sixteen, the first in
// the low bits: classify_block of each.
template <bool commas>
struct compared_classes {
  __m128i digits;
  explicit compared_classes(bool digit_starts) : digits(_mm_set1_epi8(digit_starts ? 0 : -1)) {}
  [[gnu::always_inline]] block_classes operator()(__m128i low, __m128i high) const {
    const block_classes a = classify_block<commas>(low, digits), b = classify_block<commas>(high, digits);
    return {a.separators | b.separators << 16, a.untried | b.untried << 16, a.semicolons | b.semicolons << 16};
  }
  [[gnu::always_inline]] block_classes operator()(const char* at) const {
    return (*this)(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)));
  }
};

// The same classes from two lookups of sixteen entries, by the low and by
// the high four bits of each byte, ANDed, 32 bytes at once: a sixth of the
// operations of classify_block. Each bit of the lookups is a group of
// bytes that share their high four bits:
//   0x01 HT LF CR   0x02 VT FF        0x04 space      0x08 ( ) * + - . /
//   0x10 : < >      0x20 [ ]          0x40 0 to 9     0x80 ;
// so that the separators are the groups 0x3D, the whitespace 0x07 and the
// ";" the top bit, which the byte mask reads as it stands. A byte over
// 0x7F looks up zero by its low bits and so is in no group. With `commas`
// the comma (0x2C) is in the group of the space, by a second lookup by the
// low bits whose entry 0xC has the space's bit: of the bytes that end in
// 0xC only the comma has the high bits of the space. The stops are then
// the groups 0x82. The lookup needs instructions that plain x86-64 lacks:
// the walk is built a second time for processors that have them
// (`plain_walk::run`). The constants are members, made once a line: made
// where they are used, they are made again for each block.
alignas(32) constexpr std::uint8_t shuffle_tables[9][32] = {
    {0x44, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x49, 0x19, 0xAA, 0x12, 0x29, 0x18, 0x08,
     0x44, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x49, 0x19, 0xAA, 0x12, 0x29, 0x18, 0x08},
    {0x03, 0, 0x0C, 0xD0, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
     0x03, 0, 0x0C, 0xD0, 0x00, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07,
     0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07, 0x07},
    {0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47,
     0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47, 0x47},
    {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F,
     0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x0F},
    {0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D,
     0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D, 0x3D},
    {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,
     0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F},
    // The lookup by the low bits with the comma a space, and the stops.
    {0x44, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x49, 0x19, 0xAA, 0x16, 0x29, 0x18, 0x08,
     0x44, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x48, 0x49, 0x19, 0xAA, 0x16, 0x29, 0x18, 0x08},
    {0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82,
     0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82},
};

template <bool commas>
struct shuffled_classes {
  // The two lookups, the whitespace with and without the digits, and the
  // other constants, 32 bytes each. They are read where they are used, not
  // kept in registers, which a call in the walk would have to save.
  const std::uint8_t* untried_groups;

  explicit shuffled_classes(bool digit_starts) : untried_groups(shuffle_tables[digit_starts ? 2 : 3]) {}
  // Not always_inline: these are inlined into the walk built for these
  // processors, and can be into nothing else.
  __attribute__((target("avx2"))) static __m256i table(const std::uint8_t* t) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(t));
  }
  __attribute__((target("avx2"))) block_classes operator()(__m256i b) const {
    const __m256i high_bits = _mm256_and_si256(_mm256_srli_epi16(b, 4), table(shuffle_tables[4]));
    const __m256i groups = _mm256_and_si256(_mm256_shuffle_epi8(table(shuffle_tables[commas ? 7 : 0]), b),
                                            _mm256_shuffle_epi8(table(shuffle_tables[1]), high_bits));
    // A group byte that is not zero gets its top bit from the saturating add.
    const __m256i to_top = table(shuffle_tables[6]);
    const __m256i separator_bytes = _mm256_adds_epu8(_mm256_and_si256(groups, table(shuffle_tables[5])), to_top);
    const __m256i untried_bytes = _mm256_adds_epu8(_mm256_and_si256(groups, table(untried_groups)), to_top);
    const __m256i stop_bytes =
        commas ? _mm256_adds_epu8(_mm256_and_si256(groups, table(shuffle_tables[8])), to_top) : groups;
    return {static_cast<unsigned>(_mm256_movemask_epi8(separator_bytes)),
            static_cast<unsigned>(_mm256_movemask_epi8(untried_bytes)),
            static_cast<unsigned>(_mm256_movemask_epi8(stop_bytes))};
  }
  __attribute__((target("avx2"))) block_classes operator()(__m128i low_half, __m128i high_half) const {
    return (*this)(_mm256_set_m128i(high_half, low_half));
  }
  __attribute__((target("avx2"))) block_classes operator()(const char* at) const {
    return (*this)(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)));
  }
};

}  // namespace

// Both passes for two plain sets, built once for plain x86-64 and once for
// processors with the byte lookups of shuffled_classes.
struct word_set::plain_walk {
  const word_set& first;
  const word_set& second;
  char* text;  // the line, or while the walk runs on a line shorter than eight bytes its copy
  const std::size_t n;
  std::size_t first_skips = npos, both_skip = npos;  // the start after a match that begins with a separator
  std::size_t skip_start = npos;                     // either of them, the one the walk tests

  // False, with nothing changed, where the comma mode turns the line away.
  // With `padded`, the line has `room_past_plain_walk` bytes after it that
  // may be read and written over (`capitalise_plain_padded`).
  template <bool commas_end_words, bool padded, class Classes>
  [[gnu::always_inline]] bool walk(const Classes& classes);
  [[gnu::noinline]] void match(std::size_t p, std::size_t length, std::uint64_t head, std::uint64_t key,
                               std::size_t at);
  // With `commas_end_words`, in the comma mode (`capitalise_plain_commas`).
  template <bool commas_end_words>
  [[gnu::noinline]] void try_start(std::size_t p, std::uint64_t separators, std::size_t base, bool last);
  template <bool commas_end_words, bool padded>
  static bool compared(const word_set& first, const word_set& second, char* line, std::size_t n);
  template <bool commas_end_words, bool padded>
  __attribute__((target("avx2,bmi,bmi2"))) static bool shuffled(const word_set& first, const word_set& second,
                                                                char* line, std::size_t n);
  template <bool commas_end_words, bool padded = false>
  static bool run(const word_set& first, const word_set& second, char* line, std::size_t n) {
    if (word_set::plain_walk_shuffles) return shuffled<commas_end_words, padded>(first, second, line, n);
    return compared<commas_end_words, padded>(first, second, line, n);
  }
};

namespace {
// The bytes of a word of `length` bytes of the eight of a 64-bit word.
constexpr auto low_bytes_table = [] {
  std::array<std::uint64_t, 65> t{};
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = i >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * i)) - 1;
  return t;
}();
[[gnu::always_inline]] inline std::uint64_t low_bytes(std::size_t length) {
  return low_bytes_table[length < 64 ? length : 64];
}
}  // namespace

// Whether a simple word may have the short_key `key`: a bit of the filter.
[[gnu::always_inline]] inline bool word_set::may_be_simple(std::uint64_t key) const {
  const unsigned bit = filter_index(key);
  return (screens_at_[filter_words + (bit >> 6)] >> (bit & 63)) & 1;
}

// The entry of the simple word that is the stretch of `length` bytes at `p`
// of `line` (the first eight of them `head`, its short_key `key`), or null.
[[gnu::always_inline]] inline const word_set::simple_entry* word_set::find_simple(std::string_view line, std::size_t p,
                                                                                  std::size_t length,
                                                                                  std::uint64_t head,
                                                                                  std::uint64_t key) const {
  if (length > 8) return find_long_simple(line, p, length, head);
  return short_entry(key, head);
}

// The entry of the simple word of eight bytes or fewer that is the stretch
// whose first bytes are `head` (zero after it) and whose short_key is `key`,
// or null. The length needs no test of its own: two keys are equal only
// where the bytes less bit 5, each XORed with its length, are (the
// multiplication of short_key has an inverse), so that bytes that differ
// at most in bit 5 of letters and give the entry's key are of its length,
// and the hashes of longer words are never such a key.
[[gnu::always_inline]] inline const word_set::simple_entry* word_set::short_entry(std::uint64_t key,
                                                                                  std::uint64_t head) const {
  const std::uint64_t hash = key | 1;  // the hash of a word of eight bytes or fewer
  for (std::size_t s = hash >> simple_shift_;; s = (s + 1) & simple_last_slot_) {
    const std::uint64_t k = simple_keys_[s];
    if (k == hash) {
      const simple_entry& e = simple_[s];
      // The bytes equal ignoring case where they differ at most in bit 5 of letters.
      if (((e.bytes ^ head) & ~e.letters) == 0) return &e;
    } else if (k == 0) {
      return nullptr;
    }
  }
}

const word_set::simple_entry* word_set::find_long_simple(std::string_view line, std::size_t p, std::size_t length,
                                                         std::uint64_t head) const {
  std::uint64_t ignored;
  const std::uint64_t hash = folded_hash(line.data() + p, line.size() - p, length, ignored, p);
  const std::size_t slots = simple_keys_.size();
  for (std::size_t s = slot_of(hash, slots);; s = (s + 1) & (slots - 1)) {
    const std::uint64_t k = simple_keys_[s];
    if (k == hash) {
      const simple_entry& e = simple_[s];
      if (e.length == length && ((e.bytes ^ head) & ~e.letters) == 0 &&
          same_folded(line.substr(p, length), e.row_of_spelling))
        return &e;
    } else if (k == 0) {
      return nullptr;
    }
  }
}

// The stretch of `length` bytes at `p` (the first eight of them `head`,
// its short_key `key`) passed the filter of a set: the second set's word
// is written there if it has one, else the first's. The eight bytes `at`
// hold the stretch's first eight (or the whole line, when it is shorter).
void word_set::plain_walk::match(std::size_t p, std::size_t length, std::uint64_t head, std::uint64_t key,
                                 std::size_t at) {
  const std::string_view line(text, n);
  const word_set* owner = &second;
  const simple_entry* e = nullptr;
  if (p != both_skip && second.may_be_simple(key)) e = second.find_simple(line, p, length, head, key);
  if (e == nullptr) {
    owner = &first;
    if (p != first_skips && p != both_skip && first.may_be_simple(key))
      e = first.find_simple(line, p, length, head, key);
    if (e == nullptr) return;
  }
  if (owner->separator_first_ && length > 1 && is_separator(text[p])) [[unlikely]] {
    if (owner == &second)
      both_skip = p + 1;
    else
      first_skips = p + 1;
    skip_start = p + 1;
  }
  // Only the case of letters changes: the word equals the text ignoring
  // case, and is often spelt as it stands.
  if (length > 8) {
    copy_word(text + p, owner->spellings_.data() + owner->starts_[e->row_of_spelling], length);
  } else if (e->bytes == head) {
    return;
  } else if (n >= 8) {
    const unsigned shift = static_cast<unsigned>(8 * (p - at));
    std::uint64_t eight;
    memcpy(&eight, text + at, 8);
    eight = (eight & ~(low_bytes(length) << shift)) | (e->bytes << shift);
    memcpy(text + at, &eight, 8);
  } else {
    copy_word(text + p, reinterpret_cast<const char*>(&e->bytes), length);
  }
}

// A start whose stretch is not in the window (bit i of `separators`: byte
// base + i): it runs past the window unless that is the `last`. Also a
// start less than eight bytes before the end of the line, whose stretch
// is read from the line's last eight bytes.
template <bool commas_end_words>
void word_set::plain_walk::try_start(std::size_t p, std::uint64_t separators, std::size_t base, bool last) {
  const std::uint64_t after = separators & (~std::uint64_t{1} << (p - base));
  std::size_t end;
  if (after != 0) {
    end = base + static_cast<std::size_t>(__builtin_ctzll(after));
  } else {
    if (last) return;  // the stretch runs into the comment or to the end of the line
    end = separator_from(text, n, base + 64, commas_end_words);
    if (end >= n) return;
  }
  const std::size_t length = end - p;
  std::size_t at = p;
  std::uint64_t eight;
  if (n < 8) {
    eight = load_up_to_8(text + p, n - p);
  } else {
    if (p + 8 > n) at = n - 8;
    memcpy(&eight, text + at, 8);
    eight >>= 8 * (p - at);
  }
  const std::uint64_t head = eight & low_bytes(length);
  const std::uint64_t key = short_key(head, length);
  if (first.may_be_simple(key) || second.may_be_simple(key)) match(p, length, head, key, at);
}

namespace {
// Whether the comma mode turns away the `size` bytes at `line` whose first
// stop (";", VT or FF) is at `stop` (`size` if none).
// Inlined: the walk asks it of most lines, whose comment begins in their
// first 64 bytes, and a call there cost twice the test.
[[gnu::always_inline]] inline bool turned_away(const char* line, std::size_t size, std::size_t stop) {
  return stop < size && (line[stop] != ';' || (stop > 0 && !is_space(static_cast<unsigned char>(line[stop - 1]))));
}
}  // namespace

// Both passes over a line, for two plain sets: the line is classified 64
// bytes at a time, and each start is tried at once against both sets,
// with no list of candidates. A plain set's match is the stretch at a
// start, so that matches lie apart, and one walk in which the second set
// is tried first, and the first only where the second has no word, gives
// the two passes' bytes. The one exception is a word that begins with a
// separator (".CODE"): the byte after it is a start too, which the pass
// that matched steps over, and where the second set matched the first's
// word there would be written over by it.
// In the comma mode (`commas_end_words`) the classes make a comma
// whitespace and a separator, as they make a space: no start is a comma,
// and every stretch ends before one, as in the line with its commas made
// spaces. A one-byte word's screen has a comma after it marked too, and a
// stretch that runs past its window ends at a comma. No plain word can
// hold the space that a comma would be: a word with a comma in it matches
// in neither.
template <bool commas_end_words, bool padded, class Classes>
[[gnu::always_inline]] inline bool word_set::plain_walk::walk(const Classes& classes) {
  const std::size_t size = n;
  // Eight bytes are read at each start that passes the quick test, and
  // written back where a word matches: from the start, or near the end of
  // the line the line's last eight. A line shorter than that is walked in
  // a copy with zero bytes after it, which is copied back at the end. A
  // padded line has room for the eight bytes at every start.
  char short_copy[16];
  char* const whole = text;
  std::size_t last_load = padded ? size : size - 8;
  if (!padded && size < 8) [[unlikely]] {
    memset(short_copy, 0, sizeof short_copy);
    memcpy(short_copy, text, size);
    text = short_copy;
    last_load = 8;
  }
  char* const line = text;
  const std::uint64_t* const first_screens = first.screens_at_;
  const std::uint64_t* const second_screens = second.screens_at_;
  // The starts of the window at `base`, its separators (bit i: byte
  // base + i) only those of its code part; `last` when the code part ends
  // in it.
  const auto walk_starts = [&](std::uint64_t starts, std::uint64_t separators, std::size_t base, bool last)
      __attribute__((always_inline)) {
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t at = static_cast<std::size_t>(__builtin_ctzll(starts));
      const std::size_t p = base + at;
      // The sets' bits of the pair as it stands in the text and of the
      // stretch's length, and one branch for the many starts that neither
      // set can match. The byte after the last of a string is its
      // terminating zero, which is what the pair of the last byte holds.
      const std::uint64_t after = separators >> at >> 1;
      const unsigned slot = pair_slot(raw_pair(line + p));
      const std::uint64_t lengths = first_screens[slot] | second_screens[slot];
      if (after == 0) [[unlikely]] {
        // The stretch runs past the window, or has no separator after it.
        if (lengths != 0) try_start<commas_end_words>(p, separators, base, last);
        continue;
      }
      if (((lengths >> __builtin_ctzll(after)) & 1) == 0) [[likely]]
        continue;
      // The eight bytes from the start, unless they run past the line:
      // the last few starts of a line are tried out of line, from the
      // line's last eight bytes.
      if (p > last_load) [[unlikely]] {
        try_start<commas_end_words>(p, separators, base, last);
        continue;
      }
      const std::size_t length = static_cast<std::size_t>(__builtin_ctzll(after)) + 1;
      std::uint64_t eight;
      memcpy(&eight, line + p, 8);
      const std::uint64_t head = eight & low_bytes(length);
      const std::uint64_t key = short_key(head, length);
      const unsigned bit = filter_index(key);
      const std::uint64_t first_bits = first_screens[filter_words + (bit >> 6)] >> (bit & 63);
      const std::uint64_t second_bits = second_screens[filter_words + (bit >> 6)] >> (bit & 63);
      if (((first_bits | second_bits) & 1) == 0) [[likely]]
        continue;
      // Most stretches that pass the filter are words of eight bytes or
      // fewer, matched here with no call: the second set's entry if it has
      // one, else the first's, over the eight bytes just read (their other
      // bytes as they were). A call would save and restore the walk's
      // state, which costs more than the match. The rest goes to `match`:
      // longer stretches, and the starts where a word that begins with a
      // separator may match or has matched just before.
      if (length > 8 || ((separators >> at) & 1) != 0 || p == skip_start) [[unlikely]] {
        match(p, length, head, key, p);
        continue;
      }
      const simple_entry* e = nullptr;
      if (second_bits & 1) e = second.short_entry(key, head);
      if (e == nullptr && (first_bits & 1)) e = first.short_entry(key, head);
      if (e == nullptr) continue;
      eight ^= e->bytes ^ head;
      memcpy(line + p, &eight, 8);
    }
  };
  std::uint64_t separators, untried, semis;
  if constexpr (padded) {
    // The first 64 bytes, whatever the length of the line: no branch on
    // the length, which varies from line to line and whose tests below are
    // guessed wrong for about one line in two (some 30,000 mispredicted
    // branches over the 46,000 lines of the bench's small file). The bits
    // of the bytes past the line need not be dropped: the code part ends
    // at the line's end at the latest, and the bits past it count nowhere.
    const block_classes low = classes(line), high = classes(line + 32);
    separators = low.separators | static_cast<std::uint64_t>(high.separators) << 32;
    untried = low.untried | static_cast<std::uint64_t>(high.untried) << 32;
    semis = low.semicolons | static_cast<std::uint64_t>(high.semicolons) << 32;
  } else {
    // The first 32 bytes, or the whole of a shorter line: two blocks of
    // sixteen that overlap, or one with zero bytes after it, which are no
    // separator, no whitespace and no ";".
    block_classes c;
    if (size >= 32) {
      c = classes(line);
    } else if (size < 16) {
      c = classes(small_block(line, size), _mm_setzero_si128());
    } else {
      c = classes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + size - 16)));
      const unsigned to = static_cast<unsigned>(size - 16);
      c = {(c.separators & 0xFFFF) | (c.separators >> 16) << to, (c.untried & 0xFFFF) | (c.untried >> 16) << to,
           (c.semicolons & 0xFFFF) | (c.semicolons >> 16) << to};
    }
    separators = c.separators, untried = c.untried, semis = c.semicolons;
  }
  // A line shorter than 64 bytes with no ";" in its first 32: the rest is
  // the block of its last 32, whose bytes shared with the first are
  // classified alike.
  if (!padded && size > 32 && size < 64 && semis == 0) {
    const block_classes rest = classes(line + size - 32);
    const unsigned to = static_cast<unsigned>(size - 32);
    separators |= static_cast<std::uint64_t>(rest.separators) << to;
    untried |= static_cast<std::uint64_t>(rest.untried) << to;
    semis = static_cast<std::uint64_t>(rest.semicolons) << to;
  }
  // The code part ends at the first ";" or the end of the line. Where that
  // is in the first 64 bytes, as in most lines of a file, the code part is
  // one window with no loop around it: the bytes below that end.
  const std::uint64_t ends = semis | (size < 64 ? std::uint64_t{1} << size : 0);
  // In the comma mode the stops are the ";" and VT FF: a line whose first
  // stop is a VT or FF, or a ";" right after a byte that is not whitespace,
  // is turned away before anything is written (`capitalise_plain_commas`).
  // Here the first stop is known: the masks hold the line up to it.
  if (ends != 0) {
    if constexpr (commas_end_words) {
      if (semis != 0 && turned_away(line, size, static_cast<std::size_t>(__builtin_ctzll(semis)))) return false;
    }
    const std::uint64_t code = (ends - 1) & ~ends;
    separators &= code;
    walk_starts(((separators << 1) | 1) & ~untried & code, separators, 0, true);
  } else {
    if constexpr (commas_end_words) {
      // The windows are walked one after the other, each before the next
      // is classified: the first stop past the first 32 bytes, which hold
      // none, is found first. Such lines are few.
      std::size_t stop = size;
      for (std::size_t i = 32; i < size; i += 32) {
        const std::size_t at = i + 32 <= size ? i : size - 32;
        if (const unsigned stops = classes(line + at).semicolons) {
          stop = at + static_cast<std::size_t>(__builtin_ctz(stops));
          break;
        }
      }
      if (turned_away(line, size, stop)) return false;
    }
    std::uint64_t carry = 1;  // the byte before the window is a separator (or the line starts)
    for (std::size_t base = 0;; base += 64) {
      // Blocks of 32 bytes up to the one that holds the first ";". Near
      // the end the block is the 32 bytes that end the text: the bytes it
      // shares with the block before are classified alike, so their bits
      // are set twice, and no bit of a byte past the text is set.
      std::uint64_t separators = 0, untried = 0, semis = 0;
      for (std::size_t i = base; i < base + 64 && i < size && semis == 0; i += 32) {
        const std::size_t at = i + 32 <= size ? i : size - 32;
        const block_classes c = classes(line + at);
        if (at >= base) {
          separators |= static_cast<std::uint64_t>(c.separators) << (at - base);
          untried |= static_cast<std::uint64_t>(c.untried) << (at - base);
          semis |= static_cast<std::uint64_t>(c.semicolons) << (at - base);
        } else {  // the last window, with less than a block of it left
          separators = c.separators >> (base - at);
          untried = c.untried >> (base - at);
          semis = c.semicolons >> (base - at);
        }
      }
      const bool last = semis != 0 || size - base <= 64;
      // The code part of the window: up to the first ";", else all of it.
      // A stretch that runs past the code part holds its ";", which no
      // plain word does: only separators in the code part end one.
      std::uint64_t code = ~std::uint64_t{0};
      if (semis != 0)
        code = (semis - 1) & ~semis;
      else if (size - base < 64)
        code = (std::uint64_t{1} << (size - base)) - 1;
      separators &= code;
      const std::uint64_t starts = ((separators << 1) | carry) & ~untried & code;
      carry = separators >> 63;
      walk_starts(starts, separators, base, last);
      if (last) break;
    }
  }
  if (!padded && size < 8) [[unlikely]] {
    copy_word(whole, short_copy, size);
    text = whole;
  }
  return true;
}

template <bool commas_end_words, bool padded>
bool word_set::plain_walk::compared(const word_set& first, const word_set& second, char* line, std::size_t n) {
  return plain_walk{first, second, line, n}.walk<commas_end_words, padded>(
      compared_classes<commas_end_words>(first.digit_first_ || second.digit_first_));
}

template <bool commas_end_words, bool padded>
bool word_set::plain_walk::shuffled(const word_set& first, const word_set& second, char* line, std::size_t n) {
  return plain_walk{first, second, line, n}.walk<commas_end_words, padded>(
      shuffled_classes<commas_end_words>(first.digit_first_ || second.digit_first_));
}

namespace {
bool has_byte_shuffles() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
}
}  // namespace

bool word_set::plain_walk_shuffles = has_byte_shuffles();

const word_set word_set::no_words;

void word_set::capitalise(std::string& line) const {
  if (size() == 0) return;
  capitalise_both(*this, no_words, line);
}

std::size_t word_set::continue_run(std::string& line, std::size_t pos, std::size_t row, std::size_t len) const {
  char* text = line.data();
  do {
    // Only the case of letters changes: the word equals the text ignoring case.
    copy_word(text + pos, spellings_.data() + starts_[row], len);
    pos += len;
    row = first_match(line, pos, row + 1, len);
  } while (row != npos);
  return pos;
}

// The candidates of a line for both sets: each word start whose first two
// bytes pass a set's quick test, kept if the filter of its stretch or the
// joined words leave that set a chance. One walk, one classification of the
// bytes and one stretch for both sets; most starts cost the quick test.
template <class Masks>
[[gnu::always_inline]] inline void word_set::find_candidates(const word_set& first, const word_set& second,
                                                             std::string_view line, Masks& masks, candidate_list& out) {
  const char* text = line.data();
  const std::size_t size = line.size();
  const std::uint64_t* first_pairs = first.raw_pair_bits_.data();
  const std::uint64_t* second_pairs = second.raw_pair_bits_.data();
  for (std::size_t k = 0; masks.has_window(k); ++k) {
    const char* window = text + 64 * k;
    for (std::uint64_t m = masks.starts_of(k); m != 0; m &= m - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctzll(m));
      // Both sets' bits of the pair as it stands in the text, and one
      // branch for the many starts that neither set can match. The byte
      // after the last of a string is its terminating zero, which is what
      // the pair of the last byte holds.
      const unsigned raw = raw_pair(window + at);
      const std::uint64_t first_word = first_pairs[raw >> 6], second_word = second_pairs[raw >> 6];
      if ((((first_word | second_word) >> (raw & 63)) & 1) == 0) [[likely]]
        continue;
      const std::size_t p = 64 * k + at;
      const std::uint64_t first_bits = first_word >> (raw & 63), second_bits = second_word >> (raw & 63);
      const std::size_t end = masks.stretch_end(text, size, p);
      candidate c(stretch(line, p, end < size ? end - p : 0));
      if ((first_bits & 1) && first.may_match(c)) c.sets |= 1;
      if ((second_bits & 1) && second.may_match(c)) c.sets |= 2;
      if (c.sets != 0) out.push(c);
    }
  }
}

// One set's pass over the candidates: at each in turn that is not inside
// a run of matches already made, the lowest matching row is copied over
// the text, and the run goes on from its end.
void word_set::capitalise_candidates(std::string& line, const candidate_list& list, unsigned set,
                                     std::size_t code_end) const {
  std::size_t resume = 0;
  list.each([&](const candidate& c) {
    if (!(c.sets & set) || c.pos < resume) return;
    std::size_t len = 0;
    const std::size_t row = match_start(line, c, 0, len);
    if (row == npos) return;
    // After most matches no other word can start at once, since the rule
    // wants a separator before it: the run of matches is that one.
    if (len != 0 && !is_separator(line[c.pos + len - 1])) {
      copy_word(line.data() + c.pos, spellings_.data() + starts_[row], len);
      resume = c.pos + len + 1;
    } else {
      resume = continue_run(line, c.pos, row, len) + 1;
    }
  });
  // A word that holds a ";" can carry a walk past the first one; the walk
  // then goes on to the next ";" as if nothing had stopped it.
  if (resume > code_end) capitalise_from(line, resume);
}

// The first set's pass is made whole before the second's: matching ignores
// case, so that neither pass changes what the other finds, and the
// second's words are written last, so that they win where both match.
template <class Masks>
[[gnu::always_inline]] inline void word_set::walk_both(const word_set& first, const word_set& second, std::string& line,
                                                       Masks& masks) {
  candidate_list list;
  find_candidates(first, second, line, masks, list);
  if (list.sets & 1) first.capitalise_candidates(line, list, 1, masks.code_end());
  if (list.sets & 2) second.capitalise_candidates(line, list, 2, masks.code_end());
}

void word_set::capitalise_at_both(const word_set& first, const word_set& second, std::string& line,
                                  const word_start_list& starts) {
  list_masks masks{starts};
  walk_both(first, second, line, masks);
}

void word_set::capitalise_both(const word_set& first, const word_set& second, std::string& line) {
  if (first.plain_ && second.plain_) {
    plain_walk::run<false>(first, second, line.data(), line.size());
    return;
  }
  capitalise_in_windows(first, second, line);
}

void word_set::capitalise_plain(const word_set& first, const word_set& second, char* text, std::size_t n) {
  plain_walk::run<false>(first, second, text, n);
}

bool word_set::capitalise_plain_commas(const word_set& first, const word_set& second, char* text, std::size_t n) {
  return plain_walk::run<true>(first, second, text, n);
}

void word_set::capitalise_plain_padded(const word_set& first, const word_set& second, char* text, std::size_t n) {
  plain_walk::run<false, true>(first, second, text, n);
}

bool word_set::capitalise_plain_commas_padded(const word_set& first, const word_set& second, char* text,
                                              std::size_t n) {
  return plain_walk::run<true, true>(first, second, text, n);
}

void word_set::capitalise_in_windows(const word_set& first, const word_set& second, std::string& line) {
  window_masks masks(line.data(), line.size(), first.digit_first_ || second.digit_first_);
  walk_both(first, second, line, masks);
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
