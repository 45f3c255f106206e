// Run control: the command line, the settings it fills in, opening the files
// and the read-classify-format loop. The settings below are read by every
// subsystem and written only by `parse_in`, before the first line is read.
#pragma once

#include <cstdint>
#include <string>

namespace tabulon {

// All settings are 16-bit signed values: a larger number given on the
// command line keeps only its low 16 bits.
extern std::int16_t debug;              // /d: trace every line read
extern std::int16_t tab_count;          // /t: tab width, at least 1
extern std::int16_t tabs_used;          // /s clears it: pad with spaces only
extern std::int16_t comment_start_col;  // /c: column of a moved comment's ";"
extern std::int16_t indent_1;           // /i1../i4: the alignment columns
extern std::int16_t indent_2;
extern std::int16_t indent_3;
extern std::int16_t indent_4;
// /p: directory prefix tried for include files; empty, or ends in a backslash.
extern std::string alt_include_path;

// Puts every setting back to its default.
void reset_settings();

}  // namespace tabulon
