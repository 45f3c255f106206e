#include "meaning/meaning_check.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tabulon {
namespace {

// What a byte does to the walk over a line.
enum byte_role : unsigned char {
  plain,     // part of a word
  space,     // HT, LF, VT, FF, CR, space: ends a word
  cut,       // comma or colon: a token of its own
  quote,     // apostrophe or double quote: opens a quoted text
  open,      // "<": opens a bracketed text
  semicolon  // starts the comment
};

constexpr std::array<byte_role, 256> make_roles() {
  std::array<byte_role, 256> r{};
  for (auto& x : r) x = plain;
  for (int c : {9, 10, 11, 12, 13, 32}) r[c] = space;
  r[','] = cut;
  r[':'] = cut;
  r['\''] = quote;
  r['"'] = quote;
  r['<'] = open;
  r[';'] = semicolon;
  return r;
}
constexpr std::array<byte_role, 256> roles = make_roles();

// ASCII letters to lower case, every other byte as it is.
constexpr std::array<unsigned char, 256> make_fold() {
  std::array<unsigned char, 256> f{};
  for (int c = 0; c < 256; ++c) f[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return f;
}
constexpr std::array<unsigned char, 256> fold = make_fold();
// What the walk over two lines compares a byte by: a byte of a word as
// itself (folded, unless letters are compared exactly), below 0x100; any
// other byte as `side` and up: all whitespace as `side` itself, any other
// byte as `side` plus the byte. The input's keys and the output's differ in
// `side`, so that equal keys are bytes of a word on both sides, and one
// look-up gives both what the byte is and what it must equal. LF is not
// whitespace here: the walk takes only texts followed by their line end,
// which ends in LF and so stops every loop of it.
constexpr std::uint16_t input_side = 0x100;
constexpr std::uint16_t output_side = 0x200;
struct walk_keys {
  std::array<std::uint16_t, 256> input, output;
};
constexpr walk_keys make_keys(bool exact) {
  walk_keys k{};
  for (int c = 0; c < 256; ++c) {
    const auto at = static_cast<std::size_t>(c);
    const byte_role r = roles[at];
    if (r == plain) {
      k.input[at] = k.output[at] = static_cast<std::uint16_t>(exact ? c : fold[at]);
    } else {
      const int self = r == space && c != '\n' ? 0 : c;
      k.input[at] = static_cast<std::uint16_t>(input_side + self);
      k.output[at] = static_cast<std::uint16_t>(output_side + self);
    }
  }
  return k;
}
constexpr walk_keys folded_keys = make_keys(false);
constexpr walk_keys exact_keys = make_keys(true);

byte_role role(char c) { return roles[static_cast<unsigned char>(c)]; }
bool is_white(char c) { return role(c) == space; }
unsigned char folded(char c) { return fold[static_cast<unsigned char>(c)]; }

enum class token_kind : unsigned char { code, quoted, bracketed, comment };

struct token {
  token_kind kind = token_kind::code;
  std::string_view text;
};

// The line without its line end: a final LF and a CR just before it.
std::string_view without_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') {
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  return line;
}

// `t[p]` opens a quote; returns the index after its closing quote, or the
// end of the line when it stays open. A doubled quote byte stays inside.
std::size_t end_of_quote(std::string_view t, std::size_t p) {
  const char q = t[p++];
  for (;;) {
    const void* found = std::memchr(t.data() + p, q, t.size() - p);
    if (found == nullptr) return t.size();
    p = static_cast<std::size_t>(static_cast<const char*>(found) - t.data()) + 1;
    if (p < t.size() && t[p] == q) {
      ++p;
      continue;
    }
    return p;
  }
}

// `t[p]` is a "<"; returns the index after the ">" that brings the depth
// back to zero, or the end of the line. "!" takes the next byte as it is;
// quotes and ";" are ordinary bytes in here.
std::size_t end_of_brackets(std::string_view t, std::size_t p) {
  std::size_t depth = 0;
  for (; p < t.size(); ++p) {
    const char c = t[p];
    if (c == '!') {
      ++p;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>' && --depth == 0) {
      return p + 1;
    }
  }
  return t.size();
}

// The text of the comment that the ";" at `t[semicolon]` starts: the rest
// of the line without the whitespace around it.
std::string_view comment_text(std::string_view t, std::size_t semicolon) {
  std::size_t first = semicolon + 1;
  std::size_t last = t.size();
  while (first < last && is_white(t[first])) ++first;
  while (last > first && is_white(t[last - 1])) --last;
  return std::string_view(t.data() + first, last - first);
}

// Reads the token of `t` that starts at or after `pos` into `tok` and moves
// `pos` past it; false when the line has no more tokens. Forced inline into
// its three callers: a call per token cost a fifth of the check's time.
[[gnu::always_inline]] inline bool next_token(std::string_view t, std::size_t& pos, token& tok) {
  // A local position: stores through `pos` in the byte loops would not be
  // kept in a register, the line's bytes might alias it.
  const std::size_t n = t.size();
  std::size_t p = pos;
  while (p < n && is_white(t[p])) ++p;
  if (p == n) {
    pos = p;
    return false;
  }
  const std::size_t start = p;
  // The pieces lie inside `t` by construction: made directly, not by
  // substr, whose range check kept it a call.
  auto piece = [&t](std::size_t from, std::size_t length) { return std::string_view(t.data() + from, length); };
  switch (role(t[p])) {
    case cut:
      ++p;
      tok = {token_kind::code, piece(start, 1)};
      break;
    case quote:
      p = end_of_quote(t, p);
      tok = {token_kind::quoted, piece(start, p - start)};
      break;
    case open:
      p = end_of_brackets(t, p);
      tok = {token_kind::bracketed, piece(start, p - start)};
      break;
    case semicolon: {
      // The comment is the rest of the line, and no token when nothing but
      // whitespace is left.
      pos = n;
      tok = {token_kind::comment, comment_text(t, start)};
      return !tok.text.empty();
    }
    default:
      while (p < n && role(t[p]) == plain) ++p;
      tok = {token_kind::code, piece(start, p - start)};
      break;
  }
  pos = p;
  return true;
}

// Most tokens are a few bytes long: compared byte by byte here, without a
// call of memcmp first.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) return false;
  }
  return true;
}

