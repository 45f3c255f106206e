// The indexed word matcher against the plain scan of every word at every
// position (literal_scan.h), on hand-picked lines and on many generated
// tables and lines.
#include "classify/word_set.h"
#include "support/visible.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "classify/keywords.h"
#include "classify/literal_scan.h"

namespace tabulon {
namespace {

using tabulon::testing::literal_capitalise;
using tabulon::testing::literal_first_match;
using namespace std::string_literals;

// A line in quotes, so that its ends show.
std::string visible(std::string_view s) { return "\"" + tabulon::testing::visible(s) + "\""; }

std::string visible(const std::vector<std::string>& table) {
  std::string out = "{";
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (i) out += ", ";
    out += visible(table[i]);
  }
  return out + "}";
}

word_set make_set(const std::vector<std::string>& table) {
  word_set set;
  for (const std::string& w : table) set.add(w);
  return set;
}

std::vector<std::string> reserved_table() { return std::vector<std::string>(resvd_list.begin(), resvd_list.end()); }

std::string fast_capitalise(const std::vector<std::string>& table, std::string line) {
  make_set(table).capitalise(line);
  return line;
}

std::string literal_result(const std::vector<std::string>& table, std::string line) {
  literal_capitalise(line, table);
  return line;
}

// Runs `check` with each form of the walk for two plain sets that this
// processor can run: the one with byte lookups where it has them, and the
// one for plain x86-64.
template <class Check>
void in_each_walk(Check check) {
  const bool own = word_set::plain_walk_shuffles;
  for (bool shuffles : {own, false}) {
    word_set::plain_walk_shuffles = shuffles;
    SCOPED_TRACE(shuffles ? "byte lookups" : "plain x86-64");
    check();
    if (!own) break;
  }
  word_set::plain_walk_shuffles = own;
}

// Both plain scans one after the other, and the one walk of both sets.
std::string two_scans(const std::vector<std::string>& first, const std::vector<std::string>& second, std::string line) {
  literal_capitalise(line, first);
  literal_capitalise(line, second);
  return line;
}
// The padded form of the walk of plain sets over `line`, in a room whose
// bytes past the line's terminating zero hold bytes of every class, so that
// a bit of a byte past the line that the walk keeps shows; false where the
// comma mode turns the line away.
template <class Walk>
bool padded_walk(std::string& line, Walk walk) {
  std::string room = line + '\0';
  for (std::size_t i = 1; i < word_set::room_past_plain_walk; ++i) room += " ;,a\t.\vA:"[i % 10];
  const bool walked = walk(room.data(), line.size());
  line = room.substr(0, line.size());
  return walked;
}

// The walk of both sets; for plain sets the padded form must give its bytes.
std::string one_walk(const word_set& first, const word_set& second, std::string line) {
  std::string padded = line;
  word_set::capitalise_both(first, second, line);
  if (word_set::both_plain(first, second)) {
    padded_walk(padded, [&](char* text, std::size_t n) {
      word_set::capitalise_plain_padded(first, second, text, n);
      return true;
    });
    if (padded != line) return "padded walk: " + padded + ", unpadded: " + line;
  }
  return line;
}

// The first position and row bound at which first_match disagrees with the
// plain scan, as text; empty when they agree everywhere. Every p from 0 to
// the end of the line is asked, with min_row 0 and then each time one past
// the row found, which walks through every matching row in order.
std::string first_match_difference(const word_set& set, const std::vector<std::string>& table,
                                   const std::string& line) {
  for (std::size_t p = 0; p <= line.size(); ++p) {
    std::size_t min_row = 0;
    for (;;) {
      std::size_t length = 12345;
      std::size_t got = set.first_match(line, p, min_row, length);
      std::size_t want = literal_first_match(table, line, p, min_row);
      bool same = got == want && (want == word_set::npos || length == table[want].size());
      if (!same) {
        return "p " + std::to_string(p) + ", min_row " + std::to_string(min_row) + ": first_match gives " +
               (got == word_set::npos ? "npos" : std::to_string(got) + " length " + std::to_string(length)) +
               ", the plain scan " + (want == word_set::npos ? "npos" : std::to_string(want));
      }
      if (want == word_set::npos) break;
      min_row = want + 1;
    }
  }
  return {};
}

bool capitalise_differs(const std::vector<std::string>& table, const std::string& line) {
  return fast_capitalise(table, line) != literal_result(table, line);
}

bool first_match_differs(const std::vector<std::string>& table, const std::string& line) {
  return !first_match_difference(make_set(table), table, line).empty();
}

// Shrinks a failing table and line, dropping rows and then bytes for as long
// as the failure stays, so that the report shows a small input.
template <typename Fails>
void shrink(std::vector<std::string>& table, std::string& line, Fails fails) {
  for (bool progress = true; progress;) {
    progress = false;
    for (std::size_t i = table.size(); i-- > 0;) {
      auto smaller = table;
      smaller.erase(smaller.begin() + static_cast<std::ptrdiff_t>(i));
      if (fails(smaller, line)) {
        table = std::move(smaller);
        progress = true;
      }
    }
    for (std::size_t i = line.size(); i-- > 0;) {
      std::string shorter = line;
      shorter.erase(i, 1);
      if (fails(table, shorter)) {
        line = std::move(shorter);
        progress = true;
      }
    }
    for (std::string& w : table) {
      for (std::size_t i = w.size(); i-- > 0;) {
        std::string kept = w;
        w.erase(i, 1);
        if (fails(table, line))
          progress = true;
        else
          w = kept;
      }
    }
  }
}

// The hand-picked rows give the expected bytes outright, worked out by the
// rule, and the plain scan must agree with them too.
TEST(word_matching, reserved_words_by_hand) {
  struct row {
    std::string line;
    std::string expected;
  } rows[] = {
      // ".CODE" comes before "END" in the list: once "END" has matched, the
      // later entries are tried at the ".", and the walk then steps past it,
      // so ".code" is never tried where it stands.
      {"end.code ", "END.code "},
      {"x dw offset y", "x DW OFFSET y"},
      {".286P ", ".286p "},
      {".286P", ".286P"},
      {"endif end ", "ENDIF END "},
      {"dw word, 2\r\n", "DW word, 2\r\n"},
      {"db 'a far cry'\r\n", "DB 'a FAR cry'\r\n"},
      {"mov ax, word ptr [bx]\r\n", "mov ax, WORD PTR [bx]\r\n"},
      {"x db 1 ; db 2\r\n", "x DB 1 ; db 2\r\n"},
      {"dwordx dword\tdword\r\n", "dwordx DWORD\tDWORD\r\n"},
      // VT, FF, NUL and high bytes are no separators on either side.
      {"\vdb db db\fdb\x80"
       "db db\0db db\r\n"s,
       "\vdb DB db\fdb\x80"
       "db db\0db DB\r\n"s},
      {"seg.segment:segments\r\n", "SEG.SEGMENT:segments\r\n"},
  };
  const auto table = reserved_table();
  const word_set set = make_set(table);
  for (const row& r : rows) {
    std::string fast = r.line;
    set.capitalise(fast);
    EXPECT_EQ(fast, r.expected) << visible(r.line);
    EXPECT_EQ(literal_result(table, r.line), r.expected) << visible(r.line);
    EXPECT_EQ(first_match_difference(set, table, r.line), "") << visible(r.line);
  }
}

// Tables whose words begin or end with separators, so that one match can be
// followed by another at the position right after it.
TEST(word_matching, chained_matches_by_hand) {
  struct row {
    std::vector<std::string> table;
    std::string line;
    std::string expected;
  } rows[] = {
      // "(Y" is tried at the "(" right after "X:" only because it comes later
      // in the table; in the other order the "(" is stepped over.
      {{"X:", "(Y"}, "x:(y) ", "X:(Y) "},
      {{"(Y", "X:"}, "x:(y) ", "X:(y) "},
      {{"A.", ".B", "B"}, "a..b ", "A..B "},
      {{"Foo", "FOO"}, "foo foo ", "Foo Foo "},
      {{"AB", "A"}, "a ab ", "A AB "},
      {{"A", "AB"}, "ab a ", "AB A "},
      // A name may hold a ";" (the first field of an equate line "x=;y").
      // The walk stops at a ";" it reaches, not at one inside a name it has
      // stepped past.
      {{"X=;Y", "Z"}, "x=;y z ", "X=;Y Z "},
      {{"X=;Y", "Z"}, "x=;y z ;z ", "X=;Y Z ;z "},
      {{"X=;Y", "Z"}, "z x=;y z ", "Z X=;Y Z "},
      {{"X=;Y", "Z"}, "x=;yz z ", "x=;yz z "},
      // The last byte of a code part of 64 bytes, the first ";" just after.
      {{"X;"}, std::string(63, ' ') + "x; ", std::string(63, ' ') + "X; "},
      {{"X;"}, std::string(62, ' ') + "x; ", std::string(62, ' ') + "X; "},
      {{" A"}, "x: a ", "x: a "},        // never tried at the space itself
      {{"X:", " A"}, "x: a ", "X: A "},  // but tried there after "X:"
      {{"", "A"}, "(a ", "(A "},
      {{std::string(40, 'q') + "1", std::string(40, 'q') + "2"},
       std::string(40, 'Q') + "2 " + std::string(40, 'Q') + "1 ",
       std::string(40, 'q') + "2 " + std::string(40, 'q') + "1 "},
      {{std::string(32, 'k'), std::string(33, 'k')},
       std::string(33, 'K') + " " + std::string(32, 'K') + " " + std::string(33, 'K'),
       std::string(33, 'k') + " " + std::string(32, 'k') + " " + std::string(33, 'K')},
  };
  for (const row& r : rows) {
    EXPECT_EQ(fast_capitalise(r.table, r.line), r.expected) << visible(r.table) << " " << visible(r.line);
    EXPECT_EQ(literal_result(r.table, r.line), r.expected) << visible(r.table) << " " << visible(r.line);
    EXPECT_EQ(first_match_difference(make_set(r.table), r.table, r.line), "")
        << visible(r.table) << " " << visible(r.line);
  }
}

// A short word is compared with the text by its bytes, bit 5 left out
// where the word has a letter: bytes that differ only in that bit and are
// no letters ("_" and DEL, "@" and "`", "^" and "~", "0" and DLE) must not
// match, in the first eight bytes and past them.
TEST(word_matching, bytes_that_differ_in_bit_5_match_only_as_letters) {
  struct row {
    std::vector<std::string> table;
    std::string line;
    std::string expected;
  } rows[] = {
      {{"A_", "B@", "C~", "D0"}, "a\x7f b` c^ d\x10 a_ b@ c~ d0\r\n", "a\x7f b` c^ d\x10 A_ B@ C~ D0\r\n"},
      {{"ABCDEFG_", "ABCDEFGH_"},
       "abcdefg\x7f abcdefgh\x7f abcdefg_ abcdefgh_ ",
       "abcdefg\x7f abcdefgh\x7f ABCDEFG_ ABCDEFGH_ "},
  };
  for (const row& r : rows) {
    EXPECT_EQ(visible(fast_capitalise(r.table, r.line)), visible(r.expected)) << visible(r.table);
    EXPECT_EQ(visible(literal_result(r.table, r.line)), visible(r.expected)) << visible(r.table);
    EXPECT_EQ(first_match_difference(make_set(r.table), r.table, r.line), "") << visible(r.table);
  }
}

class generator {
 public:
  explicit generator(std::uint64_t seed) : rng_(seed) {}

  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool percent(int p) { return below(100) < static_cast<std::size_t>(p); }

