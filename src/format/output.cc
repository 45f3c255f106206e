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

char* output_room(std::size_t n) {
  output_state& out = output_now();
  if (out.sink) return nullptr;
  bool flush_failed = false;
  char* at = out.file.room(n, flush_failed);
  if (flush_failed) console_write(write_error);
  return at;
}

void output_commit(const char* at, std::size_t n) {
  output_state& out = output_now();
  if (out.tap) out.tap(out.tap_context, std::string_view(at, n));
  out.file.commit(n);
}

bool output_finish() {
  output_state& out = output_now();
  if (!out.file.attached()) return true;
  if (!out.file.close()) {
    console_write(write_error);
    return false;
  }
  return !out.file.ever_failed();
}

}  // namespace tabulon
