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
}  // namespace

const word_set& op_words() {
  static const word_set set = make_set(op_list);
  return set;
}
const word_set& dat_words() {
  static const word_set set = make_set(dat_def);
  return set;
}
const word_set& zero_col_words() {
  static const word_set set = make_set(zero_col);
  return set;
}
const word_set& resvd_words() {
  static const word_set set = make_set(resvd_list);
  return set;
}

}  // namespace tabulon
