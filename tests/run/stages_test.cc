// A run in threads splits each line's work between three stages; with /d
// the same run goes line by line in one thread. Whatever the split, the
// output must be the same bytes and the status the same: generated
// programs of every line kind, big enough to fill many batches, are run
// both ways.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "io/buffer_size.h"
#include "io/console.h"
#include "run/stages.h"
#include "run/thread_choice.h"
#include "support/child_run.h"
#include "support/in_process_run.h"
#include "support/scratch_folder.h"

namespace tabulon {
namespace {

using testing::read_file;
using testing::write_file;

// Every case runs with one preparing thread and one checking thread, and
// with two of each and (under /q) a thread that reads ahead, whatever the
// CPUs of the machine that runs the tests.
class stages : public testing::scratch_folder, public ::testing::WithParamInterface<int> {
 protected:
  stages() : scratch_folder(true) {
    stages_whatever_the_input = true;
    preparing_threads_forced = GetParam();
    checking_threads_forced = GetParam();
    reading_threads_forced = GetParam();
  }
  void TearDown() override {
    stages_whatever_the_input = false;
    preparing_threads_forced = 0;
    checking_threads_forced = 0;
    reading_threads_forced = 0;
    formatted_by_reader_from = std::size_t{1} << 20;
    bytes_before_stages_forced = 0;
    console_capture(nullptr);
    scratch_folder::TearDown();
  }

  // in.asm run with `options` in stages, into staged.asm, and then, under
  // the size at which a run takes the stages, in one thread, into
  // in_turn.asm.
  struct both_runs {
    int staged_status = -1, in_turn_status = -1;
    std::string staged_console, in_turn_console;
  };
  both_runs run_both(const std::vector<std::string>& options) {
    std::vector<std::string> staged{"in.asm", "staged.asm"}, in_turn{"in.asm", "in_turn.asm"};
    staged.insert(staged.end(), options.begin(), options.end());
    in_turn.insert(in_turn.end(), options.begin(), options.end());
    both_runs r;
    stages_whatever_the_input = true;
    r.staged_console = testing::run_in_process(staged, r.staged_status);
    stages_whatever_the_input = false;
    r.in_turn_console = testing::run_in_process(in_turn, r.in_turn_status);
    return r;
  }
};

// Lines built from pieces that the formatter treats differently: labels,
// mnemonics, reserved and data words, equates, operands with commas,
// quotes, comments, backslash continuations, runs of tabs and spaces, CR
// and LF in either form, NUL and bytes over 0x7F, and long lines.
class program_maker {
 public:
  explicit program_maker(std::uint64_t seed) : rng_(seed) {}

