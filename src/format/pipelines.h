// The layout rules: the fixed sequence of transforms each line type runs.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "classify/char_class.h"
#include "classify/classifier.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"

namespace tabulon {

class word_set;
struct output_state;

// True if the sequence of `classification` begins with the strip of
// leading whitespace, comma spacing and tab expansion
// (`strip_space_commas_tabs`), which a run in threads does as it reads.
bool begins_with_strip(int classification);

// Runs the first part of the sequence of `classification` on `line_buff`,
// as far as the comment column (and the lowering, where the rule runs in
// one pass: a classic layout's line, or a safe layout's piece without kept
// text); `stripped` says the strip that
// begins it has been done already. A label split off goes to `label`
// (cleared otherwise), to be written before the rest. Touches no shared state. The
// rest reads or grows the equate table, reads include files and writes the
// output, and so must follow the lines before it in order.
// `flags` (of a piece under the safe layout) may say that the line holds no
// kept text, or that no letter of it changes case.
void prepare_line(int classification, std::string& label, bool stripped, unsigned flags = 0);

// The same for `text`, which need not be in `line_buff` (it may be a view
// of a batch of lines): where the one pass formats it, it is read where it
// lies, and written only once it is placed.
void prepare_line(int classification, std::string_view text, std::string& label, bool stripped, unsigned flags = 0);

// The same under the classic layout, for a stage that only hands the line
// prepared on: returns it where it was made, in a scratch of the calling
// thread (valid until the next line is prepared in it) or in `line_buff`,
// so that the one pass's line is not copied into `line_buff` only to be
// copied again. The classic layout's lines have no piece flags, and its
// settings need no test for each line.
std::string_view prepare_classic_line(int classification, std::string_view text, std::string& label, bool stripped);

// The same under the safe layout, for a piece with its `flags`: a piece
// without kept text is placed in one pass and returned from the scratch it
// was placed in, not copied into `line_buff` first; any other is returned
// in `line_buff`.
std::string_view prepare_safe_piece(int classification, std::string_view text, std::string& label, bool stripped,
                                    unsigned flags);

// Runs the rest of the sequence on `line_buff` of the calling thread, as
// left by `prepare_line`: lower-cases it (unless that was done), adds its
// equate, puts equate names and reserved words in capitals, writes it
// (after `label`), reads an include file. Under the safe layout it is
// `safe_finisher::piece` of `line_buff`.
void finish_line(int classification, const std::string& label, unsigned flags = 0);

// How the rest of a rule ends a line: by its steps, or, where they only
// record the line's equate, change the case of letters and then write the
// line, as those steps.
enum class rest_ending : unsigned char {
  by_steps,
  nothing,                  // no step at all
  write,                    // W
  lowered,                  // L W
  reserved,                 // R W
  equates_and_reserved,     // E R W
  both_then_first_lowered,  // E R F W
  equate_then_both,         // Q E R W
};

// The rest under the classic layout, for the lines of a run in turn, each
// `text` as `prepare_classic_line` left it (which may lie in a batch of
// lines). Where the rest only changes the case of letters and writes the
// line, the line is copied once, straight into the output, and changed
// there; else it is copied into `line_buff` and finished there. What every
// line asks of the run (its settings, output and equate names) is looked
// up once: made in the thread that finishes the lines, with the run bound.
class classic_finisher {
 public:
  classic_finisher();
  void line(int classification, std::string_view text, const std::string& label);

 private:
  output_state& out_;
  const word_set& equates_;
  // Each line type's ending in this run, by the type of a record (as
  // `written_as_read`, and past it as the default line's rule).
  std::array<rest_ending, 32> ends_;
  bool keep_case_;
};

// The rest under the safe layout, for the pieces of a run in turn, each
// `text` as `prepare_line` left it (which may lie in a batch of lines, or
// be `line_buff`), with its piece flags. Where the rest of a piece without
// kept text only records its equate, changes the case of letters and
// writes it, the piece is copied once, straight into the output, and its
// case changed there, as `classic_finisher` does for the classic layout
// (a piece that only is written, with or without kept text, too); any
// other is copied into `line_buff` and finished there by its steps. What
// every piece asks of the run is looked up once: made in the thread that
// finishes the pieces, with the run bound.
class safe_finisher {
 public:
  safe_finisher();
  void piece(int classification, std::string_view text, const std::string& label, unsigned flags);
  // The same for the piece in `line_buff`, for `finish_line`: a call of
  // its own, so that `piece` has one caller, the finishing stage of a run
  // in stages, and can be inlined there.
  void piece_in_line_buff(int classification, const std::string& label, unsigned flags);

