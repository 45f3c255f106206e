// Runs a program as a child process in a given folder, feeding its standard
// input through a pipe while both output streams are read, as an editor or
// a shell pipeline would.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tabulon::testing {

struct run_result {
  int status = -1;
  std::string out, err;
};

// A fault the LD_PRELOAD shim makes: the call, the file it hits and the
// error number (empty: the shim's default).
struct fault {
  std::string call, file, error_number;
};

// Runs `program` with `args` in `dir`, `input` on standard input, and the
// shim loaded with `shim` when a fault is given. Standard output goes to
// `stdout_file` when one is named.
inline run_result run_program(const std::string& program, const std::filesystem::path& dir,
                              const std::vector<std::string>& args, const std::string& input = "", const fault& f = {},
                              const std::string& shim = "", const std::string& stdout_file = "") {
  // A run that does not read its standard input closes the pipe the input
  // is fed through: that must end the feeding, not the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    if (stdout_file.empty()) {
      dup2(out[1], 1);
    } else {
      dup2(open(stdout_file.c_str(), O_WRONLY), 1);
    }
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (!f.call.empty()) {
      setenv("LD_PRELOAD", shim.c_str(), 1);
      setenv("TABULON_FAULT_CALL", f.call.c_str(), 1);
      setenv("TABULON_FAULT_FILE", f.file.c_str(), 1);
      setenv("TABULON_FAULT_ERRNO", f.error_number.c_str(), 1);
      std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
      setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  // Fed while the output is read.
  std::thread feeder([fd = in[1], input] {
    std::size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
  run_result r;
  pollfd pfds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  char buf[65536];
  for (int open_streams = 2; open_streams > 0;) {
    if (poll(pfds, 2, -1) <= 0) continue;
    for (int k = 0; k < 2; ++k) {
      if (pfds[k].fd < 0 || !pfds[k].revents) continue;
      ssize_t n = read(pfds[k].fd, buf, sizeof buf);
      if (n <= 0) {
        close(pfds[k].fd);
        pfds[k].fd = -1;
        --open_streams;
      } else {
        sinks[k]->append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  feeder.join();
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

}  // namespace tabulon::testing