// Two comment texts, each without whitespace at either end, with every run
// of whitespace taken as one space.
bool same_comment(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_white(a[i]) || is_white(b[j])) {
      if (!is_white(a[i]) || !is_white(b[j])) return false;
      while (i < a.size() && is_white(a[i])) ++i;
      while (j < b.size() && is_white(b[j])) ++j;
    } else {
      if (a[i] != b[j]) return false;
      ++i;
      ++j;
    }
  }
  return i == a.size() && j == b.size();
}

bool same_token(const token& a, const token& b, bool exact_case) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case token_kind::code: return exact_case ? a.text == b.text : same_letters(a.text, b.text);
    case token_kind::comment: return same_comment(a.text, b.text);
    default: return a.text == b.text;
  }
}

meaning_change change_of(token_kind kind) {
  switch (kind) {
    case token_kind::quoted: return meaning_change::quoted_text;
    case token_kind::comment: return meaning_change::comment;
    default: return meaning_change::code;
  }
}

// Whether `t` opens a COMMENT block: its first field is the word COMMENT in
// any case, and a byte other than whitespace follows. The first field ends
// at whitespace, at a ";" or at a comma; a quote or a "<" right after the
// word would carry the field on, so the field is then no longer the word.
// Sets the block's delimiter and the index just after it.
bool opens_block(std::string_view t, char& delimiter, std::size_t& after) {
  constexpr std::string_view word = "comment";
  std::size_t p = 0;
  while (p < t.size() && is_white(t[p])) ++p;
  if (t.size() - p < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k) {
    if (folded(t[p + k]) != static_cast<unsigned char>(word[k])) return false;
  }
  p += word.size();
  if (p < t.size() && !is_white(t[p]) && t[p] != ';' && t[p] != ',') return false;
  while (p < t.size() && is_white(t[p])) ++p;
  if (p == t.size()) return false;
  delimiter = t[p];
  after = p + 1;
  return true;
}

