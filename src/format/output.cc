/*
 * Passes written bytes to the run's tap, if set, then to its string sink or else its file.
 */
#include "format/output.h"

#include "base/messages.h"
#include "io/console.h"

namespace tabulon {

void output_attach(int fd) { output_now().file.attach(fd); }

void output_attach(std::string* sink) { output_now().sink = sink; }

void output_write(std::string_view bytes) {
  output_state& out = output_now();
  if (out.tap) out.tap(out.tap_context, bytes);
  if (out.sink) {
    out.sink->append(bytes);
    return;
  }
  if (!out.file.write(bytes)) console_write(write_error);
}

char* output_room_in_sink(output_state& out, std::size_t n) {
  const std::size_t at = out.sink->size();
  // The slack stays in the sink until output_commit or output_drop_room resizes it away.
  out.sink->resize(at + n + output_room_slack);
  return out.sink->data() + at;
}

void output_say_write_error() { console_write(write_error); }

bool output_finish() {
  output_state& out = output_now();
  if (!out.file.attached()) return true;
  if (!out.file.close()) {
    console_write(write_error);
    return false;
  }
  // An earlier failed write still gives false, even when the close worked.
  return !out.file.ever_failed();
}

}  // namespace tabulon
