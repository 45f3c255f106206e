// Every fixed text the classic form prints: the banner, the usage text and
// the messages of the command line, the run, the equate table and the
// include files. On the ground floor, since every subsystem reports.
#pragma once

#include <array>
#include <string_view>

namespace tabulon {

// Indexed as the program has always numbered them; entry 2 is unused.
inline constexpr std::array<std::string_view, 6> msgs{
    "TABULON ASM formatter V1.02 - consistent layout for 8086 macro-assembler source",
    "Free software by the TABULON developers: use, copy and change it freely.\n",
    "",
    "%s, file requested not found!\n",
    "Error, both filenames were omitted!",
    "Error, second filename was omitted!",
};

// After a file's name.
inline constexpr std::string_view file_not_found = ", file requested not found!\n";
inline constexpr std::string_view file_read_error = ", error reading file!\n";
inline constexpr std::string_view includes_itself = ", include file includes itself!\n";

inline constexpr std::string_view same_file_error = "Error, input and output are the same file!";
inline constexpr std::string_view write_error = "Error writing output line!!!\n";
inline constexpr std::string_view table_full = "Ack!!, ran out of symbol table room\n";

// Refused option values.
inline constexpr std::string_view illegal_count = "Illegal count\n";
inline constexpr std::string_view illegal_comment_column = "Illegal comment start column\n";
inline constexpr std::string_view illegal_indent = "Illegal indent setting\n";

inline constexpr std::string_view help_msg =
    "Syntax:         TABULON <input_file> <output_file> [/<options> ...]\n"
    "        This tool is a simple filter which takes an input source file and\n"
    "        reformats it into a consistent style.  The input and output files\n"
    "        must be named differently - check the output file by assembling it\n"
    "        and comparing outputs before using; be safe!\n"
    "Options:\n"
    "        /tn           Sets spaces per tab to #n\n"
    "        /s            Spaces generated, not tabs\n"
    "        /cn           Set starting column for comments at #n\n"
    "        /p<pathname>  Specifies alternate include path to search\n"
    "\n";

}  // namespace tabulon
