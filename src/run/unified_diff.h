// A unified diff between two texts of lines, as `patch -p0` applies it.
#pragma once

#include <string>
#include <string_view>

namespace tabulon {

// The diff that turns `before` into `after`, with `name` in both headers
// and hunks of three lines of context; empty when the texts are equal.
// Lines end at a line feed (a CR before it is part of the line); a last
// line without one is marked "\ No newline at end of file".
std::string unified_diff(std::string_view before, std::string_view after, std::string_view name);

}  // namespace tabulon
