#include "format/columns.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "format/line_buffer.h"
#include "format/transforms.h"
#include "support/test_settings.h"

namespace tabulon {
namespace {
using testing::reset_settings;
using testing::test_settings;

// The settings a row runs under: tab width and whether tabs may be written.
struct layout {
  int tabs = 8;
  bool use_tabs = true;
};

void apply(layout l) {
  reset_settings();
  test_settings().tab_count = static_cast<std::int16_t>(l.tabs);
  test_settings().tabs_used = l.use_tabs ? 1 : 0;
}

std::string spaces(int n) { return std::string(n, ' '); }

class columns : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

TEST_F(columns, append_padding) {
  struct pad_row {
    layout l;
    std::int64_t from, to;
    std::string want;
  };
  const layout spaces_only{8, false};
  const std::vector<pad_row> rows = {
      {{}, 0, 8, "\t"},
      {{}, 0, 16, "\t\t"},
      {{}, 1, 24, "\t\t\t"},
      {{}, 7, 8, "\t"},
      {{}, 11, 16, "\t"},
      {{}, 22, 40, "\t\t\t"},
      {{}, 39, 40, "\t"},
      // Tabs to the last stop before the target, then spaces.
      {{}, 3, 12, "\t    "},
      {{}, 22, 44, "\t\t\t    "},
      // The first stop lies beyond the target: spaces only.
      {{}, 9, 12, "   "},
      {{}, 8, 9, " "},
      // Nowhere to go: one space.
      {{}, 40, 40, " "},
      {{}, 45, 40, " "},
      {{}, 0, 0, " "},
      {{}, 0, -5, " "},
      {{}, 5, -5, " "},
      {spaces_only, 0, 8, spaces(8)},
      {spaces_only, 11, 16, spaces(5)},
      {spaces_only, 22, 40, spaces(18)},
      {spaces_only, 16, 16, " "},
      {{4}, 0, 8, "\t\t"},
      {{4}, 11, 16, "\t\t"},
      {{4}, 22, 40, "\t\t\t\t\t"},
      {{4}, 5, 7, "  "},
      {{3}, 0, 8, "\t\t  "},
      {{3}, 11, 16, "\t\t "},
      {{3}, 22, 40, "\t\t\t\t\t\t "},
      {{1}, 3, 6, "\t\t\t"},
  };
  for (const auto& r : rows) {
    apply(r.l);
    std::string out = "x";
    append_padding(out, r.from, r.to);
    EXPECT_EQ(out, "x" + r.want) << "/t" << r.l.tabs << (r.l.use_tabs ? "" : " /s") << " from " << r.from << " to "
                                 << r.to;
  }
}

TEST_F(columns, arg_indent) {
  struct indent_row {
    layout l;
    std::string in;
    int argnum, col;
    std::string want;
  };
  const layout spaces_only{8, false};
  const std::vector<indent_row> rows = {
      {{}, "mov ax, bx\r\n", 1, 8, "\tmov ax, bx\r\n"},
      {{}, "\tmov ax, bx\r\n", 2, 16, "\tmov\tax, bx\r\n"},
      {spaces_only, "mov ax, bx\r\n", 1, 8, spaces(8) + "mov ax, bx\r\n"},
      {spaces_only, spaces(8) + "mov ax, bx\r\n", 2, 16, spaces(8) + "mov" + spaces(5) + "ax, bx\r\n"},
      {{}, "x db 1\r\n", 2, 24, "x\t\t\tdb 1\r\n"},
      {{}, "x\t\t\tdb 1\r\n", 3, 32, "x\t\t\tdb\t1\r\n"},
      {{}, "\t\tab cd", 2, 24, "\t\tab\tcd"},
      {{}, "mov", 1, 12, "\t    mov"},
      {{4}, "\tmov ax", 2, 16, "\tmov\t\t\tax"},
      // The old gap is replaced, however wide.
      {{}, "mov       ax", 2, 16, "mov\t\tax"},
      {{}, "mov \t ax", 2, 16, "mov\t\tax"},
      // VT is whitespace and one column wide.
      {{}, "mov\vax", 2, 16, "mov\t\tax"},
      // A field that cannot reach its column gets exactly one space.
      {{}, "averyverylongname ax", 2, 16, "averyverylongname ax"},
      {{}, "averyverylongname    ax", 2, 16, "averyverylongname ax"},
      {{}, "mov ax", 1, 0, " mov ax"},
      {{}, "mov ax", 1, -3, " mov ax"},
      {{}, "mov   ax", 2, 0, "mov ax"},
      // Leading whitespace: its first byte stays.
      {{}, "   mov ax", 1, 8, " \tmov ax"},
      {{}, "\vmov ax", 1, 8, "\v\tmov ax"},
      // No such field, or the field is in the comment: unchanged.
      {{}, "mov ax\r\n", 3, 32, "mov ax\r\n"},
      {{}, "mov ax ;c d\r\n", 3, 32, "mov ax ;c d\r\n"},
      {{}, "mov ax;c d\r\n", 3, 32, "mov ax;c d\r\n"},
      {{}, "mov ;x\r\n", 2, 16, "mov ;x\r\n"},
      {{}, "  ; text\r\n", 1, 8, "  ; text\r\n"},
      {{}, "mov ax", 0, 8, "mov ax"},
      {{}, "", 1, 8, ""},
  };
  for (const auto& r : rows) {
    apply(r.l);
    line_buff = r.in;
    arg_indent(r.argnum, r.col);
    EXPECT_EQ(line_buff, r.want) << "/t" << r.l.tabs << (r.l.use_tabs ? "" : " /s") << " arg_indent(" << r.argnum
                                 << ", " << r.col << ") on \"" << r.in << '"';
  }
}

// The first two fields placed in one walk give what the two calls give,
// whichever way each gap grows or shrinks, for any tab width and columns.
TEST_F(columns, first_two_fields_in_one_walk_match_two_calls) {
  const std::vector<std::string> lines = {
      "mov ax, bx\r\n",
      "mov     ax, bx\r\n",
      "\tmov\tax, bx\r\n",
      "   mov ax",
      "\vmov\fax",
      "x db 1\r\n",
      "averyverylongname    ax\r\n",
      "a" + spaces(40) + "b c",
      "mov\r\n",
      "mov",
      "ret ",
      "mov;x ax\r\n",
      "mov ;x\r\n",
      "mov ax;c\r\n",
      "; text\r\n",
      "  ; text\r\n",
      "",
      "  ",
      "\r\n",
      "a \t b \t c\r\n",
      "lea si, WORD PTR [bp+4]\t; one, two\r\n",
      "m\xE9t\xE9o 'a b', c\r\n",
  };
  const std::vector<layout> layouts = {{8, true}, {8, false}, {4, true}, {3, true}, {1, true}};
  const std::vector<std::pair<int, int>> columns_pairs = {{8, 16}, {24, 32}, {0, 0},   {-3, 5},
                                                          {40, 8}, {3, 100}, {100, 3}, {1, 2}};
  for (const layout& l : layouts) {
    for (const auto& [first, second] : columns_pairs) {
      for (const std::string& in : lines) {
        apply(l);
        line_buff = in;
        arg_indent(1, first);
        arg_indent(2, second);
        const std::string want = line_buff;
        line_buff = in;
        arg_indent_first_two(first, second);
        EXPECT_EQ(line_buff, want) << "/t" << l.tabs << (l.use_tabs ? "" : " /s") << " columns " << first << ", "
                                   << second << " on \"" << in << '"';
      }
    }
  }
}

TEST_F(columns, set_comment_column) {
  struct comment_row {
    layout l;
    int col;
    std::string in;
    std::string want;
  };
  const layout spaces_only{8, false};
  const std::string a39(39, 'a');
  const std::vector<comment_row> rows = {
      {{}, 40, "\tmov\tax, bx ;load\r\n", "\tmov\tax, bx\t\t\t; load\r\n"},
      {{}, 40, "mov ax ;   spaced   \r\n", "mov ax\t\t\t\t\t; spaced   \r\n"},
      {{}, 40, "mov ax;x\r\n", "mov ax\t\t\t\t\t; x\r\n"},
      {{}, 40, "mov\v;x\r\n", "mov\t\t\t\t\t; x\r\n"},
      {{}, 40, "mov ;a\tb\r\n", "mov\t\t\t\t\t; a\tb\r\n"},
      // An indented comment keeps its first whitespace byte.
      {{}, 40, "   ; text\r\n", " \t\t\t\t\t; text\r\n"},
      {{}, 40, " ;\t\t comment\r\n", " \t\t\t\t\t; comment\r\n"},
      // No text: the line's own line end; without one, that of the file's
      // earlier lines (none here: CR LF).
      {{}, 40, "\tmov\tax ;\r\n", "\tmov\tax\t\t\t; \r\n"},
      {{}, 40, "mov ax ;  \n", "mov ax\t\t\t\t\t; \n"},
      {{}, 40, "mov ax ;  \r\r\n", "mov ax\t\t\t\t\t; \r\n"},
      {{}, 40, "mov ax ;", "mov ax\t\t\t\t\t; \r\n"},
      {{}, 40, "mov ax ;x", "mov ax\t\t\t\t\t; x"},
      {{}, 40, "x ;;x\r\n", "x\t\t\t\t\t; ;x\r\n"},
      // A ";" inside a string starts the comment.
      {{}, 40, "mov 'a;b'\r\n", "mov 'a\t\t\t\t\t; b'\r\n"},
      // Code ending in column 38 leaves room for a tab; in column 39 it does not.
      {{}, 40, a39 + ";x\r\n", a39 + "\t; x\r\n"},
      {{}, 40, a39 + "b;x\r\n", a39 + "b ; x\r\n"},
      {{}, 40, a39 + "bcdefg  ;x\r\n", a39 + "bcdefg ; x\r\n"},
      // Unchanged: no comment, or a comment in column 0.
      {{}, 40, "no comment here\r\n", "no comment here\r\n"},
      {{}, 40, ";  at zero\r\n", ";  at zero\r\n"},
      {{}, 32, "\tmov\tax, bx ;c\r\n", "\tmov\tax, bx\t\t; c\r\n"},
      {{}, 44, "\tmov\tax, bx ;c\r\n", "\tmov\tax, bx\t\t\t    ; c\r\n"},
      {{}, 0, "mov ax    ; c\r\n", "mov ax ; c\r\n"},
      {{}, 0, "   ; text\r\n", "  ; text\r\n"},
      {{}, -5, "mov ax;c\r\n", "mov ax ; c\r\n"},
      {{}, -5, "   ; text\r\n", "  ; text\r\n"},
      {spaces_only, 40, "mov ax ;c\r\n", "mov ax" + spaces(34) + "; c\r\n"},
      {{4}, 40, "mov ax ;c\r\n", "mov ax\t\t\t\t\t\t\t\t\t; c\r\n"},
  };
  for (const auto& r : rows) {
    apply(r.l);
    test_settings().comment_start_col = static_cast<std::int16_t>(r.col);
    line_buff = r.in;
    set_comment_column();
    EXPECT_EQ(line_buff, r.want) << "/t" << r.l.tabs << (r.l.use_tabs ? "" : " /s") << " /c" << r.col << " on \""
                                 << r.in << '"';
  }
}

// The one-pass placement reads a line of up to 64 bytes from masks and a
// padded copy of it, and a longer one where it lies, sixteen bytes at a
// time; stripped on the way or stripped already. Random lines of 0 to 100
// bytes, thick with whitespace, commas, tabs, ";" and quotes, must come
// out as the steps one by one make them, under tab widths that are and
// are not powers of two (and one above sixteen), with and without tabs
// written, lowered or not.
TEST_F(columns, one_pass_placement_agrees_with_the_steps_on_random_lines) {
  std::mt19937 random(20261223);
  const std::string alphabet = "aB9:  \t\t,,;'\"";
  std::vector<std::string> lines;
  for (int k = 0; k < 1500; ++k) {
    std::string line(random() % 101, ' ');
    for (char& c : line) c = alphabet[random() % alphabet.size()];
    if (k % 2 == 0) line += "\r\n";
    lines.push_back(line);
  }
  const std::vector<std::vector<field_place>> field_sets = {
      {{1, 8}, {2, 16}}, {{2, 8}, {3, 16}}, {{1, 3}, {2, 40}, {4, 20}}, {{3, 70}}, {}};
  for (const int tabs : {1, 3, 8, 20}) {
    for (const bool use_tabs : {true, false}) {
      apply({tabs, use_tabs});
      test_settings().comment_start_col = 40;
      for (const auto& fields : field_sets) {
        for (const bool lower : {false, true}) {
          for (const std::string& line : lines) {
            line_buff = line;
            strip_lead_space(line_buff);
            insert_comma_spaces(line_buff);
            decompress_tabs();
            const std::string stripped = line_buff;
            for (const field_place& f : fields) arg_indent(f.field, f.column);
            set_comment_column();
            if (lower) force_lower(line_buff);
            const std::string want = line_buff;
            const std::string from_line(strip_and_place_classic(line, fields.data(), fields.size(), lower));
            EXPECT_EQ(from_line, want) << "/t" << tabs << (use_tabs ? "" : " /s") << " lower " << lower << " fields "
                                       << fields.size() << ": \"" << line << '"';
            const std::string from_stripped(
                place_classic(stripped, fields.data(), fields.size(), lower, placed_in::scratch));
            EXPECT_EQ(from_stripped, want) << "/t" << tabs << (use_tabs ? "" : " /s") << " lower " << lower
                                           << " fields " << fields.size() << ", stripped: \"" << stripped << '"';
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tabulon
