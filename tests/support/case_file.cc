/*
 * Parses the text of a case file into golden_case records that a runner can carry out. The reader
 * makes one forward pass over the lines: a "=== " line opens a case, header lines set its run
 * options, and "--- " blocks fill its setup steps, checks and expected streams. Block content and
 * the names on block lines go through the escape decoder, which also puts back the line end that
 * reading took off. Errors in the layout are thrown with the path and a line number.
 */
#include "support/case_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tabulon::testing {
namespace {

std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// When s is shorter than the prefix, compare sees only what is there and the result is false.
bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

// Works left to right and never rescans what it has put out. For example, "a[TAB][x41][NOEOL]"
// gives "a", a tab and "A" with no line end.
std::string decode_line(const std::string& text, const std::string& usage) {
  static const std::pair<const char*, const char*> names[] = {
      {"[TAB]", "\t"}, {"[CR]", "\r"}, {"[LF]", "\n"}, {"[VT]", "\v"}, {"[FF]", "\f"}, {"[SP]", " "},
  };
  std::string out;
  std::string body = text;
  bool eol = true;
  // The closing mark is cut off before the loop, so one met inside the loop is misplaced and
  // throws. "a[NOEOL][NOEOL]" loses the last and fails on the first.
  if (body.size() >= 7 && body.compare(body.size() - 7, 7, "[NOEOL]") == 0) {
    body.resize(body.size() - 7);
    eol = false;
  }
  // The usage text ends in its own empty line.
  if (body.size() >= 7 && body.compare(body.size() - 7, 7, "[USAGE]") == 0) eol = false;
  for (std::size_t i = 0; i < body.size();) {
    if (body[i] == '[') {
      bool done = false;
      for (auto& [name, bytes] : names) {
        std::size_t len = std::char_traits<char>::length(name);
        if (body.compare(i, len, name) == 0) {
          out += bytes;
          i += len;
          done = true;
          break;
        }
      }
      if (done) continue;
      // A zero byte cannot stand in the table above: its entries are C strings, and appending one
      // would add nothing.
      if (body.compare(i, 5, "[NUL]") == 0) {
        out.push_back('\0');
        i += 5;
        continue;
      }
      if (body.compare(i, 7, "[USAGE]") == 0) {
        out += usage;
        i += 7;
        continue;
      }
      // The length test comes first and keeps the later indexes inside the text. Both digits are
      // checked, so stoi cannot throw here; "[x0D]" becomes byte 13.
      if (i + 4 < body.size() && body[i + 1] == 'x' && body[i + 4] == ']' &&
          isxdigit(static_cast<unsigned char>(body[i + 2])) && isxdigit(static_cast<unsigned char>(body[i + 3]))) {
        out.push_back(static_cast<char>(std::stoi(body.substr(i + 2, 2), nullptr, 16)));
        i += 5;
        continue;
      }
      if (body.compare(i, 7, "[NOEOL]") == 0) throw std::runtime_error("[NOEOL] must end a line");
    }
    // A bracket that begins no known escape is ordinary text, so an operand such as "[bx+2]"
    // passes through unchanged.
    out.push_back(body[i++]);
  }
  if (eol) out.push_back('\n');
  return out;
}

std::vector<golden_case> read_case_file(const std::string& path, const std::string& usage) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);

  std::vector<golden_case> cases;
  // Lines before the first "=== " are skipped, so a file may open with free text. A file without
  // such a line yields no cases.
  std::size_t i = 0;
  auto fail = [&](const std::string& why) {
    throw std::runtime_error(path + ":" + std::to_string(i + 1) + ": " + why);
  };
  while (i < lines.size() && !starts_with(lines[i], "=== ")) ++i;
  while (i < lines.size()) {
    golden_case c;
    c.source = path + ":" + std::to_string(i + 1);
    c.title = lines[i].substr(4);
    // "args:" adds to this default while "argv:" replaces the whole list, so their order matters:
    // an "argv:" line discards the "args:" words above it.
    c.argv = {"in.asm", "out.asm"};
    ++i;
    // Header lines.
    for (; i < lines.size() && !starts_with(lines[i], "--- ") && !starts_with(lines[i], "=== "); ++i) {
      const std::string& l = lines[i];
      if (l.empty()) continue;
      if (starts_with(l, "args:")) {
        for (auto& w : split_words(l.substr(5))) c.argv.push_back(w);
      } else if (starts_with(l, "argv:")) {
        c.argv = split_words(l.substr(5));
      } else if (starts_with(l, "cwd:")) {
        std::vector<std::string> w = split_words(l.substr(4));
        if (w.size() != 1) fail("cwd: needs one folder");
        c.cwd = w[0];
      } else if (starts_with(l, "status:")) {
        c.status = std::stoi(l.substr(7));
      } else {
        fail("unknown header line: " + l);
      }
    }
    // Blocks.
    while (i < lines.size() && starts_with(lines[i], "--- ")) {
      std::vector<std::string> head = split_words(lines[i].substr(4));
      // Names are written visibly too: my[SP]prog.asm.
      for (std::size_t n = 1; n < head.size(); ++n) head[n] = decode_line(head[n] + "[NOEOL]", usage);
      ++i;
      // Blank lines at the end of a block are only spacing and are dropped. Content that must end
      // in an empty line needs an escape, such as a last line "[LF]". A content line that begins
      // with a marker must be escaped too, for instance as "[x2D]-- ".
      std::vector<std::string> body;
      for (; i < lines.size() && !starts_with(lines[i], "--- ") && !starts_with(lines[i], "=== "); ++i) {
        body.push_back(lines[i]);
      }
      while (!body.empty() && body.back().empty()) body.pop_back();
      std::string bytes;
      for (auto& l : body) bytes += decode_line(l, usage);

      const std::string& what = head.empty() ? "" : head[0];
      // The count includes the block's own word: need(3) for a symlink asks for the link and its
      // target, and reports "needs 2 names".
      auto need = [&](std::size_t n) {
        if (head.size() != n) fail("block '" + what + "' needs " + std::to_string(n - 1) + " names");
      };
      auto no_body = [&]() {
        if (!body.empty()) fail("block '" + what + "' takes no content");
      };
      if (what == "input") {
        need(1);
        c.setup.push_back({case_step::file, "in.asm", bytes});
      } else if (what == "file") {
        need(2);
        c.setup.push_back({case_step::file, head[1], bytes});
      } else if (what == "dir") {
        need(2);
        no_body();
        c.setup.push_back({case_step::dir, head[1], ""});
      } else if (what == "symlink" || what == "hardlink") {
        need(3);
        no_body();
        c.setup.push_back({what == "symlink" ? case_step::symlink : case_step::hardlink, head[1], head[2]});
      } else if (what == "output") {
        need(1);
        c.checks.push_back({"out.asm", bytes});
      } else if (what == "expect") {
        need(2);
        c.checks.push_back({head[1], bytes});
      } else if (what == "absent") {
        need(2);
        no_body();
        // No value means the file must be missing, whereas an "expect" block with an empty body
        // asks for a file of zero bytes.
        c.checks.push_back({head[1], std::nullopt});
      } else if (what == "stdin") {
        need(1);
        c.stdin_bytes = bytes;
      } else if (what == "stdout") {
        need(1);
        c.stdout_text = bytes;
      } else if (what == "stderr") {
        need(1);
        c.stderr_text = bytes;
      } else if (what == "console") {
        need(1);
        c.console = bytes;
      } else {
        fail("unknown block: " + what);
      }
    }
    if (i < lines.size() && !starts_with(lines[i], "=== ")) fail("expected a block or a case");
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace tabulon::testing
