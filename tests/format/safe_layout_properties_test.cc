// Properties of the safe layout and the meaning check on generated
// programs, each run whole in this process in a folder of its own, with
// its include files beside it:
//   - the /q output formatted again with the same options is the same;
//   - the quoted, bracketed and message texts (byte for byte), the comment
//     texts (whitespace runs as one) and the COMMENT blocks (whole lines)
//     are the same in the input and the /q output; with /k so is every
//     letter;
//   - /q /v reports nothing and changes neither the status nor the output;
//   - with the classic layout, /v reports exactly the lines whose quoted,
//     bracketed or comment text the formatting changed;
//   - a run in threads writes what the one-thread run writes, /k included.
// The texts are read here by a small reader of the test's own, so that a
// fault shared by the formatter and the meaning check still shows.
#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "io/console.h"
#include "run/thread_choice.h"
#include "support/in_process_run.h"
#include "support/program_generator.h"
#include "support/scratch_folder.h"

namespace tabulon {
namespace {

using testing::generated_program;
using testing::program_generator;
using testing::read_file;
using testing::write_file;

bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool upper_equal(std::string_view a, std::string_view upper) {
  if (a.size() != upper.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (c != upper[i]) return false;
  }
  return true;
}
bool name_byte(char c, bool first) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '?' || c == '$' || c == '.' ||
         (!first && c >= '0' && c <= '9');
}

std::string_view without_end(std::string_view l) {
  if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t n = text.find('\n');
    n = n == std::string_view::npos ? text.size() : n + 1;
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

// The texts a line holds that no layout may change, each tagged with its
// kind: Q quoted, B bracketed, C comment (whitespace runs as one, no empty
// one), and with the safe layout's reading also M the message of TITLE,
// SUBTTL and %OUT and L a whole line of a COMMENT block.
class kept_reader {
 public:
  explicit kept_reader(bool safe) : safe_(safe) {}

  void line(std::string_view raw, std::vector<std::string>& out) {
    const std::string_view t = without_end(raw);
    if (delimiter_) {
      out.push_back("L:" + std::string(t));
      if (t.find(delimiter_) != std::string_view::npos) delimiter_ = 0;
      return;
    }
    const bool continued = pending_;
    if (safe_ && safe_line(t, continued, out)) return;
    pending_ = walk(t, 0, out);
  }

 private:
  // COMMENT blocks and messages, also after labels split off.
  // A line that continues the one before is not split at a label; a
  // COMMENT block leaves a pending continuation pending, a message uses it
  // up and sets none.
  bool safe_line(std::string_view t, bool continued, std::vector<std::string>& out) {
    // A label is split off where the first field ends in ":"; it is the
    // field up to its first ":".
    std::size_t p = 0;
    while (continued && p < t.size() && white(t[p])) ++p;
    for (; !continued;) {
      while (p < t.size() && white(t[p])) ++p;
      std::size_t e = p;
      while (e < t.size() && !white(t[e]) && t[e] != ';' && t[e] != ',') ++e;
      if (e == p || t[e - 1] != ':' || e == t.size()) break;
      std::size_t colon = p;
      while (name_byte(t[colon], colon == p)) ++colon;
      if (t[colon] != ':') break;
      p = colon + 1;
    }
    std::size_t e = p;
    while (e < t.size() && !white(t[e]) && t[e] != ';' && t[e] != ',' && t[e] != '\'' && t[e] != '"' && t[e] != '<')
      ++e;
    const std::string_view word = t.substr(p, e - p);
    std::size_t j = e;
    while (j < t.size() && white(t[j])) ++j;
    if (j >= t.size()) return false;
    if (upper_equal(word, "COMMENT")) {
      out.push_back("L:" + std::string(t.substr(p)));
      if (t.find(t[j], j + 1) == std::string_view::npos) delimiter_ = t[j];
      return true;
    }
    if (upper_equal(word, "TITLE") || upper_equal(word, "SUBTTL") || upper_equal(word, "%OUT")) {
      out.push_back("M:" + std::string(t.substr(j)));
      pending_ = false;
      return true;
    }
    return false;
  }

  // Reads the texts from `i` on; says whether the code part's last byte
  // other than whitespace, outside quoted text, is a backslash.
  static bool walk(std::string_view t, std::size_t i, std::vector<std::string>& out) {
    bool backslash = false;
    while (i < t.size()) {
      const char c = t[i];
      if (c == '\'' || c == '"') {
        std::size_t j = i + 1;
        while (j < t.size()) {
          if (t[j] == c && j + 1 < t.size() && t[j + 1] == c)
            j += 2;
          else if (t[j] == c)
            break;
          else
            ++j;
        }
        j = std::min(j + 1, t.size());
        out.push_back("Q:" + std::string(t.substr(i, j - i)));
        backslash = false;
        i = j;
      } else if (c == '<') {
        std::size_t j = i;
        int depth = 0;
        for (; j < t.size(); ++j) {
          if (t[j] == '!')
            ++j;
          else if (t[j] == '<')
            ++depth;
          else if (t[j] == '>' && --depth == 0)
            break;
        }
        j = std::min(j + 1, t.size());
        out.push_back("B:" + std::string(t.substr(i, j - i)));
        // Inside a "<" left open a final backslash counts.
        for (std::size_t k = j; k > i; --k) {
          if (!white(t[k - 1])) {
            backslash = t[k - 1] == '\\';
            break;
          }
        }
        i = j;
      } else if (c == ';') {
        std::string text;
        for (std::size_t k = i + 1; k < t.size(); ++k) {
          if (!white(t[k]))
            text += t[k];
          else if (!text.empty() && text.back() != ' ')
            text += ' ';
        }
        if (!text.empty() && text.back() == ' ') text.pop_back();
        if (!text.empty()) out.push_back("C:" + text);
        return backslash;
      } else {
        if (!white(c)) backslash = c == '\\';
        ++i;
      }
    }
    return backslash;
  }

  bool safe_;
  char delimiter_ = 0;
  bool pending_ = false;  // the next line continues this one
};

std::vector<std::string> kept_texts(std::string_view file, bool safe) {
  kept_reader reader(safe);
  std::vector<std::string> out;
  for (std::string_view l : lines_of(file)) reader.line(l, out);
  return out;
}

std::string letters(std::string_view text) {
  std::string out;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  }
  return out;
}

// The input as C++ source text, to paste into a golden case.
std::string shown(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (static_cast<unsigned char>(c) < 32)
      out += "\\x" + std::to_string(static_cast<int>(c));
    else
      out += c;
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += "[" + shown(s) + "] ";
  return out;
}

// The line numbers that /v reported for `name`.
std::vector<long> reported_lines(const std::string& console, const std::string& name) {
  std::vector<long> out;
  const std::string lead = "\n" + name + ":";
  for (std::size_t at = console.find(lead); at != std::string::npos; at = console.find(lead, at + 1)) {
    out.push_back(std::strtol(console.c_str() + at + lead.size(), nullptr, 10));
  }
  return out;
}

class safe_layout_properties : public testing::scratch_folder {
 protected:
  safe_layout_properties() : scratch_folder(true) {}
  void TearDown() override {
    console_capture(nullptr);
    scratch_folder::TearDown();
  }

