// Faults that the golden cases cannot set up: calls made to fail by the
// LD_PRELOAD shim (support/fault_shim.c), a full disk under a large output,
// and inputs too large to write out in a case file. Each test runs the built
// program in a folder of its own and checks the exact console text, the exit
// status and the bytes left on disk.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/program_texts.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

const std::string write_error = "Error writing output line!!!\n";

using tabulon::testing::read_file;
using tabulon::testing::write_file;

struct run_result {
  int status = -1;
  std::string console;  // after the banner
};

class faults : public tabulon::testing::scratch_folder {
 protected:
  // Runs `tabulon args...` in the test's folder, with the shim loaded when
  // `fault_call` is given.
  // `fault_skip` calls go through before the first that fails; `one_cpu`
  // runs it on one CPU, which takes the run in one thread.
  run_result run(const std::vector<std::string>& args, const std::string& fault_call = "",
                 const std::string& fault_file = "", const std::string& fault_count = "",
                 const std::string& fault_skip = "", bool one_cpu = false) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      int null_in = open("/dev/null", O_RDONLY);
      dup2(null_in, 0);
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      if (!fault_call.empty()) {
        setenv("LD_PRELOAD", FAULTS_SHIM_LIBRARY, 1);
        setenv("TABULON_FAULT_CALL", fault_call.c_str(), 1);
        setenv("TABULON_FAULT_FILE", fault_file.c_str(), 1);
        setenv("TABULON_FAULT_COUNT", fault_count.c_str(), 1);
        setenv("TABULON_FAULT_SKIP", fault_skip.c_str(), 1);
        // In a sanitizer build the shim comes before the sanitizer runtime.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
      }
      if (one_cpu) {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) != 0) _exit(125);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
          if (!CPU_ISSET(cpu, &set)) continue;
          CPU_ZERO(&set);
          CPU_SET(cpu, &set);
          break;
        }
        if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(125);
      }
      std::vector<char*> argv{const_cast<char*>(FAULTS_TABULON_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(FAULTS_TABULON_BINARY, argv.data());
      _exit(127);
    }
    close(out[1]);
    std::string console;
    char buf[65536];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) console.append(buf, static_cast<std::size_t>(n));
    close(out[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    run_result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    std::size_t banner_size = 0;
    EXPECT_TRUE(tabulon::testing::starts_with_banner(console, banner_size));
    r.console = console.substr(banner_size);
    return r;
  }
};

TEST_F(faults, output_folder_without_write_permission) {
  const std::string input = "mov ax,bx\r\n";
  write_file(at("in.asm"), input);
  fs::create_directory(at("ro"));
  run_result r;
  if (geteuid() != 0) {
    fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    r = run({"in.asm", "ro/out.asm"});
  } else {
    // Permission bits do not stop root: the shim refuses the open instead.
    r = run({"in.asm", "ro/out.asm"}, "open", "ro/out.asm");
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, "ro/out.asm, file requested not found!\n");
  EXPECT_EQ(read_file(at("in.asm")), input);
  EXPECT_FALSE(fs::exists(at("ro/out.asm")));
}

TEST_F(faults, include_that_cannot_be_opened) {
  write_file(at("in.asm"), "include defs.inc\r\nmov ax,bx\r\n");
  write_file(at("defs.inc"), "ONE EQU 1\r\n");
  run_result r = run({"in.asm", "out.asm"}, "open", "defs.inc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, "defs.inc, file requested not found!\n");
  EXPECT_EQ(read_file(at("out.asm")), "INCLUDE\t\tdefs.inc\r\n");
}

TEST_F(faults, include_that_cannot_be_read) {
  write_file(at("in.asm"), "include defs.inc\r\nmov ax,bx\r\n");
  write_file(at("defs.inc"), "ONE EQU 1\r\n");
  run_result r = run({"in.asm", "out.asm"}, "read", "defs.inc");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, "\nReading include file defs.inc\ndefs.inc, error reading file!\n");
  EXPECT_EQ(read_file(at("out.asm")), "INCLUDE\t\tdefs.inc\r\n");
}

// The output is written out only when it is closed: a failure of that last
// write or of the close itself must not pass for success.
TEST_F(faults, failing_final_write_out) {
  for (const char* call : {"close", "write"}) {
    SCOPED_TRACE(call);
    write_file(at("in.asm"), "FOO EQU 5\r\nstart:  MOV AX,FOO ; load it\r\n");
    run_result r = run({"in.asm", "out.asm"}, call, "out.asm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, "..\n1 Equates processed\n" + write_error);
    if (std::string(call) == "close") {
      // The bytes did reach the file before the close failed: none is lost.
      EXPECT_EQ(read_file(at("out.asm")), "FOO\t\t\tEQU\t5\r\nstart:\r\n\tmov\tax, FOO\t\t\t; load it\r\n");
    }
  }
}

// An output that is the input under another name is refused before it is
// opened, so the refusal does not depend on the open: where the open for
// writing would fail (a read-only file, say), the message is still the
// same-file one, and the input is untouched.
TEST_F(faults, same_file_refused_also_where_the_output_cannot_be_opened) {
  const std::string input = "mov ax,bx\r\n";
  for (const char* link : {"hard", "symbolic"}) {
    SCOPED_TRACE(link);
    fs::remove(at("out.asm"));
    write_file(at("in.asm"), input);
    if (std::string(link) == "hard")
      fs::create_hard_link(at("in.asm"), at("out.asm"));
    else
      fs::create_symlink("in.asm", at("out.asm"));
    run_result r = run({"in.asm", "out.asm"}, "open", "out.asm");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, "Error, input and output are the same file!\n" + tabulon::testing::usage_text());
    EXPECT_EQ(read_file(at("in.asm")), input);
  }
}

