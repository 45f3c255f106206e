// Line classification: character classes, separators, the four keyword
// tables (matched by the whole-word rule of word_set.h) and the classifier.
// This subsystem owns `continued_line_flag`; it calls nothing outside itself.
#pragma once

#include <array>
#include <string_view>

#include "classify/word_set.h"

namespace tabulon {

inline constexpr std::array<std::string_view, 6> op_list{"AND", "OR", "NOT", "SHL", "SHR", "XOR"};
inline constexpr std::array<std::string_view, 5> dat_def{"DB", "DW", "DT", "DD", "DQ"};
inline constexpr std::array<std::string_view, 4> zero_col{"SEGMENT", "ENDS", "PROC", "ENDP"};

// The reserved words in list order. Each spelling is what `cap_reserved`
// writes into a line: capitals, except the lower-case "p" of ".286p".
// clang-format off
inline constexpr std::array<std::string_view, 112> resvd_list{
    ".186",    ".286p",   ".8086",   ".8087",   "ALIGN",   "AND",     "ASSUME",  "BYTE",
    "COMMENT", ".CODE",   ".CREF",   ".DATA",   "DB",      "DD",      "DQ",      "DT",
    "DUP",     "DW",      "DWORD",   "ELSE",    "END",     "ENDIF",   "ENDM",    "ENDP",
    "ENDS",    "EQ",      "EQU",     ".ERR",    ".ERR1",   ".ERR2",   ".ERRB",   ".ERRDEF",
    ".ERRDIF", ".ERRE",   ".ERRIDN", ".ERRNB",  ".ERRNDEF", ".ERRNZ", "EVEN",    "EXITM",
    "EXTRN",   "FAR",     "GE",      "GROUP",   "GT",      "HIGH",    "IF",      "IF1",
    "IF2",     "IFB",     "IFDEF",   "IFDIF",   "IFE",     "IFIDN",   "IFNB",    "IFNDEF",
    "INCLUDE", "IRP",     "IRPC",    "LABEL",   ".LALL",   "LE",      "LENGTH",  ".LFCOND",
    ".LIST",   "LOCAL",   "LOW",     "LT",      "MACRO",   "MASK",    "MOD",     ".MODEL",
    "NAME",    "NE",      "NEAR",    "NOT",     "OFFSET",  "OR",      "ORG",     "%OUT",
    "PAGE",    "PROC",    "PTR",     "PUBLIC",  "PURGE",   "QWORD",   ".RADIX",  "RECORD",
    "REPT",    ".SALL",   "SEG",     "SEGMENT", ".SFCOND", "SHL",     "SHORT",   "SHR",
    "SIZE",    ".STACK",  "STRUC",   "SUBTTL",  "TBYTE",   ".TFCOND", "THIS",    "TITLE",
    ".TYPE",   "TYPE",    "WIDTH",   "WORD",    ".XALL",   ".XCREF",  ".XLIST",  "XOR",
};
// clang-format on

// Indexed forms of the tables, giving the same answers as a scan in list order.
extern const word_set resvd_words;

// The words the classifier looks for anywhere in the code part: the data
// keywords, "EQU" and the segment and procedure words. No one of them is a
// prefix of another, so at most one matches at a position.
enum class code_word { data, equ, zero_col };
extern const word_set code_words;
code_word code_word_kind(std::size_t row);

// The tables the classifier tries at a line's first word, in one set: the
// operators, then the data keywords, then every reserved word, so that the
// lowest row that matches is of the table the classifier tries first.
enum class first_word { op, data, reserved };
extern const word_set first_words;
first_word first_word_kind(std::size_t row);

}  // namespace tabulon
