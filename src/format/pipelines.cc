#include "format/pipelines.h"

#include "classify/char_class.h"
#include "classify/classifier.h"
#include "classify/keywords.h"
#include "equates/equate_table.h"
#include "equates/include_scan.h"
#include "format/columns.h"
#include "format/line_buffer.h"
#include "format/transforms.h"
#include "run/settings.h"

namespace tabulon {
namespace {

// One letter per transform, so that each sequence below reads as the layout
// rule it carries out.
void S() { strip_lead_space(line_buff); }
// S, C and D in one pass over the line.
void SCD() { strip_space_commas_tabs(); }
void C() { insert_comma_spaces(line_buff); }
void D() { decompress_tabs(); }
void L() { force_lower(line_buff); }
void F() { lower_first(); }
void R() { cap_reserved(line_buff); }
void W() { write_line(line_buff); }
void A(int n, int col) { arg_indent(n, col); }
void M() { set_comment_column(); }
// E then R: both only change the case of letters, so the word starts of
// the line found once serve both.
void ER() {
  thread_local word_set::word_start_list starts;
  word_set::word_starts(line_buff, starts);
  equ_syms.capitalise_at(line_buff, starts);
  resvd_words.capitalise_at(line_buff, starts);
}
void I() { load_include_file(line_buff); }

// The name an equate line records: its first field, upper-cased.
void name_of_equate(std::string& name) {
  std::size_t i = 0;
  while (i < line_buff.size() && is_space(static_cast<unsigned char>(line_buff[i]))) ++i;
  std::size_t end = i;
  while (end < line_buff.size() && !is_space(static_cast<unsigned char>(line_buff[end]))) ++end;
  name.assign(line_buff, i, end - i);
  for (char& c : name) c = to_upper(c);
}

}  // namespace

// Each line type's sequence is cut in two where it first needs the equate
// table or the output: `prepare_line` runs the letters before the cut,
// `finish_line` those after it. An include line runs whole in
// `finish_line`, because reading its file changes the state that the next
// line's classification and formatting depend on.
void prepare_line(int classification, prepared_line& out) {
  out.type = classification;
  out.label.clear();
  out.equate_name.clear();
  switch (classification) {
    case continued_line:      SCD(); A(1, indent_3); M(); L(); break;
    case include_statement:   break;
    case blank_line:          break;
    case column0_comment:     D(); break;
    case comment_line:        C(); D(); M(); break;
    case empty_comment:       break;
    case label_with_comment:  SCD(); M(); L(); break;
    case label_with_mnemonic: SCD(); L(); take_label(out.label); S(); A(1, indent_1); A(2, indent_2); M(); break;
    case plain_label:         S(); M(); L(); break;
    case reserved_first:      SCD(); A(2, indent_2); M(); L(); break;
    case equate_line:         SCD(); A(2, indent_3); A(3, indent_4); M(); L(); name_of_equate(out.equate_name); break;
    case zero_col_line:       SCD(); A(2, indent_3); A(3, indent_4); M(); L(); break;
    case data_first:          SCD(); A(1, indent_3); A(2, indent_4); M(); L(); break;
    case operator_first:      SCD(); A(1, indent_1); A(2, indent_2); M(); L(); break;
    case data_line:           SCD(); A(2, indent_3); A(3, indent_4); M(); L(); break;
    default:                  SCD(); A(1, indent_1); A(2, indent_2); M(); L(); break;
  }
  out.text.swap(line_buff);
}

void finish_line(prepared_line& line) {
  line_buff.swap(line.text);
  switch (line.type) {
    case continued_line:      ER(); W(); break;
    case include_statement:   SCD(); A(2, indent_2); M(); L(); ER(); W(); I(); break;
    case blank_line:          break;
    case column0_comment:     W(); break;
    case comment_line:        W(); break;
    case empty_comment:       break;
    case label_with_comment:  W(); break;
    // P: the label line goes out before the rest of the line.
    case label_with_mnemonic: write_line(line.label); ER(); F(); W(); break;
    case plain_label:         W(); break;
    case reserved_first:      ER(); W(); break;
    // Q: the name is recorded before the line is written, so a full table
    // stops the run with this line unwritten.
    case equate_line:         load_equate(line.equate_name); ER(); W(); break;
    case zero_col_line:       R(); W(); break;
    case data_first:          ER(); W(); break;
    case operator_first:      ER(); F(); W(); break;
    case data_line:           ER(); W(); break;
    default:                  ER(); W(); break;
  }
}

void process_line(int classification) {
  thread_local prepared_line line;
  prepare_line(classification, line);
  finish_line(line);
}

}  // namespace tabulon
