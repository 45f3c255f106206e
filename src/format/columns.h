// Column alignment: moving a field, or the comment, of `line_buff` to a
// column, with tabs and spaces or (under /s) spaces only. Columns count from
// 0; a tab advances to the next multiple of `tab_count`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulon {

// The padding that takes a line shown up to column `from` on to column
// `to`: one space if `to` is not beyond `from`; else tabs to the last stop
// before `to` and spaces after it when tabs are used and a stop lies within
// reach; else spaces only.
void append_padding(std::string& out, std::int64_t from, std::int64_t to);

// Moves field `argnum` (counted from 1) so that it starts at `indent_col`,
// replacing the whitespace before it by padding. A line without that field,
// or whose field lies in the comment, is unchanged; argnum 0 does nothing.
void arg_indent(int argnum, int indent_col);

// `arg_indent(1, first_col)` and then `arg_indent(2, second_col)`, with the
// same result, done in one walk that moves the bytes of the line at most
// once: the first field's padding would otherwise move the whole line, and
// the second's move it again.
void arg_indent_first_two(int first_col, int second_col);

// Moves the comment so that its ";" stands at `comment_start_col`, and writes
// it as ";", one space and the comment text (or CR LF if it has none). A
// line without ";" or with its ";" in column 0 is unchanged.
void set_comment_column();

// A field to place: field `field` (counted from 1) at column `column`.
struct field_place {
  int field;
  int column;
};

// Where the placement leaves the line it makes: in `line_buff`, or, for a
// caller that only copies it on (a stage handing it to the next), where it
// was built, which saves copying every line twice.
enum class placed_in {
  line_buff,
  // A scratch of the calling thread, valid until its next placement; or
  // `line` itself, where the placement leaves it as it is.
  scratch,
};

// The classic layout's placement in one pass: `arg_indent` of each of
// `fields` in turn (in increasing field order), `set_comment_column`, and
// with `lower` the lower-casing of the code part (`force_lower`), of a line
// as `strip_space_commas_tabs` leaves it under the classic layout (no
// leading whitespace, no tabs). `line` is read once, and the line they
// make is written once, where `to` says; `line` may be a view of
// `line_buff` itself. Returns the line made.
std::string_view place_classic(std::string_view line, const field_place* fields, std::size_t count, bool lower,
                               placed_in to = placed_in::line_buff);

// `strip_space_commas_tabs` of `line` (as read) and then `place_classic`,
// under the classic layout, or under the safe layout for a piece without
// kept text (whose strip leaves the comment's commas as they are). A short
// line is stripped as it is placed: only the stretches copied are
// rewritten, and the stripped line is never made.
std::string_view strip_and_place_classic(std::string_view line, const field_place* fields, std::size_t count,
                                         bool lower, placed_in to = placed_in::line_buff);

}  // namespace tabulon
