// The output file that formatted lines are appended to.
#pragma once

#include <string>
#include <string_view>

#include "base/per_run.h"
#include "io/line_writer.h"

namespace tabulon {

// Where one run's formatted lines go: a file, or (for a run in memory) a
// string.
struct output_state {
  line_writer file;
  std::string* sink = nullptr;
  // When set, also shown every line written (the meaning check).
  void (*tap)(void* context, std::string_view line) = nullptr;
  void* tap_context = nullptr;
};
inline output_state& output_now() { return per_run<output_state>::now(); }

// Starts writing formatted lines to the open descriptor `fd`.
void output_attach(int fd);
// Starts appending formatted lines to `sink` instead.
void output_attach(std::string* sink);

// Appends bytes to the output. A failed write prints
// "Error writing output line!!!\n" and the run goes on.
void output_write(std::string_view bytes);

// For a caller that writes a line in place: room for `n` bytes at the end
// of the output `out`, and `output_room_slack` bytes past them that may be
// written over; `output_commit` then appends them. Null, with nothing done,
// where the output takes bytes only through `output_write` (no file, a
// line too long for the file's buffer). Making room may write out the
// buffer: a failure there is said as for `output_write`. Inlined, as it
// runs for nearly every line of a run in stages.
inline constexpr std::size_t output_room_slack = line_writer::room_slack;
char* output_room_in_sink(output_state& out, std::size_t n);
void output_say_write_error();
inline char* output_room(output_state& out, std::size_t n) {
  if (out.sink) [[unlikely]]
    return output_room_in_sink(out, n);
  bool flush_failed = false;
  char* at = out.file.room(n, flush_failed);
  if (flush_failed) [[unlikely]]
    output_say_write_error();
  return at;
}
// Gives back the room at `at` that `output_room` gave, with nothing
// appended: for a caller that finds only once it has written there that
// the bytes must take another way.
inline void output_drop_room(output_state& out, const char* at) {
  if (out.sink) [[unlikely]]
    out.sink->resize(static_cast<std::size_t>(at - out.sink->data()));
}
// Appends the `n` bytes written at `at`, the room that `output_room` gave.
inline void output_commit(output_state& out, const char* at, std::size_t n) {
  if (out.tap) out.tap(out.tap_context, std::string_view(at, n));
  if (out.sink) [[unlikely]] {
    out.sink->resize(static_cast<std::size_t>(at - out.sink->data()) + n);
    return;
  }
  out.file.commit(n);
}

// Writes out and closes the output; a failure there prints the same message.
// Returns true if every write, the last one and the close included, worked.
bool output_finish();

}  // namespace tabulon
