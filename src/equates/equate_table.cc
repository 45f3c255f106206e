#include "equates/equate_table.h"

#include "base/messages.h"
#include "base/run_settings.h"
#include "classify/char_class.h"
#include "classify/find_byte.h"
#include "classify/line_parts.h"
#include "io/console.h"
#include "io/exit_status.h"

namespace tabulon {

void reset_equates() {
  equates_state& e = equates_now();
  e.equ_syms.clear();
  e.end_equ_syms = 0;
}

void load_equate(std::string_view line) {
  equates_state& e = equates_now();
  if (!settings().lenient_includes && e.equ_syms.size() >= max_equates) {
    console_write(table_full);
    fatal(exit_failure);
  }
  std::size_t i = 0;
  while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t end = i;
  if (settings().safe_layout) {
    thread_local line_parts parts;
    read_parts(line, parts);
    end = first_field_end(line, parts, i);
  } else {
    while (end < line.size() && !is_space(static_cast<unsigned char>(line[end]))) ++end;
  }
  std::string name(line.substr(i, end - i));
  for (char& c : name) c = to_upper(c);
  e.equ_syms.add(name);
  ++e.end_equ_syms;
}

void cap_equates(std::string& line_ptr) { equates_now().equ_syms.capitalise(line_ptr); }

namespace {

// `text` upper-cased, in a scratch string of the calling thread.
const std::string& upper(std::string_view text) {
  thread_local std::string out;
  out.assign(text);
  for (char& c : out) c = to_upper(c);
  return out;
}

// The first field of `line`, and whether the word after it is MACRO. The
// start and end of the first field are those the parts keep, found once
// for the classifier and the tests of a line.
std::string_view first_word(std::string_view line, const line_parts& parts, bool& defines) {
  const std::size_t first = parts.first;
  const std::size_t end = first_field_end(line, parts, first);
  std::size_t second = end;
  while (second < parts.comment && is_space(static_cast<unsigned char>(line[second]))) ++second;
  // The second word is MACRO if its five bytes spell it and the word ends
  // there, at whitespace, a comma or the comment; most second words are
  // turned away by their first byte.
  static constexpr std::string_view macro = "MACRO";
  defines = end > first && second + 5 <= parts.comment;
  for (std::size_t i = 0; i < 5 && defines; ++i) defines = to_upper(line[second + i]) == macro[i];
  if (defines && second + 5 < parts.comment) {
    const char after = line[second + 5];
    defines = is_space(static_cast<unsigned char>(after)) || after == ',';
  }
  return line.substr(first, end - first);
}

}  // namespace

void record_macro(std::string_view line, const line_parts& parts) { record_macro_or_call(line, parts); }

bool record_macro_or_call(std::string_view line, const line_parts& parts) {
  // The first field's end is known already, so that only the second word
  // is read: less than a search of the code part for the "MA" that MACRO
  // needs, which "MOV" and "MUL" stop time and again.
  bool defines = false;
  const std::string_view name = first_word(line, parts, defines);
  equates_state& e = equates_now();
  if (defines) {
    e.macro_names.insert(upper(name));
    e.macro_name_lengths |= std::uint64_t{1} << (name.size() < 63 ? name.size() : 63);
    return false;
  }
  if (e.macro_names.empty() || name.empty()) return false;
  // Most first words have the length of no macro name.
  if (!((e.macro_name_lengths >> (name.size() < 63 ? name.size() : 63)) & 1)) return false;
  return e.macro_names.count(upper(name)) != 0;
}

}  // namespace tabulon
