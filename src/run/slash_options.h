// The slash options (/t, /s, /c, /i1../i4, /p, /q, /v, /k, /d), read into
// the settings of a run. Shared by both forms of the command line.
#pragma once

#include <optional>
#include <string_view>

#include "base/run_settings.h"

namespace tabulon {

// True if `arg` is read as a slash option: a "/" and a known letter (for
// /i, the digit 1 to 4 after it). An argument that holds a second "/" is a
// path and only ever read as /p, whose value is itself a path.
bool is_slash_option(std::string_view arg);

// Applies `arg` to `s` if it is a slash option, else changes nothing.
// Returns the message text ("Illegal count\n" and the like) when the
// option's value is not a number, or /t's is below 1; nothing otherwise.
std::optional<std::string_view> apply_slash_option(std::string_view arg, run_settings& s);

}  // namespace tabulon
