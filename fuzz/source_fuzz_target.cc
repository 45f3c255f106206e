// Fuzz target for the formatting of one source in memory, as the file form
// runs it: no files are written and no console is kept, so a run costs a
// fraction of a whole run of the program and the fuzzer spends its time on
// reading and laying out lines (quotes, brackets, COMMENT blocks, labels,
// macros, continuations).
//
// Layout of the fuzz input:
//   byte 0      which options are given: /t /s /c /i (bits 0 to 3), /q /k
//               /v (bits 4 to 6); bit 7: format again with lines taken as
//               huge from a length of 1 to 97 bytes (bytes 2 and 3)
//   bytes 1..3  the values of /t, /c and /i<n> (low two bits: which n);
//               bit 7 of byte 1: format again with the classic layout's
//               rules run step by step
//   the rest    the source
//
// Invariants checked after every run: a run that fails says why (an include
// that is not found is only a warning here, one that cannot be read stops
// the run); no byte but white space is lost,
// added or moved (the classic layout drops lines of only white space and
// ";"), and only letters change, and only in case (with /k not even that);
// with /q the output formatted again is the same bytes, and with /q /v no
// line is reported. Lines rewritten in place as huge lines are give the same
// bytes as when they are not, and so do the rules run step by step as when
// the fields and the comment are placed in one pass.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "format/pipelines.h"
#include "format/transforms.h"
#include "run/engine.h"
#include "run/slash_options.h"

namespace {

constexpr std::size_t header_size = 4;

// Values for the numeric options: ordinary ones, the edges of the columns
// and of 16 bits, and malformed ones, which leave the setting as it was.
const char* const numbers[] = {"1",  "2",  "3",  "4",    "7",    "8",   "9",      "16",    "24",    "32",    "39",
                               "40", "41", "80", "0",    "-1",   "255", "32767",  "32768", "65535", "65544", "x",
                               "",   "4x", "-8", "1000", "2000", "12",  "-32768", "5",     "6",     "10"};
constexpr std::size_t number_count = sizeof numbers / sizeof numbers[0];

std::string include_folder;  // an empty folder: includes are never found

[[noreturn]] void broken(const char* what, std::string_view output, const std::string& diagnostics) {
  fprintf(stderr, "invariant broken: %s\n--- output:\n%.*s\n--- diagnostics:\n%s\n", what,
          static_cast<int>(output.size()), output.data(), diagnostics.c_str());
  abort();
}

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }
unsigned char folded(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// The bytes of `text` that are not white space, in order; letters folded
// to capitals unless `exact`. The classic layout drops lines that hold
// nothing but white space and ";" (`empty_comments`): such lines are left
// out of the count for it.
std::string visible_bytes(std::string_view text, bool exact, bool empty_comments) {
  std::string out;
  out.reserve(text.size());
  std::size_t line_start = 0;
  bool only_semicolons = true;
  for (unsigned char c : text) {
    if (c == '\n') {
      if (empty_comments && only_semicolons) out.resize(line_start);
      line_start = out.size();
      only_semicolons = true;
    } else if (!is_white(c)) {
      only_semicolons &= c == ';';
      out.push_back(static_cast<char>(exact ? c : folded(c)));
    }
  }
  if (empty_comments && only_semicolons) out.resize(line_start);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tabulon-source-fuzz-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    perror("tabulon fuzz: include folder");
    abort();
  }
  include_folder = pattern;
  atexit([] { rmdir(include_folder.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < header_size) return 0;
  const std::uint8_t* h = data;
  const std::string_view source(reinterpret_cast<const char*>(data + header_size), size - header_size);

  tabulon::run_settings s;
  s.lenient_includes = true;
  s.include_folder = include_folder;
  auto option = [&](const std::string& arg) { tabulon::apply_slash_option(arg, s); };
  if (h[0] & 0x01) option(std::string("/t") + numbers[h[1] % number_count]);
  if (h[0] & 0x02) option("/s");
  if (h[0] & 0x04) option(std::string("/c") + numbers[h[2] % number_count]);
  if (h[0] & 0x08) option("/i" + std::to_string(1 + h[3] % 4) + numbers[(h[3] >> 2) % number_count]);
  if (h[0] & 0x10) option("/q");
  if (h[0] & 0x20) option("/k");
  if (h[0] & 0x40) option("/v");

  tabulon::source_job job;
  job.bytes = source;
  job.name = "in.asm";
  const tabulon::source_result r = tabulon::format_source(s, job);
  // Only an include that cannot be read (a folder, /proc/self/mem) stops
  // the run, and it says why.
  if (r.failed) {
    if (r.diagnostics.empty()) broken("the run failed without a message", r.output, r.diagnostics);
    return 0;
  }
  const bool classic = !s.safe_layout;
  if (visible_bytes(r.output, s.keep_case, classic) != visible_bytes(source, s.keep_case, classic)) {
    broken(s.keep_case ? "a byte other than white space changed"
                       : "a byte other than white space or a letter's case changed",
           r.output, r.diagnostics);
  }
  if (h[0] & 0x80) {
    const std::size_t huge_from = tabulon::rewritten_in_place_from;
    tabulon::rewritten_in_place_from = 1 + (h[2] ^ h[3]) % 97;
    const tabulon::source_result as_huge = tabulon::format_source(s, job);
    tabulon::rewritten_in_place_from = huge_from;
    if (as_huge.failed || as_huge.output != r.output || as_huge.diagnostics != r.diagnostics ||
        as_huge.meaning_changed_line != r.meaning_changed_line) {
      broken("lines taken as huge are formatted otherwise", as_huge.output, r.diagnostics);
    }
  }
  if (h[1] & 0x80) {
    tabulon::placed_step_by_step = true;
    const tabulon::source_result by_steps = tabulon::format_source(s, job);
    tabulon::placed_step_by_step = false;
    if (by_steps.failed || by_steps.output != r.output || by_steps.diagnostics != r.diagnostics ||
        by_steps.meaning_changed_line != r.meaning_changed_line) {
      broken("the rules run step by step format otherwise", by_steps.output, r.diagnostics);
    }
  }
  if (s.safe_layout) {
    if (s.check_meaning && r.meaning_changed_line != 0) broken("/q /v reported a line", r.output, r.diagnostics);
    job.bytes = r.output;
    const tabulon::source_result again = tabulon::format_source(s, job);
    if (again.failed || again.output != r.output)
      broken("the /q output formatted again is not the same", again.output, r.diagnostics);
  }
  return 0;
}
