// The text that reports a line whose meaning the formatting changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "meaning/meaning_check.h"

namespace tabulon {

// "the quoted text", "the code" or "the comment"; empty for no change.
std::string_view meaning_change_words(meaning_change change);

// "NAME:LINE: formatting changes the quoted text" (or "... the code",
// "... the comment"), without line feeds: the caller prints it on a line of
// its own. `line_number` counts input lines from 1.
std::string meaning_report(std::string_view file_name, std::uint64_t line_number, meaning_change change);

}  // namespace tabulon
