// The output file that formatted lines are appended to.
#pragma once

#include <string_view>

namespace tabulon {

// Starts writing formatted lines to the open descriptor `fd`.
void output_attach(int fd);

// Appends bytes to the output. A failed write prints
// "Error writing output line!!!\n" and the run goes on.
void output_write(std::string_view bytes);

// Writes out and closes the output; a failure there prints the same message.
// Returns true if every write, the last one and the close included, worked.
bool output_finish();

}  // namespace tabulon
