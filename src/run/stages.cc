#include "run/stages.h"

#include <errno.h>
#include <poll.h>

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "classify/classifier.h"
#include "classify/line_parts.h"
#include "format/line_buffer.h"
#include "format/pipelines.h"
#include "format/short_line_masks.h"
#include "format/transforms.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "io/line_reader.h"
#include "run/batch_queue.h"
#include "run/driver.h"
#include "run/run_check.h"
#include "run/run_context.h"
#include "run/thread_choice.h"

namespace tabulon {
namespace {

// The stages of a run in three threads (four with /v), each handing its
// lines to the next in batches:
//   1. read, classify, and strip, space commas and expand tabs (the calling
//      thread); under /q, with a thread to spare, a thread of its own reads
//      the lines and their parts ahead of it (`lines_ahead`);
//   2. prepare: align the fields, the comment column;
//      with two preparing threads (`run_context::preparing_threads`), each
//      takes every other batch, in its own pair of rings, and the strip is
//      theirs too: the reading stage only reads, classifies and cuts;
//   3. finish, in order: case, equates, reserved words, writing, include
//      files, and all console output, so that output and console are
//      exactly those of the run in one thread;
//   4. with /v, check: each input line against the lines written for it.
//      The reading stage hands it each input line as read, in batches of
//      their own, so that the lines do not go through the two stages
//      between; the finishing stage hands it the lines written, each new
//      input line's first record saying that the line begins, and the
//      console text of the line but its dot, which the checking stage
//      writes with the dot, so that a report still comes right after its
//      line's dot (a line without other console text hands on nothing for
//      its end: see `check_relay::end`). Batch i of the input lines and
//      batch i of the lines written hold the same input lines, those of
//      the reading stage's batch i: with two checking threads
//      (`run_context::checking_threads`), each takes every other pair, and
//      they write their console text in the same turn.
// An include line is finished before the next line is classified, because
// reading its file changes the state that classification depends on. A
// huge line (`formatted_by_reader_from`) is not handed on at all: once the
// other stages have done the lines before it, the reading stage formats it
// itself, and hands on only its console text.
//
// A record of a batch is one line, or under the safe layout one piece of a
// line (`split_line_safe`); its type byte carries the type that decides
// its sequence, the piece's flags, and whether it goes on the input line
// of the record before it. A batch always ends with the end of an input
// line.
constexpr int type_mask = 0x1F;
constexpr int flags_shift = 5;
constexpr int same_input_line = 0x80;
// A line that the reading stage formatted itself: the record holds the
// console text of the line, its dot (and under /v its report) included.
constexpr int formatted_by_reader = 18;

int type_of(int record) { return record & type_mask; }
unsigned flags_of(int record) { return static_cast<unsigned>(record >> flags_shift) & 3u; }

// Under the safe layout the reading stage strips the pieces that hold kept
// text, whose strip walks their parts and costs several times that of a
// plain piece: the preparing stage, which places every piece, would
// otherwise have the most to do of the three. The plain pieces it strips
// itself. Each stage tells the two apart by the piece's flags alone.
bool strips_in_reader(unsigned flags) { return (flags & piece_plain) == 0; }

// The line types whose sequence begins with the strip, as bits: asked
// once for the run, not once a line.
unsigned types_stripped_first() {
  unsigned types = 0;
  for (int type = 0; type < 16; ++type) types |= begins_with_strip(type) ? 1u << type : 0u;
  return types;
}

// The records that the reading stage (the first two) and the finishing
// stage (the rest) hand to the checking stage.
enum check_record : int {
  check_input,        // the input line as read
  check_block_input,  // the same, for a line kept as a line of a COMMENT block
  check_output,       // a line written for the current input line
  check_begin,        // the next input line begins, before anything is written for it
  check_line_end,     // the console text of the line but its dot: the line is done
  check_stop,         // the console text up to a fatal error: the run stops here
  check_console,      // console text of a line checked elsewhere, to be written as it is
};
// On a `check_output`: the next input line begins with it. Nearly every
// line has one output line, so nearly every line takes one record.
constexpr int begins_input_line = 0x40;

// Under the safe layout, with a thread to spare (`run_context::reads_ahead`):
// a thread of its own reads the input lines, and the parts of each
// (`read_parts_to_classify`), which need nothing of the lines before, in
// batches of their own, so that the reading stage only classifies and cuts.
// The parts of record n of the batch in slot k are `parts[k][n]`, written
// before the batch is handed on and read until it is released: no copy.
// A huge line (`formatted_by_reader_from`) is handed over through `huge`
// instead, and the thread reads on only once the reading stage has
// formatted it, so that such a line is held no more often than without it.
struct lines_ahead {
  enum record : int { plain_line, huge_line };
  batch_queue ring;
  std::array<std::vector<line_parts>, batch_queue::batch_count> parts;
  std::size_t published = 0;  // batches handed on, counted by the reading thread
  std::size_t taken = 0;      // batches taken, counted by the reading stage
  std::mutex huge_mutex;
  std::condition_variable huge_changed;
  std::string huge;
  bool huge_held = false;  // a huge line waits in `huge`, or is being formatted
  bool stopped = false;

