// The safe layout's forms of the transforms against what they stand for,
// on random lines: the strip in one walk (`strip_space_commas_tabs`)
// against its three steps in turn (`strip_lead_space`,
// `insert_comma_spaces`, `decompress_tabs`), with several tab widths; and
// the capitals of code without kept text, commas, VT, FF or comment, of
// every length, against the classic layout's; the capitals of a line
// without kept text where it lies, against those of its copy; the parts of
// a line carried through the strip and the placement of its fields and
// comment (`parts_carried_here`), against the parts read afresh after each
// step, and the line so placed against the line placed with the parts read
// by each step; and the lowering and capitals of a line in one reading of
// its parts, against the two steps.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "equates/equate_table.h"
#include "format/columns.h"
#include "format/line_buffer.h"
#include "format/transforms.h"
#include "support/test_settings.h"

namespace tabulon {
namespace {

std::string random_line(std::mt19937_64& rng, bool with_kept_text) {
  static const std::vector<std::string> pieces = {
      "mov", "ax",           ",",   ",",  ", ",        ",\t",    "\t",     "\t\t",    " ",        "  ",
      "\v",  "\f",           "x,y", ";",  "; a,b\t c", "'",      "\"",     "'a,\tb'", "\"x\ty\"", "<",
      ">",   "<a,\t<b>!>c>", "!",   "''", "TITLE ",    "%out\t", "subttl", "\r",      "db 1,2,3", "0123456789abcdef"};
  std::string line;
  const std::size_t lead = rng() % 4;
  for (std::size_t k = 0; k < lead; ++k) line += rng() % 2 ? '\t' : ' ';
  for (std::size_t k = rng() % 14; k > 0; --k) {
    const std::string& p = pieces[rng() % pieces.size()];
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

TEST(safe_forms, strip_in_one_walk_as_in_three_steps) {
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
      const std::string want = line_buff;
      line_buff.clear();
      const std::string got(strip_space_commas_tabs(std::string_view(line)));
      line_buff = line;
      strip_space_commas_tabs();
      line_is_plain = false;
      ASSERT_EQ(got, want) << "tab width " << width << ", plain " << plain << ": [" << line << "]";
      ASSERT_EQ(line_buff, want) << "in line_buff, tab width " << width << ": [" << line << "]";
    }
  }
  testing::reset_settings();
}

void expect_parts_of_line_buff(const char* step, const std::string& line) {
  const line_parts& got = parts_of_line_buff();
  line_parts want;
  read_parts(line_buff, want);
  auto text = [](const line_parts& p) {
    std::string t = std::to_string(p.first) + " " + std::to_string(p.comment) + " " + std::to_string(p.text_end) + " " +
                    std::to_string(p.size) + " |";
    for (const kept_text& k : p.kept)
      t += " " + std::to_string(k.begin) + "-" + std::to_string(k.end) + ":" + std::to_string(int(k.kind));
    return t;
  };
  ASSERT_EQ(text(got), text(want)) << "after " << step << " of [" << line << "], now [" << line_buff << "]";
}

TEST(safe_forms, parts_carried_through_the_placement_as_read_afresh) {
  std::mt19937_64 rng(8088);
  for (const int tabs_used : {0, 1}) {
    for (const int width : {8, 3}) {
      run_settings& s = testing::test_settings();
      s = run_settings{};
      s.safe_layout = true;
      s.tab_count = width;
      s.tabs_used = tabs_used;
      line_is_plain = false;
      for (int n = 0; n < 20000; ++n) {
        const std::string line = random_line(rng, true);
        auto place = [&] {
          strip_space_commas_tabs();
          expect_parts_of_line_buff("the strip", line);
          arg_indent_first_two(4, 12);
          expect_parts_of_line_buff("the first two fields", line);
          arg_indent(3, 20);
          expect_parts_of_line_buff("the third field", line);
          set_comment_column();
        };
        line_buff = line;
        place();
        const std::string want = line_buff;
        line_buff = line;
        {
          parts_carried_here carried;
          place();
        }
        ASSERT_EQ(line_buff, want) << "tabs used " << tabs_used << ", tab width " << width << ": [" << line << "]";
      }
    }
  }
  // A text that ends where padding goes in before the thing after it
  // keeps its end.
  line_buff.reserve(64);
  line_buff = "db 'x';c\n";
  {
    parts_carried_here carried;
    (void)parts_of_line_buff();
    const char* const at = line_buff.data();
    line_buff.insert(6, 3, ' ');
    line_buff_moved(at, 9, 6, 6, 3);
    expect_parts_of_line_buff("padding before the comment", "db 'x';c");
  }
  testing::reset_settings();
}

TEST(safe_forms, capitals_of_code_as_in_the_classic_layout) {
  reset_equates();
  load_equate("FOO EQU 1");
  load_equate("Count_2 EQU 2");
  const std::vector<std::string> words = {"mov", "ax", "foo", "Foo", "count_2", "end", "dup", "byte", "ptr", "x", "db"};
  const std::vector<std::string> gaps = {" ", "\t", "+", "[", "]", "(", ")", ":", "  "};
  std::mt19937_64 rng(86);
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const std::size_t length = rng() % 72;
    while (line.size() < length) line += words[rng() % words.size()] + gaps[rng() % gaps.size()];
    line.resize(length);
    line += n % 2 ? "\r\n" : "";
    for (const bool equates : {true, false}) {
      run_settings& s = testing::test_settings();
      s = run_settings{};
      std::string classic = line;
      if (equates)
        cap_equates_and_reserved(classic);
      else
        cap_reserved(classic);
      s.safe_layout = true;
      for (const bool plain : {true, false}) {
        line_is_plain = plain;
        std::string safe = line;
        if (equates)
          cap_equates_and_reserved(safe);
        else
          cap_reserved(safe);
        line_is_plain = false;
        ASSERT_EQ(safe, classic) << "equates " << equates << ", plain " << plain << ": [" << line << "]";
      }
    }
  }
  testing::reset_settings();
  reset_equates();
}

// A line without kept text is capitalised where it lies, its commas made
// spaces while the walk runs: against the copy for matching, which a line
// not marked plain takes, on lines of every length past one 64-byte word of
// commas, with comments right after code or after whitespace, VT and FF.
TEST(safe_forms, capitals_in_place_as_in_the_copy) {
  reset_equates();
  load_equate("FOO EQU 1");
  load_equate("Count_2 EQU 2");
  const std::vector<std::string> pieces = {"mov",  "ax", "foo", "Foo,", ",foo",      "count_2", "end", "dup",
                                           "byte", ",",  ", ",  " ",    "\t",        "+",       "[",   "]",
                                           "\v",   "\f", "db",  ";",    "; foo,end", "x,y"};
  std::mt19937_64 rng(8088);
  run_settings& s = testing::test_settings();
  s = run_settings{};
  s.safe_layout = true;
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const std::size_t length = rng() % 160;
    while (line.size() < length) line += pieces[rng() % pieces.size()];
    line += n % 2 ? "\r\n" : "";
    for (const bool equates : {true, false}) {
      std::string copied = line, in_place = line;
      for (const bool plain : {false, true}) {
        line_is_plain = plain;
        std::string& text = plain ? in_place : copied;
        if (equates)
          cap_equates_and_reserved(text);
        else
          cap_reserved(text);
      }
      line_is_plain = false;
      ASSERT_EQ(in_place, copied) << "equates " << equates << ": [" << line << "]";
    }
  }
  testing::reset_settings();
  reset_equates();
}

