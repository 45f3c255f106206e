#include "classify/classifier.h"
#include "support/program_texts.h"
#include "support/visible.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/keywords.h"
#include "classify/literal_scan.h"

namespace tabulon {
namespace {

using namespace std::string_literals;  // lines that hold a NUL need "..."s

using testing::visible;

struct row {
  std::string line;
  int type;
  int flag_before = 0;
  int flag_after = 0;
};

// One row per line: the flag is set explicitly before each call, so every
// row stands on its own.
const std::vector<row> rows = {
    // 0: a continuation line is never examined further, not even for INCLUDE;
    // it clears the flag, or sets it again when it too has a backslash in its
    // code part.
    {"2, 3\r\n", continued_line, 1, 0},
    {"  4, \\\r\n", continued_line, 1, 1},
    {"INCLUDE defs.inc\r\n", continued_line, 1, 0},
    {"FOO EQU 5\r\n", continued_line, 1, 0},
    {"mov ax, 1 ; more \\\r\n", continued_line, 1, 0},
    {"\r\n", continued_line, 1, 0},

    // 1: only the seven bytes at the first non-whitespace byte count.
    {"INCLUDE defs.inc\r\n", include_statement},
    {"  include defs.inc\r\n", include_statement},
    {"\v\fInClUdE x\r\n", include_statement},
    {"INCLUDELIB x\r\n", include_statement},
    {"include:\r\n", include_statement},  // would be a label, but include wins
    {"included: ret\r\n", include_statement},
    {"include", include_statement},  // exactly seven bytes, no line end
    {"INCLUDE inc\\defs.inc\r\n", include_statement, 0, 1},
    {"INCLUDE defs.inc ; in \\ comment\r\n", include_statement, 0, 0},
    {"INCLUD\r\n", default_line},
    {"INCLUD", default_line},

    // 2
    {"\r\n", blank_line},
    {"\n", blank_line},
    {"", blank_line},
    {" \t\v\f\r\n", blank_line},
    {"   ", blank_line},  // whitespace to the end without a line feed

    // 3: a ";" in column 0 with anything but whitespace before the line feed;
    // the end of a text without a line feed counts as such.
    {";text\r\n", column0_comment},
    {"; header comment\r\n", column0_comment},
    {";", column0_comment},
    {";\r", column0_comment},
    {"; \t", column0_comment},
    {";\0\r\n"s, column0_comment},  // NUL is not whitespace
    {";\x80\r\n", column0_comment},
    {"; a \\ in a comment\r\n", column0_comment, 0, 0},
    {";;\r\n", column0_comment},

    // 4, 5: an indented ";", or a ";" in column 0 with whitespace only after it.
    {"   ; text\r\n", comment_line},
    {"\t;x", comment_line},
    {"   ;", comment_line},
    {" ;\0\r\n"s, comment_line},
    {"\v;\xff\r\n", comment_line},
    {" ; \\ x\r\n", comment_line, 0, 0},
    {";\r\n", empty_comment},
    {";\n", empty_comment},
    {";  \t\v\f\r\n", empty_comment},
    {"   ;   \r\n", empty_comment},

    // 6, 7, 8: the first field ends in ":"; the next non-whitespace byte decides.
    {"start: ; note\r\n", label_with_comment},
    {"lbl:\t;\r\n", label_with_comment},
    {"start: mov ax, bx\r\n", label_with_mnemonic},
    {"start:", label_with_mnemonic},  // the end of the text is "anything else"
    {"start: ", label_with_mnemonic},
    {"start: \0\r\n"s, label_with_mnemonic},
    {"buf: DB 10\r\n", label_with_mnemonic},
    {"and: ret\r\n", label_with_mnemonic},  // label before operator
    {"x: db 1, \\\r\n", label_with_mnemonic, 0, 1},
    {"start:\r\n", plain_label},
    {"  Loop1:  \t\v\f\r\n", plain_label},
    {":\r\n", plain_label},
    {"x\0:\r\n"s, plain_label},  // a NUL does not end the field
    {"\x80\xff:\r\n", plain_label},
    {"start:;note\r\n", default_line},  // the field runs to whitespace
    {"start:mov ax, bx\r\n", default_line},
    {"start:\v:\r\n", label_with_mnemonic},  // VT ends the field; ":" follows it

    // 13, 12: an operator or a data keyword as the first word.
    {"AND AX, 1\r\n", operator_first},
    {"  xor ax,ax\r\n", operator_first},
    {"or\tal, 1\r\n", operator_first},
    {"and x db 1\r\n", operator_first},  // before the data-definition tests
    {"NOT\r\n", operator_first},
    {"db 5\r\n", data_first},
    {"  DW 1,2,3\r\n", data_first},
    {"dq\t1\r\n", data_first},
    {"DB 'a=b'\r\n", data_first},

    // 14: a data keyword anywhere in the code part.
    {"msg db 'x'\r\n", data_line},
    {"name db 5\r\n", data_line},  // wins over the reserved first word
    {"ASSUME db\r\n", data_line},
    {"x dw offset y\r\n", data_line},
    {"x.db 1\r\n", data_line},
    {"x (dt) 1\r\n", data_line},
    {"x db 1, \\\r\n", data_line, 0, 1},
    {"x db 'C:\\'\r\n", data_line, 0, 1},  // a backslash in a string counts too

    // 9: a reserved first word.
    {"ENDS\r\n", reserved_first},
    {"SEGMENT\r\n", reserved_first},
    {"PROC\r\n", reserved_first},
    {"ASSUME CS:code\r\n", reserved_first},
    {"        END start\r\n", reserved_first},
    {"END\r\n", reserved_first},
    {"TITLE Test\r\n", reserved_first},
    {".286P\r\n", reserved_first},
    {"%out hello\r\n", reserved_first},
    {"page(60)\r\n", reserved_first},
    {"name x\r\n", reserved_first},
    {"if x eq 1\r\n", reserved_first},
    {"ASSUME ds:x ; db\r\n", reserved_first},

    // 10: "EQU" as a whole word or any "=" in the code part, quotes included.
    {"FOO EQU 5\r\n", equate_line},
    {"BAR = 10\r\n", equate_line},
    {"FOO=5\r\n", equate_line},
    {"mov al, '='\r\n", equate_line},
    {"cmp al, \"=\"\r\n", equate_line},
    {"x equ\r\n", equate_line},
    {"x.equ.5\r\n", equate_line},
    {"db_count = 3\r\n", equate_line},
    {"x SEGMENT =\r\n", equate_line},  // "=" is tested before the zero-column words
    {"x SEGMENT EQU 1\r\n", equate_line},
    {"x EQU", default_line},  // "EQU" at the end of the text has no separator after it
    {"x EQU,1\r\n", default_line},
    {"x equals 5\r\n", default_line},
    {"mov ax, 1 ; a=b\r\n", default_line},
    {"x ';=' y\r\n", default_line},  // the ";" in the string ends the code part

    // 11: a zero-column word after a first word that is in no table.
    {"code SEGMENT\r\n", zero_col_line},
    {"code ENDS\r\n", zero_col_line},
    {"main PROC near\r\n", zero_col_line},
    {"x y ENDP\r\n", zero_col_line},
    {"code SEGMENT ; db x = 1\r\n", zero_col_line},
    {"code ENDS", default_line},
    {"code SEGMENTS\r\n", default_line},
    {"code SEGMENT,x\r\n", default_line},

    // 15, and the whole-word rule around VT, FF, NUL and high bytes.
    {"mov ax, bx\r\n", default_line},
    {"\fPAGE 60\r\n", default_line},  // FF is whitespace but no separator
    {"\vdb 5\r\n", default_line},
    {" db 5\r\n", data_first},
    {"PAGE\f\r\n", default_line},
    {"x\vdb 1\r\n", default_line},
    {"x\fENDS\r\n", default_line},
    {"END", default_line},  // the end of the text is no separator
    {"ENDS", default_line},
    {"DB", default_line},
    {"END start", reserved_first},
    {"mov\0db 1\r\n"s, default_line},
    {"mov db 1\r\n", data_line},
    {"db\0 1\r\n"s, default_line},
    {"\0\r\n"s, default_line},  // a NUL is not whitespace: not a blank line
    {"  \0;x\r\n"s, default_line},
    {"x \0=\r\n"s, equate_line},  // a NUL does not end the code part
    {"\x80"
     "db 1\r\n",
     default_line},
    {"x \xe9"
     "db 1\r\n",
     default_line},
    {"db\xa0 1\r\n", default_line},
    {" \x85\r\n", default_line},
    {"\xa0\r\n", default_line},
    {"\x1a", default_line},
    {"x_db 1\r\n", default_line},
    {"\\\r\n", default_line, 0, 1},
    {"mov ax, 1 ; a \\ b\r\n", default_line, 0, 0},
    {"mov ax, '\\' ; \\\r\n", default_line, 0, 1},
    {"mov ax, ';\\'\r\n", default_line, 0, 0},  // the ";" in the string ends the code part
};

TEST(classify_line, table_of_lines) {
  bool reached[16] = {};
  for (const row& r : rows) {
    classify_now().continued_line_flag = r.flag_before;
    int got = classify_line(r.line);
    EXPECT_EQ(got, r.type) << "line \"" << visible(r.line) << "\" flag before " << r.flag_before;
    EXPECT_EQ(classify_now().continued_line_flag, r.flag_after) << "flag after \"" << visible(r.line) << "\"";
    if (got >= 0 && got < 16) reached[got] = true;
  }
  for (int t = 0; t < 16; ++t) EXPECT_TRUE(reached[t]) << "line type " << t << " never reached";
  classify_now().continued_line_flag = 0;
}

// Lines classified one after another, the flag carried by the classifier
// itself.
TEST(classify_line, continuation_chains) {
  struct step {
    std::string_view line;
    int type;
  };
  const std::vector<std::vector<step>> chains = {
      {
          {"x db 1, \\\r\n", data_line},
          {"  2, \\\r\n", continued_line},
          {"  3, \\ ; more\r\n", continued_line},
          {"  4 ; a \\ here does nothing\r\n", continued_line},
          {"mov ax, bx\r\n", default_line},
      },
      {
          // The first line of an include file named with a backslash is a
          // continuation line, so its equate is not seen as one.
          {"INCLUDE inc\\defs.inc\r\n", include_statement},
          {"ONE EQU 1\r\n", continued_line},
          {"ONE EQU 1\r\n", equate_line},
      },
      {
          {"db 'C:\\'\r\n", data_first},
          {"\r\n", continued_line},  // not a blank line: tested first
          {";\r\n", empty_comment},
      },
      {
          {"start: \\\r\n", label_with_mnemonic},
          {"\\\r\n", continued_line},
          {"\\", continued_line},
          {"start:", continued_line},
          {"start:", label_with_mnemonic},
      },
  };
  for (const auto& chain : chains) {
    classify_now().continued_line_flag = 0;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      EXPECT_EQ(classify_line(chain[i].line), chain[i].type)
          << "step " << i << ": \"" << visible(chain[i].line) << "\"";
    }
  }
  classify_now().continued_line_flag = 0;
}

TEST(classify_line, descriptions) {
  ASSERT_EQ(line_type_messages.size(), 16u);
  for (int t = 0; t < 16; ++t) EXPECT_EQ(line_type_messages[t], testing::trace_descriptions[t]) << t;
  EXPECT_EQ(line_type_description(comment_block_line), testing::trace_descriptions[16]);
}

// The fourteen tests read as plainly as they are stated, one after another,
// with the whole-word rule of the plain scan: the classifier must agree on
// every generated line, type and flag alike.
int plain_classify(std::string_view line, int& flag) {
  using tabulon::testing::literal_is_space;
  using tabulon::testing::literal_matches;
  auto any_word_at = [&](const auto& table, std::size_t p) {
    for (std::string_view w : table) {
      if (literal_matches(line, p, w)) return true;
    }
    return false;
  };
  const std::size_t size = line.size();
  const std::size_t code_end = std::min(line.find(';'), size);
  const bool backslash = line.substr(0, code_end).find('\\') != std::string_view::npos;
  if (flag) {
    flag = backslash;
    return 0;
  }
  if (backslash) flag = 1;
  std::size_t first = 0;
  while (first < size && literal_is_space(line[first])) ++first;
  if (size - first >= 7) {
    bool same = true;
    for (std::size_t i = 0; i < 7; ++i) same = same && testing::literal_upper(line[first + i]) == "INCLUDE"[i];
    if (same) return 1;
  }
  if (first == size) return 2;
  if (line[0] == ';') {
    for (std::size_t i = 1;; ++i) {
      if (i >= size || !literal_is_space(line[i])) return 3;
      if (line[i] == '\n') break;
    }
  }
  if (line[first] == ';') {
    for (std::size_t i = first + 1;; ++i) {
      if (i >= size || !literal_is_space(line[i])) return 4;
      if (line[i] == '\n') return 5;
    }
  }
  std::size_t field_end = first;
  while (field_end < size && !literal_is_space(line[field_end])) ++field_end;
  if (line[field_end - 1] == ':') {
    for (std::size_t i = field_end;; ++i) {
      if (i >= size) return 7;
      if (line[i] == '\n') return 8;
      if (!literal_is_space(line[i])) return line[i] == ';' ? 6 : 7;
    }
  }
  if (any_word_at(op_list, first)) return 13;
  if (any_word_at(dat_def, first)) return 12;
  for (std::size_t p = first; p < code_end; ++p) {
    if (!literal_is_space(line[p]) && any_word_at(dat_def, p)) return 14;
  }
  if (any_word_at(resvd_list, first)) return 9;
  for (std::size_t p = 0; p < code_end; ++p) {
    if (!literal_is_space(line[p]) && (line[p] == '=' || literal_matches(line, p, "EQU"))) return 10;
  }
  for (std::size_t p = first; p < code_end; ++p) {
    if (!literal_is_space(line[p]) && any_word_at(zero_col, p)) return 11;
  }
  return 15;
}

TEST(classify_line, agrees_with_the_plain_rules_on_generated_lines) {
  std::mt19937_64 rng(0xc1a551f7ULL);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> pieces = {
      "AND",  "or",    "Xor",  "db",  "DW",   "dq",      "EQU",     "equ",    "SEGMENT",
      "ends", "Proc",  "ENDP", "END", "ENDS", "INCLUDE", "include", "ASSUME", "name",
      "PAGE", ".286p", "%OUT", "x:",  "lbl:", ":",       "x",       "mov",    "ax",
      "1",    "\'",    "\"",   "\\",  ";",    "=",       ",",       "_",      std::string(1, '\0'),
      "\x80", "\xff",  "\x1a",
  };
  const std::string bytes = " ()+-*/\r[]<>.:\t\v\f;=,'\\";
  int disagreements = 0;
  for (int i = 0; i < 20000 && disagreements < 5; ++i) {
    std::string line;
    std::size_t n = below(9);
    for (std::size_t k = 0; k < n; ++k) {
      if (below(100) < 55)
        line += pieces[below(pieces.size())];
      else
        line.push_back(bytes[below(bytes.size())]);
    }
    // A line read holds a line feed only at its end, if at all.
    std::size_t end_kind = below(4);
    if (end_kind == 0)
      line += "\r\n";
    else if (end_kind == 1)
      line += "\n";
    int flag_before = below(6) == 0;
    int expected_flag = flag_before;
    int expected = plain_classify(line, expected_flag);
    classify_now().continued_line_flag = flag_before;
    int got = classify_line(line);
    if (got != expected || classify_now().continued_line_flag != expected_flag) {
      ++disagreements;
      ADD_FAILURE() << "line \"" << visible(line) << "\" flag before " << flag_before << ": type " << got << " flag "
                    << classify_now().continued_line_flag << ", the plain rules give type " << expected << " flag "
                    << expected_flag;
    }
  }
  classify_now().continued_line_flag = 0;
}

}  // namespace
}  // namespace tabulon
