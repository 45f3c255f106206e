/*
 * Builds the indexed keyword sets from the lists in the header and turns a row of the combined set
 * back into its list.
 */
#include "classify/keywords.h"

namespace tabulon {

namespace {
template <std::size_t N>
word_set make_set(const std::array<std::string_view, N>& words) {
  word_set set;
  for (std::string_view w : words) set.add(w);
  return set;
}

word_set make_first_words() {
  word_set set;
  for (std::string_view w : op_list) set.add(w);
  for (std::string_view w : dat_def) set.add(w);
  for (std::string_view w : resvd_list) set.add(w);
  return set;
}
}  // namespace

const word_set resvd_words = make_set(resvd_list);
const word_set first_words = make_first_words();

// Relies on the order in which `make_first_words` adds the lists: rows 0 to 5 are operators, 6 to
// 10 data keywords, later ones reserved.
first_word first_word_kind(std::size_t row) {
  if (row < op_list.size()) return first_word::op;
  if (row < op_list.size() + dat_def.size()) return first_word::data;
  return first_word::reserved;
}

}  // namespace tabulon