// Whether `out`'s tokens equal the input's tokens from `pos` on, found by
// walking both texts at once: most output lines differ from their input
// line only in whitespace and in the case of letters, and reading each
// token of both into a `token` first cost the check two fifths more than
// this walk. True only where `next_token` and `same_token` would find every
// token of `out` equal; then `pos` is moved past the input's last token so
// compared, at most past the whitespace after it: `next_token` reads the
// same tokens from there. False says only that this walk gave up: the
// caller then compares token by token, which names the change, or finds
// none (an empty comment, which is no token, is left to it). Both texts
// must be followed by their line ends: the LF that ends each stops every
// loop.
[[gnu::always_inline]] inline bool same_tokens_walk(std::string_view in, std::size_t& pos, std::string_view out,
                                                    const walk_keys& keys) {
  const auto* const a = reinterpret_cast<const unsigned char*>(in.data());
  const auto* const b = reinterpret_cast<const unsigned char*>(out.data());
  const std::uint16_t* const key_in = keys.input.data();
  const std::uint16_t* const key_out = keys.output.data();
  const std::size_t n = in.size();
  const std::size_t m = out.size();
  std::size_t i = pos;
  std::size_t j = 0;
  // The keys of the bytes at `i` and `j`.
  unsigned ka = key_in[a[i]];
  unsigned kb = key_out[b[j]];
  for (;;) {
    // Past the text only a CR, which is whitespace, comes before the LF. An
    // input that has ended stops at that LF, which equals no byte of the
    // output but an LF, so ends are looked for at an LF of the output only.
    while (kb == output_side) kb = key_out[b[++j]];
    while (ka == input_side) ka = key_in[a[++i]];
    if (kb < 0x100) {
      // A word: equal bytes up to where both end; the line end after each
      // text ends a word there.
      while (ka == kb) {
        ka = key_in[a[++i]];
        kb = key_out[b[++j]];
      }
      // Unequal bytes are fine only past the end of the word on both sides.
      if (ka < 0x100 || kb < 0x100) return false;
      continue;
    }
    if (kb == output_side + '\n') {
      if (j < m) return false;  // an LF inside the text, left to the comparison token by token
      pos = i < n ? i : n;
      return true;
    }
    // The same byte, neither whitespace nor of a word, on both sides.
    if (ka + (output_side - input_side) != kb) return false;
    if (kb == output_side + ',' || kb == output_side + ':') {
      ka = key_in[a[++i]];
      kb = key_out[b[++j]];
      continue;
    }
    if (kb == output_side + ';') {
      // The comment: the rest of both lines.
      const std::string_view read = comment_text(in, i);
      const std::string_view wrote = comment_text(out, j);
      if (read.empty() || wrote.empty() || !same_comment(read, wrote)) return false;
      pos = n;
      return true;
    }
    // A quoted or bracketed text.
    const bool quoted = kb != output_side + '<';
    const std::size_t ei = quoted ? end_of_quote(in, i) : end_of_brackets(in, i);
    const std::size_t ej = quoted ? end_of_quote(out, j) : end_of_brackets(out, j);
    if (ei - i != ej - j || std::memcmp(a + i, b + j, ei - i) != 0) return false;
    i = ei;
    j = ej;
    ka = key_in[a[i]];
    kb = key_out[b[j]];
  }
}

// How `out`'s tokens differ from the input's from `pos` on, token by token;
// moves `pos` past the input's tokens so compared. The input's tokens are
// read as far as the output's go, so neither list is ever held: the output
// lines of one input line form one list. Kept out of line: the walk above
// decides most lines, and the caller then needs none of this one's room.
[[gnu::noinline]] meaning_change change_by_tokens(std::string_view in, std::size_t& pos, std::string_view out,
                                                  bool exact_case) {
  std::size_t out_pos = 0;
  token wrote, read;
  while (next_token(out, out_pos, wrote)) {
    if (!next_token(in, pos, read)) return change_of(wrote.kind);
    if (!same_token(read, wrote, exact_case)) return change_of(read.kind);
  }
  return meaning_change::none;
}

}  // namespace

meaning_check::meaning_check(meaning_options options) : options_(options) {}

void meaning_check::input_line(std::string_view line) {
  input_.assign(line.data(), line.size());
  input_line_in_place(input_);
}

void meaning_check::input_line_in_place(std::string_view line) {
  input_text_ = without_line_end(line);
  input_has_end_ = input_text_.size() < line.size();
  input_pos_ = 0;
  change_ = meaning_change::none;
  outputs_ = 0;
  line_in_block_ = false;
  if (!options_.keep_comment_blocks) return;
  std::size_t after = 0;
  if (block_open_) {
    line_in_block_ = true;
    block_open_ = input_text_.find(delimiter_) == std::string_view::npos;
  } else if (opens_block(input_text_, delimiter_, after)) {
    line_in_block_ = true;
    block_open_ = input_text_.find(delimiter_, after) == std::string_view::npos;
  }
}

void meaning_check::output_line(std::string_view line) {
  ++outputs_;
  if (change_ != meaning_change::none) return;
  const std::string_view out = without_line_end(line);
  if (line_in_block_) {
    if (outputs_ > 1 || out != input_text_) change_ = meaning_change::comment;
    return;
  }
  if (input_has_end_ && out.size() < line.size() &&
      same_tokens_walk(input_text_, input_pos_, out, options_.exact_case ? exact_keys : folded_keys))
    return;
  change_ = change_by_tokens(input_text_, input_pos_, out, options_.exact_case);
}

meaning_change meaning_check::finish_line() {
  if (change_ == meaning_change::none) {
    token read;
    if (line_in_block_) {
      if (outputs_ != 1) change_ = meaning_change::comment;
    } else if (next_token(input_text_, input_pos_, read)) {
      change_ = change_of(read.kind);
    }
  }
  const meaning_change result = change_;
  change_ = meaning_change::none;
  input_text_ = {};
  input_has_end_ = false;
  input_pos_ = 0;
  outputs_ = 0;
  line_in_block_ = false;
  return result;
}

}  // namespace tabulon
