// Reading golden case files (see tests/CASES.md).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tabulon::testing {

struct case_step {
  enum kind_t { file, dir, symlink, hardlink } kind;
  std::string name;
  std::string content_or_target;
};

struct case_check {
  std::string name;                    // file to look at after the run
  std::optional<std::string> content;  // nothing: the file must be absent
};

struct golden_case {
  std::string source;  // file and line, for failure messages
  std::string title;
  std::vector<std::string> argv;  // after the program name; may hold $DIR
  int status = 0;
  std::vector<case_step> setup;
  std::vector<case_check> checks;
  std::optional<std::string> console;  // after the banner
  // For the file form and any run that needs them: the bytes given on
  // standard input (else /dev/null), the whole of standard output and of
  // standard error, and the subfolder of the case folder to run in.
  std::optional<std::string> stdin_bytes;
  std::optional<std::string> stdout_text;
  std::optional<std::string> stderr_text;
  std::string cwd;
};

// Turns the visible escapes of a block line into bytes.
std::string decode_line(const std::string& text, const std::string& usage);

// Reads every case of one file; throws std::runtime_error on a malformed file.
std::vector<golden_case> read_case_file(const std::string& path, const std::string& usage);

}  // namespace tabulon::testing
