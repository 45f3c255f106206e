#include "classify/keywords.h"

#include "classify/char_class.h"
#include "classify/separators.h"

namespace tabulon {

bool word_matches(std::string_view line, std::size_t p, std::string_view w) {
  if (p + w.size() >= line.size()) return false;  // needs a byte after it
  if (p != 0 && !is_separator(line[p - 1])) return false;
  for (std::size_t i = 0; i < w.size(); ++i) {
    if (to_upper(line[p + i]) != to_upper(w[i])) return false;
  }
  return is_separator(line[p + w.size()]);
}

namespace {
template <std::size_t N>
word_set make_set(const std::array<std::string_view, N>& words) {
  word_set set;
  for (std::string_view w : words) set.add(w);
  return set;
}

word_set make_code_words() {
  word_set set;
  for (std::string_view w : dat_def) set.add(w);
  set.add("EQU");
  for (std::string_view w : zero_col) set.add(w);
  return set;
}
}  // namespace

const word_set op_words = make_set(op_list);
const word_set dat_words = make_set(dat_def);
const word_set zero_col_words = make_set(zero_col);
const word_set resvd_words = make_set(resvd_list);
const word_set code_words = make_code_words();

code_word code_word_kind(std::size_t row) {
  if (row < dat_def.size()) return code_word::data;
  if (row == dat_def.size()) return code_word::equ;
  return code_word::zero_col;
}

}  // namespace tabulon
