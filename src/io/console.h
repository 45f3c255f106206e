// The console: everything the program says goes to standard output through
// one buffer, so messages, dots and the trace keep their order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/per_run.h"
#include "io/buffer_size.h"

namespace tabulon {

// The console of one run: what is buffered, and where it goes.
struct console_state {
  std::string buffer;
  // Progress dots not yet put into `buffer`: a dot goes with every input
  // line, and counting it costs less than appending it. They go in, in
  // order, before any other text and before the buffer is written out.
  std::size_t pending_dots = 0;
  // When set, console text is appended here instead of being written to
  // standard output (tests, and runs that have no console).
  std::string* capture_sink = nullptr;
  bool is_tty = false;
  bool discard = false;  // a run whose console nobody reads
  long last_flush_ns = 0;
};
inline console_state& console_now() { return per_run<console_state>::now(); }

// Appends bytes to the console. Nothing is lost: the buffer is written out
// when full, on `console_flush`, and at the end of a run.
void console_write(std::string_view text);
void console_write(char c);
// printf-style output for the messages that carry a name or a number.
void console_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The /d trace entry of a line read: its description, a colon, a line feed,
// four spaces and the line as read; an include file's lines are marked by a
// leading "=".
void console_trace(std::string_view description, std::string_view line, bool in_include_file);

// Prints `name` and `message` (", file requested not found!\n" and the
// like) and ends the run with status 1.
[[noreturn]] void fail_naming(std::string_view name, std::string_view message);

// The most the console buffers before it writes out.
inline constexpr std::size_t console_buffer_size = io_buffer_bytes;

// Call once per progress dot. On a terminal the buffer is written out often
// enough (several times a second) that the dots are seen moving; into a file
// or pipe it stays buffered.
void console_progress_dot_slow();
// A dot goes with every input line: into a file or a pipe it is counted
// here, and put into the buffer with the next text or write-out.
// `con` is the calling thread's console, looked up once by a caller that
// counts many dots.
inline void console_progress_dot(console_state& con) {
  if (!con.is_tty && con.pending_dots < console_buffer_size) {
    ++con.pending_dots;
    return;
  }
  console_progress_dot_slow();
}
inline void console_progress_dot() { console_progress_dot(console_now()); }
// Whether `dots` more dots, and no text between them, go to `con` as
// dots that are only counted: it is no terminal, and they leave the count
// under its limit. Each of them can then be `console_count_dot`, which
// tests nothing.
inline bool console_counts_dots(const console_state& con, std::size_t dots) {
  return !con.is_tty && con.pending_dots + dots < console_buffer_size;
}
inline void console_count_dot(console_state& con) { ++con.pending_dots; }

// Writes out everything buffered.
void console_flush();

// On a terminal, writes out everything buffered; else nothing. Called before
// a read that may wait, so that a user watching a slow input sees every dot
// so far.
void console_flush_if_terminal();

// Decides, for the run that starts now, whether standard output is a
// terminal; also drops anything buffered by an earlier run.
void console_begin_run();

// When set, this run's console text is appended to `sink` instead of being
// written to standard output.
void console_capture(std::string* sink);

}  // namespace tabulon
