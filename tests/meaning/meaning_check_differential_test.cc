// The meaning check against its reference copy (reference_meaning_check.h):
// on random input lines and random changes of them as output, both must
// give the same verdict for every line, with every set of options, line
// after line on one check as a run feeds it.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "meaning/meaning_check.h"
#include "meaning/reference_meaning_check.h"
#include "support/program_generator.h"

namespace tabulon {
namespace {

class line_maker {
 public:
  explicit line_maker(std::uint64_t seed) : rng_(seed) {}

  // Layouts that also flip bit 5 of any byte now and then (a change unless
  // the byte is an ASCII letter), and end output lines with LF, CR LF or
  // nothing.
  bool any_bit_5 = false;

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  bool one_in(std::size_t n) { return below(n) == 0; }

  // A line of the bytes that the check tells apart, in runs like code's.
  std::string random_line() {
    static const std::vector<std::string> pieces = {"mov",
                                                    "AX",
                                                    "Bx",
                                                    " ",
                                                    "  ",
                                                    "\t",
                                                    "\t\t",
                                                    ",",
                                                    ", ",
                                                    ":",
                                                    "'",
                                                    "\"",
                                                    "''",
                                                    "<",
                                                    ">",
                                                    "!",
                                                    ";",
                                                    "; x, y ",
                                                    "a;b",
                                                    "db",
                                                    "1",
                                                    "\v",
                                                    "\f",
                                                    "\r",
                                                    "COMMENT",
                                                    "comment * ",
                                                    "*",
                                                    "/",
                                                    std::string(1, '\0'),
                                                    "\xc4",
                                                    "\xe4",
                                                    "Foo",
                                                    "foo",
                                                    "\\",
                                                    "<a!>b>",
                                                    "'it''s'",
                                                    "<<x> y>",
                                                    "x y",
                                                    "end",
                                                    "=",
                                                    "(",
                                                    ")"};
    return line_of(pieces, 12);
  }

  // Up to `most` pieces of `pieces`.
  std::string line_of(const std::vector<std::string>& pieces, std::size_t most) {
    std::string line;
    for (std::size_t k = below(most); k > 0; --k) line += pieces[below(pieces.size())];
    return line;
  }

  std::string line_end() {
    switch (below(4)) {
      case 0: return "";
      case 1: return "\n";
      default: return "\r\n";
    }
  }

  // What a layout might make of `text` (no line end): whitespace changed,
  // letters' case flipped, spaces after commas, now and then a byte added,
  // dropped or changed; cut into one to three output lines, or none.
  std::vector<std::string> output_of(std::string_view text) {
    std::string out;
    const bool damage = one_in(6);
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      const bool white = c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
      if (white && !one_in(8)) {
        while (k + 1 < text.size() && (text[k + 1] == ' ' || text[k + 1] == '\t')) ++k;
        out += one_in(2) ? "\t" : (one_in(2) ? " " : "\t\t ");
        continue;
      }
      if (damage && one_in(20)) {
        switch (below(4)) {
          case 0: continue;  // dropped
          case 1: out += ' '; break;
          case 2: out += static_cast<char>(c ^ 1); continue;
          default:
            out += c;
            out += c;
            continue;
        }
      }
      if ((((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) && one_in(3)) || (any_bit_5 && one_in(25)))
        out += static_cast<char>(c ^ 0x20);
      else
        out += c;
      if (c == ',' && one_in(2)) out += ' ';
    }
    if (one_in(5)) out.insert(0, "\t");
    if (one_in(20)) return {};
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t cuts = below(3); cuts > 0 && from < out.size(); --cuts) {
      const std::size_t at = from + below(out.size() - from);
      lines.push_back(out.substr(from, at - from) + output_line_end());
      from = at;
    }
    lines.push_back(out.substr(from) + output_line_end());
    return lines;
  }

  std::string output_line_end() {
    if (any_bit_5 && one_in(4)) return "";
    return one_in(2) ? "\n" : "\r\n";
  }