  std::string program(std::size_t bytes) {
    std::string text;
    int equates = 0;
    while (text.size() < bytes) text += line(equates);
    if (below(3) == 0 && !text.empty()) text.pop_back();  // no final line feed
    return text;
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string gap() { return pick<std::string>({" ", "\t", "\t\t", "  ", " \t", "", "\t \t"}); }
  std::string word() {
    static const std::vector<std::string> words = {
        "mov",    "MOV",   "Add",   "ax",      "dx",      "si",      "word",    "PTR",   "byte ptr",
        "offset", "SHORT", "db",    "DW",      "dup",     "equ",     "segment", "ENDS",  "proc",
        "endp",   "and",   "or",    "shl",     "[bp+4]",  "var_1",   "Count",   "COUNT", "count.x",
        ".model", "(1+2)", "'a,b'", "\"x;y\"", "'it''s'", "es:[di]", "@data",   "10h"};
    std::string w = pick(words);
    if (below(20) == 0) w += std::string(1, static_cast<char>(0x80 + below(128)));
    if (below(40) == 0) w += std::string(1, '\0');
    return w;
  }
  std::string operands() {
    std::string s = word();
    for (std::size_t n = below(4); n > 0; --n) s += pick<std::string>({",", ", ", ",\t", " , "}) + word();
    return s;
  }
  std::string comment() {
    if (below(3) != 0) return "";
    std::string s = gap() + pick<std::string>({";", "; ", ";\t"});
    for (std::size_t n = below(6); n > 0; --n) s += word() + pick<std::string>({" ", ", ", "\t"});
    return s;
  }
  std::string line(int& equates) {
    std::string s;
    switch (below(12)) {
      case 0: s = gap() + "label_" + std::to_string(below(50)) + ":" + gap() + comment(); break;
      case 1: s = "l" + std::to_string(below(50)) + ":" + gap() + word() + gap() + operands() + comment(); break;
      case 2:
        if (equates < 900) {
          ++equates;
          s = gap() + "Name_" + std::to_string(below(300)) + gap() + pick<std::string>({"equ", "EQU", "="}) + gap() +
              operands() + comment();
        }
        break;
      case 3: s = gap() + comment(); break;
      case 4: s = ""; break;
      case 5:
        s = gap() + "tab_" + std::to_string(below(9)) + gap() + pick<std::string>({"db", "DW", "dd"}) + gap() +
            operands() + ", \\";
        break;
      case 6:
        s = gap() + pick<std::string>({"assume", "ORG", "public", ".code", "title"}) + gap() + operands() + comment();
        break;
      case 7: s = std::string(200 + below(400), 'x') + gap() + operands() + comment(); break;
      default: s = gap() + word() + gap() + operands() + comment(); break;
    }
    return s + pick<std::string>({"\r\n", "\n", "\r\n", "\r\n", "\n\r\n"});
  }

  std::mt19937_64 rng_;
};

TEST_P(stages, threads_and_one_thread_write_the_same_bytes) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"/t3"}, {"/s"}, {"/c50", "/t4"}};
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    program_maker maker(seed);
    // Sizes from a part of one batch to several rings' worth of lines.
    const std::size_t size = seed % 4 == 0 ? 600 * 1024 : 2000 + 9000 * seed;
    write_file(at("in.asm"), maker.program(size));
    const auto& options = option_sets[seed % option_sets.size()];
    std::vector<std::string> staged{"in.asm", "staged.asm"}, in_turn{"in.asm", "in_turn.asm", "/d"};
    staged.insert(staged.end(), options.begin(), options.end());
    in_turn.insert(in_turn.end(), options.begin(), options.end());
    int staged_status = -1, in_turn_status = -1;
    testing::run_in_process(staged, staged_status);
    testing::run_in_process(in_turn, in_turn_status);
    EXPECT_EQ(staged_status, 0) << "seed " << seed;
    EXPECT_EQ(in_turn_status, 0) << "seed " << seed;
    const std::string a = read_file(at("staged.asm")), b = read_file(at("in_turn.asm"));
    EXPECT_FALSE(a.empty()) << "seed " << seed;
    EXPECT_TRUE(a == b) << "seed " << seed << ": the outputs differ first at byte "
                        << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  }
}

