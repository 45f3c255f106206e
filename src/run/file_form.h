// The file form of the command line, for editors, hooks and CI: a filter
// from standard input, --check, --diff and --write over files and folders,
// on several threads, with messages only on standard error.
#pragma once

#include <unistd.h>

namespace tabulon {

// Exit statuses of the file form.
inline constexpr int exit_would_change = 1;  // --check or --diff found changes
inline constexpr int exit_error = 2;         // usage, a file, a failed check

// True if the command line is read in the file form: any argument after
// the program's name begins with "-".
bool wants_file_form(int argc, const char* const* argv);

// Where the file form writes: formatted text, diffs, names, help and
// version to `out`; messages and progress to `err`. A caller that runs the
// file form in its own process (a test, a fuzzer) points them elsewhere.
struct form_streams {
  int out = STDOUT_FILENO;
  int err = STDERR_FILENO;
};

// Runs `tabulon argv[1] ...` in the file form and returns its exit status.
int run_file_form(int argc, const char* const* argv, const form_streams& streams = {});

}  // namespace tabulon