// The lowering and the capitals of a line that holds kept text, which read
// its parts once for both: against the two steps one after the other, on
// lines whose kept text and message words come in either case.
TEST(safe_forms, lowering_then_capitals_as_the_two_steps) {
  reset_equates();
  load_equate("FOO EQU 1");
  load_equate("Count_2 EQU 2");
  const std::vector<std::string> pieces = {"MOV",           "Ax",      ",",        " ",       "\t",     "FOO",
                                           "count_2",       "END",     "'Mov AX'", "\"Foo\"", "'",      "\"",
                                           "<Db ,<END>!>>", "<",       ">",        "!",       "TITLE ", "Title\t",
                                           "%OUT ",         "SubTtl ", ";",        "; MOV,x", "\v",     "x,Byte",
                                           "[BX+SI]",       "DUP(?)",  "Ptr",      "''",      ":",      "dB"};
  std::mt19937_64 rng(8087);
  run_settings& s = testing::test_settings();
  s = run_settings{};
  s.safe_layout = true;
  for (int n = 0; n < 20000; ++n) {
    std::string line;
    const std::size_t length = rng() % 100;
    while (line.size() < length) line += pieces[rng() % pieces.size()];
    line += n % 2 ? "\r\n" : "";
    for (const bool equates : {true, false}) {
      std::string steps = line;
      force_lower(steps);
      if (equates)
        cap_equates_and_reserved(steps);
      else
        cap_reserved(steps);
      std::string fused = line;
      lower_then_capitalise(fused, equates);
      ASSERT_EQ(fused, steps) << "equates " << equates << ": [" << line << "]";
    }
  }
  testing::reset_settings();
  reset_equates();
}

// The name that an equate line without kept text records, found without
// reading its parts: the same as with them, whichever of whitespace, a
// comma or the comment ends it.
TEST(safe_forms, equate_name_of_a_plain_line_as_its_parts_give_it) {
  run_settings& s = testing::test_settings();
  s = run_settings{};
  s.safe_layout = true;
  for (const std::string line : {"foo equ 1", "  Foo,x equ 1\r\n", "bar;c equ 'x'\n", "\tbaz\tEQU 2", "a=1 ; b",
                                 "x.y,z equ 3", "z", "  ;only\n", "q\vr equ 4"}) {
    std::string recorded[2];
    for (const bool no_kept_text : {false, true}) {
      reset_equates();
      load_equate(line, no_kept_text);
      // The names recorded, as they capitalise the line's words.
      std::string& text = recorded[no_kept_text];
      for (const char c : line) text += static_cast<char>(tolower(static_cast<unsigned char>(c)));
      cap_equates(text);
      text += " " + std::to_string(equates_now().equ_syms.size());
    }
    EXPECT_EQ(recorded[1], recorded[0]) << "[" << line << "]";
  }
  testing::reset_settings();
  reset_equates();
}

}  // namespace
}  // namespace tabulon
