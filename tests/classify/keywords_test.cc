#include "classify/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/literal_scan.h"
#include "classify/separators.h"

namespace tabulon {
namespace {

// The tables as the formatter's rules list them, written out again here so a
// slip in either copy shows.
TEST(keyword_tables, entries_order_and_spelling) {
  const char* const reserved =
      ".186 .286p .8086 .8087 ALIGN AND ASSUME BYTE COMMENT .CODE .CREF .DATA DB DD DQ DT DUP DW "
      "DWORD ELSE END ENDIF ENDM ENDP ENDS EQ EQU .ERR .ERR1 .ERR2 .ERRB .ERRDEF .ERRDIF .ERRE "
      ".ERRIDN .ERRNB .ERRNDEF .ERRNZ EVEN EXITM EXTRN FAR GE GROUP GT HIGH IF IF1 IF2 IFB IFDEF "
      "IFDIF IFE IFIDN IFNB IFNDEF INCLUDE IRP IRPC LABEL .LALL LE LENGTH .LFCOND .LIST LOCAL LOW "
      "LT MACRO MASK MOD .MODEL NAME NE NEAR NOT OFFSET OR ORG %OUT PAGE PROC PTR PUBLIC PURGE "
      "QWORD .RADIX RECORD REPT .SALL SEG SEGMENT .SFCOND SHL SHORT SHR SIZE .STACK STRUC SUBTTL "
      "TBYTE .TFCOND THIS TITLE .TYPE TYPE WIDTH WORD .XALL .XCREF .XLIST XOR";
  auto join = [](auto& table) {
    std::string s;
    for (std::string_view w : table) {
      if (!s.empty()) s.push_back(' ');
      s.append(w);
    }
    return s;
  };
  EXPECT_EQ(join(resvd_list), reserved);
  EXPECT_EQ(resvd_list.size(), 112u);

  EXPECT_EQ(join(op_list), "AND OR NOT SHL SHR XOR");
  EXPECT_EQ(join(dat_def), "DB DW DT DD DQ");
  EXPECT_EQ(join(zero_col), "SEGMENT ENDS PROC ENDP");
  // Operators and data keywords are reserved words too.
  for (auto w : op_list) EXPECT_NE(std::find(resvd_list.begin(), resvd_list.end(), w), resvd_list.end()) << w;
  for (auto w : dat_def) EXPECT_NE(std::find(resvd_list.begin(), resvd_list.end(), w), resvd_list.end()) << w;
}

TEST(separators, exactly_the_sixteen) {
  EXPECT_EQ(delims, std::string_view(" ()+-*/\r\n[]<>.:\t"));
  int count = 0;
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    EXPECT_EQ(valid_sep(c) == 1, is_separator(c)) << b;
    count += valid_sep(c);
  }
  EXPECT_EQ(count, 16);
  for (char c : {',', ';', '=', 'a', '\v', '\f', '\0', '\'', '"'}) EXPECT_EQ(valid_sep(c), 0) << int(c);
}

// The sixteen-byte form that the walks over whole lines use: every byte
// value in every position of a block.
TEST(separators, block_form_agrees_with_the_table) {
  for (int first = 0; first < 256; first += 16) {
    alignas(16) char bytes[16];
    for (int k = 0; k < 16; ++k) bytes[k] = static_cast<char>(first + k);
    for (int rotate = 0; rotate < 16; ++rotate) {
      alignas(16) char block[16];
      for (int k = 0; k < 16; ++k) block[k] = bytes[(k + rotate) % 16];
      unsigned spaces = 0;
      const unsigned seps = separator_bits(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), spaces);
      for (int k = 0; k < 16; ++k) {
        const auto c = static_cast<unsigned char>(block[k]);
        EXPECT_EQ((seps >> k) & 1, is_separator(block[k]) ? 1u : 0u) << int(c);
        EXPECT_EQ((spaces >> k) & 1, is_space(c) ? 1u : 0u) << int(c);
      }
    }
  }
}

