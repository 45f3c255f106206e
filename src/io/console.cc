/*
 * Gathers console text in one buffer and passes it on in blocks, to standard output or to the
 * string set by console_capture. Progress dots may wait as a mere count, which the write and flush
 * functions turn into characters first, so that output keeps its order. A capture has to be set
 * before console_begin_run, which decides there whether the run counts as a terminal and so gets
 * timed flushes.
 */
#include "io/console.h"

#include "io/exit_status.h"
#include "io/write_all.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "io/buffer_size.h"

namespace tabulon {
namespace {

// A terminal user should see the dots move; 100 ms keeps that smooth while a
// run of millions of lines still costs almost nothing.
constexpr long tty_flush_interval_ns = 100L * 1000 * 1000;

long monotonic_ns() {
  // The coarse clock moves in steps of a few milliseconds, which is fine enough for a 100 ms
  // interval and cheaper to read.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts.tv_sec * 1000000000L + ts.tv_nsec;
}

void write_out(console_state& con) {
  if (con.buffer.empty()) return;
  if (con.capture_sink) {
    con.capture_sink->append(con.buffer);
  } else {
    // Nowhere is left to report a console that cannot be written.
    write_all(STDOUT_FILENO, con.buffer);
  }
  con.buffer.clear();
}

// Puts the pending dots into the buffer, writing it out whenever it is
// full, as the dots one by one would have.
void put_pending_dots(console_state& con) {
  if (con.discard) con.pending_dots = 0;
  while (con.pending_dots > 0) {
    if (con.buffer.size() >= console_buffer_size) write_out(con);
    // The check above leaves at least one byte free, so this cannot wrap and each turn makes
    // progress. With 10 bytes free and 25 dots pending, 10 go in, the buffer is written out, and
    // 15 follow.
    const std::size_t room = console_buffer_size - con.buffer.size();
    const std::size_t take = con.pending_dots < room ? con.pending_dots : room;
    con.buffer.append(take, '.');
    con.pending_dots -= take;
  }
}

}  // namespace

void console_capture(std::string* sink) { console_now().capture_sink = sink; }

void console_begin_run() {
  console_state& con = console_now();
  // Text left from an earlier run is dropped here, not written.
  con.buffer.clear();
  con.pending_dots = 0;
  con.buffer.reserve(console_buffer_size);
  con.is_tty = con.capture_sink == nullptr && isatty(STDOUT_FILENO);
  con.last_flush_ns = con.is_tty ? monotonic_ns() : 0;
}

void console_flush() {
  console_state& con = console_now();
  put_pending_dots(con);
  write_out(con);
}

void console_flush_if_terminal() {
  console_state& con = console_now();
  if (con.is_tty) {
    console_flush();
    // Restarts the interval, so that the next slow dot does not flush again at once.
    con.last_flush_ns = monotonic_ns();
  }
}

void console_write(std::string_view text) {
  console_state& con = console_now();
  if (con.discard) return;
  if (con.pending_dots > 0) put_pending_dots(con);
  // Text that exactly fills the buffer is still held; only longer text bypasses it, after the
  // flush has sent what came before.
  if (con.buffer.size() + text.size() > console_buffer_size) {
    console_flush();
    if (text.size() > console_buffer_size) {
      // A trace entry of a huge line: pass it straight through.
      if (con.capture_sink)
        con.capture_sink->append(text);
      else
        write_all(STDOUT_FILENO, text);
      return;
    }
  }
  con.buffer.append(text);
}

void console_write(char c) {
  console_state& con = console_now();
  if (con.discard) return;
  if (con.pending_dots > 0) put_pending_dots(con);
  if (con.buffer.size() >= console_buffer_size) console_flush();
  con.buffer.push_back(c);
}

void console_printf(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof small) {
    console_write(std::string_view(small, static_cast<std::size_t>(n)));
    return;
  }
  // The count excludes the terminating null: 511 characters fit in `small`, while 512 need 513
  // bytes here.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  // The first vsnprintf used up the argument list, so it is started afresh.
  va_start(args, format);
  vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  big.pop_back();
  console_write(big);
}

void console_trace(std::string_view description, std::string_view line, bool in_include_file) {
  if (in_include_file) console_write('=');
  console_write(description);
  console_write(":\n    ");
  console_write(line);
}

void fail_naming(std::string_view name, std::string_view message) {
  console_write(name);
  console_write(message);
  fatal(exit_failure);
}

void console_progress_dot_slow() {
  console_state& con = console_now();
  console_write('.');
  if (!con.is_tty) return;
  long now = monotonic_ns();
  if (now - con.last_flush_ns >= tty_flush_interval_ns) {
    console_flush();
    con.last_flush_ns = now;
  }
}

}  // namespace tabulon
