// A fatal error ends the run at once, even while the input is a pipe that
// stays open without sending more: nothing may wait on input that is no
// longer wanted.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace {

// Without options and under /q, where a thread of its own reads the input
// ahead of the classifier.
class stalled_input : public tabulon::testing::scratch_folder, public ::testing::WithParamInterface<const char*> {};

TEST_P(stalled_input, a_full_equate_table_ends_the_run_while_the_pipe_stays_open) {
  const std::string fifo = at("in.asm").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir_.c_str()) != 0) _exit(126);
    int null_out = open("/dev/null", O_WRONLY);
    dup2(null_out, 1);
    if (*GetParam())
      execl(FAULTS_TABULON_BINARY, "tabulon", "in.asm", "out.asm", GetParam(), static_cast<char*>(nullptr));
    else
      execl(FAULTS_TABULON_BINARY, "tabulon", "in.asm", "out.asm", static_cast<char*>(nullptr));
    _exit(127);
  }
  int feed = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(feed, 0);
  std::string lines;
  for (int i = 0; i < 1001; ++i) lines += "e" + std::to_string(i) + " equ 1\r\n";
  ASSERT_EQ(write(feed, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));

  // The pipe stays open: the run must end by itself, with the table's error.
  int status = 0;
  bool ended = false;
  for (int waited = 0; waited < 100 && !ended; ++waited) {
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  close(feed);
  EXPECT_TRUE(ended) << "the run waited for more input after its fatal error";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  // Every line before the 1001st name is written.
  std::string out = tabulon::testing::read_file(at("out.asm"));
  EXPECT_NE(out.find("E999\t\t\tEQU\t1\r\n"), std::string::npos);
  EXPECT_EQ(out.find("E1000"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(layouts, stalled_input, ::testing::Values("", "/q"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return *info.param ? std::string("safe") : std::string("classic");
                         });

}  // namespace
