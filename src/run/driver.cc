#include "run/driver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <system_error>
#include <thread>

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
#include "meaning/meaning_check.h"
#include "meaning/report.h"
#include "run/batch_queue.h"
#include "run/command_line.h"
#include "run/messages.h"
#include "run/run_context.h"

namespace tabulon {
namespace {

[[noreturn]] void not_found(const std::string& name) {
  console_write(name);
  console_write(file_not_found);
  fatal(exit_failure);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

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

namespace {

[[noreturn]] void input_read_error(const run_context& run) {
  console_write(run.file_in[0]);
  console_write(file_read_error);
  fatal(exit_failure);
}

}  // namespace

namespace {

// The meaning check of a run: shown the input line before it is formatted
// and every output line written for it; a changed line is reported after
// its dot, and the run then ends with status 1.
struct run_check {
  explicit run_check(run_context& r)
      : run(r), check({r.settings.keep_case, r.settings.safe_layout}) {
    r.output.tap = [](void* self, std::string_view line) { static_cast<run_check*>(self)->check.output_line(line); };
    r.output.tap_context = this;
  }
  ~run_check() { run.output.tap = nullptr; }
  run_check(const run_check&) = delete;
  run_check& operator=(const run_check&) = delete;

  void begin(std::string_view line) { check.input_line(line); }
  // After the line's dot.
  void end() {
    const meaning_change change = check.finish_line();
    if (change == meaning_change::none) return;
    if (run.first_changed_line == 0) run.first_changed_line = run.equates.line_number;
    console_write('\n');
    console_write(meaning_report(run.file_in[0], static_cast<std::uint64_t>(run.equates.line_number), change));
    console_write('\n');
  }

  run_context& run;
  meaning_check check;
};

}  // namespace

// One thread: read, classify, format, in turn.
void load_obj_in_turn(run_context& run) {
  const bool safe = run.settings.safe_layout;
  line_parts parts;
  comment_block block;
  std::unique_ptr<run_check> check;
  if (run.settings.check_meaning) check = std::make_unique<run_check>(run);
  for (;;) {
    read_result got = run.input->read_line(line_buff);
    if (got == read_result::end_of_file) break;
    if (got == read_result::error) input_read_error(run);
    ++run.equates.line_number;
    note_line_end(line_buff);
    int line_type_returned = safe ? classify_in_file_safe(line_buff, block, parts) : classify_line(line_buff);
    if (run.settings.debug) {
      console_write(line_type_returned == comment_block_line ? comment_block_message
                                                             : line_type_messages[line_type_returned]);
      console_write(":\n    ");
      console_write(line_buff);
    }
    if (check) check->begin(line_buff);
    try {
      if (safe) process_line_safe(line_type_returned, parts, block);
      else process_line(line_type_returned);
    } catch (const fatal_exit&) {
      // What was written before the run stops is checked too.
      if (check) check->end();
      throw;
    }
    console_progress_dot();
    if (check) check->end();
  }
}

namespace {

// The stages of a run in three threads, each handing its lines to the next
// in batches:
//   1. read, classify, and strip, space commas and expand tabs (the calling
//      thread);
//   2. prepare: align the fields, the comment column;
//   3. finish, in order: case, equates, reserved words, writing, include
//      files, and all console output, so that output and console are
//      exactly those of the run in one thread.
// An include line is finished before the next line is classified, because
// reading its file changes the state that classification depends on.
struct run_stages {
  explicit run_stages(run_context& r) : run(r) {}
  run_context& run;
  batch_queue classified;  // 1 -> 2
  batch_queue prepared;    // 2 -> 3
  int fatal_status = -1;

  // After a fatal error every stage stops at once.
  void stop_all() {
    prepared.stop();
    classified.stop();
  }
};

void prepare_batches(run_stages& stages) {
  stages.run.bind();
  std::string& line = line_buff;
  std::string label;
  int type = 0;
  line_batch* out = stages.prepared.next_free();
  while (out) {
    line_batch* in = stages.classified.next_ready();
    if (!in) break;
    for (std::size_t offset = 0, n = 0, lines = in->lines; n < lines; ++n) {
      offset = in->read(offset, type, label, line);
      prepare_line(type, label, begins_with_strip(type));
      out->append(type, label, line);
    }
    out->ending = in->ending;
    const bool last = in->ending != line_batch::more;
    // A batch always goes on whole: the reader ends one after each include
    // line and waits for it.
    stages.prepared.publish();
    stages.classified.release();
    if (last) return;
    out = stages.prepared.next_free();
  }
  stages.classified.stop();
}

void finish_batches(run_stages& stages) {
  stages.run.bind();
  std::string& line = line_buff;
  std::string label;
  int type = 0;
  try {
    for (;;) {
      // About to wait: let a user at a terminal see the dots so far.
      if (!stages.prepared.ready_now()) console_flush_if_terminal();
      const line_batch* batch = stages.prepared.next_ready();
      if (!batch) return;
      for (std::size_t offset = 0, n = 0, lines = batch->lines; n < lines; ++n) {
        offset = batch->read(offset, type, label, line);
        finish_line(type, label);
        console_progress_dot();
      }
      if (batch->ending == line_batch::read_error) input_read_error(stages.run);
      const bool last = batch->ending == line_batch::end_of_input;
      stages.prepared.release();
      if (last) return;
    }
  } catch (const fatal_exit& e) {
    stages.fatal_status = e.status;
    stages.stop_all();
  }
}

// Returns false, having read nothing, if the other threads cannot be
// started.
bool load_obj_in_stages(run_stages& stages) {
  std::thread preparer, finisher;
  try {
    finisher = std::thread(finish_batches, std::ref(stages));
    preparer = std::thread(prepare_batches, std::ref(stages));
  } catch (const std::system_error&) {
    if (finisher.joinable()) {
      stages.stop_all();
      finisher.join();
    }
    return false;
  }
  batch_queue& queue = stages.classified;
  line_reader* input_file = stages.run.input.get();
  line_batch* batch = queue.next_free();
  // Before a read that may wait, hand over what is ready, so that a slow
  // input still shows its lines' progress; a stop wakes such a read.
  input_file->set_cancel_fd(queue.stop_fd());
  input_file->set_before_wait([&queue, &batch] {
    if (batch && batch->lines > 0) {
      queue.publish();
      batch = queue.next_free();
    }
  });
  std::string spill;
  // The line end of the latest line that had one: only a last line without
  // one needs it, and it is handed on before that line.
  std::string_view last_line_end = "\r\n";
  while (batch) {
    std::string_view line;
    read_result got = input_file->read_line(line, spill);
    if (!batch) break;  // the run stopped while this thread read
    if (got != read_result::line) {
      batch->ending = got == read_result::error ? line_batch::read_error : line_batch::end_of_input;
      queue.publish();
      break;
    }
    if (line_end_length(line) == 0) stages.run.format.last_line_end = last_line_end;
    else last_line_end = line_end_length(line) == 2 ? "\r\n" : "\n";
    const int line_type_returned = classify_line(line);
    // The strip that begins most sequences is done here, which evens out
    // the work of the stages.
    if (begins_with_strip(line_type_returned)) line = strip_space_commas_tabs(line);
    batch->append(line_type_returned, {}, line);
    if (line_type_returned == include_statement) {
      queue.publish();
      if (!queue.wait_until_drained() || !stages.prepared.wait_until_drained()) break;
      batch = queue.next_free();
    } else if (batch->size() >= batch_queue::batch_bytes) {
      queue.publish();
      batch = queue.next_free();
    }
  }
  input_file->set_before_wait(nullptr);
  input_file->set_cancel_fd(-1);
  preparer.join();
  finisher.join();
  if (stages.fatal_status >= 0) fatal(stages.fatal_status);
  return true;
}

}  // namespace

void load_obj(run_context& run) {
  // The trace's entries go between the lines' own console output, which
  // the finishing stage writes: with /d the run stays in one thread.
  std::unique_ptr<run_stages> stages;
  // The safe layout classifies a label's rest afresh, after the label is
  // split off, and the meaning check needs each input line beside its
  // output: they run in one thread.
  const run_settings& s = run.settings;
  if (!s.debug && !s.safe_layout && !s.check_meaning) stages = std::make_unique<run_stages>(run);
  if (!stages || !load_obj_in_stages(*stages)) load_obj_in_turn(run);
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