// One write that fails in the middle of a run, the later ones and the close
// going through: the message comes once, the run goes on to its end, and the
// status is still 1, since a line is lost.
TEST_F(faults, one_failed_write_in_the_middle_of_a_run) {
  constexpr int lines = 40000;  // about 520 KB of output, several write-outs
  const std::string line_out = "\tmov\tax, bx\r\n";
  std::string input, output;
  for (int i = 0; i < lines; ++i) {
    input += "mov ax,bx\r\n";
    output += line_out;
  }
  write_file(at("in.asm"), input);
  run_result r = run({"in.asm", "out.asm"}, "write", "out.asm", "1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.console.begin(), r.console.end(), '.'), lines);
  std::string without_dots;
  std::copy_if(r.console.begin(), r.console.end(), std::back_inserter(without_dots), [](char c) { return c != '.'; });
  EXPECT_EQ(without_dots, write_error + "\n0 Equates processed\n");
  // What the failed write held is lost; every line after it is there, whole.
  const std::string got = read_file(at("out.asm"));
  ASSERT_FALSE(got.empty());
  ASSERT_LT(got.size(), output.size());
  EXPECT_EQ(got.size() % line_out.size(), 0u);
  EXPECT_TRUE(output.compare(output.size() - got.size(), got.size(), got) == 0)
      << "the output is not the end of the full output";
}

// A full disk under an output larger than any buffer: the failures come
// during the run too, each reported, and the run still goes to its end.
// A read of the input that fails after the first, under /v: the lines read
// before it are formatted and checked, each report after its line's dot,
// then the error; in threads as in one thread. Every 97th line changes its
// meaning (a space after a comma in quotes).
TEST_F(faults, read_error_in_the_middle_under_the_meaning_check) {
  std::string input;
  for (int n = 0; input.size() < (std::size_t{3} << 20); ++n)
    input += n % 97 == 0 ? "msg db 'a,b',0\r\n" : "  mov ax,bx ; load\r\n";
  write_file(at("in.asm"), input);
  const run_result threads = run({"in.asm", "out.asm", "/v"}, "read", "in.asm", "", "1");
  const std::string threads_output = read_file(at("out.asm"));
  const run_result one = run({"in.asm", "out.asm", "/v"}, "read", "in.asm", "", "1", true);
  EXPECT_EQ(threads.status, 1);
  EXPECT_EQ(one.status, 1);
  EXPECT_NE(threads.console.find("in.asm:98: formatting changes the quoted text\n"), std::string::npos);
  EXPECT_TRUE(threads.console.ends_with(".in.asm, error reading file!\n"));
  EXPECT_TRUE(threads.console == one.console)
      << "in threads:\n"
      << threads.console.substr(threads.console.size() - 200) << "\nin one thread:\n"
      << one.console.substr(one.console.size() - 200);
  EXPECT_FALSE(threads_output.empty());
  EXPECT_TRUE(threads_output == read_file(at("out.asm")));
}

TEST_F(faults, full_disk_during_the_run) {
  constexpr int lines = 40000;  // about 520 KB of output
  std::string input;
  for (int i = 0; i < lines; ++i) input += "mov ax,bx\r\n";
  write_file(at("in.asm"), input);
  run_result r = run({"in.asm", "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.console.begin(), r.console.end(), '.'), lines);
  std::string without_dots;
  std::copy_if(r.console.begin(), r.console.end(), std::back_inserter(without_dots), [](char c) { return c != '.'; });
  const std::string end = "\n0 Equates processed\n" + write_error;
  ASSERT_GE(without_dots.size(), end.size());
  EXPECT_EQ(without_dots.substr(without_dots.size() - end.size()), end);
  std::string during = without_dots.substr(0, without_dots.size() - end.size());
  ASSERT_FALSE(during.empty()) << "no failure reported before the end of the run";
  ASSERT_EQ(during.size() % write_error.size(), 0u) << during;
  for (std::size_t at = 0; at < during.size(); at += write_error.size()) {
    EXPECT_EQ(during.substr(at, write_error.size()), write_error);
  }
}

// Lines far larger than any buffer are read, formatted and written whole.
TEST_F(faults, huge_single_lines_lose_nothing) {
  struct big_case {
    const char* what;
    std::string input;
    std::string output;
  };
  std::vector<big_case> cases;
  {
    // 50 MB of one instruction line: every comma gets its space.
    constexpr std::size_t operands = 25u << 20;
    big_case c{"50 MB instruction line", "mov ax", "\tmov\tax"};
    c.input.reserve(8 + 2 * operands);
    c.output.reserve(10 + 3 * operands);
    for (std::size_t i = 0; i < operands; ++i) {
      c.input += ",b";
      c.output += ", b";
    }
    c.input += "\r\n";
    c.output += "\r\n";
    cases.push_back(std::move(c));
  }
  // A file of NUL bytes, no line feed: one line, after one tab.
  cases.push_back({"4 MB of NUL bytes", std::string(4u << 20, '\0'), "\t" + std::string(4u << 20, '\0')});

  for (const big_case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(at("in.asm"), c.input);
    run_result r = run({"in.asm", "out.asm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, ".\n0 Equates processed\n");
    std::string got = read_file(at("out.asm"));
    ASSERT_EQ(got.size(), c.output.size());
    EXPECT_TRUE(got == c.output) << "the output differs from the one built by hand";
  }
}

}  // namespace
