// Line classification: character classes, separators, the four keyword
// tables (matched by the whole-word rule of word_set.h) and the classifier.
// This subsystem owns `continued_line_flag`; it calls nothing outside itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "classify/char_class.h"
#include "classify/separators.h"
#include "classify/word_set.h"

namespace tabulon {

inline constexpr std::array<std::string_view, 6> op_list{"AND", "OR", "NOT", "SHL", "SHR", "XOR"};
inline constexpr std::array<std::string_view, 5> dat_def{"DB", "DW", "DT", "DD", "DQ"};
inline constexpr std::array<std::string_view, 4> zero_col{"SEGMENT", "ENDS", "PROC", "ENDP"};

// The reserved words in list order. Each spelling is what `cap_reserved`
// writes into a line: capitals, except the lower-case "p" of ".286p".
// clang-format off
inline constexpr std::array<std::string_view, 112> resvd_list{
    ".186",    ".286p",   ".8086",   ".8087",   "ALIGN",   "AND",     "ASSUME",  "BYTE",
    "COMMENT", ".CODE",   ".CREF",   ".DATA",   "DB",      "DD",      "DQ",      "DT",
    "DUP",     "DW",      "DWORD",   "ELSE",    "END",     "ENDIF",   "ENDM",    "ENDP",
    "ENDS",    "EQ",      "EQU",     ".ERR",    ".ERR1",   ".ERR2",   ".ERRB",   ".ERRDEF",
    ".ERRDIF", ".ERRE",   ".ERRIDN", ".ERRNB",  ".ERRNDEF", ".ERRNZ", "EVEN",    "EXITM",
    "EXTRN",   "FAR",     "GE",      "GROUP",   "GT",      "HIGH",    "IF",      "IF1",
    "IF2",     "IFB",     "IFDEF",   "IFDIF",   "IFE",     "IFIDN",   "IFNB",    "IFNDEF",
    "INCLUDE", "IRP",     "IRPC",    "LABEL",   ".LALL",   "LE",      "LENGTH",  ".LFCOND",
    ".LIST",   "LOCAL",   "LOW",     "LT",      "MACRO",   "MASK",    "MOD",     ".MODEL",
    "NAME",    "NE",      "NEAR",    "NOT",     "OFFSET",  "OR",      "ORG",     "%OUT",
    "PAGE",    "PROC",    "PTR",     "PUBLIC",  "PURGE",   "QWORD",   ".RADIX",  "RECORD",
    "REPT",    ".SALL",   "SEG",     "SEGMENT", ".SFCOND", "SHL",     "SHORT",   "SHR",
    "SIZE",    ".STACK",  "STRUC",   "SUBTTL",  "TBYTE",   ".TFCOND", "THIS",    "TITLE",
    ".TYPE",   "TYPE",    "WIDTH",   "WORD",    ".XALL",   ".XCREF",  ".XLIST",  "XOR",
};
// clang-format on

// Indexed forms of the tables, giving the same answers as a scan in list order.
extern const word_set resvd_words;

// The tables the classifier tries at a line's first word, in one set: the
// operators, then the data keywords, then every reserved word, so that the
// lowest row that matches is of the table the classifier tries first.
enum class first_word { op, data, reserved };
extern const word_set first_words;
first_word first_word_kind(std::size_t row);

// What a word is to the classifier, as bits: whether it opens the line as an
// operator, a data keyword or a reserved word, and whether it counts
// anywhere in the code part as a data keyword, "EQU" or a segment or
// procedure word.
enum keyword_role : unsigned {
  role_op = 1,
  role_data = 2,
  role_reserved = 4,
  role_equ = 8,
  role_zero_col = 16,
};

// No word of the tables is longer than eight bytes, and none holds a
// separator after its first byte: a word can only match where the text from
// its start to the next separator is the word, and those bytes fit in one
// 64-bit key. One lookup of the key then answers every table at once.
inline constexpr std::size_t longest_keyword = 8;

namespace detail {
// The words by a hash with no two words in one slot: a lookup is one probe,
// with no loop, which most lookups (of mnemonics and names, in no table)
// would otherwise pay at every word. The multiplier is searched for when the
// table is built, so that any change of the lists keeps it so.
inline constexpr unsigned keyword_hash_bits = 10;
//
// Case is folded by clearing bit 5 of every byte, one AND for the eight
// bytes: it folds a letter's two cases into one, and sends other bytes
// together too ("." with 0x0E), so it only picks the slot. The slot's word
// is then compared with bit 5 set at its letters alone: a letter in either
// case, any other byte as it is.
inline constexpr std::uint64_t bit5_of_every_byte = 0x2020202020202020ull;
struct keyword_index {
  std::uint64_t multiplier = 0;
  std::array<std::uint64_t, 1u << keyword_hash_bits> keys{};     // lower case; 0: empty slot
  std::array<std::uint64_t, 1u << keyword_hash_bits> letters{};  // bit 5 of each letter of the key
  std::array<std::uint8_t, 1u << keyword_hash_bits> lengths{};
  std::array<std::uint8_t, 1u << keyword_hash_bits> roles{};
  // `folded`: the bytes with bit 5 clear, zero above the word.
  constexpr std::size_t slot(std::uint64_t folded) const {
    return static_cast<std::size_t>((folded * multiplier) >> (64 - keyword_hash_bits));
  }
};

// The bytes of `word`, first byte lowest, with `map` applied.
constexpr std::uint64_t keyword_bytes(std::string_view word, auto map) {
  std::uint64_t key = 0;
  for (std::size_t i = 0; i < word.size(); ++i)
    key |= std::uint64_t{static_cast<unsigned char>(map(word[i]))} << (8 * i);
  return key;
}
constexpr std::uint64_t keyword_key(std::string_view word) {
  return keyword_bytes(word, [](char c) { return to_lower(c); });
}
constexpr std::uint64_t keyword_folded(std::string_view word) {
  return keyword_bytes(word, [](char c) { return static_cast<char>(c & ~0x20); });
}
constexpr std::uint64_t keyword_letters(std::string_view word) {
  return keyword_bytes(word, [](char c) {
    return static_cast<char>(is_upper(static_cast<unsigned char>(c)) || is_lower(static_cast<unsigned char>(c)) ? 0x20
                                                                                                                : 0);
  });
}

constexpr keyword_index make_keyword_index() {
  struct entry {
    std::string_view word;
    unsigned role;
  };
  std::array<entry, op_list.size() + dat_def.size() + resvd_list.size() + 1 + zero_col.size()> entries{};
  std::size_t count = 0;
  for (std::string_view w : op_list) entries[count++] = {w, role_op};
  for (std::string_view w : dat_def) entries[count++] = {w, role_data};
  for (std::string_view w : resvd_list) entries[count++] = {w, role_reserved};
  entries[count++] = {"EQU", role_equ};
  for (std::string_view w : zero_col) entries[count++] = {w, role_zero_col};
  for (const entry& e : entries) {
    if (e.word.empty() || e.word.size() > longest_keyword) throw "a keyword too long for one key";
    for (std::size_t i = 0; i < e.word.size(); ++i) {
      if (e.word[i] == '\0') throw "a NUL in a keyword: its key would stand for two lengths";
      if (i > 0 && separator_table[static_cast<unsigned char>(e.word[i])]) throw "a separator inside a keyword";
    }
  }
  // The distinct keys, then the first multiplier that sends no two of them
  // to one slot, then the table.
  std::array<std::uint64_t, entries.size()> keys{};
  std::size_t distinct = 0;
  for (const entry& e : entries) {
    const std::uint64_t key = keyword_folded(e.word);
    bool seen = false;
    for (std::size_t i = 0; i < distinct; ++i) seen = seen || keys[i] == key;
    if (!seen) keys[distinct++] = key;
  }
  keyword_index index;
  // Odd multiples of one odd constant: multipliers that differ in their low
  // bits only would send the short keys to the same slots.
  for (std::uint64_t odd = 1;; odd += 2) {
    index.multiplier = 0x9E3779B97F4A7C15ull * odd;
    std::array<std::uint64_t, (1u << keyword_hash_bits) / 64> taken{};
    bool clash = false;
    for (std::size_t i = 0; i < distinct && !clash; ++i) {
      const std::size_t s = index.slot(keys[i]);
      clash = (taken[s / 64] >> (s % 64)) & 1;
      taken[s / 64] |= std::uint64_t{1} << (s % 64);
    }
    if (!clash) break;
  }
  for (const entry& e : entries) {
    const std::size_t s = index.slot(keyword_folded(e.word));
    index.keys[s] = keyword_key(e.word);
    index.letters[s] = keyword_letters(e.word);
    index.lengths[s] = static_cast<std::uint8_t>(e.word.size());
    index.roles[s] = static_cast<std::uint8_t>(index.roles[s] | e.role);
  }
  return index;
}
inline constexpr keyword_index keyword_table = make_keyword_index();
}  // namespace detail

// The roles of the word of `length` bytes (1 to 8), in any case, that are
// the low bytes of `bytes`, first byte lowest (what lies above them is not
// looked at); 0 if it is in no table. (Words hold no NUL, so a key names
// one length at most.)
inline unsigned keyword_roles(std::uint64_t bytes, std::size_t length) {
  const detail::keyword_index& t = detail::keyword_table;
  const std::uint64_t in_word = length >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * length)) - 1;
  const std::uint64_t word = bytes & in_word;
  const std::size_t s = t.slot(word & ~detail::bit5_of_every_byte);
  return (word | t.letters[s]) == t.keys[s] && t.lengths[s] == length ? t.roles[s] : 0;
}

}  // namespace tabulon
