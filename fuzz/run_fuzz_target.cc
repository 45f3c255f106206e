// Fuzz target for a whole run: options, an input file and an include file,
// all taken from the fuzz bytes, run in-process with the console captured.
//
// Layout of the fuzz input:
//   byte 0      which options are given (one bit each, see below)
//   bytes 1..6  the value chosen for /t, /c, /i<n> (its digit and value) and /p
//   byte 6      bit 0: which step of the file form's write is made to fail;
//               bit 1: the run in stages takes lines from 1 to 64 bytes
//               (bits 2 to 7) as huge, formatted by the reading thread in
//               place
//   byte 7      argument order (bits 0-2); /q, /k and /v (bits 3, 4, 5);
//               run again in stages (bit 6); the file form's --write (bit 7)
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
// sequence). Run again in stages, the status, the console and the output
// are the same bytes as in one thread. With /q, the file form's --write on
// a copy of the files gives the classic output, and with its sync or its
// rename made to fail it reports the failure and leaves the copy as it was,
// with no new file beside it.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/messages.h"
#include "format/transforms.h"
#include "io/console.h"
#include "run/driver.h"
#include "run/file_form.h"
#include "run/stages.h"
#include "run/thread_choice.h"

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

// Faults on demand for the file form's write: this program's fsync and
// rename stand in front of the C library's and fail while one is chosen.
enum class fault { none, fsync, rename };
fault injected = fault::none;

}  // namespace

extern "C" int fsync(int fd) {
  if (injected == fault::fsync) {
    errno = EIO;
    return -1;
  }
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  if (injected == fault::rename) {
    errno = EIO;
    return -1;
  }
  static auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

namespace {

std::string folder;  // absolute path of this process's work folder
int null_fd = -1;    // where the file form's messages go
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
  for (const char* f : {"in.asm", "inc.asm", "out.asm", "again.asm", "sub/INC2.ASM", "form/in.asm", "form/inc.asm",
                        "form/sub/INC2.ASM"})
    unlink((folder + "/" + f).c_str());
  for (const char* d : {"form/sub", "form", "sub"}) rmdir((folder + "/" + d).c_str());
  rmdir(folder.c_str());
}

// The names in a folder, "." and ".." left out, sorted.
std::string names_in(const char* dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) {
      if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& n : names) all += n + " ";
  return all;
}

// The file form's --write over a copy of the files in form/, run where the
// classic run was made with /q and gave `classic` with status 0: it gives
// the same bytes; then, with the copy put back and its sync or its rename
// made to fail, it fails and leaves the copy as it was.
void check_file_form(const std::vector<std::string>& options, std::string_view input, std::string_view include,
                     bool fail_rename, const std::string& classic, const std::string& console) {
  if (chdir("form") != 0) {
    perror("tabulon fuzz: entering the file form's folder");
    abort();
  }
  auto put_back = [&] {
    if (!write_file("in.asm", input) || !write_file("inc.asm", include) || !write_file("sub/INC2.ASM", include)) {
      perror("tabulon fuzz: writing the file form's files");
      abort();
    }
  };
  put_back();
  std::vector<const char*> argv{"tabulon", "--write", "--jobs=1"};
  for (const std::string& o : options) argv.push_back(o.c_str());
  argv.push_back("--");
  argv.push_back("in.asm");
  const tabulon::form_streams quiet{null_fd, null_fd};
  const int status = tabulon::run_file_form(static_cast<int>(argv.size()), argv.data(), quiet);
  std::string now;
  if (status != 0 || !read_file("in.asm", now) || now != classic) {
    broken("the file form's --write did not give the classic /q output", console);
  }
  put_back();
  injected = fail_rename ? fault::rename : fault::fsync;
  const int failed_status = tabulon::run_file_form(static_cast<int>(argv.size()), argv.data(), quiet);
  injected = fault::none;
  const bool changes = classic != input;
  if (failed_status != (changes ? tabulon::exit_error : 0)) broken("a failed --write was not reported", console);
  if (!read_file("in.asm", now) || now != input) broken("a failed --write changed the file", console);
  if (names_in(".") != "in.asm inc.asm sub ") broken("a failed --write left a file behind", console);
  if (chdir("..") != 0) abort();
}

// True if the files may name the run's output or the second run's in an
// include line. An include file that is the output being written is read
// as far as it has been written, so those runs are not compared.
bool mentions_run_files(std::string_view input, std::string_view include) {
  std::string lower = std::string(input) + "\n" + std::string(include);
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return lower.find("out.asm") != std::string::npos || lower.find("again.asm") != std::string::npos;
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
  null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (home_fd < 0 || null_fd < 0 || !mkdtemp(pattern.data()) || mkdir((pattern + "/sub").c_str(), 0755) != 0 ||
      mkdir((pattern + "/form").c_str(), 0755) != 0 || mkdir((pattern + "/form/sub").c_str(), 0755) != 0) {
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

  // The same run in stages: three or four threads instead of one, with the
  // same files as they were before the first run.
  const bool includes_overwritten = h[7] % 8 == 5;
  if ((h[7] & 0x40) && !includes_overwritten) {
    std::string first;
    const bool had_output = read_file("out.asm", first);
    unlink("out.asm");
    std::string staged_console;
    tabulon::stages_whatever_the_input = true;
    const std::size_t reader_from = tabulon::formatted_by_reader_from;
    const std::size_t in_place_from = tabulon::rewritten_in_place_from;
    if (h[6] & 0x02) {
      tabulon::formatted_by_reader_from = 1 + (h[6] >> 2);
      tabulon::rewritten_in_place_from = 1 + (h[6] >> 2);
    }
    // One or two preparing and checking threads, and under /q a thread
    // reading ahead or none, whatever the CPUs.
    tabulon::preparing_threads_forced = 1 + (h[5] & 1);
    tabulon::checking_threads_forced = 1 + ((h[5] >> 1) & 1);
    tabulon::reading_threads_forced = 1 + ((h[5] >> 2) & 1);
    // Now and then the stages take over part way, as for a pipe.
    if (h[5] & 0x08) tabulon::bytes_before_stages_forced = 1 + (h[5] >> 4) * 37u;
    tabulon::console_capture(&staged_console);
    const int staged_status = tabulon::run_tabulon(args);
    tabulon::console_capture(nullptr);
    tabulon::stages_whatever_the_input = false;
    tabulon::preparing_threads_forced = 0;
    tabulon::checking_threads_forced = 0;
    tabulon::reading_threads_forced = 0;
    tabulon::bytes_before_stages_forced = 0;
    tabulon::formatted_by_reader_from = reader_from;
    tabulon::rewritten_in_place_from = in_place_from;
    std::string staged;
    const bool staged_output = read_file("out.asm", staged);
    if (staged_status != status || staged_console != console || staged_output != had_output || staged != first) {
      broken("the stages and one thread differ", console + "\n--- in stages:\n" + staged_console);
    }
  }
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
  // they were, so the output must not have been written over one of them,
  // nor read as one.
  const bool reads_outputs = mentions_run_files(input, include);
  if (status == 0 && safe && !includes_overwritten && !reads_outputs && read_file(output.c_str(), written)) {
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
  // The file form reads the same options and files; the default argument
  // order is the one it is given, and an output name that is also an
  // include name would be a different file there.
  const bool default_order = h[7] % 8 == 0 || h[7] % 8 >= 6;
  if ((h[7] & 0x80) && status == 0 && safe && !traced && default_order && !reads_outputs &&
      read_file(output.c_str(), written)) {
    check_file_form(options, input, include, (h[6] & 1) != 0, written, console);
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
