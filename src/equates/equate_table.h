// Equates and include files: the table of equate names with its
// capitalisation pass, and the scanning of include files for more names.
// Calls the classifier; reads the settings; writes only to the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <sys/types.h>

#include <cstdint>

#include <unordered_set>
#include <utility>
#include <vector>

#include "base/per_run.h"
#include "classify/line_parts.h"
#include "classify/word_set.h"

namespace tabulon {

// At most this many names; one more ends the run.
inline constexpr std::size_t max_equates = 1000;

// The names a run has learnt, and the include files it is reading.
struct equates_state {
  // The names in the order found, each upper-cased (a-z only), kept whole
  // however long. No duplicate test: a name defined twice is held twice.
  word_set equ_syms;
  // The number of names held, printed at the end of the run.
  int end_equ_syms = 0;
  // The files being read, outermost first, by device and inode.
  std::vector<std::pair<dev_t, ino_t>> reading_chain;
  // Under the safe layout: the names defined by "NAME MACRO" lines so far,
  // upper-cased.
  std::unordered_set<std::string> macro_names;
  std::uint64_t macro_name_lengths = 0;  // bit n: a name of n bytes (63: longer)
  // Where a run of the file form reports include files that are missing
  // or include themselves, which do not stop it; unset in the classic form.
  std::string* diagnostics = nullptr;
  std::string diagnostic_name;  // the main file's name, for the report
  long line_number = 0;         // the main file's line being formatted
};
inline equates_state& equates_now() { return per_run<equates_state>::now(); }

// Adds the first field of `line` (after any leading whitespace) to the
// table, upper-cased. With the table full, prints
// "Ack!!, ran out of symbol table room\n" and ends the run with status 1.
// With `no_kept_text`, the line is known to hold no kept text (a piece of
// the safe layout marked plain).
void load_equate(std::string_view line, bool no_kept_text = false);

// Under the safe layout: records NAME if `line` (with its `parts`) is a
// line "NAME MACRO ...".
void record_macro(std::string_view line, const line_parts& parts);

// The bit of a name's length in `equates_state::macro_name_lengths`.
inline std::uint64_t macro_length_bit(std::size_t length) { return std::uint64_t{1} << (length < 63 ? length : 63); }

// `record_macro_or_call` read in full: the call it makes for a line it
// cannot turn away from the masks.
bool record_macro_or_call_read(std::string_view line, const line_parts& parts);

// Under the safe layout: `record_macro`, and true if the first word of
// `line` is a macro name recorded earlier and the line is not itself a
// "NAME MACRO" line: a call, whose letters are data to the macro. The first
// two words are read once for both.
// Every line with code asks, and nearly every answer is no. A short plain
// line has its first field's end and its whitespace in the masks of its
// parts: a second field that cannot begin MACRO and a first word of the
// length of no macro name rule it out here, inline where the lines are cut
// into pieces, with no call and no walk.
inline bool record_macro_or_call(std::string_view line, const line_parts& parts) {
  if (parts.masks) {
    const std::size_t first = parts.first, end = parts.field_end, comment = parts.comment;
    if (end == first) return false;
    // The masks hold the bytes before the comment, which the field ends
    // at the latest.
    const std::uint64_t code = end < comment ? ~parts.space_bits >> end : 0;
    const std::size_t second = code ? end + static_cast<std::size_t>(__builtin_ctzll(code)) : comment;
    // Either case of M, and nothing else, is "m" with bit 5 set.
    const bool may_spell_macro = second + 5 <= comment && (line[second] | 0x20) == 'm';
    if (!may_spell_macro && !(equates_now().macro_name_lengths & macro_length_bit(end - first))) return false;
  }
  return record_macro_or_call_read(line, parts);
}

// Writes every known name in the code part of the line (up to its first
// ";") that matches as a whole word in the table's spelling; names are tried
// in row order at every position that is not whitespace.
void cap_equates(std::string& line_ptr);

// Empties the table.
void reset_equates();

}  // namespace tabulon
