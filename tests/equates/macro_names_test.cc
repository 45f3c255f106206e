// The safe layout's macro test: a line "NAME MACRO ..." records NAME, and a
// later line whose first word is a recorded name is a call. Each line is
// read with the parts the classifier reads (short plain lines then carry
// masks, from which the second field is found) and with the parts read
// elsewhere, without them: both must answer alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "support/visible.h"

namespace tabulon {
namespace {

using testing::visible;

struct macro_case {
  std::string line;
  bool call;  // what record_macro_or_call answers, in turn
};

// Runs `cases` in order on a fresh table, twice: with masks and without.
void expect_in_turn(const std::vector<macro_case>& cases) {
  for (const bool with_masks : {true, false}) {
    equates_state state;
    per_run<equates_state>::bind(&state);
    line_parts parts;
    for (const macro_case& c : cases) {
      if (with_masks)
        read_parts_to_classify(c.line, parts);
      else
        read_parts(c.line, parts);
      EXPECT_EQ(record_macro_or_call(c.line, parts), c.call)
          << "\"" << visible(c.line) << "\"" << (with_masks ? " with masks" : "");
    }
    per_run<equates_state>::bind(nullptr);
  }
}

TEST(macro_names, definitions_and_calls) {
  expect_in_turn({
      {"  reg ax\n", false},  // nothing recorded yet
      {"REG MACRO NAME\n", false},
      {"  REG Ax\n", true},
      {"\treg\tax ; a call\r\n", true},
      {"REGS ax\n", false},
      {"  REG\n", true},
      // MACRO ends at whitespace, a comma, the comment or the end of the text.
      {"A\tmacro\n", false},
      {"B MaCrO,x\n", false},
      {"C MACRO;x\n", false},
      {"D MACRO", false},
      {"E MACROS\n", false},
      {"F MACR\n", false},
      {"G X MACRO\n", false},
      {"a 1\n", true},
      {"b\n", true},
      {"c x\n", true},
      {"d;x\n", true},
      {"e\n", false},
      {"f\n", false},
      {"g\n", false},
      // A comment, quoted text or a long gap before the word.
      {"H ;MACRO\n", false},
      {"H\n", false},
      {"I 'x' MACRO\n", false},
      {"I\n", false},
      {"J MACRO 'arg'\n", false},
      {"J\n", true},
      {"K" + std::string(70, ' ') + "MACRO\n", false},
      {"K\n", true},
      {"O MACRO ; a comment that runs past the first 64 bytes of the line\r\n", false},
      {"O\n", true},
      // A first field that ends at a comma, or a line without one.
      {"L, MACRO\n", false},
      {"L\n", false},
      {"   \n", false},
      {"; MACRO\n", false},
  });
}

// A second word that begins with M after every gap, for text of 60 to 70
// bytes: the masks of a short line hold 64 bytes at most, and the word
// may begin, or run, past them.
TEST(macro_names, around_the_masks_end) {
  for (std::size_t length = 58; length <= 70; ++length) {
    for (const char* end : {"", "\n", "\r\n"}) {
      const std::string name = "N" + std::to_string(length);
      std::string line = name;
      line.append(length - name.size() - 5, ' ');
      line += "macro";
      std::string almost = line;
      almost.back() = 'x';
      expect_in_turn({{almost + end, false}, {name + "\n", false}, {line + end, false}, {name + "\n", true}});
    }
  }
}

}  // namespace
}  // namespace tabulon