// A pipe is read in one thread until it has proved long, and the stages
// go on from the line where that thread stopped. Whatever that line, what
// the lines before it left must carry over: an equate named before it and
// used after, a COMMENT block open across it (the stop waits for its end),
// the numbers of the lines that /v reports, and the line end that the
// label split off a last line without one takes, from lines that end in a
// bare line feed. Output,
// console and status are those of the run in one thread.
TEST_P(stages, a_run_that_goes_to_stages_part_way_writes_as_in_one_thread) {
  const std::string head =
      "Early_Name\tEQU\t3\n"
      "COMMENT ~\n"
      " a block, with commas, kept as read\n"
      "~\n";
  const std::string middle = program_maker(7).program(120 * 1024);
  const std::string tail =
      "\tmov ax,early_name\t; a comment, spaced\n"
      "\tnop\n"
      "last:\tmov bx,early_name";
  const std::string input = head + middle + "\n" + tail;
  write_file(at("in.asm"), input);
  const std::size_t last_line = input.size() - (tail.size() - tail.rfind('\n') - 1);
  const std::size_t stops[] = {1, 20, head.size() + middle.size() / 2, last_line};
  const std::vector<std::vector<std::string>> option_sets = {{}, {"/q"}, {"/v"}, {"/q", "/v"}};
  for (const std::size_t stop : stops) {
    for (const auto& options : option_sets) {
      std::string label;
      for (const std::string& o : options) label += " " + o;
      SCOPED_TRACE("stages after byte " + std::to_string(stop) + label);
      bytes_before_stages_forced = stop;
      const both_runs r = run_both(options);
      EXPECT_EQ(r.staged_status, r.in_turn_status);
      EXPECT_TRUE(r.staged_console == r.in_turn_console)
          << "the consoles differ first at byte "
          << std::mismatch(r.staged_console.begin(), r.staged_console.end(), r.in_turn_console.begin(),
                           r.in_turn_console.end())
                     .first -
                 r.staged_console.begin();
      const std::string a = read_file(at("staged.asm")), b = read_file(at("in_turn.asm"));
      EXPECT_TRUE(a == b) << "the outputs differ first at byte "
                          << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
      // The label split off the last line takes the bare line feed of the
      // lines before it.
      EXPECT_NE(b.find("\nlast:\n\t"), std::string::npos);
    }
  }
}

// Under /v the checking threads take batches in turn and write their
// console text in the same turn: over programs of many batches, whose
// comments with commas are reported as changed (the classic layout puts a
// space after each), the console, with every report after its line's dot,
// the output and the status are those of the run in one thread.
TEST_P(stages, the_check_in_threads_reports_as_in_one_thread) {
  for (std::uint64_t seed = 1; seed <= 4; ++seed) {
    program_maker maker(seed + 100);
    write_file(at("in.asm"), maker.program(seed % 2 == 0 ? 400 * 1024 : 90 * 1024));
    for (const bool safe : {false, true}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (safe ? " /q /v" : " /v"));
      const both_runs r = run_both(safe ? std::vector<std::string>{"/v", "/q"} : std::vector<std::string>{"/v"});
      const std::string &staged_console = r.staged_console, &in_turn_console = r.in_turn_console;
      EXPECT_EQ(r.staged_status, r.in_turn_status);
      EXPECT_TRUE(staged_console == in_turn_console)
          << "the consoles differ first at byte "
          << std::mismatch(staged_console.begin(), staged_console.end(), in_turn_console.begin(), in_turn_console.end())
                     .first -
                 staged_console.begin();
      EXPECT_TRUE(read_file(at("staged.asm")) == read_file(at("in_turn.asm")));
      if (!safe) {
        EXPECT_NE(staged_console.find("formatting changes"), std::string::npos);
      }
    }
  }
}