 private:
  std::mt19937_64 rng_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(from, end - from));
    from = end;
  }
  return lines;
}

std::string_view name_of(meaning_change c) {
  switch (c) {
    case meaning_change::none: return "none";
    case meaning_change::quoted_text: return "quoted text";
    case meaning_change::code: return "code";
    case meaning_change::comment: return "comment";
  }
  return "?";
}

// Feeds `inputs` line after line to both checks, each line with random
// output lines, and expects the same verdict for each. Every other line
// is given to the check in place, from a buffer that holds it until the
// line is finished.
void expect_same_verdicts(const std::vector<std::string>& inputs, line_maker& maker, std::size_t& changed) {
  for (const bool exact_case : {false, true}) {
    for (const bool blocks : {false, true}) {
      const meaning_options options{exact_case, blocks};
      meaning_check check(options);
      reference::meaning_check reference(options);
      std::size_t number = 0;
      for (const std::string& in : inputs) {
        ++number;
        std::string_view text = in;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
        const std::vector<std::string> outs = maker.output_of(text);
        const bool in_block = blocks && maker.one_in(7);
        if (number % 2 == 0)
          check.input_line_in_place(in);
        else
          check.input_line(in);
        reference.input_line(in);
        if (blocks && in_block) {
          check.kept_as_comment_block(true);
          reference.kept_as_comment_block(true);
        }
        for (const std::string& out : outs) {
          check.output_line(out);
          reference.output_line(out);
        }
        const meaning_change got = check.finish_line();
        const meaning_change want = reference.finish_line();
        if (want != meaning_change::none) ++changed;
        ASSERT_EQ(name_of(got), name_of(want))
            << "exact case " << exact_case << ", blocks " << blocks << ", line " << number << ": [" << in
            << "] written as " << ::testing::PrintToString(outs);
      }
    }
  }
}

TEST(meaning_check_differential, random_lines_and_random_layouts) {
  line_maker maker(8086);
  std::size_t changed = 0;
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> inputs;
    for (int k = 0; k < 1000; ++k) inputs.push_back(maker.random_line() + maker.line_end());
    expect_same_verdicts(inputs, maker, changed);
  }
  // The changes made are such that both verdicts occur often.
  EXPECT_GT(changed, 20000u);
  EXPECT_LT(changed, 140000u);
}

// Words longer than a few bytes, split across output lines or ending at a
// line end; bytes that differ from their twin in bit 5 alone but are no
// letters ("@" and "`", "[" and "{", 0xC1 and 0xE1); CR and LF inside a
// text; and output lines with and without their line end.
TEST(meaning_check_differential, long_words_case_twins_and_line_ends) {
  static const std::vector<std::string> pieces = {
      "MovSXdWordPtrLongName",
      "abcdefghijklmnopqrstuvwxyz",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "q",
      "@",
      "`",
      "[",
      "{",
      "]",
      "}",
      "^",
      "~",
      "\xc1",
      "\xe1",
      " ",
      "\t",
      "\r",
      "\n",
      ",",
      ":",
      "'Qq'",
      "<Ab>",
      "; Say So",
  };
  line_maker maker(1681);
  maker.any_bit_5 = true;
  std::size_t changed = 0;
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> inputs;
    for (int k = 0; k < 1000; ++k) inputs.push_back(maker.line_of(pieces, 8) + maker.line_end());
    expect_same_verdicts(inputs, maker, changed);
  }
  EXPECT_GT(changed, 10000u);
  EXPECT_LT(changed, 70000u);
}

TEST(meaning_check_differential, generated_programs_and_random_layouts) {
  line_maker maker(88);
  std::size_t changed = 0;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    testing::program_generator generator(seed);
    const testing::generated_program program = generator.make(400);
    expect_same_verdicts(lines_of(program.main), maker, changed);
  }
  EXPECT_GT(changed, 0u);
}

}  // namespace
}  // namespace tabulon