  // The reading thread's hand-over of its batch; the next one to fill, or
  // nullptr once the run stops.
  line_batch* hand_on() {
    ring.publish();
    ++published;
    return ring.next_free();
  }
  // Wakes the reading thread wherever it waits: for a free batch, for the
  // input, or for a huge line to be done.
  void stop() {
    ring.stop();
    {
      std::lock_guard<std::mutex> lock(huge_mutex);
      stopped = true;
    }
    huge_changed.notify_all();
  }
};

struct run_stages {
  explicit run_stages(run_context& r)
      : run(r),
        preparers(r.preparing_threads < 1 ? 1 : r.preparing_threads),
        reader_strips(preparers == 1),
        checkers(r.checking_threads < 1 ? 1 : r.checking_threads) {
    if (r.reads_ahead && r.settings.safe_layout) ahead = std::make_unique<lines_ahead>();
  }
  run_context& run;
  // The lines read ahead, if a thread reads them.
  std::unique_ptr<lines_ahead> ahead;
  // Preparing thread k takes batches k, k + preparers, ... of the input:
  // the reading stage fills its rings in turn, and the finishing stage
  // empties them in the same turn, so that the lines stay in order.
  const int preparers;
  // Whether the reading stage strips lines (see `strips_in_reader` for
  // the safe layout's pieces), or leaves it to the preparing threads.
  const bool reader_strips;
  std::array<batch_queue, max_preparing_threads> classified;  // 1 -> 2
  std::array<batch_queue, max_preparing_threads> prepared;    // 2 -> 3
  int classified_to = 0;                                      // the reading stage's ring
  int prepared_from = 0;                                      // the finishing stage's ring
  // With /v: checking thread k takes batches k, k + checkers, ... of the
  // input lines as read (from the reading stage) and of the lines written
  // (from the finishing stage), one pair for each batch read.
  const int checkers;
  std::array<batch_queue, max_checking_threads> checked;  // 3 -> 4
  std::array<batch_queue, max_checking_threads> inputs;   // 1 -> 4: the input lines as read
  int inputs_to = 0;                                      // the reading stage's ring of them
  int fatal_status = -1;
  // The meaning checks of the checking threads, and the reading stage's
  // own, for the lines it formats itself (see `format_in_reader`).
  std::array<meaning_check, max_checking_threads> checks{meaning_check{check_options()},
                                                         meaning_check{check_options()}};
  meaning_check reader_check{check_options()};
  meaning_options check_options() const { return {run.settings.keep_case, run.settings.safe_layout}; }
  // The input lines read so far, from the first line of the input: a run
  // may read some in one thread before its stages begin.
  long lines_read = run.equates.line_number;
  // The reading stage's batch of input lines for the check; none without
  // /v, or once the checking thread of its turn has stopped.
  line_batch* check_inputs = nullptr;
  // The batch (counted over all rings) whose console text the checking
  // threads write next.
  std::mutex turn_mutex;
  std::condition_variable turn_changed;
  std::size_t console_turn = 0;

  // The reading stage's hand-over of the classified lines so far. Their
  // input lines go to the checking stage at the same time, as a batch of
  // their own even when it holds none: it never waits for the input line
  // of a line that the finishing stage handed on, and takes a batch of
  // input lines with each batch of lines written.
  void publish_classified() {
    classified[classified_to].publish();
    if (++classified_to == preparers) classified_to = 0;
    if (!check_inputs) return;
    // Lines that the reading stage formats itself are counted but never
    // in a batch, and come only after a batch is handed on.
    check_inputs->first_line = lines_read - static_cast<long>(check_inputs->lines);
    inputs[inputs_to].publish();
    if (++inputs_to == checkers) inputs_to = 0;
    check_inputs = inputs[inputs_to].next_free();
  }
  // The reading stage's next batch to fill; nullptr once the run stops.
  line_batch* next_classified() { return classified[classified_to].next_free(); }
  // After the batch that ends the input went to one preparing thread, each
  // other one gets an empty batch that ends it, in its turn.
  void end_other_preparers() {
    for (int n = 1; n < preparers; ++n) {
      line_batch* last = next_classified();
      if (!last) return;
      last->ending = line_batch::end_of_input;
      classified[classified_to].publish();
      if (++classified_to == preparers) classified_to = 0;
    }
  }
  // Waits until the other stages have done every line handed over; false
  // if the run stopped instead.
  bool drained(bool with_check) {
    for (int k = 0; k < preparers; ++k)
      if (!classified[k].wait_until_drained()) return false;
    for (int k = 0; k < preparers; ++k)
      if (!prepared[k].wait_until_drained()) return false;
    if (with_check)
      for (int k = 0; k < checkers; ++k)
        if (!checked[k].wait_until_drained()) return false;
    return true;
  }
  // The finishing stage's side of the turn.
  batch_queue& prepared_now() { return prepared[prepared_from]; }
  void prepared_done() {
    prepared[prepared_from].release();
    if (++prepared_from == preparers) prepared_from = 0;
  }

