// One source formatted in memory, for the file form: any number of these
// may run at once, each on its own thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/run_settings.h"

namespace tabulon {

struct source_job {
  std::string_view bytes;  // the whole input
  std::string name;        // the name that messages give (NAME:LINE: ...)
  // The file the bytes come from, so that an include file that is the
  // file itself is a cycle; 0 and 0 for standard input.
  dev_t device = 0;
  ino_t inode = 0;
};

struct source_result {
  std::string output;  // the formatted bytes
  // Warnings and errors, one per line, in the order they arose, each as
  // "NAME:LINE: warning: ..." or "NAME:LINE: ...", ended by a line feed.
  std::string diagnostics;
  // The first input line (from 1) whose meaning the formatting changed,
  // 0 if none.
  long meaning_changed_line = 0;
  // An error that stopped the run (an include file that could not be
  // read): `diagnostics` says what; `output` is then incomplete.
  bool failed = false;
};

// Formats `job` with `settings` as the classic form's run of
// `tabulon IN OUT <options>` would, but with no console: the settings
// carry /q, /v and the file form's lenient includes and include folder.
source_result format_source(const run_settings& settings, const source_job& job);

}  // namespace tabulon
