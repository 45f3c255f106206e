// The meaning check (/v) over whole runs: the run in threads and the run in
// one thread (/d) report the same lines in the same places; a run stopped
// by a fatal error reports the lines written before the stop, and only
// those; and the check keeps no more than the current line, however long.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "io/console.h"
#include "run/thread_choice.h"
#include "support/case_file.h"
#include "support/in_process_run.h"
#include "support/program_texts.h"
#include "support/scratch_folder.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

class meaning_runs : public testing::scratch_folder {
 protected:
  // The runs "in threads" are small: they must still take the stages.
  meaning_runs() : scratch_folder(true) { stages_whatever_the_input = true; }
  void TearDown() override {
    stages_whatever_the_input = false;
    console_capture(nullptr);
    scratch_folder::TearDown();
  }
};

using testing::trace_descriptions;

// The console of a /d run without its trace entries: each is a description
// (with "=" before it for a line of an include file), ":", a line feed,
// four spaces and the line as read up to its line feed. Every line of the
// inputs given here ends in a line feed.
std::string without_trace(const std::string& console) {
  std::string rest;
  std::size_t p = 0;
  while (p < console.size()) {
    std::size_t entry_end = std::string::npos;
    const std::size_t d = console[p] == '=' ? p + 1 : p;
    for (std::string_view desc : trace_descriptions) {
      const std::string head = std::string(desc) + ":\n    ";
      if (console.compare(d, head.size(), head) == 0) {
        const std::size_t lf = console.find('\n', d + head.size());
        entry_end = lf == std::string::npos ? console.size() : lf + 1;
        break;
      }
    }
    if (entry_end != std::string::npos) {
      p = entry_end;
    } else {
      rest += console[p++];
    }
  }
  return rest;
}

// Every case of the meaning check's case files, run in the test's process
// in threads and again with /d in one thread: the same output, console
// (trace aside) and status, each as the case expects.
TEST_F(meaning_runs, threads_and_one_thread_report_the_same) {
  const std::string cases_dir = std::string(TABULON_SOURCE_DIR) + "/tests";
  int run_count = 0;
  for (const char* file : {"/format/meaning_check.cases", "/run/meaning_faults.cases"}) {
    for (const testing::golden_case& c : testing::read_case_file(cases_dir + file, testing::usage_text())) {
      SCOPED_TRACE(c.source + ": " + c.title);
      const fs::path folder = dir_ / std::to_string(++run_count);
      fs::create_directories(folder);
      fs::current_path(folder);
      for (const testing::case_step& s : c.setup) {
        ASSERT_EQ(s.kind, testing::case_step::file);
        write_file(folder / s.name, s.content_or_target);
      }
      std::vector<std::string> in_turn = c.argv;
      in_turn.push_back("/d");
      const bool traced = std::find(c.argv.begin(), c.argv.end(), "/d") != c.argv.end();
      struct result {
        int status = -1;
        std::string console, output;
      } runs[2];
      runs[0].console = testing::run_in_process(c.argv, runs[0].status);
      runs[0].output = read_file(folder / "out.asm");
      fs::remove(folder / "out.asm");
      runs[1].console = testing::run_in_process(in_turn, runs[1].status);
      runs[1].output = read_file(folder / "out.asm");
      if (!traced) runs[1].console = without_trace(runs[1].console);
      for (const result& r : runs) {
        EXPECT_EQ(r.status, c.status);
        if (c.console) {
          EXPECT_EQ(r.console, *c.console);
        }
        for (const testing::case_check& check : c.checks) {
          if (check.name == "out.asm" && check.content) {
            EXPECT_EQ(r.output, *check.content);
          }
        }
      }
    }
  }
  EXPECT_GE(run_count, 10);
}

// ‹eN equ 1› is written as ‹EN›, three tabs, ‹EQU›, a tab, ‹1›.
std::string equate_in(int n, const std::string& value) { return "e" + std::to_string(n) + " equ " + value + "\r\n"; }
std::string equate_out(int n, const std::string& value) {
  return "E" + std::to_string(n) + "\t\t\tEQU\t" + value + "\r\n";
}

