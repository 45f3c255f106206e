// The single-purpose rewrites that the pipelines are built from, and the
// output write. Each works on the whole line, in place, and knows nothing of
// line types. A line may grow to any length.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "format/tab_stops.h"

namespace tabulon {

// Lines longer than this are rewritten in place, with room for exactly
// what they need (a margin for growth would be counted in hundreds of
// megabytes), and capitalised a window of this size at a time. The output
// is the same bytes either way: tests and the fuzzer lower it to send
// short lines that way and compare. Written only while no run is going on.
inline std::size_t rewritten_in_place_from = 1 << 20;

// Removes all leading whitespace; a line of whitespace only becomes empty.
void strip_lead_space(std::string& line_ptr);

// Puts one space after every comma whose next byte is not whitespace,
// everywhere in the line: strings, comments and a comma that ends the text.
void insert_comma_spaces(std::string& line_ptr);

// Replaces every tab of `line_buff` by the spaces that reach the next
// multiple of `tab_count`, counting every other byte as one column.
void decompress_tabs();

// `strip_lead_space`, `insert_comma_spaces` and `decompress_tabs` of
// `line_buff`, one after the other, done in one pass: the first step of
// nearly every line type.
void strip_space_commas_tabs();
// The same for any line: the result is a view of `line` itself when only
// leading whitespace goes, else of the scratch line, valid until the next
// transform of this thread that rebuilds a line. A huge line is better put
// in `line_buff` and given to the form above, which rewrites it in place:
// the scratch line would hold it two or three times over.
std::string_view strip_space_commas_tabs(std::string_view line);

// For a caller with room of its own (the reading stage writes into its
// batch): the classic layout's strip of a line of at most
// `short_line_bytes` (short_line_masks.h) written at `out`, which has room
// for twice the line's length and a tab width for each of its tabs, and
// sixteen bytes more; bytes past the stripped line may be written over.
// Returns the stripped line's length.
// `tabs`: this run's tab stops.
std::size_t strip_short_line_to(std::string_view line, char* out, const tab_divider& tabs);
// That room for any such line.
std::size_t short_strip_room(const tab_divider& tabs);

// Lower-cases the code part (up to the first ";", which ends it even inside
// a string) outside quotes; a doubled quote inside a string keeps it open.
void force_lower(std::string& line_ptr);

// `force_lower` under the classic layout for a line being built: lowers
// the code part, `n` bytes from `text` (up to the comment's ";" or the
// end of the line), where the 16 bytes after them can be read and are
// stored back as they were (as in a `line_builder`, which keeps room for
// them).
void lower_code_with_room(char* text, std::size_t n);

// Lower-cases the first field of `line_buff`.
void lower_first();

// Writes every reserved word of the code part in its table spelling.
void cap_reserved(std::string& line_ptr);

// `cap_equates` and then `cap_reserved`, in one walk over the word starts
// (both only change the case of letters, so neither changes what the other
// finds).
void cap_equates_and_reserved(std::string& line);

// `force_lower` and then `cap_equates_and_reserved` (with `equates`, else
// `cap_reserved`), as the steps L E R (or L R) run them one after the other.
void lower_then_capitalise(std::string& line, bool equates);

// Splits the label off `line_buff`: puts the line up to its first ":"
// (outside kept text under /q), ended by the line end that the program adds
// (`added_line_end`), into `label` (the pipeline writes it as a line of its
// own) and leaves in `line_buff` only what followed the ":".
void take_label(std::string& label);

// The parts of `line` under the safe layout, read into the one object of
// the calling thread that every transform of the safe layout shares: each
// reads them, uses them and is done with them before the next reads its
// own. A huge line of many short strings holds a list of its kept text
// several times the size of the line; it is held once, not once a
// transform.
struct line_parts;
line_parts& parts_of(std::string_view line);

// While a piece of the safe layout runs the steps that prepare it, the
// parts of `line_buff` (of a piece that holds kept text: the others'
// steps read none) are read once, by the strip, and carried from step to
// step: the strip and the padding of the fields only move them, where each
// step would read them again from the line, a walk of its quote state
// each time (three or more a piece). Outside such a scope, as for the
// steps after the handover, nothing is carried.
class parts_carried_here {
 public:
  parts_carried_here();
  ~parts_carried_here();
  parts_carried_here(const parts_carried_here&) = delete;
  parts_carried_here& operator=(const parts_carried_here&) = delete;
};
// The parts of `line_buff` as it stands: those carried, where they
// describe it, else read (`parts_of`), in the same shared object.
line_parts& parts_of_line_buff();
// Whether a `parts_carried_here` is open in this thread. Constinit, so
// that the tests below read it in place: they run for the steps of every
// line, of the classic layout too, where nothing is carried.
extern thread_local constinit bool parts_carried_now;
void move_carried_parts(const char* was_at, std::size_t was_size, std::size_t q, std::size_t p, std::ptrdiff_t by);
void drop_carried_parts();
// For a step that replaced the whitespace [q, p) of `line_buff`, which was
// `was_size` bytes at `was_at`, by padding `by` bytes longer: carried
// parts move with the bytes from `p` on.
inline void line_buff_moved(const char* was_at, std::size_t was_size, std::size_t q, std::size_t p, std::ptrdiff_t by) {
  if (parts_carried_now) move_carried_parts(was_at, was_size, q, p, by);
}
// For a step that changed `line_buff` in any other way: nothing is carried.
inline void line_buff_changed() {
  if (parts_carried_now) drop_carried_parts();
}

// The line end that the program adds to a line it makes from `line`: the
// line's own (LF or CR LF), else that of the nearest earlier line of the
// file that had one (`note_line_end`), else CR LF.
std::string_view added_line_end(std::string_view line);
// Records the line end of a line of the main input, for `added_line_end`.
void note_line_end(std::string_view line);

// Appends the line's bytes to the output, adding nothing.
void write_line(const std::string& line_ptr);

// Lower-cases the classic layout's first field of the `n` bytes at `text`,
// as `lower_first` does that of `line_buff`.
void lower_first_field(char* text, std::size_t n);
// The same under the safe layout, whose first field also ends at a comma,
// a quote, a "<" and the comment.
void lower_first_field_safe(char* text, std::size_t n);
// The same (with `safe`, the safe layout's) for a line with sixteen bytes
// after it that may be read and are stored back as they were (the
// output's room for a line). Most first fields begin and end in the first
// sixteen bytes: they are found in the masks of one block and lowered in
// it, where the byte loop took some seventy instructions a line; any other
// line takes the byte loop.
template <bool safe>
void lower_first_field_in_room(char* text, std::size_t n);

}  // namespace tabulon
