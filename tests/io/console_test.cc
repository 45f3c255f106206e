// On a terminal the progress dots must show while the run goes on, also when
// the input arrives slowly; into a file they may wait for the end.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "io/console.h"

namespace {

namespace fs = std::filesystem;

// Reads from `fd` for up to `ms` milliseconds; returns what arrived.
std::string read_for(int fd, int ms) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

TEST(console_on_a_terminal, dots_show_while_the_input_is_still_coming) {
  char pattern[] = "/tmp/tabulon-tty-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  fs::path dir = pattern;
  fs::path input = dir / "in.asm";
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(FAULTS_TABULON_BINARY, "tabulon", "in.asm", "out.asm", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Opening the FIFO for writing waits until the formatter opens it.
  int feed = open(input.c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "\tnop\r\n";
  ASSERT_EQ(write(feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));

  // The input is still open: the run is not over, yet its 50 dots are shown.
  std::string seen = read_for(master, 3000);
  EXPECT_NE(seen.find("\n" + std::string(50, '.')), std::string::npos) << "console so far: " << seen;

  close(feed);
  seen += read_for(master, 3000);
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(seen.find("0 Equates processed"), std::string::npos) << seen;
  fs::remove_all(dir);
}

// Into a file or pipe the dots are counted and put in later: they must
// still come in order with the text around them, all of them, also past
// what the buffer holds, and not at all where nobody reads the console.
TEST(console_into_a_file, dots_keep_their_place_among_the_text) {
  using tabulon::console_begin_run;
  using tabulon::console_buffer_size;
  using tabulon::console_flush;
  using tabulon::console_progress_dot;
  using tabulon::console_write;
  struct row {
    std::size_t dots_before, dots_after;
  };
  for (const row r : {row{0, 0}, row{1, 3}, row{console_buffer_size - 1, 2}, row{console_buffer_size, 1},
                      row{2 * console_buffer_size + 5, console_buffer_size + 7}}) {
    std::string sink;
    tabulon::console_capture(&sink);
    console_begin_run();
    for (std::size_t i = 0; i < r.dots_before; ++i) console_progress_dot();
    console_write("msg\n");
    console_write('!');
    for (std::size_t i = 0; i < r.dots_after; ++i) console_progress_dot();
    console_flush();
    EXPECT_EQ(sink, std::string(r.dots_before, '.') + "msg\n!" + std::string(r.dots_after, '.'))
        << r.dots_before << " dots, then " << r.dots_after;
  }
  std::string sink;
  tabulon::console_capture(&sink);
  console_begin_run();
  tabulon::console_now().discard = true;
  for (int i = 0; i < 10; ++i) console_progress_dot();
  console_write("x");
  console_flush();
  tabulon::console_now().discard = false;
  EXPECT_EQ(sink, "");
  tabulon::console_capture(nullptr);
  console_begin_run();
}

}  // namespace
