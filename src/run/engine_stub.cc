// STAND-IN, to be replaced by the reentrant engine (src/run/engine.cc).
//
// `format_source` on top of the classic run: one source at a time under a
// global lock, through two temporary files, in the source's include folder,
// with the console captured and dropped. It cannot go on past a missing
// include file (that is an error here, not a warning), keeps the classic
// equate limit, and does no meaning check.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "io/console.h"
#include "run/driver.h"
#include "run/engine.h"

namespace tabulon {
namespace {

std::mutex classic_run_lock;

bool write_whole(const std::string& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  while (ok && !bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) ok = false;
    else bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ::close(fd) == 0 && ok;
}

std::string read_whole(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::string temp_file() {
  const char* dir = getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/tabulon-stand-in-XXXXXX";
  int fd = mkstemp(pattern.data());
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

std::vector<std::string> classic_arguments(const run_settings& s, const std::string& in, const std::string& out) {
  std::vector<std::string> args{"tabulon", in, out, "/q"};
  args.push_back("/t" + std::to_string(s.tab_count));
  if (!s.tabs_used) args.push_back("/s");
  args.push_back("/c" + std::to_string(s.comment_start_col));
  args.push_back("/i1" + std::to_string(s.indent_1));
  args.push_back("/i2" + std::to_string(s.indent_2));
  args.push_back("/i3" + std::to_string(s.indent_3));
  args.push_back("/i4" + std::to_string(s.indent_4));
  if (s.keep_case) args.push_back("/k");
  // The classic value gets its backslash put back on.
  if (!s.alt_include_path.empty()) {
    std::string p = s.alt_include_path;
    if (p == "\\") p.clear();
    args.push_back("/p" + p);
  }
  return args;
}

// The last line the classic run printed: its failure message.
std::string last_console_line(const std::string& console) {
  std::size_t end = console.find_last_not_of('\n');
  if (end == std::string::npos) return "formatting failed";
  std::size_t start = console.rfind('\n', end);
  start = start == std::string::npos ? 0 : start + 1;
  return console.substr(start, end + 1 - start);
}

}  // namespace

source_result format_source(const run_settings& settings, const source_job& job) {
  std::lock_guard<std::mutex> hold(classic_run_lock);
  source_result result;
  const std::string in = temp_file(), out = temp_file();
  if (in.empty() || out.empty() || !write_whole(in, job.bytes)) {
    if (!in.empty()) ::unlink(in.c_str());
    if (!out.empty()) ::unlink(out.c_str());
    result.failed = true;
    result.diagnostics = job.name + ": cannot make a temporary file\n";
    return result;
  }
  // The classic run looks up includes from the working folder.
  const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool moved = !settings.include_folder.empty() && chdir(settings.include_folder.c_str()) == 0;
  std::string console;
  console_capture(&console);
  const int status = run_tabulon(classic_arguments(settings, in, out));
  console_capture(nullptr);
  if (moved && back >= 0 && fchdir(back) != 0) moved = false;
  if (back >= 0) ::close(back);
  if (status != 0) {
    result.failed = true;
    result.diagnostics = job.name + ": " + last_console_line(console) + "\n";
  }
  result.output = read_whole(out);
  ::unlink(in.c_str());
  ::unlink(out.c_str());
  return result;
}

}  // namespace tabulon