// The stages hand each line over with its lengths. Lines whose parts have
// exactly the lengths where a length takes one byte more or less (127, 128,
// 129; 16383 to 16385, ...) must come out whole, among short lines, in
// whatever place of a batch they fall. Each long line is built three ways
// so that the text handed over by each stage, and the label split off, have
// the length in turn:
//   a comment in column 0 goes through unchanged;
//   "x db '...'" is 9 bytes longer than its string as read and 11 bytes
//     longer once aligned ("x[TAB][TAB][TAB]db[TAB]");
//   "name: nop" hands on the label "name:" with CR LF, 3 bytes longer than
//     the name.
TEST_P(stages, lines_of_every_length_boundary_come_out_whole) {
  std::string input, output;
  auto add = [&](const std::string& in, const std::string& out) {
    input += in;
    output += out;
  };
  // Around the output's buffer too: a line that the finishing stage
  // writes in place fits the buffer's room, and a longer one goes past it.
  const std::size_t buffer = io_buffer_bytes;
  const std::size_t lengths[] = {1,     2,     127,   128,   129,        255,    256,        16383,
                                 16384, 16385, 65535, 65536, buffer - 1, buffer, buffer + 1, 2097152};
  for (std::size_t length : lengths) {
    for (int filler = 0; filler < 3; ++filler) add("nop\r\n", "\tnop\r\n");
    if (length >= 3) {
      const std::string comment = ";" + std::string(length - 3, 'c') + "\r\n";
      add(comment, comment);
      const std::string name(length - 3, 'a');
      add(name + ": nop\r\n", name + ":\r\n\tnop\r\n");
    }
    for (std::size_t longer : {9, 11}) {
      if (length < longer) continue;
      const std::string text(length - longer, 'q');
      add("x db '" + text + "'\r\n", "x\t\t\tDB\t'" + text + "'\r\n");
    }
  }
  write_file(at("in.asm"), input);
  int status = -1;
  const std::string console = testing::run_in_process({"in.asm", "out.asm"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console, std::string(static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')), '.') +
                         "\n0 Equates processed\n");
  const std::string got = read_file(at("out.asm"));
  EXPECT_TRUE(got == output) << "the output differs first at byte "
                             << std::mismatch(got.begin(), got.end(), output.begin(), output.end()).first - got.begin()
                             << " of " << output.size();
}

// A line at least `formatted_by_reader_from` long is formatted by the
// reading stage itself once the other stages have done the lines before
// it. With the threshold lowered, a good part of the lines of generated
// programs go that way, between lines that do not: the output, console and
// status must be those of the run in one thread, under the meaning check
// and the safe layout too. Among them an include line goes that way (the
// lines after it must see its equates), and in the last program one whose
// file is missing stops the run.
TEST_P(stages, lines_formatted_by_the_reading_stage_keep_their_place) {
  write_file(at("inc.asm"), "Inc_Name EQU 5\r\n");
  const std::string long_comment = " ; " + std::string(400, 'c') + "\r\n";
  const std::vector<std::vector<std::string>> option_sets = {{}, {"/q"}, {"/v"}, {"/q", "/v"}, {"/s", "/t3"}};
  for (std::uint64_t seed = 1; seed <= 6; ++seed) {
    program_maker maker(seed);
    const bool stops = seed == 6;
    const std::string program = maker.program(40000) + "\r\ninclude " + (stops ? "missing.asm" : "inc.asm") +
                                long_comment + "mov ax,inc_name\r\n" + maker.program(40000);
    write_file(at("in.asm"), program);
    for (const auto& options : option_sets) {
      std::string what = "seed " + std::to_string(seed);
      for (const std::string& o : options) what += " " + o;
      SCOPED_TRACE(what);
      formatted_by_reader_from = 300;
      const both_runs r = run_both(options);
      EXPECT_EQ(r.staged_status, r.in_turn_status);
      EXPECT_EQ(r.staged_console, r.in_turn_console);
      EXPECT_EQ(r.staged_console.find("missing.asm") != std::string::npos, stops);
      const std::string a = read_file(at("staged.asm")), b = read_file(at("in_turn.asm"));
      // Written after the include line, in capitals once its file was read.
      EXPECT_EQ(a.find("INC_NAME") != std::string::npos, !stops);
      EXPECT_TRUE(a == b) << "the outputs differ first at byte "
                          << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    }
  }
}

// Under /v a run of lines formatted by the reading stage hands no input
// lines to the checking stage: more such lines in a row than the ring
// holds batches must not stop the run (found by fuzzing: the reading stage
// waited for a free batch of input lines for ever).
TEST_P(stages, a_run_of_lines_formatted_by_the_reading_stage_under_the_check) {
  std::string program;
  for (int i = 0; i < 80; ++i) program += "mov ax, 'a  b' ; line " + std::to_string(i) + "\r\n";
  program += "nop\r\nret\r\n";
  write_file(at("in.asm"), program);
  for (const char* layout : {"/v", "/q"}) {
    SCOPED_TRACE(layout);
    formatted_by_reader_from = 12;
    const both_runs r =
        run_both(std::string(layout) == "/q" ? std::vector<std::string>{"/v", "/q"} : std::vector<std::string>{"/v"});
    EXPECT_EQ(r.staged_status, r.in_turn_status);
    EXPECT_EQ(r.staged_console, r.in_turn_console);
    EXPECT_TRUE(read_file(at("staged.asm")) == read_file(at("in_turn.asm")));
  }
}

// The dots of an include file's lines come from the finishing stage, in
// the console text that it hands to the checking stage under /v, which
// writes each line's own dot: the console is that of the run in one thread.
TEST_P(stages, under_the_check_an_include_files_lines_keep_their_dots) {
  write_file(at("inc.asm"), "A_1 EQU 1\r\nB_2 EQU 2\r\nC_3 EQU 3\r\n");
  std::string program;
  for (int i = 0; i < 200; ++i) program += "mov ax, bx ; before\r\n";
  program += "include inc.asm\r\n";
  for (int i = 0; i < 200; ++i) program += "mov ax, a_1 ; after\r\n";
  write_file(at("in.asm"), program);
  for (const bool safe : {false, true}) {
    SCOPED_TRACE(safe ? "/q /v" : "/v");
    const both_runs r = run_both(safe ? std::vector<std::string>{"/v", "/q"} : std::vector<std::string>{"/v"});
    EXPECT_EQ(r.staged_status, r.in_turn_status);
    EXPECT_EQ(r.staged_console, r.in_turn_console);
    EXPECT_TRUE(read_file(at("staged.asm")) == read_file(at("in_turn.asm")));
  }
}

// A huge line takes little more memory than itself: it is read into one
// buffer and formatted there, not copied through every stage. Peak resident
// size at most twice the longest line plus 8 MiB, for a line of text whose
// output is as long, and for a line of commas whose output is twice as
// long (the longest line is then the output's).
TEST_P(stages, a_huge_line_takes_little_more_memory_than_itself) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer holds freed memory and shadow memory of its own";
#endif
  constexpr std::size_t mib = 1u << 20;
  struct huge_case {
    const char* what;
    std::string unit;
    std::size_t longest;  // line, in MiB
  };
  const std::vector<huge_case> cases = {{"text", "1, 22, abc, ", 24}, {"commas", ",", 48}};
  for (const huge_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string in = "\tdb\t";
    in.reserve(24 * mib + 16);
    while (in.size() < 24 * mib) in += c.unit;
    in += "\r\n";
    write_file(at("in.asm"), in);
    in = std::string();
    // In stages, and in one thread (on one CPU), which reads the line in
    // a way of its own.
    for (const bool one_cpu : {false, true}) {
      SCOPED_TRACE(one_cpu ? "one thread" : "stages");
      std::vector<std::string> args{FAULTS_TABULON_BINARY, "in.asm", "out.asm"};
      if (one_cpu) args.insert(args.begin(), "--one-cpu");
      const testing::run_result r = testing::run_program(PEAK_RSS_BINARY, dir_, args);
      EXPECT_EQ(r.out.substr(r.out.size() - 22), ".\n0 Equates processed\n");
      int status = -1;
      long peak_kib = 0;
      ASSERT_EQ(std::sscanf(r.err.c_str(), "%d %ld", &status, &peak_kib), 2) << r.err;
      EXPECT_EQ(status, 0);
      EXPECT_LE(peak_kib, static_cast<long>((2 * c.longest + 8) * 1024)) << "peak " << peak_kib << " KiB";
    }
  }
}

// Under /v the input lines go to the checking stage as read, in batches
// of their own, while the batches of the preparing stage hold the lines
// stripped. Lines that are mostly leading whitespace are far longer as
// read than stripped: the input lines' batches must go on once full, not
// only with the batches of stripped lines, or each grows to megabytes (a
// run here took 5.3 MiB with /v, 2.0 without). The reading stage strips
// only with one preparing thread, which the tool takes on three CPUs: with
// more, both batches hold the lines as read, and neither can grow alone.
TEST_P(stages, input_lines_for_the_check_go_on_in_batches_of_their_own_size) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer holds freed memory and shadow memory of its own";
#endif
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < 3)
    GTEST_SKIP() << "the stages need three CPUs";
  const std::string line = std::string(9000, ' ') + "nop\r\n";
  std::string in;
  in.reserve(line.size() * 6000);
  for (int i = 0; i < 6000; ++i) in += line;
  write_file(at("in.asm"), in);
  in = std::string();
  long peak_kib[2] = {0, 0};
  for (const bool checked : {false, true}) {
    std::vector<std::string> args{"--cpus", "3", FAULTS_TABULON_BINARY, "in.asm", "out.asm"};
    if (checked) args.push_back("/v");
    const testing::run_result r = testing::run_program(PEAK_RSS_BINARY, dir_, args);
    int status = -1;
    ASSERT_EQ(std::sscanf(r.err.c_str(), "%d %ld", &status, &peak_kib[checked]), 2) << r.err;
    EXPECT_EQ(status, 0);
  }
  EXPECT_LE(peak_kib[1], peak_kib[0] + 1536)
      << "peak " << peak_kib[1] << " KiB with /v, " << peak_kib[0] << " KiB without";
}

