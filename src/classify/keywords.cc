#include "classify/keywords.h"

namespace tabulon {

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
const word_set resvd_words = make_set(resvd_list);
const word_set code_words = make_code_words();

code_word code_word_kind(std::size_t row) {
  if (row < dat_def.size()) return code_word::data;
  if (row == dat_def.size()) return code_word::equ;
  return code_word::zero_col;
}

}  // namespace tabulon
