/*
 * Builds the message for a line whose meaning changed: file name, line number, then the words for
 * the kind of change.
 */
#include "meaning/report.h"

namespace tabulon {

std::string_view meaning_change_words(meaning_change change) {
  switch (change) {
    case meaning_change::quoted_text: return "the quoted text";
    case meaning_change::code: return "the code";
    case meaning_change::comment: return "the comment";
    // Goes on to the empty return, which a value outside the enum reaches too.
    case meaning_change::none: break;
  }
  return {};
}

std::string meaning_report(std::string_view file_name, std::uint64_t line_number, meaning_change change) {
  std::string text(file_name);
  text += ':';
  text += std::to_string(line_number);
  text += ": formatting changes ";
  text += meaning_change_words(change);
  return text;
}

}  // namespace tabulon