  char pick(std::string_view from) { return from[below(from.size())]; }

  // A byte for a word: mostly a few letters, so that words share prefixes and
  // collide with the line's text, with separators and other bytes among them.
  char word_byte() {
    int k = static_cast<int>(below(100));
    if (k < 55) return pick("abcdABCD");
    if (k < 65) return pick("0189");
    if (k < 80) return pick(".:");
    if (k < 88) return pick(separators_);
    return pick(others_);
  }

  // A byte for a line: any of the classes the rule cares about.
  char line_byte() {
    int k = static_cast<int>(below(100));
    if (k < 30) return pick("abcdABCDxyzXYZ");
    if (k < 40) return pick("0189");
    if (k < 65) return pick(separators_);
    if (k < 80) return pick(" \t\v\f\r\n");
    if (k < 82) return ';';
    return pick(others_);
  }

  std::string random_word(std::size_t length) {
    std::string w;
    for (std::size_t i = 0; i < length; ++i) w.push_back(word_byte());
    return w;
  }

  std::string flip_case(std::string w) {
    for (char& c : w) {
      if (percent(50)) {
        if (c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 32);
        else if (c >= 'A' && c <= 'Z')
          c = static_cast<char>(c + 32);
      }
    }
    return w;
  }

  std::string next_word(const std::vector<std::string>& table) {
    int k = static_cast<int>(below(100));
    if (table.empty() || k < 35) {
      if (percent(1)) return "";
      return random_word(1 + below(6));
    }
    const std::string& other = table[below(table.size())];
    if (k < 45) return percent(50) ? other : flip_case(other);                      // held twice
    if (k < 55 && !other.empty()) return other.substr(0, 1 + below(other.size()));  // a prefix
    if (k < 65) return other + random_word(1 + below(3));                           // an extension
    if (k < 72) return pick(".:") + other;
    if (k < 79) return other + pick(".:");
    if (k < 86) return random_word(28 + below(45));  // over several blocks of the walk
    if (k < 93 && other.size() > 30) {               // a long word that differs late
      std::string w = other;
      std::size_t at = 30 + below(w.size() - 30);
      if (percent(50))
        w[at] = word_byte();
      else
        w.resize(at);
      return w;
    }
    return random_word(1 + below(3));
  }

