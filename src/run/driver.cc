#include "run/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "base/messages.h"
#include "classify/classifier.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "equates/include_scan.h"
#include "format/line_buffer.h"
#include "format/output.h"
#include "format/pipelines.h"
#include "format/transforms.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "io/line_reader.h"
#include "run/command_line.h"
#include "run/run_check.h"
#include "run/run_context.h"
#include "run/stages.h"
#include "run/thread_choice.h"

namespace tabulon {
namespace {

[[noreturn]] void not_found(const std::string& name) { fail_naming(name, file_not_found); }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

[[noreturn]] void refuse_same_file() {
  console_write(same_file_error);
  console_write('\n');
  console_write(help_msg);
  fatal(exit_failure);
}

}  // namespace

void openfils(run_context& run) {
  const std::string* file_in = run.file_in;
  struct stat& input_stat = run.input_stat;
  int in = ::open(file_in[0].c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) not_found(file_in[0]);
  run.input = std::make_unique<line_reader>(in);
  const input_facts facts = facts_of(in);
  run.stages_pay = stages_whatever_the_input || stages_pay_off(facts);
  run.preparing_threads = preparing_threads(facts);
  run.checking_threads = checking_threads(facts);
  run.reads_ahead = reads_ahead(facts);
  run.stages_after = bytes_before_stages(facts);
  if (fstat(in, &input_stat) != 0 || S_ISDIR(input_stat.st_mode)) not_found(file_in[0]);

  // Compared before the output is opened, so that the input is never
  // truncated; compared again on the opened file in case the name changed
  // hands in between.
  struct stat out_stat;
  if (stat(file_in[1].c_str(), &out_stat) == 0 && same_file(out_stat, input_stat)) refuse_same_file();
  int out = ::open(file_in[1].c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) not_found(file_in[1]);
  if (fstat(out, &out_stat) != 0) {
    ::close(out);
    not_found(file_in[1]);
  }
  if (same_file(out_stat, input_stat)) {
    ::close(out);
    refuse_same_file();
  }
  if (S_ISREG(out_stat.st_mode) && ftruncate(out, 0) != 0) {
    ::close(out);
    not_found(file_in[1]);
  }
  output_attach(out);
  include_chain_push(input_stat.st_dev, input_stat.st_ino);
}

namespace {}  // namespace

void input_read_error(const run_context& run) { fail_naming(run.file_in[0], file_read_error); }

// One thread: read, classify, format, in turn.
bool load_obj_in_turn(run_context& run, std::uint64_t stop_after) {
  const bool safe = run.settings.safe_layout;
  line_parts parts;
  comment_block block;
  std::unique_ptr<run_check> check;
  if (run.settings.check_meaning) check = std::make_unique<run_check>(run);
  // A user at a terminal sees the dots so far before each read that may
  // wait.
  struct : input_wait {
    bool before_read(int, bool) override {
      console_flush_if_terminal();
      return true;
    }
  } show_progress;
  run.input->set_wait(&show_progress);
  // Without a stop, a count that no input reaches: one compare a line.
  const std::uint64_t stop_at = stop_after != 0 ? stop_after : ~std::uint64_t{0};
  std::uint64_t bytes_read = 0;
  for (;;) {
    // A line that lies whole in the reader's buffer is seen there, and
    // copied only once it is formatted; any other is read into `line_buff`.
    std::string_view line;
    read_result got = run.input->read_line(line, line_buff);
    if (got == read_result::end_of_file) break;
    if (got == read_result::error) input_read_error(run);
    ++run.equates.line_number;
    run.line_ends.saw(line, run.format);
    bytes_read += line.size();
    int line_type_returned = safe ? classify_in_file_safe(line, block, parts) : classify_line(line);
    if (run.settings.debug) console_trace(line_type_description(line_type_returned), line, false);
    // A line in the reader's buffer stays there until the next read; one
    // put together in `line_buff` is rewritten as it is formatted.
    if (check) check->begin(line, line.data() != line_buff.data(), line_type_returned == comment_block_line);
    try {
      if (safe)
        process_line_safe(line_type_returned, line, parts, block);
      else
        process_line(line_type_returned, line);
    } catch (const fatal_exit&) {
      // What was written before the run stops is checked too.
      if (check) check->end_if_written();
      throw;
    }
    console_progress_dot();
    if (check) check->end();
    if (bytes_read >= stop_at && !block.open) [[unlikely]] {
      run.input->set_wait(nullptr);
      return true;
    }
  }
  run.input->set_wait(nullptr);
  return false;
}

void load_obj(run_context& run) {
  // The trace's entries go between the lines' own console output, which
  // the finishing stage writes: with /d the run stays in one thread.
  const run_settings& s = run.settings;
  const bool in_stages = !s.debug && run.stages_pay;
  // An input of unknown size begins in one thread and goes to stages
  // once it has proved long, where the lines it has read leave off.
  const bool lines_left = !in_stages || run.stages_after == 0 || load_obj_in_turn(run, run.stages_after);
  if (lines_left && (!in_stages || !load_obj_in_stages(run))) load_obj_in_turn(run);
  console_printf("\n%d Equates processed\n", run.equates.end_equ_syms);
}

int run_tabulon(int argc, const char* const* argv) {
  // A caller's capture of the console (tests) carries over into the run.
  std::string* capture = console_now().capture_sink;
  auto run = std::make_unique<run_context>();
  run->console.capture_sink = capture;
  run->bind();
  console_begin_run();

  int status = exit_ok;
  try {
    parse_in(argc, argv, run->settings, run->file_in);
    openfils(*run);
    load_obj(*run);
  } catch (const fatal_exit& e) {
    status = e.status;
  }
  // The output written so far stays, also after a fatal error; a failure to
  // write it out is never taken for success.
  if (!output_finish()) status = exit_failure;
  if (run->first_changed_line != 0 && status == exit_ok) status = exit_failure;
  run->input.reset();
  console_flush();
  run_context::unbind();
  return status;
}

int run_tabulon(const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return run_tabulon(static_cast<int>(args.size()), argv.data());
}

}  // namespace tabulon