// The 1001st equate stops the run. Its line is not written, so it has
// nothing to compare: the lines before it are reported, in order, and it
// is not. Under /q nothing is reported at all, yet the status is 1.
TEST_F(meaning_runs, a_full_equate_table_reports_the_lines_written_before_it) {
  const std::string report_1 = "\nin.asm:1: formatting changes the quoted text\n";
  const std::string report_502 = "\nin.asm:502: formatting changes the quoted text\n";
  const std::string full = "Ack!!, ran out of symbol table room\n";

  // Line 1 and line 502 (the equate e500) hold a comma inside quotes; line
  // 1002 is the equate that does not fit, with a quoted comma too.
  std::string in = "db 'a,b'\r\n";
  for (int n = 0; n < 1000; ++n) in += equate_in(n, n == 500 ? "'p,q'" : "1");
  in += equate_in(1000, "'r,s'") + "nop\r\n";
  write_file(at("in.asm"), in);

  struct layout {
    const char* option;
    std::string output, console;
  } layouts[2];
  layouts[0].option = "/v";
  layouts[0].output = "\t\t\tDB\t'a, b'\r\n";
  layouts[0].console = "." + report_1;
  layouts[1].option = "/q";
  layouts[1].output = "\t\t\tDB\t'a,b'\r\n";
  layouts[1].console = ".";
  for (int n = 0; n < 1000; ++n) {
    layouts[0].output += equate_out(n, n == 500 ? "'p, q'" : "1");
    layouts[1].output += equate_out(n, n == 500 ? "'p,q'" : "1");
    layouts[0].console += '.';
    layouts[1].console += '.';
    if (n == 500) layouts[0].console += report_502;
  }
  for (layout& l : layouts) l.console += full;

  for (const layout& l : layouts) {
    for (bool one_thread : {false, true}) {
      SCOPED_TRACE(std::string(l.option) + (one_thread ? " /d" : ""));
      std::vector<std::string> args{"in.asm", "out.asm", "/v"};
      if (std::string(l.option) == "/q") args.push_back("/q");
      if (one_thread) args.push_back("/d");
      int status = -1;
      std::string console = testing::run_in_process(args, status);
      if (one_thread) console = without_trace(console);
      EXPECT_EQ(status, 1);
      EXPECT_EQ(console, l.console);
      EXPECT_TRUE(read_file(at("out.asm")) == l.output) << "the output differs from the one built by hand";
    }
  }
}

// Runs the built program in the test's folder with its console written to
// `console.txt`, and gives its exit status and peak resident size in KiB.
struct child_run {
  int status = -1;
  long peak_kib = 0;
};

child_run run_measured(const fs::path& dir, const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int null_in = open("/dev/null", O_RDONLY);
    int console = open("console.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null_in < 0 || console < 0) _exit(126);
    dup2(null_in, 0);
    dup2(console, 1);
    std::vector<char*> argv{const_cast<char*>(FAULTS_TABULON_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(FAULTS_TABULON_BINARY, argv.data());
    _exit(127);
  }
  child_run r;
  int wstatus = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &wstatus, 0, &usage) != pid) return r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.peak_kib = usage.ru_maxrss;
  return r;
}

bool ends_with(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A 50 MB line with a comma inside quotes at its end, so that the check
// reads every token before it finds the change and reports it: it holds the current line and no list of
// its tokens, so the run's peak memory stays near that of the same run
// without /v. In threads and in one thread alike.
TEST_F(meaning_runs, a_huge_line_is_checked_in_little_more_memory) {
  constexpr std::size_t operands = 25u << 20;
  std::string in = "mov ax";
  in.reserve(in.size() + 2 * operands + 16);
  for (std::size_t i = 0; i < operands; ++i) in += ",b";
  in += ",'a,b'\r\n";
  write_file(at("in.asm"), in);
  const std::size_t output_size = std::string("\tmov\tax").size() + 3 * operands + std::string(", 'a, b'\r\n").size();
  in = std::string();

  for (bool one_thread : {false, true}) {
    SCOPED_TRACE(one_thread ? "in one thread (/d)" : "in threads");
    std::vector<std::string> args{"in.asm", "out.asm"};
    if (one_thread) args.push_back("/d");
    const child_run plain = run_measured(dir_, args);
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(ends_with(read_file(at("console.txt")), ".\n0 Equates processed\n"));
    EXPECT_EQ(fs::file_size(at("out.asm")), output_size);

    args.push_back("/v");
    const child_run checked = run_measured(dir_, args);
    EXPECT_EQ(checked.status, 1);
    EXPECT_TRUE(ends_with(read_file(at("console.txt")),
                          ".\nin.asm:1: formatting changes the quoted text\n\n0 Equates processed\n"));
    EXPECT_EQ(fs::file_size(at("out.asm")), output_size);

    ASSERT_GT(plain.peak_kib, 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A sanitizer holds freed memory and shadow memory of its own: the
    // figures then say little of the tool's (the run under ASan came
    // within a fraction of a percent of the bound).
    EXPECT_LE(checked.peak_kib, plain.peak_kib * 3 / 2 + 16 * 1024)
        << "peak " << checked.peak_kib << " KiB with /v, " << plain.peak_kib << " KiB without";
#endif
    std::printf("peak resident size %s: %ld KiB without /v, %ld KiB with /v\n",
                one_thread ? "in one thread" : "in threads", plain.peak_kib, checked.peak_kib);
  }
}

}  // namespace
}  // namespace tabulon
