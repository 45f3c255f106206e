#include "format/output.h"

#include "io/console.h"
#include "io/line_writer.h"

namespace tabulon {
namespace {
// Written for every line: its own cache lines (see the settings).
alignas(64) line_writer output_file;
constexpr std::string_view write_error = "Error writing output line!!!\n";
}  // namespace

void output_attach(int fd) { output_file.attach(fd); }

void output_write(std::string_view bytes) {
  if (!output_file.write(bytes)) console_write(write_error);
}

bool output_finish() {
  if (!output_file.attached()) return true;
  if (!output_file.close()) {
    console_write(write_error);
    return false;
  }
  return !output_file.ever_failed();
}

}  // namespace tabulon
