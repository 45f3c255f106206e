// The classic layout places the fields and the comment and lowers the code
// in one pass (`place_classic`); the rules' steps one by one are the
// reference. Every way a line reaches the one pass (read where it lies, in
// the line buffer, stripped already by a reading stage, or huge and so
// rewritten in place) must give the bytes the steps give, for lines that
// test each step's edges, under every line type and a spread of settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "format/line_buffer.h"
#include "format/output.h"
#include "format/pipelines.h"
#include "format/transforms.h"
#include "support/test_settings.h"

namespace tabulon {
namespace {
using namespace std::string_literals;
using testing::reset_settings;
using testing::test_settings;

struct setting_row {
  int tabs;
  bool use_tabs;
  int comment;
  int indent[4];
  bool keep_case;
};

std::string describe(const setting_row& s) {
  std::string d = "/t" + std::to_string(s.tabs) + (s.use_tabs ? "" : " /s") + " /c" + std::to_string(s.comment);
  for (int i = 0; i < 4; ++i) d += " /i" + std::to_string(i + 1) + " " + std::to_string(s.indent[i]);
  return d + (s.keep_case ? " /k" : "");
}

// How the line is handed to the formatting.
enum class way {
  read_where_it_lies,
  read_into_line_buffer,
  in_line_buffer,
  stripped_by_reader,
  stripped_in_line_buffer,
  handed_on,
  handed_on_huge,
  huge
};

class one_pass_placement : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override {
    placed_step_by_step = false;
    rewritten_in_place_from = std::size_t{1} << 20;
    output_attach(static_cast<std::string*>(nullptr));
    reset_equates();
    reset_settings();
  }

  // A fresh equate table that knows two names (an equate line adds its
  // own), the output going to `out`, huge lines from `how`. With
  // `plain_names` neither holds a separator, and the names are walked as
  // the reserved words are (`word_set::both_plain`), in place where a
  // line is handed on.
  bool plain_names = false;
  void begin(std::string& out, way how) {
    reset_equates();
    load_equate("COUNT EQU 1");
    load_equate(plain_names ? "Big_Name = 2" : "Big.Name = 2");
    output_attach(&out);
    rewritten_in_place_from = how == way::huge || how == way::handed_on_huge ? 0 : std::size_t{1} << 20;
  }

  // The bytes written for `line` as a line of `type`.
  std::string format(int type, const std::string& line, way how) {
    std::string out;
    begin(out, how);
    switch (how) {
      case way::read_where_it_lies: {
        // With bytes after the line, as in a reader's buffer.
        const std::string buffer = line + "MOV AX ;'\r\n";
        process_line(type, std::string_view(buffer).substr(0, line.size()));
        break;
      }
      case way::read_into_line_buffer:
        // As the reader hands on a line that it put together in the line
        // buffer (one that runs over its buffer, or the last without a
        // line end).
        line_buff = line;
        process_line(type, std::string_view(line_buff));
        break;
      case way::in_line_buffer:
      case way::huge:
        line_buff = line;
        process_line(type);
        break;
      case way::stripped_by_reader:
      case way::stripped_in_line_buffer: {
        // As the stages hand it on: read where it lies in a batch, or in
        // the line buffer.
        std::string label;
        std::string stripped = begins_with_strip(type) ? std::string(strip_space_commas_tabs(line)) : line;
        const std::size_t size = stripped.size();
        if (how == way::stripped_by_reader) {
          stripped += "\tMOV AX,BX ;'\r\n";
          prepare_line(type, std::string_view(stripped).substr(0, size), label, true);
        } else {
          line_buff = stripped;
          prepare_line(type, label, true);
        }
        finish_line(type, label);
        break;
      }
      case way::handed_on:
      case way::handed_on_huge: {
        // As the stages hand on a classic line: stripped by the reader,
        // prepared where it lies in a batch, copied on from where it was
        // prepared into the next batch, and finished from there; each
        // batch with bytes after the line.
        std::string label;
        std::string stripped = begins_with_strip(type) ? std::string(strip_space_commas_tabs(line)) : line;
        const std::size_t size = stripped.size();
        stripped += "\tMOV AX,BX ;'\r\n";
        const std::string_view prepared =
            prepare_classic_line(type, std::string_view(stripped).substr(0, size), label, begins_with_strip(type));
        const std::string next_batch = std::string(prepared) + "MOV AX ;'\r\n";
        classic_finisher().line(type, std::string_view(next_batch).substr(0, prepared.size()), label);
        break;
      }
    }
    output_attach(static_cast<std::string*>(nullptr));
    return out;
  }