  // The input lines of a batch can be much longer than its classified
  // lines, which are stripped: a batch goes once either is full, so that
  // neither grows past the batch size by more than a line.
  bool check_inputs_full() const { return check_inputs && check_inputs->size() >= batch_queue::batch_bytes; }
  // With /v, the input line `line` as read, for the checking stage.
  void add_check_input(std::string_view line, bool block_line) {
    ++lines_read;
    if (check_inputs) check_inputs->append(block_line ? check_block_input : check_input, line);
  }

  // After a fatal error every stage stops at once; the checking stage
  // still takes what was handed to it, so that the console is whole.
  void stop_all() {
    for (batch_queue& ring : prepared) ring.stop();
    for (batch_queue& ring : classified) ring.stop();
    if (ahead) ahead->stop();
  }
};

// The finishing stage's side of the checking stage: console text goes to
// a console of its own and on into the records, with the lines written.
// A huge input line never comes this way: the reading stage formats and
// checks it itself (see `format_in_reader`), so that it is held no more
// often than without /v.
struct check_relay {
  explicit check_relay(run_stages& s) : stages(s) {
    own_console.capture_sink = &console_text;
    per_run<console_state>::bind(&own_console);
    batch = stages.checked[0].next_free();
    s.run.output.tap = [](void* self, std::string_view text) { static_cast<check_relay*>(self)->add_output(text); };
    s.run.output.tap_context = this;
  }
  ~check_relay() { stages.run.output.tap = nullptr; }
  check_relay(const check_relay&) = delete;
  check_relay& operator=(const check_relay&) = delete;

  // The next input line begins; the record that says so is the line's
  // first output line, or, if it ends or stops first, one of its own.
  void begin() { begin_unsaid = true; }
  void add(int kind, std::string_view text) {
    if (batch) batch->append(kind, text);
  }
  void add_output(std::string_view text) {
    if (begin_unsaid) {
      // Says the end of the line before as well.
      begin_unsaid = false;
      ended_unsaid = false;
      add(check_output | begins_input_line, text);
      return;
    }
    add(check_output, text);
  }
  void say_begin() {
    if (!begin_unsaid) return;
    begin_unsaid = false;
    ended_unsaid = false;
    add(check_begin, {});
  }
  // Console text of a line checked elsewhere.
  void add_console(std::string_view text) {
    say_begin();
    say_end();
    add(check_console, text);
  }
  void end(int kind) {
    // A line's dot is the last of its console text. A line end leaves it
    // to the checking stage, which counts it as the run's console counts
    // dots: this stage does not count it at all, and flushing this console
    // for each line only to hand on one byte cost the finishing stage a
    // fourteenth of its time. A line without other console text, nearly
    // every line, hands on no record at all for its end: the record that
    // begins the next input line says it (see `say_end`).
    if (kind == check_line_end) {
      say_begin();
      if (own_console.buffer.empty() && own_console.pending_dots == 0) {
        ended_unsaid = true;
        return;
      }
    } else {
      // The line a run stops on is checked only if something of it was
      // written: if nothing was, the checking stage need not begin it.
      begin_unsaid = false;
      say_end();
    }
    if (!own_console.buffer.empty() || own_console.pending_dots > 0) console_flush();
    add(kind, console_text);
    console_text.clear();
  }
  // Hands on the end of a line that ended without a record of its own,
  // before any record other than one that begins the next input line, and
  // before the batch goes: the checking stage finishes every line in the
  // batch that holds it.
  void say_end() {
    if (!ended_unsaid) return;
    ended_unsaid = false;
    add(check_line_end, {});
  }
  // At the end of a batch of the stage before; `last` ends the run. Each
  // such batch is handed on whole, even with no record in it: batch i of
  // the lines written goes with batch i of the input lines. The batch that
  // ends the run tells the other checking threads so.
  void hand_over(bool last) {
    if (!batch) return;
    if (last) batch->ending = line_batch::end_of_input;
    say_end();
    stages.checked[to].publish();
    if (++to == stages.checkers) to = 0;
    if (!last) {
      batch = stages.checked[to].next_free();
      return;
    }
    batch = nullptr;
    for (int n = 1; n < stages.checkers; ++n) {
      if (line_batch* end = stages.checked[to].next_free()) {
        end->ending = line_batch::ended_elsewhere;
        stages.checked[to].publish();
      }
      if (++to == stages.checkers) to = 0;
    }
  }