  void write_program(const generated_program& p) {
    write_file(at("in.asm"), p.main);
    for (const auto& [name, bytes] : p.includes) write_file(at(name), bytes);
  }

  // Runs `in out options...` and returns the console after the banner.
  std::string run(const std::string& in, const std::string& out, const std::vector<std::string>& options, int& status) {
    std::vector<std::string> args{in, out};
    args.insert(args.end(), options.begin(), options.end());
    return testing::run_in_process(args, status);
  }

  // Says what failed, with the program, and stops the test after a few.
  void failed(const std::string& what, std::uint64_t seed, const std::vector<std::string>& options,
              const generated_program& p, const std::string& detail = "") {
    std::string opts;
    for (const std::string& o : options) opts += o + " ";
    ADD_FAILURE() << what << " (seed " << seed << ", options " << opts << ")\n"
                  << detail << "\n--- in.asm:\n"
                  << shown(p.main);
    ++failures_;
  }
  bool enough() const { return failures_ >= 3; }

  int failures_ = 0;
};

// How many programs a test generates: a longer search on demand, with
// TABULON_PROPERTY_PROGRAMS=n.
std::uint64_t programs(std::uint64_t usual) {
  const char* n = std::getenv("TABULON_PROPERTY_PROGRAMS");
  return n ? std::strtoull(n, nullptr, 10) : usual;
}

const std::vector<std::vector<std::string>> safe_option_sets = {
    {"/q"}, {"/q", "/k"}, {"/q", "/s", "/t4"}, {"/q", "/c32", "/i14"}, {"/q", "/k", "/t3", "/c50", "/i212"},
};

TEST_F(safe_layout_properties, safe_output_is_stable_keeps_its_texts_and_its_meaning) {
  for (std::uint64_t seed = 1; seed <= programs(300) && !enough(); ++seed) {
    program_generator maker(seed);
    const generated_program p = maker.make(30);
    write_program(p);
    for (const auto& options : safe_option_sets) {
      int status = -1, again_status = -1, checked_status = -1;
      run("in.asm", "out.asm", options, status);
      const std::string out = read_file(at("out.asm"));
      run("out.asm", "again.asm", options, again_status);
      const std::string again = read_file(at("again.asm"));
      std::vector<std::string> checked_options = options;
      checked_options.push_back("/v");
      const std::string console = run("in.asm", "checked.asm", checked_options, checked_status);

      if (status != 0) failed("status " + std::to_string(status), seed, options, p);
      if (again != out) {
        failed("formatting the output again changes it", seed, options, p,
               "--- out.asm:\n" + shown(out) + "\n--- again:\n" + shown(again));
      }
      const auto kept_in = kept_texts(p.main, true), kept_out = kept_texts(out, true);
      if (kept_in != kept_out) {
        failed("kept texts differ", seed, options, p,
               "in:  " + joined(kept_in) + "\nout: " + joined(kept_out) + "\n--- out.asm:\n" + shown(out));
      }
      if (std::find(options.begin(), options.end(), "/k") != options.end() && letters(p.main) != letters(out)) {
        failed("a letter changed case", seed, options, p, "--- out.asm:\n" + shown(out));
      }
      if (console.find("formatting changes") != std::string::npos || checked_status != status ||
          read_file(at("checked.asm")) != out) {
        failed("/v reports a change", seed, options, p, console + "\n--- out.asm:\n" + shown(out));
      }
      if (enough()) return;
    }
  }
}

// The classic layout keeps no promise, but the check must name exactly
// the lines whose kept texts it changed. Formatting goes line by line
// without looking ahead, so the output of the first k lines is a prefix of
// the output of the first k + 1: what it grows by is what line k + 1
// wrote, whatever the line's type.
TEST_F(safe_layout_properties, classic_check_reports_exactly_the_lines_whose_texts_changed) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"/k"}, {"/s", "/t4", "/c32"}};
  for (std::uint64_t seed = 1; seed <= programs(120) && !enough(); ++seed) {
    program_generator maker(seed + 1000);
    const generated_program p = maker.make(20);
    write_program(p);
    const std::vector<std::string_view> in_lines = lines_of(p.main);
    const auto& options = option_sets[seed % option_sets.size()];

    std::vector<std::string> checked_options = options;
    checked_options.push_back("/v");
    int status = -1;
    const std::string console = run("in.asm", "out.asm", checked_options, status);
    const std::vector<long> reported = reported_lines(console, "in.asm");

    std::vector<long> expected;
    std::string before, prefix;
    for (std::size_t k = 0; k < in_lines.size() && !enough(); ++k) {
      prefix += in_lines[k];
      write_file(at("prefix.asm"), prefix);
      int prefix_status = -1;
      run("prefix.asm", "prefix_out.asm", options, prefix_status);
      const std::string now = read_file(at("prefix_out.asm"));
      if (prefix_status != 0 || now.compare(0, before.size(), before) != 0) {
        failed("the output of a shorter program is not a prefix", seed, options, p, "line " + std::to_string(k + 1));
        break;
      }
      std::vector<std::string> in_texts, out_texts;
      kept_reader in_reader(false), out_reader(false);
      in_reader.line(in_lines[k], in_texts);
      for (std::string_view l : lines_of(std::string_view(now).substr(before.size()))) out_reader.line(l, out_texts);
      if (in_texts != out_texts) expected.push_back(static_cast<long>(k + 1));
      before = now;
    }
    if (enough()) return;
    if (before != read_file(at("out.asm"))) failed("the checked run writes other bytes", seed, options, p);
    if (status != (expected.empty() ? 0 : 1) || reported != expected) {
      std::ostringstream s;
      s << "status " << status << "; reported:";
      for (long l : reported) s << ' ' << l;
      s << "; expected:";
      for (long l : expected) s << ' ' << l;
      failed("/v reports other lines", seed, options, p, s.str() + "\n--- out.asm:\n" + shown(before));
    }
    if (!options.empty() && options[0] == "/k" && letters(p.main) != letters(before)) {
      failed("a letter changed case under /k", seed, options, p, "--- out.asm:\n" + shown(before));
    }
  }
}

