// The command line: banner, options, file names, usage text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tabulon {

// The input (0) and output (1) file names, as given.
extern std::string file_in[2];

// Prints the banner, reads every argument after argv[0] into the settings
// and file names, and ends the run with status 1 (after a message and the
// usage text) on a malformed value or a missing file name.
void parse_in(int argc, const char* const* argv);

// A decimal number read as sscanf's "%d" reads it (leading whitespace,
// optional sign, digits, the rest ignored), keeping its low 16 bits as a
// signed value; nothing if no digit was read.
std::optional<std::int16_t> scan_number(std::string_view text);

}  // namespace tabulon
