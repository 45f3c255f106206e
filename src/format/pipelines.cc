#include "format/pipelines.h"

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
void P() { split_label(); }
void W() { write_line(line_buff); }
void A(int n, int col) { arg_indent(n, col); }
void M() { set_comment_column(); }
// E then R: both only change the case of letters, so the word starts of
// the line found once serve both.
void ER() {
  static word_set::word_start_list starts;
  word_set::word_starts(line_buff, starts);
  equ_syms.capitalise_at(line_buff, starts);
  resvd_words.capitalise_at(line_buff, starts);
}
void Q() { load_equate(line_buff); }
void I() { load_include_file(line_buff); }

}  // namespace

void process_line(int classification) {
  switch (classification) {
    case continued_line:      SCD(); A(1, indent_3); M(); L(); ER(); W(); break;
    case include_statement:   SCD(); A(2, indent_2); M(); L(); ER(); W(); I(); break;
    case blank_line:          break;
    case column0_comment:     D(); W(); break;
    case comment_line:        C(); D(); M(); W(); break;
    case empty_comment:       break;
    case label_with_comment:  SCD(); M(); L(); W(); break;
    case label_with_mnemonic: SCD(); L(); P(); S(); A(1, indent_1); A(2, indent_2); M(); ER(); F(); W(); break;
    case plain_label:         S(); M(); L(); W(); break;
    case reserved_first:      SCD(); A(2, indent_2); M(); L(); ER(); W(); break;
    // The name is recorded before the line is written, so a full table stops
    // the run with this line unwritten.
    case equate_line:         SCD(); A(2, indent_3); A(3, indent_4); M(); L(); Q(); ER(); W(); break;
    case zero_col_line:       SCD(); A(2, indent_3); A(3, indent_4); M(); L(); R(); W(); break;
    case data_first:          SCD(); A(1, indent_3); A(2, indent_4); M(); L(); ER(); W(); break;
    case operator_first:      SCD(); A(1, indent_1); A(2, indent_2); M(); L(); ER(); F(); W(); break;
    case data_line:           SCD(); A(2, indent_3); A(3, indent_4); M(); L(); ER(); W(); break;
    default:                  SCD(); A(1, indent_1); A(2, indent_2); M(); L(); ER(); W(); break;
  }
}

}  // namespace tabulon