TEST(whole_word, rule_cases) {
  struct row {
    std::string_view line;
    std::size_t pos;
    std::string_view word;
    bool match;
  } rows[] = {
      {"db 1", 0, "DB", true},
      {"dbx 1", 0, "DB", false},
      {"x.db 1", 2, "DB", true},
      {"x_db 1", 2, "DB", false},
      {"word,", 0, "WORD", false},
      {"word)", 0, "WORD", true},
      {"ENDIF ", 0, "END", false},
      {"ENDIF ", 0, "ENDIF", true},
      {"DWORD ", 0, "DW", false},
      {"END", 0, "END", false},        // the end of the text is no separator
      {"\fPAGE x", 1, "PAGE", false},  // FF is whitespace but no separator
      {"x\x80"
       "db 1",
       2, "DB", false},
      {".286P ", 0, ".286p", true},
  };
  // The plain reference and the indexed set of the one word agree with the
  // hand-derived answer.
  for (const row& r : rows) {
    EXPECT_EQ(testing::literal_matches(r.line, r.pos, r.word), r.match) << r.line;
    word_set one;
    one.add(r.word);
    std::size_t length = 0;
    EXPECT_EQ(one.first_match(r.line, r.pos, 0, length) == 0, r.match) << r.line;
  }
}

// One lookup answers every table: each word in either case has exactly the
// roles of the tables that list it, and a key that differs from a word's in
// its length alone (a NUL after it) or in a byte's high bit has none.
TEST(keyword_tables, one_lookup_gives_the_roles_of_every_table) {
  // A key holds eight bytes at most; a longer word is looked up by its length.
  auto key_of = [](std::string_view w) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < w.size() && i < 8; ++i)
      key |= std::uint64_t{static_cast<unsigned char>(testing::literal_upper(w[i]))} << (8 * i);
    return key;
  };
  auto listed = [](const auto& table, std::string_view w) {
    return std::find(table.begin(), table.end(), w) != table.end();
  };
  for (std::string_view w : resvd_list) {
    std::string upper(w), lower(w);
    for (char& c : upper) c = testing::literal_upper(c);
    for (char& c : lower) c = to_lower(c);
    unsigned roles = role_reserved;
    if (listed(op_list, upper)) roles |= role_op;
    if (listed(dat_def, upper)) roles |= role_data;
    if (upper == "EQU") roles |= role_equ;
    if (listed(zero_col, upper)) roles |= role_zero_col;
    EXPECT_EQ(keyword_roles(key_of(lower), w.size()), roles) << w;
    EXPECT_EQ(keyword_roles(key_of(upper), w.size()), roles) << w;
    if (w.size() < longest_keyword) {
      EXPECT_EQ(keyword_roles(key_of(upper), w.size() + 1), 0u) << w << " and a NUL";
    }
    // No word holds a byte over 0x7F: the high bit of any byte makes a key of none.
    EXPECT_EQ(keyword_roles(key_of(upper) | 0x80, w.size()), 0u) << w << " with a high first byte";
    EXPECT_EQ(keyword_roles(key_of(upper) | std::uint64_t{0x80} << (8 * (w.size() - 1)), w.size()), 0u)
        << w << " with a high last byte";
    // Case is bit 5 of a letter alone: with it flipped in a digit, "." or
    // "%" ("IF\x11", "\x0E" "CODE") the word is none.
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (is_upper(static_cast<unsigned char>(upper[i]))) continue;
      EXPECT_EQ(keyword_roles(key_of(upper) ^ std::uint64_t{0x20} << (8 * i), w.size()), 0u)
          << w << " with bit 5 of byte " << i << " flipped";
    }
    // The bytes past the word are the text's next ones, not looked at.
    if (w.size() < longest_keyword) {
      EXPECT_EQ(keyword_roles(key_of(lower) | ~std::uint64_t{0} << (8 * w.size()), w.size()), roles)
          << w << " before 0xFF bytes";
    }
  }
  for (std::string_view w : {"MOV", "AX", "D", "ENDSX", "EQUATE", ".ERRNDEFX", ""})
    EXPECT_EQ(keyword_roles(key_of(w), w.size()), 0u) << w;
}

}  // namespace
}  // namespace tabulon