  run_stages& stages;
  console_state own_console;
  std::string console_text;
  line_batch* batch = nullptr;
  int to = 0;                 // the ring of `batch`
  bool begin_unsaid = false;  // an input line began, and no record says so yet
  bool ended_unsaid = false;  // the latest line ended, and no record says so yet
};

void check_batches(run_stages& stages, int checker) {
  run_context& run = stages.run;
  run.bind();
  meaning_check& check = stages.checks[checker];
  batch_queue& written = stages.checked[checker];
  batch_queue& read = stages.inputs[checker];
  // The console text of a batch is gathered here and written to the run's
  // console in the batch's turn.
  std::string console_text;
  console_state own_console;
  own_console.capture_sink = &console_text;
  per_run<console_state>::bind(&own_console);
  long line_number = 0;
  long first_changed = 0;  // the first line of the batch whose meaning changed
  // Every record is only looked at: it is read where it lies.
  std::string_view text, label;
  int kind = 0;
  // A line begun and not yet finished; its end comes as a record of its
  // own, or as the record that begins the next input line.
  bool line_open = false;
  auto finish = [&](bool with_dot) {
    line_open = false;
    if (with_dot) console_progress_dot();
    const meaning_change change = check.finish_line();
    if (change == meaning_change::none) return;
    if (first_changed == 0) first_changed = line_number;
    write_meaning_report(run, line_number, change);
  };
  // The batch of input lines that goes with the batch of lines written
  // being read, and what is left of it.
  const line_batch* inputs = nullptr;
  std::size_t input_offset = 0, inputs_left = 0;
  auto begin_next = [&] {
    if (line_open) finish(true);
    int input_kind = check_input;
    std::string_view input_text, no_label;
    // Each line begun in a batch of lines written has its input line in
    // the batch of input lines that goes with it.
    if (inputs_left > 0) [[likely]] {
      input_offset = inputs->view(input_offset, input_kind, no_label, input_text);
      --inputs_left;
    }
    line_open = true;
    ++line_number;
    check.input_line_in_place(input_text);
    if (run.settings.safe_layout) check.kept_as_comment_block(input_kind == check_block_input);
  };
  // The reading stage may wait for a free batch of input lines: once this
  // thread has ended, it takes none.
  struct stop_inputs_at_end {
    batch_queue& queue;
    ~stop_inputs_at_end() { queue.stop(); }
  } stop_at_end{read};
  for (std::size_t turn = static_cast<std::size_t>(checker);; turn += static_cast<std::size_t>(stages.checkers)) {
    const line_batch* batch = written.next_ready();
    if (!batch) return;
    if (batch->ending == line_batch::ended_elsewhere) return;
    inputs = read.next_ready();
    if (!inputs) return;
    input_offset = 0;
    inputs_left = inputs->lines;
    line_number = inputs->first_line;
    for (std::size_t offset = 0, n = 0, records = batch->lines; n < records; ++n) {
      offset = batch->view(offset, kind, label, text);
      switch (kind) {
        case check_output | begins_input_line:
          begin_next();
          check.output_line(text);
          break;
        case check_begin: begin_next(); break;
        case check_output: check.output_line(text); break;
        case check_console: console_write(text); break;
        case check_line_end:
          if (!text.empty()) console_write(text);
          finish(true);
          break;
        case check_stop:
          if (!text.empty()) console_write(text);
          // The line a run stops on counts only if something of it was
          // written.
          if (check.has_output()) finish(false);
          line_open = false;
          break;
      }
    }
    console_flush();
    {
      std::unique_lock<std::mutex> lock(stages.turn_mutex);
      stages.turn_changed.wait(lock, [&] { return stages.console_turn == turn; });
    }
    // This batch's turn: the run's console and its first changed line are
    // this thread's until it passes the turn on.
    per_run<console_state>::bind(&run.console);
    if (!console_text.empty()) console_write(console_text);
    if (first_changed != 0 && run.first_changed_line == 0) run.first_changed_line = first_changed;
    if (!written.ready_now()) console_flush_if_terminal();
    per_run<console_state>::bind(&own_console);
    console_text.clear();
    first_changed = 0;
    {
      std::lock_guard<std::mutex> lock(stages.turn_mutex);
      ++stages.console_turn;
    }
    stages.turn_changed.notify_all();
    const bool last = batch->ending != line_batch::more;
    read.release();
    written.release();
    if (last) return;
  }
}

void prepare_batches(run_stages& stages, int preparer) {
  stages.run.bind();
  batch_queue& classified = stages.classified[preparer];
  batch_queue& prepared = stages.prepared[preparer];
  // The reading stage strips the lines of the classic layout, and of the
  // safe layout's pieces those that hold kept text (`strips_in_reader`),
  // unless it leaves every strip to the preparing threads.
  const bool safe = stages.run.settings.safe_layout;
  const unsigned stripped_first = stages.reader_strips ? types_stripped_first() : 0u;
  std::string label;
  int type = 0;
  line_batch* out = prepared.next_free();
  while (out) {
    line_batch* in = classified.next_ready();
    if (!in) break;
    for (std::size_t offset = 0, n = 0, lines = in->lines; n < lines; ++n) {
      std::string_view label_read, text_read;
      offset = in->view(offset, type, label_read, text_read);
      const int base = type_of(type);
      // Records past the line types (lines formatted by the reading stage)
      // go on as they are, without a copy.
      if (base >= formatted_by_reader) {
        out->append(type, label_read, text_read);
        continue;
      }
      const unsigned flags = flags_of(type);
      const bool stripped = (!safe || strips_in_reader(flags)) && ((stripped_first >> base) & 1);
      // A line or piece is copied into the batch from where it was placed.
      std::string_view prepared;
      if (safe) {
        prepared = prepare_safe_piece(base, text_read, label, stripped, flags);
      } else {
        prepared = prepare_classic_line(base, text_read, label, stripped);
      }
      if (label.empty())
        out->append(type, prepared);
      else
        out->append(type, label, prepared);
    }
    out->ending = in->ending;
    const bool last = in->ending != line_batch::more;
    // A batch always goes on whole: the reader ends one after each include
    // line and waits for it.
    prepared.publish();
    classified.release();
    if (last) return;
    out = prepared.next_free();
  }
  classified.stop();
}

void finish_batches(run_stages& stages) {
  stages.run.bind();
  std::string label;
  int type = 0;
  run_context& run = stages.run;
  const bool safe = run.settings.safe_layout;
  std::unique_ptr<check_relay> check;
  if (run.settings.check_meaning) check = std::make_unique<check_relay>(stages);
  // Made once the run's output and console are this thread's.
  classic_finisher classic;
  safe_finisher safe_pieces;
  console_state& console = console_now();
  // Whether the dots of the batch being finished are only counted, with no
  // test for each.
  bool dots_counted = false;
  // The input line whose records are being finished: its dot (and its
  // check) come once its last record is done.
  bool line_open = false;
  auto end_line = [&] {
    if (!line_open) return;
    line_open = false;
    // Under /v the checking stage writes the dot (see `check_relay::end`).
    if (check)
      check->end(check_line_end);
    else if (dots_counted)
      console_count_dot(console);
    else
      console_progress_dot(console);
  };
  try {
    for (;;) {
      // About to wait: let a user at a terminal see the dots so far.
      if (!stages.prepared_now().ready_now()) console_flush_if_terminal();
      const line_batch* batch = stages.prepared_now().next_ready();
      if (!batch) return;
      // Text written between the dots only makes room for more.
      dots_counted = console_counts_dots(console, batch->lines);
      for (std::size_t offset = 0, n = 0, lines = batch->lines; n < lines; ++n) {
        std::string_view label_read, text_read;
        offset = batch->view(offset, type, label_read, text_read);
        if (!(type & same_input_line)) {
          end_line();
          line_open = true;
          ++run.equates.line_number;
          if (check) check->begin();
        }
        const int base = type_of(type);
        if (base == formatted_by_reader) {
          // The line was counted, written and checked by the reading stage,
          // which hands it on as part of no new input line: only its console
          // text is left.
          if (check)
            check->add_console(text_read);
          else
            console_write(text_read);
          continue;
        }
        // Nearly every line has no label: then there is nothing to copy.
        if (!label_read.empty() || !label.empty()) label.assign(label_read.data(), label_read.size());
        if (safe) {
          safe_pieces.piece(base, text_read, label, flags_of(type));
        } else {
          classic.line(base, text_read, label);
        }
      }
      end_line();
      if (batch->ending == line_batch::read_error) input_read_error(stages.run);
      const bool last = batch->ending == line_batch::end_of_input;
      if (check) check->hand_over(last);
      stages.prepared_done();
      if (last) return;
    }
  } catch (const fatal_exit& e) {
    stages.fatal_status = e.status;
    // What was written before the run stops is checked too, and the
    // console text up to here is the checking stage's to write.
    if (check) {
      check->end(check_stop);
      check->hand_over(true);
    }
    stages.stop_all();
  }
}

// The reading stage's part in a huge line (see `formatted_by_reader_from`):
// waits until the other stages have done every line before it (the batch
// being filled is handed over first), then formats `line` in the calling
// thread, in the buffer `spill` that it was read into, and puts a record of
// its console text into `batch`. Returns false if the run stops: the other
// stages stopped (nothing was done), or the line ended the run, and then
// `batch` ends the input.
[[gnu::noinline]] bool format_in_reader(run_stages& stages, line_batch*& batch, std::string_view line,
                                        std::string& spill, comment_block& block, line_parts& parts) {
  run_context& run = stages.run;
  const bool checked = run.settings.check_meaning;
  const bool safe = run.settings.safe_layout;
  stages.publish_classified();
  if (!stages.drained(checked)) return false;
  batch = stages.next_classified();
  if (!batch) return false;

  // The other stages wait now, but may still look at the run's console:
  // this line's console text goes to them, after the text of the lines
  // before.
  std::string console_text;
  console_state& run_console = console_now();
  console_state own_console;
  own_console.capture_sink = &console_text;
  per_run<console_state>::bind(&own_console);
  auto* const tap = run.output.tap;
  void* const tap_context = run.output.tap_context;
  if (checked) {
    run.output.tap = [](void* check, std::string_view text) { static_cast<meaning_check*>(check)->output_line(text); };
    run.output.tap_context = &stages.reader_check;
  }
  std::string& here = line_buff;
  if (line.data() != spill.data()) spill.assign(line);
  here.swap(spill);
  ++run.equates.line_number;
  const int line_type_returned = safe ? classify_in_file_safe(here, block, parts) : classify_line(here);
  if (checked) {
    ++stages.lines_read;
    stages.reader_check.input_line(here);
    if (safe) stages.reader_check.kept_as_comment_block(line_type_returned == comment_block_line);
  }
  bool stopped = false;
  try {
    if (safe)
      process_line_safe(line_type_returned, parts, block);
    else
      process_line(line_type_returned);
    console_progress_dot();
  } catch (const fatal_exit& e) {
    stages.fatal_status = e.status;
    stopped = true;
  }
  // The line a run stops on is checked only if something of it was written.
  if (checked && (!stopped || stages.reader_check.has_output())) {
    const meaning_change change = stages.reader_check.finish_line();
    if (change != meaning_change::none) report_meaning_change(run, stages.lines_read, change);
  }
  here.swap(spill);
  run.output.tap = tap;
  run.output.tap_context = tap_context;
  console_flush();
  per_run<console_state>::bind(&run_console);
  batch->append(formatted_by_reader | same_input_line, {}, console_text);
  if (stopped) {
    batch->ending = line_batch::end_of_input;
    stages.publish_classified();
    stages.end_other_preparers();
    batch = nullptr;
  }
  return !stopped;
}

// The hook of a thread that reads the input: before a read that may wait,
// it hands over the lines of `batch` so far (`hand_on`, which gives the
// next batch to fill, or nullptr once the run stops), so that a slow input
// still shows its lines' progress; a stop of the run, which `stop_fd`
// shows, wakes such a read, which then reads as the end of the input.
template <class HandOn>
struct hand_over_first : input_wait {
  line_batch*& batch;
  const int stop_fd;
  HandOn hand_on;
  hand_over_first(line_batch*& b, int stop, HandOn h) : batch(b), stop_fd(stop), hand_on(h) {}
  bool before_read(int fd, bool may_wait) override {
    if (batch && batch->lines > 0) batch = hand_on();
    if (!may_wait) return true;
    pollfd waits[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    while (poll(waits, 2, -1) < 0 && errno == EINTR) {
    }
    return waits[1].revents == 0;
  }
};

// The thread that reads the lines and their parts ahead (see `lines_ahead`).
void read_lines_ahead(run_stages& stages) {
  lines_ahead& ahead = *stages.ahead;
  line_reader& input = *stages.run.input;
  line_batch* batch = ahead.ring.next_free();
  hand_over_first wait(batch, ahead.ring.stop_fd(), [&ahead] { return ahead.hand_on(); });
  input.set_wait(&wait);
  std::string spill;
  while (batch) {
    std::string_view line;
    const read_result got = input.read_line(line, spill);
    if (!batch) break;  // the run stopped while this thread read
    if (got != read_result::line) {
      batch->ending = got == read_result::error ? line_batch::read_error : line_batch::end_of_input;
      ahead.ring.publish();
      break;
    }
    if (line.size() >= formatted_by_reader_from) {
      {
        std::lock_guard<std::mutex> lock(ahead.huge_mutex);
        if (line.data() == spill.data())
          ahead.huge.swap(spill);
        else
          ahead.huge.assign(line);
        ahead.huge_held = true;
      }
      batch->append(lines_ahead::huge_line, {});
      batch = ahead.hand_on();
      std::unique_lock<std::mutex> lock(ahead.huge_mutex);
      ahead.huge_changed.wait(lock, [&] { return !ahead.huge_held || ahead.stopped; });
      if (ahead.stopped) break;
      // Its room serves the next long line.
      spill.swap(ahead.huge);
      continue;
    }
    std::vector<line_parts>& parts = ahead.parts[ahead.published % batch_queue::batch_count];
    if (parts.size() <= batch->lines) parts.resize(batch->lines + 1);
    read_parts_to_classify(line, parts[batch->lines]);
    batch->append(lines_ahead::plain_line, line);
    if (batch->size() >= batch_queue::batch_bytes) batch = ahead.hand_on();
  }
  input.set_wait(nullptr);
}

// The reading stage's side of the lines read ahead: `next` gives each line
// in turn, with its parts, or what ended the input.
struct lines_taken {
  run_stages& stages;
  lines_ahead& ahead;
  const line_batch* in = nullptr;
  std::size_t offset = 0, n = 0;