// An output that is written out slowly holds the finishing stage back while
// the stages before it run on and fill every batch that the ring holds: none
// of them may take the batch that the finishing stage is still reading. The
// output is a named pipe that the test leaves unread for a while, now and
// then, and every byte of the output is checked.
TEST_P(stages, a_slow_output_holds_back_the_stages_before_it) {
  std::string input, output;
  for (int i = 0; input.size() < (6u << 20); ++i) {
    const std::string n = std::to_string(i);
    input += "mov ax," + n + "\r\n";
    output += "\tmov\tax, " + n + "\r\n";
  }
  write_file(at("in.asm"), input);
  ASSERT_EQ(mkfifo(at("out.pipe").c_str(), 0600), 0);

  const pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    const char* argv[] = {FAULTS_TABULON_BINARY, "in.asm", "out.pipe", nullptr};
    execv(FAULTS_TABULON_BINARY, const_cast<char* const*>(argv));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  const int pipe_fd = open(at("out.pipe").c_str(), O_RDONLY);
  ASSERT_GE(pipe_fd, 0);
  std::string got;
  char buffer[65536];
  std::size_t next_pause = 0;
  for (;;) {
    if (got.size() >= next_pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      next_pause += 1u << 20;
    }
    const ssize_t n = read(pipe_fd, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fd);
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "wait status " << wstatus;
  EXPECT_TRUE(got == output) << "the output differs first at byte "
                             << std::mismatch(got.begin(), got.end(), output.begin(), output.end()).first - got.begin()
                             << " of " << output.size();
}

// Through a real pipe, on this machine's CPUs: a short input stays in one
// thread, a long one goes to stages once past `stages_threshold`; either
// way the output, console and status are those of the same bytes read from
// a file.
class piped_input : public testing::scratch_folder {};

TEST_F(piped_input, writes_what_the_same_file_gives) {
  for (const std::size_t size : {std::size_t{2000}, stages_threshold + 300 * 1024}) {
    SCOPED_TRACE("bytes " + std::to_string(size));
    const std::string program = program_maker(size).program(size);
    write_file(dir_ / "in.asm", program);
    const testing::run_result piped =
        testing::run_program(FAULTS_TABULON_BINARY, dir_, {"/dev/stdin", "piped.asm"}, program);
    const testing::run_result filed = testing::run_program(FAULTS_TABULON_BINARY, dir_, {"in.asm", "filed.asm"});
    EXPECT_EQ(piped.status, filed.status);
    EXPECT_TRUE(piped.out == filed.out);
    EXPECT_TRUE(read_file(dir_ / "piped.asm") == read_file(dir_ / "filed.asm"));
    EXPECT_FALSE(read_file(dir_ / "piped.asm").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(preparing_threads, stages, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace tabulon
