// Reading include files for their equate names.
#pragma once

#include <sys/types.h>
#include <string>

namespace tabulon {

// Takes the include file name from `line` (the field after the keyword),
// finds and reads that file line by line through the classifier, adds the
// names of its equate lines to the table and follows its own include lines,
// writing nothing to the output. `line` is reused as the line buffer.
// Ends the run if the file is not found, cannot be read, or is already
// being read further up the include chain.
void load_include_file(std::string& line);

// Starts the chain of files being read with the main input, by device and
// inode.
void include_chain_push(dev_t device, ino_t inode);

}  // namespace tabulon
