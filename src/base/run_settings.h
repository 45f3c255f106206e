// The settings of one run: filled in once from the command line, then only
// read, by every subsystem and every thread of the run. This header is the
// ground floor: it includes nothing of the program's own.
#pragma once

#include <cstdint>
#include <string>

namespace tabulon {

struct run_settings {
  // The settings are 16-bit signed values: a larger number given
  // on the command line keeps only its low 16 bits.
  std::int16_t debug = 0;               // /d: trace every line read
  std::int16_t tab_count = 8;           // /t: tab width, at least 1
  std::int16_t tabs_used = 1;           // /s clears it: pad with spaces only
  std::int16_t comment_start_col = 40;  // /c: column of a moved comment's ";"
  std::int16_t indent_1 = 8;            // /i1../i4: the alignment columns
  std::int16_t indent_2 = 16;
  std::int16_t indent_3 = 24;
  std::int16_t indent_4 = 32;
  // /p: directory prefix tried for include files; empty, or ends in a
  // backslash.
  std::string alt_include_path;
  bool safe_layout = false;    // /q: quoted, bracketed and comment text kept
  bool keep_case = false;      // /k: no letter changes case
  bool check_meaning = false;  // /v: report lines whose meaning changed

  // The file form: a missing or self-including include file is a warning
  // and the run goes on; the equate table has no size limit; relative
  // include names are looked up from `include_folder` (empty: the current
  // folder).
  bool lenient_includes = false;
  std::string include_folder;
};

// The settings of the run on the calling thread: every thread of a run
// points at the same ones, and a thread that belongs to no run sees the
// defaults.
// Not constexpr: a constant std::string needs a newer standard library than
// clang may build with.
inline const run_settings default_settings{};
inline thread_local const run_settings* active_settings = &default_settings;
inline const run_settings& settings() { return *active_settings; }

}  // namespace tabulon