 private:
  void finish(int classification, std::string_view text, const std::string& label, unsigned flags);
  // What `finish` leaves to the steps, or to the recording of an equate
  // first: a piece that holds kept text, or an equate line.
  [[gnu::noinline]] void finish_rest(int classification, std::string_view text, unsigned flags, rest_ending end);

  output_state& out_;
  const word_set& equates_;
  // The ending of a piece in this run, by its flags (times 32) and type.
  const rest_ending* ends_;
  bool keep_case_;
};

// When set, the classic layout's lines (and the safe layout's pieces that
// hold no kept text) run their rules step by step, each transform over the
// whole line in turn, instead of in the one pass that places the fields
// and the comment and lowers the code (`place_classic`). The output is the same bytes either way: tests and
// the fuzzer set it to compare. Written only while no run is going on.
inline bool placed_step_by_step = false;

// Formats `line_buff` by its line type and writes zero, one or two lines.
// An equate line adds its name to the equate table; an include line, once
// written, has its file read for equates. Types outside 0..15 run type 15's
// sequence.
void process_line(int classification);
// The same for `line` as read, which need not be in `line_buff` (it may be
// a view of the reader's buffer): the strip that begins most sequences
// then reads it where it lies, so that the line is copied once, not twice.
void process_line(int classification, std::string_view line);

struct line_parts;
struct comment_block;

// The same under the safe layout, for a line of the main input that
// `classify_in_file_safe` gave `classification` and `parts`: a line of a
// COMMENT block is written as read; a blank line and a line holding only
// ";" are kept; a label with more after it is written on its own and the
// rest formatted as a line of its own (classified afresh, split again if
// it is a label line); a macro call keeps its letters' case.
void process_line_safe(int classification, line_parts& parts, comment_block& block);
// The same for `line` as read, which need not be in `line_buff` (it may be
// a view of the reader's buffer, which must hold it until the line is
// done): each piece is read where it lies and copied only as it is
// formatted.
void process_line_safe(int classification, std::string_view line, line_parts& parts, comment_block& block);

// Not a line type: a piece written exactly as it stands (a line of a
// COMMENT block, a kept blank or ";" line, a label split off).
inline constexpr int written_as_read = 16;
enum piece_flag : unsigned {
  piece_plain = 1,      // it holds no kept text
  piece_keep_case = 2,  // a macro call: no letter changes case
};

// Takes the pieces of a line under the safe layout, in order.
class piece_sink {
 public:
  // `text` is valid only during the call.
  virtual void take(int type, unsigned flags, std::string_view text) = 0;

 protected:
  ~piece_sink() = default;
};

// The first half of `process_line_safe`: cuts `line` (classified and read
// into `parts`) into the pieces it is written as, each with the type whose
// sequence it runs, and hands them to `sink` in order. Records macro names
// as it goes; the caller must let each piece of type 1 be finished before
// it cuts the next line, since reading the include file changes what the
// next line is.
void split_line_safe(int classification, std::string_view line, line_parts& parts, comment_block& block,
                     piece_sink& sink);

namespace detail {
// The pieces of a line that holds only ";", or else a label with more
// after it.
void split_uncommon_line(std::string_view line, line_parts& parts, comment_block& block, piece_sink& sink);

inline bool only_space(std::string_view text) {
  for (char c : text) {
    if (!is_space(static_cast<unsigned char>(c))) return false;
  }
  return true;
}
}  // namespace detail

// `split_line_safe` for a sink whose type is known where it is called:
// the reading stage cuts every line so, and most lines are one piece, whose
// `take` (the sink's own, made inline in a final class) then costs no
// call. `split_line_safe` is this for any sink.
template <class Sink>
[[gnu::always_inline]] inline void split_line_safe_to(int classification, std::string_view line, line_parts& parts,
                                                      comment_block& block, Sink& sink) {
  if (classification == comment_block_line) return sink.take(written_as_read, 0, line);
  const std::size_t first = parts.first;
  // A blank line (or blank continuation) is kept as its line end alone.
  if (first == line.size()) return sink.take(written_as_read, 0, line.substr(parts.text_end));
  if (classification == label_with_mnemonic || (line[first] == ';' && detail::only_space(line.substr(first + 1))))
    return detail::split_uncommon_line(line, parts, block, sink);
  unsigned flags = parts.plain() ? piece_plain : 0u;
  if (record_macro_or_call(line, parts)) flags |= piece_keep_case;
  sink.take(classification, flags, line);
}

}  // namespace tabulon