  // `parts` is null for a huge line, which is then taken into `spill`
  // (see `give_back`).
  read_result next(std::string_view& line, line_parts*& parts, line_batch*& classified, std::string& spill) {
    for (;;) {
      if (in && n < in->lines) {
        int type = 0;
        std::string_view label;
        offset = in->view(offset, type, label, line);
        if (type == lines_ahead::huge_line) {
          std::lock_guard<std::mutex> lock(ahead.huge_mutex);
          spill.swap(ahead.huge);
          line = spill;
          parts = nullptr;
        } else {
          parts = &ahead.parts[ahead.taken % batch_queue::batch_count][n];
        }
        ++n;
        return read_result::line;
      }
      if (in) {
        const line_batch::ending_t ending = in->ending;
        ahead.ring.release();
        ++ahead.taken;
        in = nullptr;
        if (ending == line_batch::read_error) return read_result::error;
        if (ending != line_batch::more) return read_result::end_of_file;
      }
      // About to wait for lines: hand over those classified so far, so
      // that a slow input still shows its lines' progress.
      if (!ahead.ring.ready_now() && classified && classified->lines > 0) {
        stages.publish_classified();
        classified = stages.next_classified();
      }
      in = ahead.ring.next_ready();
      if (!in) return read_result::end_of_file;  // the run stopped
      offset = n = 0;
    }
  }
  // After a huge line taken into `spill` is done: its buffer goes back to
  // the reading thread, which reads on.
  void give_back(std::string& spill) {
    {
      std::lock_guard<std::mutex> lock(ahead.huge_mutex);
      spill.swap(ahead.huge);
      ahead.huge_held = false;
    }
    ahead.huge_changed.notify_all();
  }
};

}  // namespace

bool load_obj_in_stages(run_context& run) {
  run_stages stages(run);
  std::array<std::thread, max_preparing_threads> preparers;
  std::array<std::thread, max_checking_threads> checkers;
  std::thread finisher;
  std::thread reader;
  try {
    if (stages.ahead) reader = std::thread(read_lines_ahead, std::ref(stages));
    if (run.settings.check_meaning)
      for (int k = 0; k < stages.checkers; ++k) checkers[k] = std::thread(check_batches, std::ref(stages), k);
    finisher = std::thread(finish_batches, std::ref(stages));
    for (int k = 0; k < stages.preparers; ++k) preparers[k] = std::thread(prepare_batches, std::ref(stages), k);
  } catch (const std::system_error&) {
    stages.stop_all();
    for (batch_queue& ring : stages.checked) ring.stop();
    for (std::thread& preparer : preparers)
      if (preparer.joinable()) preparer.join();
    if (finisher.joinable()) finisher.join();
    for (std::thread& checker : checkers)
      if (checker.joinable()) checker.join();
    if (reader.joinable()) reader.join();
    return false;
  }
  line_reader* input_file = stages.run.input.get();
  line_batch* batch = stages.next_classified();
  if (run.settings.check_meaning) stages.check_inputs = stages.inputs[0].next_free();
  // A stop of the run stops every ring, the first among them.
  hand_over_first wait(batch, stages.classified[0].stop_fd(), [&stages] {
    stages.publish_classified();
    return stages.next_classified();
  });
  // With a thread reading ahead, the input is its own.
  std::optional<lines_taken> taken;
  if (stages.ahead)
    taken.emplace(lines_taken{stages, *stages.ahead});
  else
    input_file->set_wait(&wait);
  std::string spill;
  // A last line without a line end is handed on with the line end it takes
  // (`run_context::line_ends`, which the lines read in one thread before
  // the stages began have set).
  latest_line_end& line_ends = run.line_ends;
  const bool safe = run.settings.safe_layout;
  const unsigned strip_types = stages.reader_strips ? types_stripped_first() : 0u;
  // The tab stops and the room of a short line's strip, for the run.
  const tab_divider tabs;
  const std::size_t strip_room = short_strip_room(tabs);
  // Under the safe layout: the parts of the line being cut where it lies,
  // and the pieces it gives. Of those this stage strips only the ones that
  // hold kept text (`strips_in_reader`): cutting is work enough for it.
  line_parts parts;
  comment_block block;
  struct to_batch final : piece_sink {
    line_batch* batch = nullptr;
    int continues = 0;
    bool include_seen = false;
    bool strips = true;
    // Made inline where a line of one piece is cut (`split_line_safe_to`).
    [[gnu::always_inline]] void take(int piece_type, unsigned flags, std::string_view text) override {
      if (strips && strips_in_reader(flags) && begins_with_strip(piece_type)) text = strip_space_commas_tabs(text);
      batch->append(piece_type | static_cast<int>(flags << flags_shift) | continues, text);
      continues = same_input_line;
      if (piece_type == include_statement) include_seen = true;
    }
  } pieces;
  pieces.strips = stages.reader_strips;
  while (batch) {
    std::string_view line;
    line_parts* parts_read = &parts;
    read_result got = taken ? taken->next(line, parts_read, batch, spill) : input_file->read_line(line, spill);
    if (!batch) break;  // the run stopped while this thread read
    if (got != read_result::line) {
      batch->ending = got == read_result::error ? line_batch::read_error : line_batch::end_of_input;
      stages.publish_classified();
      stages.end_other_preparers();
      break;
    }
    line_ends.saw(line, stages.run.format);
    if (taken ? !parts_read : line.size() >= formatted_by_reader_from) {
      const bool went_on = format_in_reader(stages, batch, line, spill, block, parts);
      if (taken) taken->give_back(spill);
      if (!went_on) break;
      continue;
    }
    bool include_seen = false;
    if (safe) {
      const int line_type_returned =
          taken ? classify_in_file_safe_read(line, block, *parts_read) : classify_in_file_safe(line, block, parts);
      stages.add_check_input(line, line_type_returned == comment_block_line);
      pieces.batch = batch;
      pieces.continues = 0;
      pieces.include_seen = false;
      split_line_safe_to(line_type_returned, line, *parts_read, block, pieces);
      include_seen = pieces.include_seen;
    } else {
      stages.add_check_input(line, false);
      const int line_type_returned = classify_line(line);
      include_seen = line_type_returned == include_statement;
      // The strip that begins most sequences is done here, which evens out
      // the work of the stages; a short line is stripped straight into the
      // batch.
      const int type = line_type_returned;
      if (!((strip_types >> line_type_returned) & 1)) {
        batch->append(type, line);
      } else if (line.size() <= short_line_bytes && strip_room <= line_batch::direct_room_limit) {
        char* at = batch->begin_direct(type, strip_room);
        batch->end_direct(strip_short_line_to(line, at, tabs));
      } else {
        batch->append(type, strip_space_commas_tabs(line));
      }
    }
    if (include_seen) {
      stages.publish_classified();
      if (!stages.drained(false)) break;
      batch = stages.next_classified();
    } else if (batch->size() >= batch_queue::batch_bytes || stages.check_inputs_full()) {
      stages.publish_classified();
      batch = stages.next_classified();
    }
  }
  if (stages.ahead) {
    // The reading thread may still wait for room, or for input.
    stages.ahead->stop();
    reader.join();
  } else {
    input_file->set_wait(nullptr);
  }
  for (int k = 0; k < stages.preparers; ++k) preparers[k].join();
  finisher.join();
  for (std::thread& checker : checkers)
    if (checker.joinable()) checker.join();
  if (stages.fatal_status >= 0) fatal(stages.fatal_status);
  return true;
}

}  // namespace tabulon