// A run without /d goes in threads (here whatever its size); /d keeps it in
// one.
TEST_F(safe_layout_properties, threads_and_one_thread_agree) {
  const std::vector<std::vector<std::string>> option_sets = {
      {"/k"}, {"/k", "/s", "/t4"}, {}, {"/k", "/c32", "/i14"}, {"/q"}, {"/q", "/v"}, {"/v"}, {"/q", "/k", "/t3"}};
  stages_whatever_the_input = true;
  for (std::uint64_t seed = 1; seed <= 8 && !enough(); ++seed) {
    program_generator maker(seed + 2000);
    generated_program p = maker.make(6000);
    write_program(p);
    const auto& options = option_sets[seed % option_sets.size()];
    std::vector<std::string> traced = options;
    traced.push_back("/d");
    int staged_status = -1, in_turn_status = -1;
    run("in.asm", "staged.asm", options, staged_status);
    run("in.asm", "in_turn.asm", traced, in_turn_status);
    const std::string a = read_file(at("staged.asm")), b = read_file(at("in_turn.asm"));
    EXPECT_EQ(staged_status, in_turn_status) << "seed " << seed;
    EXPECT_FALSE(a.empty()) << "seed " << seed;
    EXPECT_TRUE(a == b) << "seed " << seed << ": the outputs differ first at byte "
                        << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  }
  stages_whatever_the_input = false;
}

}  // namespace
}  // namespace tabulon
