// Runs every golden case (tests/CASES.md) against the built executable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/case_file.h"
#include "support/program_texts.h"
#include "support/visible.h"

namespace fs = std::filesystem;
using tabulon::testing::case_step;
using tabulon::testing::golden_case;

namespace {

using tabulon::testing::visible;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Missing parent folders are made on the way, so a case can name a file in a subfolder without a
// "dir" block before it.
void write_file(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, since it would match at each position
// and the loop would not end.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

struct run_result {
  int status = -1;
  std::string console;  // standard output
  std::string errors;   // standard error
  bool timed_out = false;
};

// Runs the binary in `dir` with `stdin_path` (or /dev/null) as standard
// input, and collects both output streams.
run_result run_binary(const std::string& binary, const std::vector<std::string>& args, const fs::path& dir,
                      const std::string& stdin_path) {
  int out_fds[2], err_fds[2];
  if (pipe(out_fds) != 0) return {};
  if (pipe(err_fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    // The folder changes before the program is started, so a relative binary path would be looked
    // up in the case folder. The child leaves through _exit on failure, which keeps it from
    // running the test program's exit handlers; 126 and 127 then appear as the exit status.
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    dup2(in, 0);
    dup2(out_fds[1], 1);
    dup2(err_fds[1], 2);
    for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  // The parent must give up its copies of the write ends, or the reads below would never see the
  // end of the output.
  close(out_fds[1]);
  close(err_fds[1]);
  run_result r;
  // The limit covers the whole collection of output and does not start anew with each piece. The
  // steady clock is unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buf[65536];
  // Both streams are drained in one loop. Reading one to its end first could hang, with the child
  // blocked on a full pipe for the other.
  pollfd pfds[2] = {{out_fds[0], POLLIN, 0}, {err_fds[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.console, &r.errors};
  int open_streams = 2;
  while (open_streams > 0) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // A timeout or an interrupted wait goes back to the top, where the time left is worked out
    // again.
    if (poll(pfds, 2, left) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (pfds[k].fd < 0 || !(pfds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(pfds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        close(pfds[k].fd);
        // poll ignores a negative descriptor, so the finished stream drops out while the other is
        // still read.
        pfds[k].fd = -1;
        --open_streams;
        continue;
      }
      sinks[k]->append(buf, static_cast<std::size_t>(n));
    }
  }
  // Only a run that was cut off at the deadline still has streams open here.
  for (const pollfd& p : pfds) {
    if (p.fd >= 0) close(p.fd);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  // A death by signal is reported as a shell does: SIGKILL, signal 9, gives 137.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

// The classic form is the one whose arguments never begin with "-": only it
// prints the banner.
bool classic_form(const std::vector<std::string>& args) {
  // A lone "-" also rules the form out, while an empty argument or an empty list does not.
  for (const std::string& a : args) {
    if (!a.empty() && a[0] == '-') return false;
  }
  return true;
}

void expect_text(const std::string& what, const std::string& expected, const std::string& actual) {
  EXPECT_EQ(actual, expected) << what << " differs.\n--- expected:\n"
                              << visible(expected) << "\n--- actual:\n"
                              << visible(actual);
}

// One object runs one case: it builds a fresh folder, runs the binary there, compares streams and
// files, then removes the folder. It holds its own copy of the case.
class golden_test : public ::testing::Test {
 public:
  golden_test(std::string binary, golden_case c) : binary_(std::move(binary)), case_(std::move(c)) {}

  void TestBody() override {
    SCOPED_TRACE(case_.source + ": " + case_.title);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tabulon-golden-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path dir = pattern;
    // Steps run in the order of the case file, and a hard link needs its target made earlier. Its
    // target is taken from the case folder, but a symlink's text is stored as written and may
    // dangle.
    for (const case_step& s : case_.setup) {
      fs::path p = dir / s.name;
      switch (s.kind) {
        case case_step::file: write_file(p, s.content_or_target); break;
        case case_step::dir: fs::create_directories(p); break;
        case case_step::symlink: fs::create_symlink(s.content_or_target, p); break;
        case case_step::hardlink: fs::create_hard_link(dir / s.content_or_target, p); break;
      }
    }
    std::vector<std::string> args;
    // $DIR is replaced in arguments, in the expected stdout and stderr texts and in the names of
    // checked files. Setup steps, the console text and expected file contents are taken literally.
    for (const auto& a : case_.argv) args.push_back(replace_all(a, "$DIR", dir.string()));

    // Standard input comes from a file outside the case folder, so that a
    // run over the folder does not see it.
    std::string stdin_path;
    if (case_.stdin_bytes) {
      stdin_path = dir.string() + ".stdin";
      write_file(stdin_path, *case_.stdin_bytes);
    }
    // An empty cwd leaves the case folder itself, and creating a folder that exists does nothing.
    fs::path run_dir = dir / case_.cwd;
    fs::create_directories(run_dir);
    run_result r = run_binary(binary_, args, run_dir, stdin_path);
    if (!stdin_path.empty()) fs::remove(stdin_path);
    EXPECT_FALSE(r.timed_out) << "the run did not end within 60 s";
    EXPECT_EQ(r.status, case_.status) << "exit status";
    if (case_.stdout_text)
      expect_text("standard output", replace_all(*case_.stdout_text, "$DIR", dir.string()), r.console);
    if (case_.stderr_text)
      expect_text("standard error", replace_all(*case_.stderr_text, "$DIR", dir.string()), r.errors);

    // The size stays 0 when no banner is due, so the console text is then compared with the whole
    // output. The stdout check above always includes the banner.
    std::size_t banner_size = 0;
    if (classic_form(args)) {
      ASSERT_TRUE(tabulon::testing::starts_with_banner(r.console, banner_size)) << "banner";
    }
    if (case_.console) {
      std::string after = r.console.substr(banner_size);
      EXPECT_EQ(after, *case_.console) << "console differs.\n--- expected:\n"
                                       << visible(*case_.console) << "\n--- actual:\n"
                                       << visible(after);
    }
    for (const auto& check : case_.checks) {
      fs::path p = dir / replace_all(check.name, "$DIR", dir.string());
      if (!check.content) {
        // symlink_status looks at the link itself, so a dangling link counts as present; a plain
        // exists would follow it and report nothing there.
        EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << check.name << " should not exist";
        continue;
      }
      ASSERT_TRUE(fs::exists(p)) << check.name << " was not written";
      std::string got = read_file(p);
      EXPECT_EQ(got, *check.content) << check.name << " differs.\n--- expected:\n"
                                     << visible(*check.content) << "\n--- actual:\n"
                                     << visible(got);
    }
    // The owner needs full rights on the folder to list and delete its entries, and a case may
    // have lost them. With the error code passed in, a failed cleanup does not fail the test.
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }

 private:
  std::string binary_;
  golden_case case_;
};

// The index keeps names apart when two titles in a suite agree or differ only in punctuation: "a
// b-c" as third case becomes "3_a_b_c".
std::string test_name(const std::string& title, std::size_t index) {
  std::string name = std::to_string(index) + "_";
  for (char c : title) name.push_back(isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Google Test has already taken its own flags out of argv, so the first argument left is the
  // binary to test.
  std::string binary = argc > 1 ? argv[1] : TABULON_BINARY;
  const std::string& usage = tabulon::testing::usage_text();
  std::vector<fs::path> files;
  for (auto& entry : fs::recursive_directory_iterator(TABULON_CASES_DIR)) {
    if (entry.is_regular_file() && entry.path().extension() == ".cases") files.push_back(entry.path());
  }
  // Directory iteration has no fixed order; sorting makes the order of registration repeatable.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    // The suite is named after the path below the cases folder: "a/b.cases" becomes "a.b".
    std::string suite = fs::relative(file, TABULON_CASES_DIR).replace_extension().string();
    for (char& c : suite)
      if (c == '/') c = '.';
    std::vector<golden_case> cases;
    try {
      cases = tabulon::testing::read_case_file(file.string(), usage);
    } catch (const std::exception& e) {
      // One malformed case file ends the program before a single test has run.
      fprintf(stderr, "%s\n", e.what());
      return 1;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // The factory captures copies, because it is called from RUN_ALL_TESTS, when this vector is
      // long gone.
      golden_case c = cases[i];
      ::testing::RegisterTest(suite.c_str(), test_name(c.title, i + 1).c_str(), nullptr, nullptr, file.c_str(), 1,
                              [binary, c]() -> ::testing::Test* { return new golden_test(binary, c); });
    }
  }
  return RUN_ALL_TESTS();
}
