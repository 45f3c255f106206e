// Fuzz target for a whole run: options, an input file and an include file,
// all taken from the fuzz bytes, run in-process with the console captured.
//
// Layout of the fuzz input:
//   byte 0      which options are given (one bit each, see below)
//   bytes 1..6  the value chosen for /t, /c, /i<n> (its digit and value) and /p
//   byte 7      argument order (bits 0-2); /q, /k and /v (bits 3, 4, 5)
//   the rest    the input file; if it holds the marker line, the bytes after
//               the marker are the include file, written as inc.asm (and as
//               sub/INC2.ASM, so that /psub and case matching have a target).
//
// Invariants checked after every run: the status is 0 or 1; the console
// starts with the banner; a run with status 0 wrote its output file, ends
// with the equate count and reported no write error; the input and include
// files are never changed. With /q the output formatted again with the same
// options is the same bytes, and with /q /v no line is reported; with /k
// no letter changes case (the letters of input and output are the same
// sequence).
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "io/console.h"
#include "run/driver.h"

namespace {

constexpr std::string_view include_marker = "\n#--include--\n";
constexpr std::size_t header_size = 8;

// Values for the numeric options: ordinary ones, the edges of 16 bits and
// their wrap-around, and malformed ones that must be refused.
const char* const numbers[] = {
    "0",      "1",          "2",
    "3",      "4",          "5",
    "7",      "8",          "9",
    "16",     "24",         "32",
    "39",     "40",         "41",
    "80",     "255",        "256",
    "-1",     "-2",         "-8",
    "-40",    "32767",      "32768",
    "-32768", "-32769",     "65535",
    "65536",  "65537",      "65544",
    "-65535", "4294967304", "99999999999999999999",
    "+8",     " 8",         "\t4",
    "4x",     "x",          "",
    "-",      "+",          "--1",
    "0x10",   "010",        "1000",
    "2000",   "12",
};
constexpr std::size_t number_count = sizeof numbers / sizeof numbers[0];

std::string folder;  // absolute path of this process's work folder
int home_fd = -1;    // the folder the fuzzer was started in
std::string long_path;

const std::string& include_path(unsigned char pick) {
  static const std::string choices[] = {"", "sub", "sub\\", "/nonexistent/dir/", "sub/", "\\"};
  constexpr unsigned count = sizeof choices / sizeof choices[0];
  pick %= count + 2;
  if (pick == count) return folder;
  if (pick == count + 1) return long_path;
  return choices[pick];
}

bool write_file(const char* name, std::string_view bytes) {
  FILE* f = fopen(name, "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

bool read_file(const char* name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

[[noreturn]] void broken(const char* what, const std::string& console) {
  fprintf(stderr, "invariant broken: %s\n--- console:\n%s\n", what, console.c_str());
  abort();
}

// The letters of a text in order, their case as it is.
std::string letters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  }
  return out;
}

void remove_work_folder() {
  if (folder.empty()) return;
  for (const char* f : {"in.asm", "inc.asm", "out.asm", "again.asm", "sub/INC2.ASM"})
    unlink((folder + "/" + f).c_str());
  rmdir((folder + "/sub").c_str());
  rmdir(folder.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Include names are relative to the current folder, so every run happens
  // inside a folder of this process's own; between runs the fuzzer is back
  // in its own folder, where its corpus paths are.
  // Every run writes its files and reads them back: TMPDIR may point at a
  // memory file system so that the disk is not the bottleneck.
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tabulon-fuzz-XXXXXX";
  home_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (home_fd < 0 || !mkdtemp(pattern.data()) || mkdir((pattern + "/sub").c_str(), 0755) != 0) {
    perror("tabulon fuzz: work folder");
    abort();
  }
  folder = pattern;
  long_path = folder + "/" + std::string(300, 'p') + "/";
  atexit(remove_work_folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_size) return 0;
  const std::uint8_t* h = data;
  std::string_view body(reinterpret_cast<const char*>(data + header_size), size - header_size);

  std::string_view input = body;
  std::string_view include;
  if (std::size_t at = body.find(include_marker); at != std::string_view::npos) {
    input = body.substr(0, at);
    include = body.substr(at + include_marker.size());
  }

  std::vector<std::string> options;
  if (h[0] & 0x01) options.push_back(std::string("/t") + numbers[h[1] % number_count]);
  if (h[0] & 0x02) options.push_back("/s");
  if (h[0] & 0x04) options.push_back(std::string("/c") + numbers[h[2] % number_count]);
  if (h[0] & 0x08) {
    options.push_back("/i" + std::to_string(1 + h[3] % 4) + numbers[h[4] % number_count]);
    // A second indent option, from the other half of the byte.
    options.push_back("/i" + std::to_string(1 + (h[3] >> 4) % 4) + numbers[(h[4] >> 3) % number_count]);
  }
  if (h[0] & 0x10) options.push_back("/p" + include_path(h[5]));
  if (h[0] & 0x20) options.push_back("/d");
  // Later options of the same kind override earlier ones.
  if (h[0] & 0x40) options.push_back(std::string("/t") + numbers[(h[1] >> 2) % number_count]);
  const bool safe = (h[7] & 0x08) != 0, keep_case = (h[7] & 0x10) != 0, checked = (h[7] & 0x20) != 0;
  if (safe) options.push_back("/q");
  if (keep_case) options.push_back("/k");
  if (checked) options.push_back("/v");

  // Only the two names chosen here are ever written: an option standing where
  // the output name belongs would name a file at the root of the file system.
  std::vector<std::string> args{"tabulon"};
  bool with_options = true;
  switch (h[7] % 8) {
    // An option first is taken as the input name (a file that is not there).
    case 1:
      if (!options.empty()) args.push_back(options.front());
      args.push_back("out.asm");
      break;
    case 2:
      args.push_back("in.asm");
      with_options = false;
      break;  // second name missing
    case 3:
      args.push_back(folder + "/in.asm");
      args.push_back(folder + "/out.asm");
      break;
    case 4:
      args.push_back("in.asm");
      args.push_back("in.asm");
      break;  // same file
    case 5:
      args.push_back("in.asm");
      args.push_back("inc.asm");
      break;  // output is the include
    default:
      args.push_back("in.asm");
      args.push_back("out.asm");
      break;
  }
  const bool includes_overwritten = h[7] % 8 == 5;
  if (with_options) {
    for (auto& o : options) args.push_back(o);
    // A third file name is ignored.
    if (h[0] & 0x80) args.push_back("third.asm");
  }

  if (chdir(folder.c_str()) != 0) {
    perror("tabulon fuzz: entering the work folder");
    abort();
  }
  if (!write_file("in.asm", input) || !write_file("inc.asm", include) || !write_file("sub/INC2.ASM", include)) {
    perror("tabulon fuzz: writing the files");
    abort();
  }
  unlink("out.asm");

  std::string console;
  tabulon::console_capture(&console);
  int status = tabulon::run_tabulon(args);
  tabulon::console_capture(nullptr);

  // To see what a reproducer does: TABULON_FUZZ_SHOW=1 fuzz_run crash-file
  if (getenv("TABULON_FUZZ_SHOW")) {
    for (const std::string& a : args) fprintf(stderr, "[%s] ", a.c_str());
    fprintf(stderr, "-> status %d\n%s\n", status, console.c_str());
  }

  if (status != 0 && status != 1) broken("exit status neither 0 nor 1", console);
  const std::string banner = std::string(tabulon::msgs[0]) + "\n" + std::string(tabulon::msgs[1]) + "\n";
  if (console.compare(0, banner.size(), banner) != 0) broken("console does not start with the banner", console);

  const bool traced = (h[0] & 0x20) != 0;
  // The output name is the second argument, whatever it is.
  const std::string output = args.size() > 2 ? args[2] : std::string();
  if (status == 0) {
    struct stat st;
    if (output.empty() || stat(output.c_str(), &st) != 0) broken("status 0 but no output file", console);
    // Without the trace no input text reaches the console with spaces in it,
    // so the message cannot be an echo.
    if (!traced && console.find("Error writing output line!!!") != std::string::npos) {
      broken("status 0 after a write error", console);
    }
    constexpr std::string_view tail = " Equates processed\n";
    if (console.size() < tail.size() || console.compare(console.size() - tail.size(), tail.size(), tail) != 0) {
      broken("status 0 but the console does not end with the equate count", console);
    }
  }

  // The check's report names the input as given; the trace may echo any text.
  if (safe && checked && !traced && args.size() > 1 && console.find("\n" + args[1] + ":") != std::string::npos &&
      console.find(": formatting changes ") != std::string::npos) {
    broken("/q /v reported a line", console);
  }
  std::string written;
  if (status == 0 && keep_case && read_file(output.c_str(), written) && letters(written) != letters(input)) {
    broken("/k changed the case of a letter", console);
  }
  // Formatting the output again changes nothing; the include files stay as
  // they were, so the output must not have been written over one of them.
  if (status == 0 && safe && !includes_overwritten && read_file(output.c_str(), written)) {
    std::vector<std::string> again = args;
    again[1] = output;
    again[2] = "again.asm";
    std::string again_console;
    tabulon::console_capture(&again_console);
    const int again_status = tabulon::run_tabulon(again);
    tabulon::console_capture(nullptr);
    std::string twice;
    if (again_status != 0 || !read_file("again.asm", twice) || twice != written) {
      broken("the /q output formatted again is not the same", console + "\n--- again:\n" + again_console);
    }
    unlink("again.asm");
  }

  std::string now;
  // No argument order may destroy the input: the same file as output is refused.
  if (!read_file("in.asm", now) || now != input) broken("the input file was changed", console);
  if (!includes_overwritten) {
    if (!read_file("inc.asm", now) || now != include) broken("the include file was changed", console);
  }
  if (fchdir(home_fd) != 0) {
    perror("tabulon fuzz: leaving the work folder");
    abort();
  }
  return 0;
}
