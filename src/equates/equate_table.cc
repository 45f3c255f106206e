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

void load_equate(std::string_view line, bool no_kept_text) {
  equates_state& e = equates_now();
  if (!settings().lenient_includes && e.equ_syms.size() >= max_equates) {
    console_write(table_full);
    fatal(exit_failure);
  }
  std::size_t i = 0;
  while (i < line.size() && is_space(static_cast<unsigned char>(line[i]))) ++i;
  std::size_t end = i;
  if (settings().safe_layout && no_kept_text) {
    // The first field's end that `first_field_end` finds in such a line,
    // whose comment begins at its first ";": no reading of its parts, which
    // cost a quarter of the recording.
    while (end < line.size() && !is_space(static_cast<unsigned char>(line[end])) && line[end] != ',' &&
           line[end] != ';')
      ++end;
  } else if (settings().safe_layout) {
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

// The start of the second field of `line`, whose first field ends at
// `end`: its first byte after `end` that is not whitespace, or the
// comment's start. A short plain line has its whitespace in the masks of
// its parts.
[[gnu::noinline]] std::size_t second_field_walked(std::string_view line, const line_parts& parts, std::size_t end) {
  std::size_t second = end;
  while (second < parts.comment && is_space(static_cast<unsigned char>(line[second]))) ++second;
  return second;
}

std::size_t second_field(std::string_view line, const line_parts& parts, std::size_t end) {
  if (parts.masks) {
    // The field ends at the comment at the latest, and the masks hold the
    // bytes before the comment.
    if (end >= parts.comment) return parts.comment;
    const std::uint64_t code = ~parts.space_bits >> end;
    const std::size_t second = code ? end + static_cast<std::size_t>(__builtin_ctzll(code)) : parts.comment;
    return second < parts.comment ? second : parts.comment;
  }
  return second_field_walked(line, parts, end);
}

// Whether the five bytes at `second` (before the comment) spell MACRO in
// any case and the word ends there, at whitespace, a comma or the comment.
bool spells_macro(std::string_view line, const line_parts& parts, std::size_t second) {
  static constexpr std::string_view macro = "MACRO";
  for (std::size_t i = 0; i < 5; ++i) {
    if (to_upper(line[second + i]) != macro[i]) return false;
  }
  if (second + 5 == parts.comment) return true;
  const char after = line[second + 5];
  return is_space(static_cast<unsigned char>(after)) || after == ',';
}

[[gnu::noinline]] void record_macro_name(std::string_view name) {
  equates_state& e = equates_now();
  e.macro_names.insert(upper(name));
  e.macro_name_lengths |= macro_length_bit(name.size());
}

[[gnu::noinline]] bool is_macro_name(std::string_view name) {
  const equates_state& e = equates_now();
  return !e.macro_names.empty() && e.macro_names.count(upper(name)) != 0;
}

}  // namespace

void record_macro(std::string_view line, const line_parts& parts) { record_macro_or_call(line, parts); }

// Kept out of its caller, the cutting of a line into pieces, which is
// made inline where the lines are read.
[[gnu::noinline]] bool record_macro_or_call_read(std::string_view line, const line_parts& parts) {
  // The first field's end is known already, so that only the second word
  // is read: less than a search of the code part for the "MA" that MACRO
  // needs, which "MOV" and "MUL" stop time and again.
  const std::size_t first = parts.first;
  const std::size_t end = first_field_end(line, parts, first);
  if (end == first) return false;
  const std::string_view name(line.data() + first, end - first);
  // Most second words are turned away by their first byte: either case of
  // M, and nothing else, is "m" with bit 5 set.
  const std::size_t second = second_field(line, parts, end);
  if (second + 5 <= parts.comment && (line[second] | 0x20) == 'm' && spells_macro(line, parts, second)) {
    record_macro_name(name);
    return false;
  }
  // Most first words have the length of no macro name.
  if (!(equates_now().macro_name_lengths & macro_length_bit(name.size()))) return false;
  return is_macro_name(name);
}

}  // namespace tabulon
