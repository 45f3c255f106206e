// The file form of the command line, for editors, hooks and CI: a filter
// from standard input, --check, --diff and --write over files and folders,
// on several threads, with messages only on standard error.
#pragma once

namespace tabulon {

// Exit statuses of the file form.
inline constexpr int exit_would_change = 1;  // --check or --diff found changes
inline constexpr int exit_error = 2;         // usage, a file, a failed check

// True if the command line is read in the file form: any argument after
// the program's name begins with "-".
bool wants_file_form(int argc, const char* const* argv);

// Runs `tabulon argv[1] ...` in the file form and returns its exit status.
int run_file_form(int argc, const char* const* argv);

}  // namespace tabulon