  std::vector<std::string> table(std::size_t size) {
    std::vector<std::string> t;
    while (t.size() < size) t.push_back(next_word(t));
    return t;
  }

  // Text built from the table's words (in any case, whole or cut short)
  // between random bytes, so that matches, near misses and chains are common.
  std::string line(const std::vector<std::string>& table, std::size_t max_length) {
    std::string s;
    std::size_t target = below(max_length + 1);
    while (s.size() < target) {
      int k = static_cast<int>(below(100));
      if (k < 40 && !table.empty()) {
        s += flip_case(table[below(table.size())]);
      } else if (k < 48 && !table.empty()) {
        const std::string& w = table[below(table.size())];
        if (!w.empty()) s += flip_case(w.substr(0, below(w.size())));
      } else if (k < 75) {
        s.push_back(pick(separators_));
      } else {
        s.push_back(line_byte());
      }
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
  std::string separators_{" ()+-*/\r\n[]<>.:\t", 16};
  std::string others_{"=;,'\"_\0\x7f\x80\xa0\xe9\xff\v\f%"s};
};

// Runs one generated table against its lines; stops the test at the first
// difference, after shrinking it.
bool compare_on(const std::vector<std::string>& table, generator& gen, int lines, std::size_t max_length) {
  word_set set = make_set(table);
  for (int i = 0; i < lines; ++i) {
    std::string line = gen.line(table, max_length);
    std::string fast = line;
    set.capitalise(fast);
    std::string literal = literal_result(table, line);
    if (fast != literal) {
      auto t = table;
      auto l = line;
      shrink(t, l, capitalise_differs);
      ADD_FAILURE() << "capitalise differs from the plain scan.\nsmallest table " << visible(t) << "\nline "
                    << visible(l) << "\nfast    " << visible(fast_capitalise(t, l)) << "\nliteral "
                    << visible(literal_result(t, l));
      return false;
    }
    std::string diff = first_match_difference(set, table, line);
    if (!diff.empty()) {
      auto t = table;
      auto l = line;
      shrink(t, l, first_match_differs);
      ADD_FAILURE() << "first_match differs from the plain scan.\nsmallest table " << visible(t) << "\nline "
                    << visible(l) << "\n"
                    << first_match_difference(make_set(t), t, l);
      return false;
    }
  }
  return true;
}

TEST(word_matching, generated_tables_and_lines) {
  generator gen(0x7ab5100ULL);
  struct batch {
    int tables;
    std::size_t min_words, max_words;
    int lines;
    std::size_t max_length;
  } batches[] = {
      {1200, 1, 12, 6, 60},
      {120, 12, 120, 6, 140},
      {6, 900, 1000, 3, 160},
  };
  for (const batch& b : batches) {
    for (int i = 0; i < b.tables; ++i) {
      auto table = gen.table(b.min_words + gen.below(b.max_words - b.min_words + 1));
      if (!compare_on(table, gen, b.lines, b.max_length)) return;
    }
  }
}

TEST(word_matching, generated_lines_over_the_reserved_words) {
  generator gen(0x5e5e5e5eULL);
  const auto table = reserved_table();
  const word_set set = make_set(table);
  for (int i = 0; i < 500; ++i) {
    std::string line = gen.line(table, 100);
    std::string fast = line;
    set.capitalise(fast);
    std::string literal = literal_result(table, line);
    if (fast != literal) {
      ADD_FAILURE() << "line " << visible(line) << "\nfast    " << visible(fast) << "\nliteral " << visible(literal);
      return;
    }
    std::string diff = first_match_difference(set, table, line);
    if (!diff.empty()) {
      ADD_FAILURE() << "line " << visible(line) << "\n" << diff;
      return;
    }
  }
}

// The shapes that once made the index slow (names alike in their first
// bytes fell into one hash slot; long names sharing their first 32 bytes
// were kept in one list) must still give the plain scan's answers: a full
// table of each shape against lines of its names, of names of the same
// shape that are not in it, of thousands of words, and of runs of commas,
// tabs and separators.
TEST(word_matching, tables_of_alike_names) {
  auto numbered = [](const char* format, int count) {
    std::vector<std::string> t;
    for (int i = 0; i < count; ++i) {
      char buf[64];
      snprintf(buf, sizeof buf, format, i);
      t.emplace_back(buf);
    }
    return t;
  };
  const char* const shapes[] = {
      "VAL_%04d",                                      // the first five bytes shared
      "KEYBOARD_BUFFER_INDEX_%04d",                    // only the end differs
      "VIDEO.SEGMENT:BUFFER.OFFSET.TABLE.ENTRY.%04d",  // separators inside, 32 bytes shared
      "VIDEO.SEGMENT:BUFFER.OFFSET.TABLE.%04d.END",    // and one past the number
  };
  generator gen(0xa11cea11ULL);
  for (const char* shape : shapes) {
    const auto table = numbered(shape, 1000);
    const auto absent = numbered(shape, 1100);  // 1000 to 1099 are not in the table
    const word_set set = make_set(table);
    auto name = [&] {
      std::string w = gen.percent(30) ? absent[1000 + gen.below(100)] : table[gen.below(1000)];
      if (gen.percent(15))
        w.pop_back();  // a prefix
      else if (gen.percent(15))
        w.push_back('X');  // an extension
      else if (gen.percent(10))
        w.insert(w.size() - 2, ".");
      return gen.flip_case(w);
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 40; ++i) {
      std::string line = "\tmov\tax, ";
      for (int k = 0; k < 6; ++k) line += name() + gen.pick(" )]+-.:\t,");
      lines.push_back(line + "\r\n");
    }
    std::string wide = "\tdw\t";  // thousands of words on one line
    for (int k = 0; k < 2500; ++k) wide += (k % 3 ? std::string("ax") : name()) + gen.pick(" +-");
    lines.push_back(wide);
    std::string commas = "\tdb\t";  // runs of commas, tabs and separators
    for (int k = 0; k < 300; ++k) {
      commas += std::string(1 + gen.below(9), gen.pick(",\t ()[]<>.:+-*/"));
      if (gen.percent(20)) commas += name();
    }
    lines.push_back(commas);
    for (const std::string& line : lines) {
      std::string fast = line;
      set.capitalise(fast);
      ASSERT_EQ(fast, literal_result(table, line)) << shape << " " << visible(line);
      ASSERT_EQ(first_match_difference(set, table, line), "") << shape << " " << visible(line);
    }
  }
}

// A word that holds a separator is hashed eight bytes at a time as the
// text is walked, and looked up at a block's separators where a word of
// that length ends and at its last one, which stops the walk. Words alike
// up to byte `s` and apart there, one that ends at `s` and one with a
// separator there (so that the first is a prefix of it), for `s` at and
// around the edges of the chunks and blocks, and with a separator at byte
// 1 followed by none for a block, must give the plain scan's answers.
TEST(word_matching, joined_words_apart_at_the_edges_of_the_blocks) {
  generator gen(0x5ed9e5ULL);
  const std::string inner = "aBcDxY09_\x80\xe9\xff";  // no separator
  for (std::size_t s : {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 128}) {
    for (int round = 0; round < 12; ++round) {
      std::string stem;
      while (stem.size() < s + 20) stem.push_back(gen.percent(6) ? gen.pick(".:+") : gen.pick(inner));
      if (round % 2 == 0) {
        stem[1] = '.';
        for (std::size_t i = 2; i < 17; ++i) stem[i] = gen.pick(inner);
      }
      stem[s - 1] = gen.percent(30) ? ':' : stem[s - 1];
      const std::string head = stem.substr(0, s), tail = stem.substr(s + 1);
      std::vector<std::string> table = {
          head + "X" + tail,
          head + "y" + tail.substr(0, round),
          head + "." + tail,
          head,
          gen.flip_case(head + "X" + tail),  // held twice
          "." + head + "X",
      };
      for (std::size_t k = gen.below(table.size()); k > 0; --k) table.push_back(table[gen.below(table.size())]);
      std::rotate(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(gen.below(table.size())), table.end());
      if (!compare_on(table, gen, 6, 3 * s + 60)) return;
    }
  }
}

// The pipelines run the equate pass and the reserved-word pass in one walk;
// the result must be that of the two plain scans one after the other. The
// tables share words and prefixes, so that both match at the same places.
TEST(word_matching, both_passes_in_one_walk_match_two_plain_scans) {
  in_each_walk([&] {
    generator gen(0xb0b0b0b0ULL);
    for (int i = 0; i < 1500; ++i) {
      auto first = gen.table(1 + gen.below(i % 50 == 0 ? 400 : 10));
      auto second = gen.table(gen.below(8));
      for (std::size_t k = 0; k < 3 && !first.empty(); ++k) second.push_back(first[gen.below(first.size())]);
      if (i % 3 == 0) second = reserved_table();
      if (i % 7 == 0) first.clear();
      std::vector<std::string> both = first;
      both.insert(both.end(), second.begin(), second.end());
      const word_set first_set = make_set(first), second_set = make_set(second);
      for (int j = 0; j < 4; ++j) {
        const std::string line = gen.line(both, 120);
        std::string expected = line;
        literal_capitalise(expected, first);
        literal_capitalise(expected, second);
        word_set::word_start_list starts;
        word_set::word_starts(line, starts);
        std::string got = line;
        word_set::capitalise_at_both(first_set, second_set, got, starts);
        std::string found_here = line;
        word_set::capitalise_both(first_set, second_set, found_here);
        if (got != expected || found_here != expected) {
          ADD_FAILURE() << "first " << visible(first) << "\nsecond " << visible(second) << "\nline " << visible(line)
                        << "\none walk " << visible(got) << "\nstarts found in the walk " << visible(found_here)
                        << "\nplain    " << visible(expected);
          return;
        }
      }
    }
  });
}

// capitalise_both finds the word starts 64 bytes at a time as it walks.
// Lines of every length around the edges of the blocks and of the windows,
// with the first ";" just before, at and after them, must give the plain
// scans' bytes, as must the short lines read with overlapping loads.
TEST(word_matching, lines_at_the_edges_of_the_windows) {
  in_each_walk([&] {
    generator gen(0x64646464ULL);
    const std::size_t lengths[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,  15,  16,  17,  31,  32, 33,
                                   47, 48, 49, 62, 63, 64, 65, 66, 80, 100, 127, 128, 129, 200};
    const std::size_t semicolons[] = {std::string::npos, 0, 15, 16, 31, 32, 62, 63, 64, 65, 127, 128};
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> tables = {
        {{"A", "AB", "ABC", "ABCD"}, {"AB", "B"}},          // names that are prefixes of others
        {{"X.Y", "X", ".Y"}, {"Y:", "X:Z"}},                // words that hold separators
        {{"", "A"}, {"B", ""}},                             // the empty word
        {{"X=;Y", "Z"}, {"Z;Q", "Y"}},                      // words that hold a ";"
        {{std::string(40, 'q') + "1", "QQQQQQQQ"}, {"Q"}},  // over two blocks, and one chunk exactly
    };
    for (int i = 0; i < 60; ++i) tables.emplace_back(gen.table(1 + gen.below(12)), gen.table(gen.below(6)));
    tables.emplace_back(gen.table(40), reserved_table());
    for (const auto& [first, second] : tables) {
      std::vector<std::string> both = first;
      both.insert(both.end(), second.begin(), second.end());
      const word_set first_set = make_set(first), second_set = make_set(second);
      for (std::size_t length : lengths) {
        for (std::size_t semicolon : semicolons) {
          if (semicolon != std::string::npos && semicolon >= length) continue;
          std::string line = gen.line(both, length + 40);
          while (line.size() < length) line += gen.percent(50) ? " " : "a";
          line.resize(length);
          if (semicolon != std::string::npos) line[semicolon] = ';';
          std::string expected = line;
          literal_capitalise(expected, first);
          literal_capitalise(expected, second);
          std::string got = line;
          word_set::capitalise_both(first_set, second_set, got);
          ASSERT_EQ(visible(got), visible(expected))
              << "first " << visible(first) << "\nsecond " << visible(second) << "\nline " << visible(line);
          got = line;
          first_set.capitalise(got);
          ASSERT_EQ(visible(got), visible(literal_result(first, line)))
              << "table " << visible(first) << "\nline " << visible(line);
        }
      }
    }
  });
}

// The walks classify sixteen bytes at a time, with ranges and bit tricks
// in place of a test for each byte value: every byte value, at every place
// in a block, must be a separator, whitespace or ";" exactly as the rule
// reads. The numbers of a line are no word starts when no word of either
// set begins with a digit; the tables here have one or none, in either set.
TEST(word_matching, every_byte_value_at_every_place_in_a_block) {
  in_each_walk([&] {
    std::string pattern;
    for (int c = 0; c < 256; ++c) {
      if (c == ';') continue;
      const char b = static_cast<char>(c);
      // "ab" b "1x" b "b" b "9" b "9b" b b "c" b, appended piece by piece.
      for (const char* piece : {"ab", "1x", "b", "9", "9b", "", "c"}) {
        pattern += piece;
        pattern += b;
      }
    }
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> tables = {
        {{"AB", "C"}, {"B"}},         // no word begins with a digit
        {{"AB", "1X"}, {"B", "C"}},   // the first set has one
        {{"AB"}, {"B", "9", "C"}},    // the second set has one
        {{"9B", "C"}, {}},            // one set alone
        {{"AB", "C"}, {"9B", "1X"}},  // both kinds in the second
    };
    for (const auto& [first, second] : tables) {
      const word_set first_set = make_set(first), second_set = make_set(second);
      for (std::size_t shift = 0; shift <= 16; ++shift) {
        for (const std::string& tail : {""s, "; ab 9"s}) {
          const std::string line = std::string(shift, ' ') + pattern + tail;
          std::string expected = line;
          literal_capitalise(expected, first);
          literal_capitalise(expected, second);
          std::string got = line;
          word_set::capitalise_both(first_set, second_set, got);
          ASSERT_EQ(visible(got), visible(expected))
              << "first " << visible(first) << "\nsecond " << visible(second) << "\nshift " << shift;
        }
      }
    }
  });
}

// The walk keeps the candidates of a line on the stack, and those that do
// not fit in a list: every one of them must still be tried, and the second
// set's words written after the first's. ("+" held twice matches twice at
// each third byte of a run.)
TEST(word_matching, more_second_matches_than_the_walk_keeps_on_the_stack) {
  const std::vector<std::string> first = {"A"}, second = {"+", "+", "B"};
  const word_set first_set = make_set(first), second_set = make_set(second);
  for (std::size_t pluses : {10, 31, 32, 33, 40, 58, 200}) {
    const std::string line = std::string(pluses, '+') + "a+b+\r\n";
    std::string expected = line;
    literal_capitalise(expected, first);
    literal_capitalise(expected, second);
    ASSERT_NE(expected, line);
    std::string got = line;
    word_set::capitalise_both(first_set, second_set, got);
    EXPECT_EQ(got, expected) << visible(line);
  }
}

}  // namespace
}  // namespace tabulon

namespace tabulon {
namespace {

// A word of a generated plain set: one of `from` in another case, or bytes
// of `inner` (which hold no separator and no ";"), the first of them a
// separator in one word of four; with `comma_inside`, now and then one
// with a comma after its first byte, which no line can match.
std::string generated_plain_word(generator& gen, const std::string& inner, const std::vector<std::string>& from,
                                 bool comma_inside) {
  if (!from.empty() && gen.percent(30)) return gen.flip_case(from[gen.below(from.size())]);
  std::string w(1, gen.percent(25) ? gen.pick(".:(+[<") : gen.pick(inner));
  for (std::size_t k = gen.below(gen.percent(10) ? 14 : 6); k > 0; --k) w.push_back(gen.pick(inner));
  if (w.size() == 1 && testing::literal_is_separator(w[0])) w.push_back(gen.pick(inner));
  if (comma_inside && gen.percent(3)) w.insert(gen.below(w.size()) + 1, ",");
  return w;
}

// Two generated plain sets for case `i`: the first of a few words (of
// hundreds in one case of forty), the second the reserved words (in one
// case of four) or a few words, many of them the first's; and both.
struct generated_sets {
  std::vector<std::string> first, second, both;
};
generated_sets generate_plain_sets(generator& gen, int i, const std::string& inner, bool comma_inside) {
  generated_sets g;
  for (std::size_t k = 1 + gen.below(i % 40 == 0 ? 300 : 12); k > 0; --k)
    g.first.push_back(generated_plain_word(gen, inner, g.first, comma_inside));
  if (i % 4 == 0) {
    g.second = reserved_table();
  } else {
    for (std::size_t k = gen.below(10); k > 0; --k)
      g.second.push_back(generated_plain_word(gen, inner, g.first, comma_inside));
  }
  g.both = g.first;
  g.both.insert(g.both.end(), g.second.begin(), g.second.end());
  return g;
}

// Sets whose words hold no separator after their first byte and no ";"
// (the equate names and the reserved words of nearly every source) are
// matched in a walk of their own, in which each start is tried against
// both sets at once. A word that begins with a separator makes the byte
// after it a start too, inside the match: the pass that matched steps over
// it, and where the second set matched, its word stands over any of the
// first's. Also at the edge of the 64-byte windows, and near the end of
// lines shorter than the eight bytes the walk reads at a start.
TEST(word_matching, plain_sets_by_hand) {
  struct row {
    std::vector<std::string> first, second;
    std::string line;
    std::string expected;
  } rows[] = {
      {{"Type"}, {".TYPE"}, "x .type y\r\n", "x .TYPE y\r\n"},
      {{".Type"}, {"TYPE"}, "x .type y\r\n", "x .TYPE y\r\n"},
      {{"TYPE", ".type"}, {}, "x .Type y\r\n", "x .type y\r\n"},  // "TYPE" is not tried after ".type"
      {{".Ab", "aB"}, {".AB", "Ab"}, ".ab ab\r\n", ".AB Ab\r\n"},
      {{"Foo"}, {"FOO", "fOO"}, "foo\r\n", "FOO\r\n"},
      {{"ab"}, {"Ab"}, "ab", "ab"},  // no separator after it
      {{"Ab"}, {}, "ab\n", "Ab\n"},
      {{"X"}, {"Y"}, "x y ;x y\r\n", "X Y ;x y\r\n"},
      {{"X"}, {}, "x,x x\r\n", "x,x X\r\n"},
      {{"ABCDEFGHIJ"}, {"abcdefghij"}, "abcdefghij.ABCDEFGHIJ\r\n", "abcdefghij.abcdefghij\r\n"},
      {{"ABCDEFGHIJ"}, {}, std::string(60, ' ') + "abcdefghij ", std::string(60, ' ') + "ABCDEFGHIJ "},
      {{".ABC"}, {"ABC"}, std::string(63, ' ') + ".abc ", std::string(63, ' ') + ".ABC "},
      {{"ABC"}, {".ABC"}, std::string(63, ' ') + ".abc ", std::string(63, ' ') + ".ABC "},
      {{"A"}, {".ab"}, std::string(62, ' ') + ".AB a ", std::string(62, ' ') + ".ab A "},
      // Words in the last eight bytes of a line, and in a line shorter than that.
      {{"AB", "E"}, {"cD"}, "  zz ab cd e\r\n", "  zz AB cD E\r\n"},
      {{"A"}, {"b"}, "a B\n", "A b\n"},
      // A stretch whose bytes are a word's but for a zero byte after it is
      // one byte longer, and no match; a byte that differs from a letter's
      // only in bit 5 is no match either.
      {{"AB"}, {}, "ab\0 ab\r\n"s, "ab\0 AB\r\n"s},
      {{"A1"}, {}, "a\x11 a1 A\x11\r\n", "a\x11 A1 A\x11\r\n"},
  };
  in_each_walk([&] {
    for (const row& r : rows) {
      const word_set first = make_set(r.first), second = make_set(r.second);
      EXPECT_EQ(visible(one_walk(first, second, r.line)), visible(r.expected))
          << visible(r.first) << " " << visible(r.second) << " " << visible(r.line);
      EXPECT_EQ(visible(two_scans(r.first, r.second, r.line)), visible(r.expected))
          << visible(r.first) << " " << visible(r.second) << " " << visible(r.line);
    }
  });
}

// Generated plain sets, with words that begin with a separator and words
// that the sets share, against lines of every length up to three windows.
TEST(word_matching, generated_plain_sets_match_two_plain_scans) {
  generator gen(0x91a175ULL);
  const std::string inner = "abcdABCD0189_,=%'\x80\xe9";  // no separator, no ";"
  in_each_walk([&] {
    for (int i = 0; i < 1500; ++i) {
      const auto [first, second, both] = generate_plain_sets(gen, i, inner, false);
      const word_set first_set = make_set(first), second_set = make_set(second);
      for (int j = 0; j < 4; ++j) {
        std::string line = gen.line(both, j == 0 ? 20 : 200);
        if (gen.percent(50) && !line.empty()) line[gen.below(line.size())] = ';';
        const std::string expected = two_scans(first, second, line);
        if (one_walk(first_set, second_set, line) != expected) {
          ADD_FAILURE() << "first " << visible(first) << "\nsecond " << visible(second) << "\nline " << visible(line)
                        << "\none walk " << visible(one_walk(first_set, second_set, line)) << "\nplain    "
                        << visible(expected);
          return;
        }
      }
    }
  });
}

}  // namespace
}  // namespace tabulon

namespace tabulon {
namespace {

// The walk's comma mode stands for the line with the commas of its code
// part (up to the first ";") made spaces: the plain scans of that line,
// with its commas put back. It turns away a line whose code holds a VT or
// FF, or whose first ";" stands right after a byte that is not whitespace,
// and leaves it as it is.
bool turned_away_by_rule(const std::string& line) {
  const std::size_t semicolon = line.find(';');
  const std::size_t code_end = semicolon == std::string::npos ? line.size() : semicolon;
  for (std::size_t i = 0; i < code_end; ++i) {
    if (line[i] == '\v' || line[i] == '\f') return true;
  }
  return semicolon != std::string::npos && semicolon > 0 && !testing::literal_is_space(line[semicolon - 1]);
}

// `capitalise` of the line with the commas of its code part made spaces,
// and put back after it.
template <class Capitalise>
std::string with_commas_as_spaces(std::string line, Capitalise capitalise) {
  std::vector<std::size_t> commas;
  for (std::size_t i = 0; i < line.size() && line[i] != ';'; ++i) {
    if (line[i] == ',') {
      commas.push_back(i);
      line[i] = ' ';
    }
  }
  line = capitalise(line);
  for (std::size_t i : commas) line[i] = ',';
  return line;
}

// The comma mode's bytes for `line`, or "turned away" with the line as it
// was.
std::string comma_walk(const word_set& first, const word_set& second, std::string line) {
  const std::string before = line;
  std::string padded = line;
  const bool padded_walked = padded_walk(padded, [&](char* text, std::size_t n) {
    return word_set::capitalise_plain_commas_padded(first, second, text, n);
  });
  const bool walked = word_set::capitalise_plain_commas(first, second, line.data(), line.size());
  if (padded_walked != walked || padded != line) return "padded walk: " + padded + ", unpadded: " + line;
  if (walked) return line;
  return line == before ? "turned away" : "turned away, and changed: " + line;
}

// What the comma mode must give: the plain scans of the line with its
// commas made spaces (and the classic walk of it, which stands for them).
std::string comma_walk_by_rule(const std::vector<std::string>& first, const std::vector<std::string>& second,
                               const std::string& line) {
  if (turned_away_by_rule(line)) return "turned away";
  return with_commas_as_spaces(line, [&](const std::string& spaced) { return two_scans(first, second, spaced); });
}

// Commas next to words, one-byte words, words that begin with a separator,
// at the start and end of the line, in runs, at the edges of the blocks
// and windows, after a stretch that runs past its window; the lines that
// are turned away, in one window and in several.
TEST(word_matching, comma_mode_by_hand) {
  struct row {
    std::vector<std::string> first, second;
    std::string line, expected;
  };
  std::vector<row> rows = {
      {{"FOO"}, {"AX"}, "mov ax,foo\r\n", "mov AX,FOO\r\n"},
      {{"X"}, {}, "x,x x\r\n", "X,X X\r\n"},
      {{"A"}, {"B"}, ",a,,b,,,a,\r\n", ",A,,B,,,A,\r\n"},
      {{"AB"}, {}, "ab,", "AB,"},
      {{"AB"}, {}, "ab,ab", "AB,ab"},  // no separator after the last
      {{"A", "B"}, {}, "a,b\n", "A,B\n"},
      {{"Type"}, {".TYPE"}, "x,.type,y\r\n", "x,.TYPE,y\r\n"},
      {{".Type"}, {"TYPE"}, ",.type,type\r\n", ",.TYPE,TYPE\r\n"},
      {{"A,B"}, {"A"}, "a,b a,b\r\n", "A,b A,b\r\n"},  // a word with a comma in it never matches
      {{"ABCDEFGHIJ"}, {}, std::string(60, ' ') + "abcdefghij,x\r\n", std::string(60, ' ') + "ABCDEFGHIJ,x\r\n"},
      {{"AB"}, {}, std::string(50, ' ') + "x,ab,ab ;ab,\r\n", std::string(50, ' ') + "x,AB,AB ;ab,\r\n"},
      {{"AB"},
       {},
       std::string(70, ',') + "ab" + std::string(70, ',') + "\r\n",
       std::string(70, ',') + "AB" + std::string(70, ',') + "\r\n"},
      // Turned away: a ";" right after code (a comma is code), a VT or FF
      // in the code, in the first window or a later one.
      {{"FOO"}, {}, "mov ax,foo;c\r\n", "turned away"},
      {{"A"}, {}, "a,;", "turned away"},
      {{"FOO"}, {}, "mov\vax,foo\r\n", "turned away"},
      {{"FOO"}, {}, "mov ax,foo \v\r\n", "turned away"},
      {{"FOO"}, {}, std::string(70, 'a') + ",foo\f\r\n", "turned away"},
      {{"FOO"}, {}, std::string(40, ' ') + "foo," + std::string(30, ' ') + "foo;x\r\n", "turned away"},
      // Not turned away: VT and FF after the first ";", which stands after
      // whitespace or at the start.
      {{"FOO"}, {}, "mov ax,foo ;\v\f,foo\r\n", "mov ax,FOO ;\v\f,foo\r\n"},
      {{"FOO"}, {}, ";foo,\v", ";foo,\v"},
      {{"FOO"},
       {},
       std::string(40, ' ') + "foo," + std::string(30, ' ') + "\t;foo,\f\r\n",
       std::string(40, ' ') + "FOO," + std::string(30, ' ') + "\t;foo,\f\r\n"},
  };
  // A comma just before, at and after the edges of the blocks and windows.
  for (std::size_t at : {7, 8, 15, 16, 31, 32, 33, 62, 63, 64, 65, 95, 96}) {
    const std::string lead(at - 2, ' ');
    rows.push_back({{"AB"}, {"X"}, lead + "ab,ab,x,\r\n", lead + "AB,AB,X,\r\n"});
    rows.push_back({{"AB"}, {"X"}, lead + "x,,ab ;x\r\n", lead + "X,,AB ;x\r\n"});
  }
  in_each_walk([&] {
    for (const row& r : rows) {
      const word_set first = make_set(r.first), second = make_set(r.second);
      EXPECT_EQ(visible(comma_walk(first, second, r.line)), visible(r.expected))
          << visible(r.first) << " " << visible(r.second) << " " << visible(r.line);
      EXPECT_EQ(visible(comma_walk_by_rule(r.first, r.second, r.line)), visible(r.expected))
          << visible(r.first) << " " << visible(r.second) << " " << visible(r.line);
    }
  });
}

// Generated plain sets against lines with commas in place of many of
// their separators, in runs, and with VT, FF and ";" among them: the
// comma mode against the plain scans of the line with its commas made
// spaces, and against the classic walk of that line.
TEST(word_matching, comma_mode_matches_the_line_with_its_commas_made_spaces) {
  generator gen(0xc0a1a5ULL);
  const std::string inner = "abcdABCD0189_=%'\x80\xe9";  // no separator, no ";", no comma
  in_each_walk([&] {
    int turned_away = 0;
    for (int i = 0; i < 1500; ++i) {
      const auto [first, second, both] = generate_plain_sets(gen, i, inner, true);
      const word_set first_set = make_set(first), second_set = make_set(second);
      for (int j = 0; j < 6; ++j) {
        std::string line = gen.line(both, j == 0 ? 20 : 200);
        for (std::size_t k = 0; k < line.size(); ++k) {
          if (testing::literal_is_separator(line[k]) && gen.percent(35)) line[k] = ',';
        }
        if (gen.percent(20)) line.insert(gen.below(line.size() + 1), std::string(1 + gen.below(5), ','));
        if (gen.percent(40) && !line.empty()) line[gen.below(line.size())] = ';';
        const std::string expected = comma_walk_by_rule(first, second, line);
        const std::string by_walk =
            turned_away_by_rule(line) ? "turned away" : with_commas_as_spaces(line, [&](const std::string& spaced) {
              return one_walk(first_set, second_set, spaced);
            });
        const std::string got = comma_walk(first_set, second_set, line);
        turned_away += expected == "turned away";
        if (got != expected || by_walk != expected) {
          ADD_FAILURE() << "first " << visible(first) << "\nsecond " << visible(second) << "\nline " << visible(line)
                        << "\ncomma mode " << visible(got) << "\nclassic walk of the spaced line " << visible(by_walk)
                        << "\nplain scans of it " << visible(expected);
          return;
        }
      }
    }
    // Both ways out are taken often.
    EXPECT_GT(turned_away, 1000);
    EXPECT_LT(turned_away, 8000);
  });
}

}  // namespace
}  // namespace tabulon
