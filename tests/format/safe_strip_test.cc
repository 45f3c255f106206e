// The safe layout's strip in one walk (`strip_space_commas_tabs`) against
// its three steps in turn (`strip_lead_space`, `insert_comma_spaces`,
// `decompress_tabs`), on random lines of kept text, commas, tabs and
// comments, with several tab widths.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "format/line_buffer.h"
#include "format/transforms.h"
#include "support/test_settings.h"

namespace tabulon {
namespace {

// Random lines go through the strip twice, once as three separate steps whose result is the
// reference, and once as a single walk, in both its overloads. The generator and the test share
// the plain flag: a line marked plain must have been built without kept text. The generator's
// fixed seed gives the same lines on each run.
std::string random_line(std::mt19937_64& rng, bool with_kept_text) {
  // The comma is listed twice, so it is drawn twice as often; a lone quote or "<" can leave kept
  // text open to the line's end.
  static const std::vector<std::string> pieces = {
      "mov", "ax",           ",",   ",",  ", ",        ",\t",    "\t",     "\t\t",    " ",        "  ",
      "\v",  "\f",           "x,y", ";",  "; a,b\t c", "'",      "\"",     "'a,\tb'", "\"x\ty\"", "<",
      ">",   "<a,\t<b>!>c>", "!",   "''", "TITLE ",    "%out\t", "subttl", "\r",      "db 1,2,3", "0123456789abcdef"};
  std::string line;
  const std::size_t lead = rng() % 4;
  for (std::size_t k = 0; k < lead; ++k) line += rng() % 2 ? '\t' : ' ';
  for (std::size_t k = rng() % 14; k > 0; --k) {
    const std::string& p = pieces[rng() % pieces.size()];
    // A rejected piece still uses up its turn, so plain lines come out shorter, sometimes with
    // nothing but leading whitespace.
    if (!with_kept_text && p.find_first_of("'\"<") != std::string::npos) continue;
    if (!with_kept_text && (p == "TITLE " || p == "%out\t" || p == "subttl")) continue;
    line += p;
  }
  switch (rng() % 3) {
    case 0: break;
    case 1: line += "\n"; break;
    default: line += "\r\n"; break;
  }
  return line;
}

TEST(safe_strip, one_walk_gives_what_the_three_steps_give) {
  std::mt19937_64 rng(8086);
  for (const int width : {8, 3, 1, 16}) {
    run_settings& s = testing::test_settings();
    s = run_settings{};
    s.safe_layout = true;
    s.tab_count = width;
    for (int n = 0; n < 20000; ++n) {
      // A line the reader found without kept text is marked plain.
      const bool plain = n % 3 == 0;
      const std::string line = random_line(rng, !plain);
      line_is_plain = plain;
      line_buff = line;
      strip_lead_space(line_buff);
      insert_comma_spaces(line_buff);
      decompress_tabs();
      // Copied because line_buff is cleared and refilled below.
      const std::string want = line_buff;
      line_buff.clear();
      const std::string got(strip_space_commas_tabs(std::string_view(line)));
      line_buff = line;
      strip_space_commas_tabs();
      // Cleared before the assertions, since a failing ASSERT_EQ returns at once and would leave
      // the flag set for later tests.
      line_is_plain = false;
      ASSERT_EQ(got, want) << "tab width " << width << ", plain " << plain << ": [" << line << "]";
      ASSERT_EQ(line_buff, want) << "in line_buff, tab width " << width << ": [" << line << "]";
    }
  }
  testing::reset_settings();
}

}  // namespace
}  // namespace tabulon
