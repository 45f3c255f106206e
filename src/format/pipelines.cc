#include "format/pipelines.h"

#include <array>
#include <vector>

#include "base/run_settings.h"
#include "classify/char_class.h"
#include "classify/classifier.h"
#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "equates/include_scan.h"
#include "format/columns.h"
#include "format/line_buffer.h"
#include "format/transforms.h"

namespace tabulon {
namespace {

// The layout rules: each line type's sequence of transforms, one letter
// each, as the layout has always written them:
//   S strip leading whitespace   C a space after each comma
//   D expand tabs                L lower-case the code
//   F lower-case the first field R reserved words in capitals
//   E equate names in capitals   P split the label off
//   M the comment column         A(n,i) field n to alignment column i
//   Q record the equate name     I read the include file
//   W write the line
// "|" marks where a run in threads hands the line from the stage that
// prepares it (which needs nothing but the line) to the one that finishes
// it (which reads or grows the equate table, writes, and keeps the order).
// A label split off by P is written at the start of the finishing part.
constexpr std::array<std::string_view, 16> layout_rules{
    /*  0 continued line         */ "S C D A(1,3) M | L E R W",
    /*  1 include statement      */ "| S C D A(2,2) M L E R W I",
    /*  2 totally blank line     */ "|",
    /*  3 column-0 comment       */ "D | W",
    /*  4 comment line with text */ "C D M | W",
    /*  5 only a ";"             */ "|",
    /*  6 label with comment     */ "S C D M | L W",
    /*  7 label with mnemonic    */ "S C D L P S A(1,1) A(2,2) M | E R F W",
    /*  8 plain label            */ "S M | L W",
    /*  9 reserved word first    */ "S C D A(2,2) M | L E R W",
    /* 10 equate                 */ "S C D A(2,3) A(3,4) M | L Q E R W",
    /* 11 misc, column 0         */ "S C D A(2,3) A(3,4) M | L R W",
    /* 12 data keyword first     */ "S C D A(1,3) A(2,4) M | L E R W",
    /* 13 operator first         */ "S C D A(1,1) A(2,2) M | L E R F W",
    /* 14 defines data           */ "S C D A(2,3) A(3,4) M | L E R W",
    /* 15 default                */ "S C D A(1,1) A(2,2) M | L E R W",
};

// A letter of a sequence, with its field and column for A. S C D in a row
// run as one pass (SCD), and so do E R (ER).
enum class op : char { S, C, D, SCD, L, F, R, E, ER, P, M, A, Q, I, W };
struct step {
  op what;
  int field = 0;
  int column = 0;  // 1..4: indent_1..indent_4
};
struct compiled_rule {
  std::vector<step> prepare, finish;
};

compiled_rule compile(std::string_view rule) {
  compiled_rule out;
  std::vector<step>* part = &out.prepare;
  for (std::size_t i = 0; i < rule.size(); ++i) {
    const char c = rule[i];
    switch (c) {
      case ' ': continue;
      case '|': part = &out.finish; continue;
      case 'A':
        part->push_back({op::A, rule[i + 2] - '0', rule[i + 4] - '0'});
        i += 5;
        continue;
      default: break;
    }
    static constexpr std::string_view letters = "SCDLFREPMQIW";
    static constexpr op ops[] = {op::S, op::C, op::D, op::L, op::F, op::R, op::E, op::P, op::M, op::Q, op::I, op::W};
    part->push_back({ops[letters.find(c)]});
  }
  for (std::vector<step>* p : {&out.prepare, &out.finish}) {
    std::vector<step> fused;
    for (const step& s : *p) {
      const std::size_t n = fused.size();
      if (s.what == op::D && n >= 2 && fused[n - 1].what == op::C && fused[n - 2].what == op::S) {
        fused.resize(n - 2);
        fused.push_back({op::SCD});
      } else if (s.what == op::R && n >= 1 && fused[n - 1].what == op::E) {
        fused.back() = {op::ER};
      } else {
        fused.push_back(s);
      }
    }
    *p = std::move(fused);
  }
  return out;
}

const std::array<compiled_rule, 16>& rules() {
  static const std::array<compiled_rule, 16> compiled = [] {
    std::array<compiled_rule, 16> r;
    for (std::size_t t = 0; t < 16; ++t) r[t] = compile(layout_rules[t]);
    return r;
  }();
  return compiled;
}

int column_of_setting(int which) {
  const run_settings& s = settings();
  switch (which) {
    case 1: return s.indent_1;
    case 2: return s.indent_2;
    case 3: return s.indent_3;
    default: return s.indent_4;
  }
}

// Runs `steps` on `line_buff`. With `keep_case` (/k, or a macro call under
// /q) no step changes a letter's case.
void run_steps(const std::vector<step>& steps, std::size_t from, std::string& label, bool keep_case) {
  std::string& line = line_buff;
  for (std::size_t k = from; k < steps.size(); ++k) {
    const step& s = steps[k];
    switch (s.what) {
      case op::S: strip_lead_space(line); break;
      case op::C: insert_comma_spaces(line); break;
      case op::D: decompress_tabs(); break;
      case op::SCD: strip_space_commas_tabs(); break;
      case op::L: if (!keep_case) force_lower(line); break;
      case op::F: if (!keep_case) lower_first(); break;
      case op::R: if (!keep_case) cap_reserved(line); break;
      case op::E: if (!keep_case) cap_equates(line); break;
      case op::ER: if (!keep_case) cap_equates_and_reserved(line); break;
      case op::P: take_label(label); break;
      case op::M: set_comment_column(); break;
      case op::A: arg_indent(s.field, column_of_setting(s.column)); break;
      case op::Q: load_equate(line); break;
      case op::I: load_include_file(line); break;
      case op::W: write_line(line); break;
    }
  }
}

int row_of(int classification) { return classification >= 0 && classification < 16 ? classification : default_line; }

}  // namespace

bool begins_with_strip(int classification) {
  const std::vector<step>& prepare = rules()[row_of(classification)].prepare;
  return !prepare.empty() && prepare.front().what == op::SCD;
}

void prepare_line(int classification, std::string& label, bool stripped) {
  label.clear();
  const std::vector<step>& steps = rules()[row_of(classification)].prepare;
  run_steps(steps, stripped && begins_with_strip(classification) ? 1 : 0, label, settings().keep_case);
}

void finish_line(int classification, const std::string& label) {
  if (!label.empty()) write_line(label);
  std::string unused;
  run_steps(rules()[row_of(classification)].finish, 0, unused, settings().keep_case);
}

void process_line(int classification) {
  thread_local std::string label;
  prepare_line(classification, label, false);
  finish_line(classification, label);
}

namespace {

bool only_space(std::string_view text) {
  for (char c : text) {
    if (!is_space(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The bytes of the label, up to its first ":" outside kept text, and
// their count; the line must be a label line.
std::size_t label_end(std::string_view line, const line_parts& parts, std::size_t first) {
  std::size_t colon = first;
  while (colon < parts.comment && (line[colon] != ':' || parts.of[colon] != part::code)) ++colon;
  return colon;
}

void format_safe(int classification, line_parts& parts, comment_block& block) {
  std::string& line = line_buff;
  const std::string_view end = std::string_view(line).substr(line.size() - line_end_length(line));
  // Blank lines, blank continuations and bare ";" lines are kept.
  if (only_space(line)) {
    write_line(std::string(end));
    return;
  }
  const std::size_t first = first_non_space(line);
  if (line[first] == ';' && only_space(std::string_view(line).substr(first + 1))) {
    write_line(";" + std::string(end));
    return;
  }
  if (classification == label_with_mnemonic) {
    // The label goes first, as a line of its own; the rest is a line of
    // its own in every way: it may open a COMMENT block, be a title, or be
    // a label line again.
    const std::size_t colon = label_end(line, parts, first);
    std::string label = line.substr(first, colon + 1 - first);
    if (!settings().keep_case) {
      for (std::size_t i = first; i <= colon; ++i) {
        if (parts.of[i] == part::code) label[i - first] = to_lower(label[i - first]);
      }
    }
    label.append(added_line_end(line));
    write_line(label);
    std::string rest = line.substr(colon + 1);
    line = rest;
    read_parts(line, parts);
    const comment_opening opening = opens_comment_block(line, parts);
    if (opening.delimiter) {
      if (line.find(opening.delimiter, opening.at + 1) == std::string::npos) block.delimiter = opening.delimiter;
      classify_now().continued_line_flag = 0;
      write_line(line);
      return;
    }
    format_safe(classify_line_safe(line, parts, true), parts, block);
    return;
  }
  const bool keep_case = settings().keep_case || is_macro_call(line, parts);
  record_macro(line, parts);
  std::string label;
  const compiled_rule& rule = rules()[row_of(classification)];
  run_steps(rule.prepare, 0, label, keep_case);
  run_steps(rule.finish, 0, label, keep_case);
}

}  // namespace

void process_line_safe(int classification, line_parts& parts, comment_block& block) {
  if (classification == comment_block_line) {
    write_line(line_buff);
    return;
  }
  format_safe(classification, parts, block);
}

}  // namespace tabulon
