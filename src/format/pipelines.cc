#include "format/pipelines.h"

#include "classify/classifier.h"
#include "classify/keywords.h"
#include "equates/equate_table.h"
#include "equates/include_scan.h"
#include "format/columns.h"
#include "format/line_buffer.h"
#include "format/transforms.h"
#include "base/run_settings.h"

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
  word_set::capitalise_at_both(equates_now().equ_syms, resvd_words, line_buff, starts);
}
void I() { load_include_file(line_buff); }
void Q() { load_equate(line_buff); }

}  // namespace

// Each line type's sequence is cut in two (and the strip that begins most of
// them can be split off before that): `prepare_line` runs the letters up to
// the comment column, which need nothing but the line (the label of type 7
// is cut off but not yet written); `finish_line` runs the rest, from the
// case on, including everything that reads or grows the equate table, or
// writes. In a run in threads the three parts take about as long as each
// other. An include line runs whole in `finish_line`, because reading its
// file changes the state that the next line's classification depends on.
bool begins_with_strip(int classification) {
  switch (classification) {
    case include_statement:
    case blank_line:
    case column0_comment:
    case comment_line:
    case empty_comment:
    case plain_label:
      return false;
    default:
      return true;
  }
}

void prepare_line(int classification, std::string& label, bool stripped) {
  label.clear();
  if (!stripped && begins_with_strip(classification)) SCD();
  switch (classification) {
    case continued_line:      A(1, settings().indent_3); M(); break;
    case include_statement:   break;
    case blank_line:          break;
    case column0_comment:     D(); break;
    case comment_line:        C(); D(); M(); break;
    case empty_comment:       break;
    case label_with_comment:  M(); break;
    case label_with_mnemonic: L(); take_label(label); S(); A(1, settings().indent_1); A(2, settings().indent_2); M(); break;
    case plain_label:         S(); M(); break;
    case reserved_first:      A(2, settings().indent_2); M(); break;
    case equate_line:         A(2, settings().indent_3); A(3, settings().indent_4); M(); break;
    case zero_col_line:       A(2, settings().indent_3); A(3, settings().indent_4); M(); break;
    case data_first:          A(1, settings().indent_3); A(2, settings().indent_4); M(); break;
    case operator_first:      A(1, settings().indent_1); A(2, settings().indent_2); M(); break;
    case data_line:           A(2, settings().indent_3); A(3, settings().indent_4); M(); break;
    default:                  A(1, settings().indent_1); A(2, settings().indent_2); M(); break;
  }
}

void finish_line(int classification, const std::string& label) {
  switch (classification) {
    case continued_line:      L(); ER(); W(); break;
    case include_statement:   SCD(); A(2, settings().indent_2); M(); L(); ER(); W(); I(); break;
    case blank_line:          break;
    case column0_comment:     W(); break;
    case comment_line:        W(); break;
    case empty_comment:       break;
    case label_with_comment:  L(); W(); break;
    // P: the label line goes out before the rest of the line.
    case label_with_mnemonic: write_line(label); ER(); F(); W(); break;
    case plain_label:         L(); W(); break;
    case reserved_first:      L(); ER(); W(); break;
    // The name is recorded before the line is written, so a full table stops
    // the run with this line unwritten.
    case equate_line:         L(); Q(); ER(); W(); break;
    case zero_col_line:       L(); R(); W(); break;
    case data_first:          L(); ER(); W(); break;
    case operator_first:      L(); ER(); F(); W(); break;
    case data_line:           L(); ER(); W(); break;
    default:                  L(); ER(); W(); break;
  }
}

void process_line(int classification) {
  thread_local std::string label;
  prepare_line(classification, label, false);
  finish_line(classification, label);
}

}  // namespace tabulon
