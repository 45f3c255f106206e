#include "run/engine.h"

#include <memory>

#include "equates/include_scan.h"
#include "format/output.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "run/driver.h"
#include "run/run_context.h"

namespace tabulon {

source_result format_source(const run_settings& settings, const source_job& job) {
  source_result result;
  auto run = std::make_unique<run_context>();
  run->settings = settings;
  run->file_in[0] = job.name;
  run->input = std::make_unique<line_reader>(job.bytes);
  // Nothing of the classic console reaches the user in this form: the
  // dots and counts are dropped, the diagnostics are collected apart.
  run->console.discard = true;
  run->equates.diagnostics = &result.diagnostics;
  run->equates.diagnostic_name = job.name;
  run->bind();
  output_attach(&result.output);
  if (job.inode != 0) include_chain_push(job.device, job.inode);
  try {
    load_obj_in_turn(*run);
  } catch (const fatal_exit&) {
    result.failed = true;
  }
  result.meaning_changed_line = run->first_changed_line;
  run->input.reset();
  run_context::unbind();
  return result;
}

}  // namespace tabulon