  // The same for a piece of a line under the safe layout, with its flags,
  // as the safe layout hands it on: never stripped before.
  std::string format_piece(int type, unsigned flags, const std::string& line, way how) {
    std::string out;
    begin(out, how);
    std::string label;
    if (how == way::read_where_it_lies) {
      const std::string buffer = line + "MOV AX ;'\r\n";
      prepare_line(type, std::string_view(buffer).substr(0, line.size()), label, false, flags);
    } else {
      line_buff = line;
      prepare_line(type, label, false, flags);
    }
    finish_line(type, label, flags);
    output_attach(static_cast<std::string*>(nullptr));
    return out;
  }

  // Each of `pieces` under the safe layout, with each of `flag_sets`, under
  // every setting and line type, with plain names and without, in each way
  // a piece is handed on: the bytes of its steps one by one.
  void expect_pieces_as_steps(const std::vector<std::string>& pieces, const std::vector<unsigned>& flag_sets);
};

// Lines that test each step's edges, and the settings and line types to
// run them under.
const std::string a30(30, 'a');
const std::vector<std::string> lines = [] {
  std::vector<std::string> l = {
      // No fields, one, two, three, four and more.
      "", "\r\n", "   \r\n", "MOV", "MOV\r\n", "Mov AX\r\n", "MOV AX, BX\r\n", "a B c\r\n", "A b C d\r\n",
      "a b c d e f\r\n", "\tMOV\tAX,BX\t\r\n", "   MOV   AX ,  BX   ;  C  \r\n", "mov \r\n",
      // Fields that reach, just miss or pass their columns.
      "abcdefg x y z\r\n", "abcdefgh x y z\r\n", "abcdefghi X\r\n", a30 + " B " + a30 + " D ;E\r\n",
      "x abcdefghijklmno pqrstuvwxyz0123456789 w\r\n", a30 + a30 + ";C\r\n",
      // Whitespace before the comment shorter and longer than sixteen bytes.
      "MOV AX" + std::string(15, ' ') + ";C\r\n", "MOV AX" + std::string(17, ' ') + ";C\r\n",
      "X" + std::string(40, ' ') + "\v;C\r\n", a30 + std::string(20, ' ') + ";\r\n",
      // The ";": in the first field, in a later one, in a string, at column
      // 0, at the end, twice, alone.
      "MOV;X AX\r\n", "m;ov AX ; c\r\n", "MOV AX;C\r\n", "MOV AX, B;X Y\r\n", "DB 'A;B' ; C\r\n", "DB \"X;Y\", Z\r\n",
      "; Comment\r\n", ";\r\n", "  ;  \r\n", "   ;X\r\n", "MOV AX;", "MOV AX ;", "x ;;Y\r\n", "a b c ;d\r\n",
      "a b ;c d\r\n", "a ;b c d\r\n",
      // A comment of whitespace only, with CR LF, LF, CR CR LF and no line end.
      "X ;  \r\n", "X ; \n", "X ;  ", "X ;\r\r\n", "X Y Z ;\t\r\n",
      // Commas, tabs, VT, FF, CR inside, NUL and bytes over 0x7F.
      "MOV AX,BX,CX\r\n", ",,,", "A,\r\n", "a,b c,d ;e,f\r\n", "a,;b\tc\r\n", "MOV AX,BX,;\tX,\tY,\r\n",
      "DB 1,2,\t3,\t,4\t;\t5\r\n", ",A B\t;C", "A\t,B,\tC\t\t,\r\n", "\tX\t\tY\tZ\t;\tW\r\n", "MOV\vAX\fBX ;\vC\r\n",
      "MOV\rAX\r\n", "M\0V AX, \x80\xC9 ;\xFF\r\n"s, "\xC0\xDB \x80 'A\xE9' ;\r\n",
      // Strings: doubled quotes, one inside the other, unclosed, with
      // spaces between the fields of a string.
      "DB 'It''s A', \"B\"\"C\" ; X\r\n", "DB 'A''' B\r\n", "DB 'ABC DEF\r\n", "DB \"X Y ; Z\r\n",
      "DB 'A \"B' C \"D' E\" F\r\n", "DB '' X\r\n", "DB 'A B C D E' F\r\n", "DB ''''\r\n",
      // Equate names and reserved words in both cases.
      "count EQU 5 ; COUNT\r\n", "MOV AX, big.name\r\n", "NEW_NAME equ count ; x\r\n",
      // Labels: the first ":" after a quote or a ";" or none at all (the
      // steps run), a label alone, labels one after the other, a ":" in
      // the rest or the comment.
      "Lbl: MOV AX, Count ; C\r\n", "\tNext:\tMov\tAx,Bx\t;\tC\r\n", "L'A:B' X\r\n", "L'A:B' X 'Y' Z\r\n",
      "L\"A:\" Y\r\n", "A;B: C\r\n", "NOCOLON X\r\n", "X:\r\n", "X:   \r\n", "X:", "x:y:Z w\r\n", "A:'B:C' d ;E:F\r\n",
      ":X Y\n", "LBL:MOV AX,BX\n", "BIG.NAME: COUNT DB 'It''s'\r\n", a30 + ": " + a30 + " B ;C\r\n",
      // Pieces of the code longer than sixteen bytes, as the line is
      // placed: with a quote in the first sixteen, just after them, or
      // later; of sixteen, seventeen and 33 bytes; the code after the last
      // field placed with its whitespace.
      "MOV AbCdEfGhIjKlMnOp,Q'R s'T U\r\n", "X Y ABCDEFGHIJKLMNOPQ'r S' T ;U\r\n",
      "X Y ABCDEFGHIJKLMNOPQRSTUVWXYZ012'A B' T\r\n", "X Y ABCDEFGH'i j'KLMNOPQRSTUV W\r\n",
      "X ABCDEFGHIJKLMNOP Q ;R\r\n", "X ABCDEFGHIJKLMNOPQ Y\r\n", "X Y " + std::string(33, 'Z') + " W\r\n",
      "A B C D E F G H I J K L M N O P Q R S T ;U\r\n", "A B C\tD,E,\tF G H I J K L M N O P Q 'R' ;U\r\n",
      // A quote as the first byte of a piece's first, second or third block
      // of sixteen.
      "X Y 'ABCDEFGHIJKLMNOPQ' R\r\n", "X Y ABCDEFGHIJKLMNOP'q R' S\r\n",
      "X Y ABCDEFGHIJKLMNOPQRSTUVWXYZ012345'a B' C ;D\r\n"};
  // A longer line whose first 64 bytes hold the ";" and the start of the
  // comment's text is placed from the masks of those, and the rest of the
  // text stripped sixteen bytes at a time: tabs and commas there, split or
  // not, one at the 64th byte (or at the end of a block of sixteen after
  // it) with whitespace or not after it, one ending the line; a tab whose
  // stop counts the growth before the 64th byte.
  const std::string c40 = "\tMOV\tAX,BX\t\t;\tA,B\tC ";
  for (const std::string& rest :
       {std::string(60, 'x'), "\t,x,,\t\ty, z,\t" + std::string(40, 'w') + ",", std::string(50, ',') + "\t,\r\n",
        "a\tb\tc\td\te\tf\tg\th\ti\tj\tk\tl\tm\tn\to\tp\tq\tr\ts\tt\r\n"s}) {
    l.push_back(c40 + rest);
    l.push_back("A,B,C,D,E,F,G,H,I,J ; " + rest);
  }
  for (const std::size_t at : {62, 63, 64, 65, 79, 95}) {
    const std::string head = "X ;" + std::string(at - 3, 'c');
    for (const char* rest : {",d\te,f", ", d\te", "\t,\t,", ",", ",\t"}) l.push_back(head + rest + " end\r\n");
  }
  l.push_back(std::string(62, ' ') + "; " + std::string(30, 'x') + "\tY\r\n");
  l.push_back("A" + std::string(61, ' ') + "; " + std::string(30, 'x') + ",\tY\r\n");
  l.push_back("A" + std::string(62, ' ') + ";" + std::string(30, 'x') + ",\tY\r\n");
  // Lines of 64 bytes or fewer are walked from masks of the whole line,
  // longer ones sixteen bytes at a time: a field, the ";" or the
  // whitespace before it as the 63rd, 64th or 65th byte.
  for (const std::size_t length : {62, 63, 64, 65}) {
    const std::string a(length - 2, 'A');
    for (const std::string& line : {a + " ;", a + ";B", a + " B", "X " + a, "X Y " + a.substr(2) + " ;", a + "\r\n",
                                    "X" + std::string(length - 3, ' ') + ";C", "X " + a.substr(0, length - 4) + " Y"})
      l.push_back(line);
  }
  return l;
}();
const std::vector<setting_row> settings_rows = {
    {8, true, 40, {8, 16, 24, 32}, false},       {8, false, 40, {8, 16, 24, 32}, false},
    {8, true, 40, {8, 16, 24, 32}, true},        {1, true, 40, {8, 16, 24, 32}, false},
    {3, true, 0, {1, 2, 3, 4}, false},           {3, false, 1, {1, 2, 3, 4}, true},
    {8, true, 200, {60, 90, 120, 150}, false},   {4, true, 1, {0, 0, 0, 0}, false},
    {8, true, 40, {3, 1, 40, 2}, false},         {3, true, 200, {-5, 7, 300, 41}, false},
    {8, false, 200, {100, 200, 300, 400}, true}, {4, true, 40, {4, 8, 12, 16}, false},
    {12, true, 40, {12, 24, 36, 48}, false},
};
const std::vector<int> types = {continued_line, label_with_comment, label_with_mnemonic, reserved_first, equate_line,
                                zero_col_line,  data_first,         operator_first,      data_line,      default_line};
const std::vector<std::pair<way, const char*>> ways = {{way::read_where_it_lies, "read where it lies"},
                                                       {way::read_into_line_buffer, "read into the line buffer"},
                                                       {way::in_line_buffer, "in the line buffer"},
                                                       {way::stripped_by_reader, "stripped by the reader"},
                                                       {way::stripped_in_line_buffer, "stripped, in the line buffer"},
                                                       {way::handed_on, "handed on by the stages"},
                                                       {way::handed_on_huge, "handed on by the stages, huge"},
                                                       {way::huge, "as a huge line"}};

void apply(const setting_row& s, bool safe) {
  run_settings& set = test_settings();
  set = run_settings{};
  set.tab_count = static_cast<std::int16_t>(s.tabs);
  set.tabs_used = s.use_tabs ? 1 : 0;
  set.comment_start_col = static_cast<std::int16_t>(s.comment);
  set.indent_1 = static_cast<std::int16_t>(s.indent[0]);
  set.indent_2 = static_cast<std::int16_t>(s.indent[1]);
  set.indent_3 = static_cast<std::int16_t>(s.indent[2]);
  set.indent_4 = static_cast<std::int16_t>(s.indent[3]);
  set.keep_case = s.keep_case;
  set.safe_layout = safe;
}

TEST_F(one_pass_placement, gives_the_bytes_of_the_steps) {
  for (bool plain : {false, true}) {
    plain_names = plain;
    for (const setting_row& s : settings_rows) {
      apply(s, false);
      for (int type : types) {
        for (const std::string& line : lines) {
          placed_step_by_step = true;
          const std::string want = format(type, line, way::read_where_it_lies);
          placed_step_by_step = false;
          for (const auto& [how, what] : ways) {
            EXPECT_EQ(format(type, line, how), want) << describe(s) << (plain ? ", plain names" : "") << ", type "
                                                     << type << ", " << what << ": \"" << line << '"';
          }
        }
      }
    }
  }
}

void one_pass_placement::expect_pieces_as_steps(const std::vector<std::string>& pieces,
                                                const std::vector<unsigned>& flag_sets) {
  const std::vector<std::pair<way, const char*>> piece_ways = {{way::read_where_it_lies, "read where it lies"},
                                                               {way::in_line_buffer, "in the line buffer"},
                                                               {way::huge, "as a huge line"}};
  for (bool plain : {false, true}) {
    plain_names = plain;
    for (const setting_row& s : settings_rows) {
      apply(s, true);
      for (unsigned flags : flag_sets) {
        for (int type : types) {
          if (type == label_with_mnemonic) continue;  // split before it is formatted
          for (const std::string& line : pieces) {
            placed_step_by_step = true;
            const std::string want = format_piece(type, flags, line, way::read_where_it_lies);
            placed_step_by_step = false;
            for (const auto& [how, what] : piece_ways) {
              EXPECT_EQ(format_piece(type, flags, line, how), want)
                  << describe(s) << " /q" << (plain ? ", plain names" : "") << ", flags " << flags << ", type " << type
                  << ", " << what << ": \"" << line << '"';
            }
          }
        }
      }
    }
  }
}

// Under the safe layout a piece without kept text takes the one pass too,
// after the safe strip (which leaves a comma of the comment as it is), with
// or without its case kept as a macro call's is. Where the rest after it
// only records the equate, changes the case of letters and writes it, the
// piece is finished straight into the output (with plain names), and
// else, or where the walk there turns it away, by its steps, as every
// piece is when it is placed step by step.
TEST_F(one_pass_placement, gives_the_bytes_of_the_steps_for_a_plain_piece_under_q) {
  const std::vector<std::string> more = {"MOV AX,BX ;A,B\r\n", "\tX\tY, Z\t;\tc,\td,e\r\n", "m ;,\r\n",
                                         "Foo Bar ;, ,\r\n"};
  std::vector<std::string> plain_lines;
  for (const std::vector<std::string>* list : {&lines, &more}) {
    for (const std::string& line : *list) {
      line_parts parts;
      read_parts(line, parts);
      if (parts.plain()) plain_lines.push_back(line);
    }
  }
  ASSERT_GT(plain_lines.size(), lines.size() / 2);
  expect_pieces_as_steps(plain_lines, {unsigned{piece_plain}, piece_plain | piece_keep_case});
}

// A piece that holds kept text runs its steps whether or not the steps are
// wanted one by one, and its rest is finished straight into the output
// only where it only is written: the bytes must be those of the steps one
// by one, with or without its case kept, with plain names or not, with
// names and reserved words inside its kept text.
TEST_F(one_pass_placement, a_piece_with_kept_text_gives_the_bytes_of_its_steps) {
  // Names and reserved words inside kept text, which keep their case.
  std::vector<std::string> kept_lines = {"Count = <Count, far> count ; far\r\n", "x equ 'count' <far>,far\r\n",
                                         "Big_Name DB 'Big_Name', Big_Name\r\n"};
  for (const std::string& line : lines) {
    line_parts parts;
    read_parts(line, parts);
    if (!parts.plain()) kept_lines.push_back(line);
  }
  ASSERT_GT(kept_lines.size(), 10u);
  expect_pieces_as_steps(kept_lines, {0u, unsigned{piece_keep_case}});
}

}  // namespace
}  // namespace tabulon
