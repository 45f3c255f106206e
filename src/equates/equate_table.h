// Equates and include files: the table of equate names with its
// capitalisation pass, and the scanning of include files for more names.
// Calls the classifier; reads the settings; writes only to the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "classify/word_set.h"

namespace tabulon {

// At most this many names; one more ends the run.
inline constexpr std::size_t max_equates = 1000;

// The names in the order found, each upper-cased (a-z only), kept whole
// however long. No duplicate test: a name defined twice is held twice.
extern word_set equ_syms;
// The number of names held, printed at the end of the run.
extern int end_equ_syms;

// Adds the first field of `line` (after any leading whitespace) to the
// table, upper-cased. With the table full, prints
// "Ack!!, ran out of symbol table room\n" and ends the run with status 1.
void load_equate(std::string_view line);

// Writes every known name in the code part of the line (up to its first
// ";") that matches as a whole word in the table's spelling; names are tried
// in row order at every position that is not whitespace.
void cap_equates(std::string& line_ptr);

// Empties the table.
void reset_equates();

}  // namespace tabulon
