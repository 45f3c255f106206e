// The manual page has to keep up with the program: every option listed with
// its default, every console text shown exactly as it is printed, and the
// page must format without a warning.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/run_settings.h"
#include "support/program_texts.h"

namespace tabulon {
namespace {

std::vector<std::string> page_lines() {
  std::ifstream in(TABULON_MANUAL_PAGE);
  EXPECT_TRUE(in) << "cannot read " << TABULON_MANUAL_PAGE;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".\\\"", 0) == 0) continue;  // roff comment
    lines.push_back(line);
  }
  return lines;
}

// A line of the page as it reads once formatted: font changes dropped, the
// escapes the page uses turned back into the characters they stand for.
std::string plain(std::string_view roff) {
  std::string out;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      out.push_back(roff[i]);
      continue;
    }
    char c = roff[++i];
    switch (c) {
      case 'f':
        if (i + 1 < roff.size() && roff[i + 1] == '(')
          i += 3;
        else if (i + 1 < roff.size() && roff[i + 1] == '[')
          i = roff.find(']', i);
        else
          ++i;
        break;
      case '(': {
        std::string_view name = roff.substr(i + 1, 2);
        i += 2;
        if (name == "aq")
          out.push_back('\'');
        else if (name == "dq" || name == "lq" || name == "rq")
          out.push_back('"');
        else
          out.push_back('?');
        break;
      }
      case '-': out.push_back('-'); break;
      case 'e':
      case '\\': out.push_back('\\'); break;
      case ' ':
      case '~': out.push_back(' '); break;
      case '&':
      case '|':
      case '^':
      case '%': break;
      default: out.push_back(c);
    }
  }
  return out;
}

// The words of a font macro line (".B x", ".BI /t n") as they are printed:
// the alternating macros join their arguments without spaces.
std::string macro_text(const std::string& line) {
  std::string out;
  std::size_t i = line.find(' ');
  while (i != std::string::npos && i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i == line.size()) break;
    std::size_t end;
    if (line[i] == '"') {
      end = line.find('"', i + 1);
      out += plain(line.substr(i + 1, end - i - 1));
      i = end == std::string::npos ? end : end + 1;
    } else {
      end = line.find(' ', i);
      out += plain(line.substr(i, end - i));
      i = end;
    }
  }
  return out;
}

// Every line of every text the program can print, in the form it takes on
// the console, in the tool's documented wording (not read from the
// program); a %s stands for a file name and a %d for a count, which the page
// writes as "name" and "N". The banner's title line is checked apart: only
// its start is fixed.
std::vector<std::string> printed_texts() {
  std::vector<std::string> texts = {
      testing::banner().rights_line,
      "%s, file requested not found!\n",
      "Error, both filenames were omitted!",
      "Error, second filename was omitted!",
      "%s, error reading file!\n",
      "Error, input and output are the same file!",
      testing::usage_text(),
      "Illegal count\n",
      "Illegal comment start column\n",
      "Illegal indent setting\n",
      "%s, include file includes itself!\n",
      "Ack!!, ran out of symbol table room\n",
      "Error writing output line!!!\n",
      "\nReading include file %s\n",
      "\nEquates processed in included file = %d\n",
      "\n%d Equates processed\n",
      // The reports of the meaning check: the name and line number of the
      // changed line, which the page writes as "name" and "N".
      "%s:%d: formatting changes the quoted text\n",
      "%s:%d: formatting changes the code\n",
      "%s:%d: formatting changes the comment\n",
  };
  // The descriptions of the line types, printed by the trace.
  texts.insert(texts.end(), testing::trace_descriptions.begin(), testing::trace_descriptions.end());

  std::vector<std::string> lines;
  for (std::string text : texts) {
    for (auto [from, to] : {std::pair{"%s", "name"}, std::pair{"%d", "N"}}) {
      for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, 2, to);
    }
    std::istringstream split(text);
    for (std::string line; std::getline(split, line);) {
      if (!line.empty()) lines.push_back(line);
    }
  }
  return lines;
}

TEST(manual_page, shows_every_console_text_as_printed) {
  std::vector<std::string> shown;
  for (const std::string& line : page_lines()) {
    if (!line.empty() && line[0] != '.') shown.push_back(plain(line));
  }
  for (const std::string& text : printed_texts()) {
    EXPECT_NE(std::find(shown.begin(), shown.end(), text), shown.end())
        << "not a line of the manual page: \"" << text << '"';
  }
  const std::string& title = testing::banner().title_start;
  EXPECT_TRUE(
      std::any_of(shown.begin(), shown.end(), [&](const std::string& line) { return line.rfind(title, 0) == 0; }))
      << "no line of the manual page starts with \"" << title << '"';
}

TEST(manual_page, lists_every_option_with_its_default) {
  // Each entry of OPTIONS: the tag after ".TP" and the paragraph after it.
  std::vector<std::pair<std::string, std::string>> entries;
  bool in_options = false;
  bool tag_next = false;
  for (const std::string& line : page_lines()) {
    if (line.rfind(".SH", 0) == 0) {
      in_options = line == ".SH OPTIONS";
      continue;
    }
    if (!in_options) continue;
    if (line == ".TP") {
      tag_next = true;
    } else if (tag_next) {
      entries.emplace_back(line[0] == '.' ? macro_text(line) : plain(line), "");
      tag_next = false;
    } else if (line == ".PP") {
      entries.emplace_back("", "");  // ends the last entry's paragraph
    } else if (!entries.empty()) {
      entries.back().second += (line[0] == '.' ? macro_text(line) : plain(line)) + " ";
    }
  }

  const run_settings defaults;
  const std::vector<std::pair<std::string, std::string>> options = {
      {"/t", std::to_string(defaults.tab_count)},
      {"/s", "tabs followed by spaces"},
      {"/c", std::to_string(defaults.comment_start_col)},
      {"/p", "no prefix"},
      {"/i1", std::to_string(defaults.indent_1)},
      {"/i2", std::to_string(defaults.indent_2)},
      {"/i3", std::to_string(defaults.indent_3)},
      {"/i4", std::to_string(defaults.indent_4)},
      {"/d", "no trace"},
      {"/q", "the layout described above"},
      {"/k", "the case rules described above"},
      {"/v", "no check"},
  };
  for (const auto& [option, default_value] : options) {
    auto entry =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first.rfind(option, 0) == 0; });
    ASSERT_NE(entry, entries.end()) << "no entry for " << option;
    EXPECT_NE(entry->second.find("The default is " + default_value + "."), std::string::npos)
        << option << ": " << entry->second;
  }
}

TEST(manual_page, formats_without_warnings) {
  if (system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  std::string command = std::string("groff -man -ww -z '") + TABULON_MANUAL_PAGE + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) warnings.append(buffer, n);
  int status = pclose(pipe);
  EXPECT_EQ(warnings, "");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace tabulon
