// The texts every run prints, as the tests expect them: read from data
// files written from the tool's documented wording, never from the program's
// own tables, so that a changed message is caught.
//
//   usage.txt   the usage text, byte for byte (its final empty line included)
//   banner.txt  the start of the banner's title line (the rest of that line
//               is the program's own wording), then the rights line
#pragma once

#include <array>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tabulon::testing {

inline std::string read_text_file(const std::string& name) {
  const std::string path = std::string(TABULON_TEXTS_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline const std::string& usage_text() {
  static const std::string text = read_text_file("usage.txt");
  return text;
}

struct banner_texts {
  std::string title_start;
  std::string rights_line;
};

inline const banner_texts& banner() {
  static const banner_texts texts = [] {
    std::istringstream lines(read_text_file("banner.txt"));
    banner_texts t;
    std::getline(lines, t.title_start);
    std::getline(lines, t.rights_line);
    return t;
  }();
  return texts;
}

// Checks that `console` begins with the banner: the title line, the rights
// line and an empty line. Sets `size` to the banner's length (0 when it is
// not there), so that the caller can look at what follows.
inline ::testing::AssertionResult starts_with_banner(const std::string& console, std::size_t& size) {
  size = 0;
  const banner_texts& b = banner();
  const std::size_t title_end = console.find('\n');
  if (title_end == std::string::npos || console.compare(0, b.title_start.size(), b.title_start) != 0) {
    return ::testing::AssertionFailure() << "the console does not begin with \"" << b.title_start << "\": \""
                                         << console.substr(0, 200) << '"';
  }
  const std::string rest = b.rights_line + "\n\n";
  if (console.compare(title_end + 1, rest.size(), rest) != 0) {
    return ::testing::AssertionFailure() << "the banner's title line is not followed by \"" << b.rights_line
                                         << "\" and an empty line: \"" << console.substr(0, 300) << '"';
  }
  size = title_end + 1 + rest.size();
  return ::testing::AssertionSuccess();
}

// The descriptions that the /d trace prints before each line read: the
// sixteen line types in order, then a line of a COMMENT block (/q).
inline constexpr std::array<std::string_view, 17> trace_descriptions = {
    "Continued line",
    "Include statement",
    "Totally blank line",
    "Line starts with semicolon and has text",
    "Comment line with text",
    "Comment line, only a ; on it",
    "Code label line with comments",
    "Code label line with mnemonics",
    "Plain code label line",
    "Line starts with a reserved word",
    "A line with an equate statement",
    "A misc line to start col 0",
    "Line starts with data definition",
    "First token mnem and reserved word",
    "Line that defines data",
    "Default type - format not special",
    "Line inside a COMMENT block",
};

}  // namespace tabulon::testing
