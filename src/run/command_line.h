// The command line: banner, options, file names, usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_settings.h"

namespace tabulon {

// Prints the banner, reads every argument after argv[0] into `settings`
// and the input (file_in[0]) and output (file_in[1]) names, and ends the
// run with status 1 (after a message and the usage text) on a malformed
// value or a missing file name.
void parse_in(int argc, const char* const* argv, run_settings& settings, std::string file_in[2]);

// A decimal number read as sscanf's "%d" reads it (leading whitespace,
// optional sign, digits, the rest ignored), keeping its low 16 bits as a
// signed value; nothing if no digit was read.
std::optional<std::int16_t> scan_number(std::string_view text);

}  // namespace tabulon
