#include "format/transforms.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/keywords.h"
#include "classify/word_set.h"
#include "equates/equate_table.h"
#include "format/line_buffer.h"
#include "format/short_line_masks.h"
#include "format/tab_stops.h"
#include "support/test_settings.h"

namespace tabulon {
namespace {
using testing::reset_settings;
using testing::test_settings;

using namespace std::string_literals;

struct row {
  std::string in;
  std::string want;
};

struct tab_row {
  int tabs;
  std::string in;
  std::string want;
};

class transforms : public ::testing::Test {
 protected:
  void SetUp() override { reset_settings(); }
  void TearDown() override { reset_settings(); }
};

TEST_F(transforms, strip_lead_space) {
  const std::vector<row> rows = {
      {"  \t mov ax\r\n", "mov ax\r\n"},
      {"\v\f\rmov", "mov"},
      {"   \r\n", ""},
      {"", ""},
      {"mov  ax \r\n", "mov  ax \r\n"},
      // Bytes outside every class are kept, the NUL among them.
      {"\x80 mov", "\x80 mov"},
      {"\0 mov"s, "\0 mov"s},
  };
  for (const auto& r : rows) {
    std::string line = r.in;
    strip_lead_space(line);
    EXPECT_EQ(line, r.want) << '"' << r.in << '"';
  }
}

TEST_F(transforms, insert_comma_spaces) {
  const std::vector<row> rows = {
      {"mov ax,bx\r\n", "mov ax, bx\r\n"},
      {"mov ax, bx\r\n", "mov ax, bx\r\n"},
      {"a,\tb", "a,\tb"},
      {"a,\vb", "a,\vb"},
      // Strings and comments get the space too.
      {"db 'a,b'", "db 'a, b'"},
      {"mov ax ;x,y", "mov ax ;x, y"},
      // CR is whitespace; the end of the text is not.
      {"a,b,\r\n", "a, b,\r\n"},
      {"a,", "a, "},
      {",,,", ", , , "},
      {"a,\x80", "a, \x80"},
  };
  for (const auto& r : rows) {
    std::string line = r.in;
    insert_comma_spaces(line);
    EXPECT_EQ(line, r.want) << '"' << r.in << '"';
  }
}

TEST_F(transforms, decompress_tabs) {
  const std::vector<tab_row> rows = {
      {8, "ab\tc", "ab      c"},
      {8, "12345678\tx", "12345678        x"},
      {8, "1234567\tx", "1234567 x"},
      {8, "\t\tx", "                x"},
      {8, "a\tb\tc\r\n", "a       b       c\r\n"},
      // Inside strings and comments alike.
      {8, "db 'a\tb' ;\tc", "db 'a   b' ;    c"},
      {8, "no tabs\r\n", "no tabs\r\n"},
      {4, "ab\tc\td", "ab  c   d"},
      {3, "a\tb\t\tc", "a  b     c"},
      {1, "a\t\tb", "a  b"},
  };
  for (const auto& r : rows) {
    test_settings().tab_count = static_cast<std::int16_t>(r.tabs);
    line_buff = r.in;
    decompress_tabs();
    EXPECT_EQ(line_buff, r.want) << "/t" << r.tabs << " \"" << r.in << '"';
  }
}

TEST_F(transforms, force_lower) {
  const std::vector<row> rows = {
      {"MOV AL,'A' ; Load 'A'", "mov al,'A' ; Load 'A'"},
      {"MOV AX,BX ;KEEP\r\n", "mov ax,bx ;KEEP\r\n"},
      // A doubled quote keeps the string open.
      {"DB 'IT''S OK',X", "db 'IT''S OK',x"},
      {"DB '''',X", "db '''',x"},
      // The other kind of quote does not close a string.
      {"DB \"IT'S\",X", "db \"IT'S\",x"},
      {"DB 'A\"B',\"C'D\",E", "db 'A\"B',\"C'D\",e"},
      // A ";" inside a string ends the code part all the same.
      {"DB 'A;B',X", "db 'A;B',X"},
      {"DB 'OPEN END", "db 'OPEN END"},
      // Only A-Z change.
      {"@AZ[\x80Q`", "@az[\x80q`"},
  };
  for (const auto& r : rows) {
    std::string line = r.in;
    force_lower(line);
    EXPECT_EQ(line, r.want) << '"' << r.in << '"';
  }
  // Every byte value but the quotes and ";", sixteen at a time and in the
  // tail: only A..Z change.
  std::string every, want;
  for (int c = 0; c < 256; ++c) {
    if (c == '\'' || c == '"' || c == ';') continue;
    every += static_cast<char>(c);
    want += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  force_lower(every);
  EXPECT_EQ(every, want);
}

TEST_F(transforms, lower_first) {
  const std::vector<row> rows = {
      {"\tAND\tAX", "\tand\tAX"},
      {"MOV AX\r\n", "mov AX\r\n"},
      {"DB\r\n", "db\r\n"},
      // Quotes and ";" do not end the field: whitespace does.
      {"  'A'B C", "  'a'b C"},
      {"X;Y Z", "x;y Z"},
      {"", ""},
      {"   ", "   "},
  };
  for (const auto& r : rows) {
    line_buff = r.in;
    lower_first();
    EXPECT_EQ(line_buff, r.want) << '"' << r.in << '"';
  }
}

// The first field lowered in a room with bytes after the line, from the
// masks of its first sixteen bytes where it lies in them: against the byte
// loops of both layouts, on lines whose field starts, ends or runs past
// those bytes, or that end first.
TEST_F(transforms, first_field_lowered_in_a_room_as_by_the_byte_loop) {
  const std::vector<std::string> pieces = {"MOV", " ",    "\t", "AX", ",",          "'A'",  "\"B\"", "<C>", ";D",
                                           "\v",  "\r\n", "Ab", "X",  "LONGERNAME", "    ", "\xC9",  "9"};
  std::mt19937_64 rng(8089);
  for (int k = 0; k < 20000; ++k) {
    std::string line;
    for (std::size_t m = rng() % 7; m > 0; --m) line += pieces[rng() % pieces.size()];
    for (const bool safe : {true, false}) {
      std::string want = line;
      (safe ? lower_first_field_safe : lower_first_field)(want.data(), want.size());
      // Room after the line, as the output keeps it, filled with capitals
      // and spaces that must stay.
      const std::string after = "QQ QQQ\tQQQQ QQQ ";
      std::string room = line + after;
      if (safe)
        lower_first_field_in_room<true>(room.data(), line.size());
      else
        lower_first_field_in_room<false>(room.data(), line.size());
      ASSERT_EQ(room, want + after) << "safe " << safe << ": [" << line << "]";
    }
  }
}

TEST_F(transforms, cap_reserved) {
  const std::vector<row> rows = {
      {"x dw offset y\r\n", "x DW OFFSET y\r\n"},
      {"db 'a far cry'\r\n", "DB 'a FAR cry'\r\n"},
      {"mov ax, word ptr [bx]\r\n", "mov ax, WORD PTR [bx]\r\n"},
      // A comma, a quote, VT or the end of the text is no separator.
      {"dw word, 2\r\n", "DW word, 2\r\n"},
      {"db 'end', ' end '\r\n", "DB 'end', ' END '\r\n"},
      {"end", "end"},
      {"end\r\n", "END\r\n"},
      {"ne\vx ", "ne\vx "},
      {"and,or\r\n", "and,or\r\n"},
      // Whole words only: the longer entry wins where the shorter one ends
      // inside a word.
      {"endif dword\r\n", "ENDIF DWORD\r\n"},
      {"dbx 1\r\n", "dbx 1\r\n"},
      {"x_db 1\r\n", "x_db 1\r\n"},
      {"x.db 1\r\n", "x.DB 1\r\n"},
      {"seg:offset x\r\n", "SEG:OFFSET x\r\n"},
      {"mod+mod-mod*(mod)\r\n", "MOD+MOD-MOD*(MOD)\r\n"},
      {"lt.gt near far\r\n", "LT.GT NEAR FAR\r\n"},
      // Entries that start with "." or "%"; ".286p" keeps its lower-case p.
      {"a .code\r\n", "a .CODE\r\n"},
      {"a.code\r\n", "a.code\r\n"},
      {".286P\r\n", ".286p\r\n"},
      {"%out hello\r\n", "%OUT hello\r\n"},
      {"if1 x if2,\r\n", "IF1 x if2,\r\n"},
      // The comment keeps its case.
      {"mov ax ; offset x\r\n", "mov ax ; offset x\r\n"},
      {"db 'a;far' far\r\n", "DB 'a;far' far\r\n"},
  };
  for (const auto& r : rows) {
    std::string line = r.in;
    cap_reserved(line);
    EXPECT_EQ(line, r.want) << '"' << r.in << '"';
  }
}

// The one pass that begins most line types: leading whitespace out, a space
// after each comma not followed by whitespace, tabs expanded, each step
// seeing the result of the one before it. The line may be a view into a
// longer buffer (the reading stage hands it lines inside its read buffer):
// the byte after the view is not part of the text, so a comma that ends the
// view still gets its space, whatever follows in the buffer.
TEST_F(transforms, strip_space_commas_tabs_in_one_pass) {
  struct pass_row {
    int tabs;
    std::string in;
    std::string after;  // bytes after the view in the same buffer
    std::string want;
  };
  const std::vector<pass_row> rows = {
      {8, "mov ax,bx\r\n", "", "mov ax, bx\r\n"},
      {8, " \t\v\f mov ax,bx\r\n", "", "mov ax, bx\r\n"},
      // A comma that ends the text gets a space, also with a line feed or a
      // comma next in the buffer; one before CR, space, tab, VT or FF does not.
      {8, "a,b,", "\n", "a, b, "},
      {8, "a,", ",", "a, "},
      {8, "  ,", "\r\n", ", "},
      {8, ",,,", "", ", , , "},
      {8, "a,b,\r\n", "", "a, b,\r\n"},
      {8, "a, b,\vc,\fd", "", "a, b,\vc,\fd"},
      // A comma before a tab stays alone and the tab expands from there.
      {8, "x, y,\tz", "", "x, y,   z"},
      // Tab stops count the comma spaces already written...
      {8, "a,b\tc", "", "a, b    c"},
      {8, "1,2,3,4\tx", "", "1, 2, 3, 4      x"},
      {4, "a,b\tc,d\te", "", "a, b    c, d    e"},
      // ...but not the whitespace stripped from the front.
      {8, "\t\tdb 1,2\t;c\r\n", "", "db 1, 2 ;c\r\n"},
      {8, "   a\tb", "", "a       b"},
      {3, "\ta\tb\t\tc", "", "a  b     c"},
      // Strings and comments alike.
      {8, "db 'a,\tb' ;x,y", "", "db 'a,  b' ;x, y"},
      // Whitespace only, or nothing.
      {8, " \t\r\n", "", ""},
      {8, "", "", ""},
      // Bytes of no class, NUL among them, are not whitespace.
      {8, "a,\x80,\0b"s, "", "a, \x80, \0b"s},
      // Nothing to change but the front: the rest comes back as it was.
      {8, "  nop\r\n", "", "nop\r\n"},
  };
  for (const auto& r : rows) {
    test_settings().tab_count = static_cast<std::int16_t>(r.tabs);
    const std::string buffer = r.in + r.after;
    const std::string got(strip_space_commas_tabs(std::string_view(buffer).substr(0, r.in.size())));
    EXPECT_EQ(got, r.want) << "/t" << r.tabs << " \"" << r.in << '"';
    // The form that works on the line buffer gives the same.
    line_buff = r.in;
    strip_space_commas_tabs();
    EXPECT_EQ(line_buff, r.want) << "/t" << r.tabs << " \"" << r.in << "\" in the line buffer";
  }
}

// Lines up to 64 bytes are stripped from masks of the whole line, longer
// ones sixteen bytes at a time: around the 16-byte blocks and the 64-byte
// limit (a comma or tab as the last byte of a block or of the line, a comma
// whose next byte begins the next block, leading whitespace that fills a
// block) both give what the three steps give one after the other.
//
// The reading stage strips a short line straight into room of its own
// (`strip_short_line_to`): the same bytes, and nothing written past the
// room it asks for, also at a tab width above sixteen, where a tab's
// spaces take more than one move.
TEST_F(transforms, strip_agrees_with_its_steps_around_block_edges) {
  const std::vector<std::string> ends = {",", "\t", ",\t", ", ", ",x", "\t,", ",\r\n", "\r\n", " ;a,\tb"};
  const std::vector<std::string> fronts = {"", " ", "\t \t", std::string(16, ' '), std::string(17, '\t')};
  for (const int tabs : {1, 3, 8, 20}) {
    test_settings().tab_count = static_cast<std::int16_t>(tabs);
    for (const std::string& front : fronts) {
      for (std::size_t length = 10; length <= 70; ++length) {
        for (const std::string& end : ends) {
          // A body of words, commas and tabs, cut so that `end` finishes
          // the line at `length` bytes.
          std::string line = front;
          const std::string body = "mov ax,bx\tdb 1,2,\t3 ,, x\t\t;c,d\te";
          while (line.size() + end.size() < length) line += body[line.size() % body.size()];
          line += end;
          line_buff = line;
          strip_lead_space(line_buff);
          insert_comma_spaces(line_buff);
          decompress_tabs();
          EXPECT_EQ(std::string(strip_space_commas_tabs(line)), line_buff) << "/t" << tabs << " \"" << line << '"';
          if (line.size() <= short_line_bytes) {
            const tab_divider stops;
            const std::size_t room = short_strip_room(stops);
            std::string out(room + 16, '#');
            const std::size_t n = strip_short_line_to(line, out.data(), stops);
            EXPECT_EQ(out.substr(0, n), line_buff) << "/t" << tabs << " \"" << line << "\" into room";
            EXPECT_EQ(out.substr(room), std::string(16, '#')) << "/t" << tabs << " \"" << line << "\" past the room";
          }
        }
      }
    }
  }
}

// Long lists of numbers, a comma every few bytes: the strip copies the
// stretches between commas of a block holding no tab as one move each, and
// the stretch before the block first. Runs of bytes without a comma or tab
// of every length lead the list, so that the stretch carried into a block
// is empty, short or longer than a block; the list ends at and near a
// block's end, and within the last blocks, where the strip falls back to
// its general walk. Under the safe layout a line without kept text keeps
// the commas of its comment as they are.
TEST_F(transforms, long_comma_lists_agree_with_the_steps) {
  const std::vector<std::string> items = {"1,", "254,", "0FFh,", "a ,", ",", "7, ", "'x',"};
  const std::vector<std::string> ends = {"", ",", "9\r\n", " ; a,b,c,d,e,f,g,h,i,j,k,l,m,n\r\n", "\t,1,2"};
  for (const bool safe : {false, true}) {
    for (const int tabs : {8, 3}) {
      test_settings().safe_layout = safe;
      test_settings().tab_count = static_cast<std::int16_t>(tabs);
      line_is_plain = safe;
      for (std::size_t lead = 0; lead <= 40; lead += 3) {
        for (std::size_t length = 65; length <= 150; length += 7) {
          for (const std::string& end : ends) {
            std::string line = "  list db ";
            line.append(lead, 'x');
            line += ' ';
            for (std::size_t k = 0; line.size() + end.size() < length; ++k)
              line += items[(k * 5 + lead) % items.size()];
            line += end;
            if (safe && line.find('\'') != std::string::npos) continue;  // kept text: not plain
            line_buff = line;
            strip_lead_space(line_buff);
            insert_comma_spaces(line_buff);
            decompress_tabs();
            EXPECT_EQ(std::string(strip_space_commas_tabs(line)), line_buff)
                << "safe " << safe << " /t" << tabs << " \"" << line << '"';
          }
        }
      }
    }
  }
  line_is_plain = false;
}

// A line over a megabyte is rewritten in place rather than into a new
// line: the bytes must be those of the plain rules, with the line growing
// (commas), shrinking (a long run of leading whitespace) or both, at tab
// widths that are and are not powers of two, and with a comma at its very
// end.
TEST_F(transforms, huge_lines_rewritten_in_place_follow_the_same_rules) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  // The rules, byte by byte.
  const auto rules = [&](std::string_view in, bool lead, bool commas, bool tabs, std::size_t width) {
    std::size_t i = 0;
    while (lead && i < in.size() && space(in[i])) ++i;
    std::string out;
    for (; i < in.size(); ++i) {
      if (tabs && in[i] == '\t') {
        out.append(width - out.size() % width, ' ');
        continue;
      }
      out += in[i];
      if (commas && in[i] == ',' && (i + 1 == in.size() || !space(in[i + 1]))) out += ' ';
    }
    return out;
  };
  std::mt19937_64 rng(86);
  const std::string bytes = "abc,,, \t\t\v\r\0;'x"s;
  struct shape {
    const char* what;
    std::size_t lead;  // leading whitespace
    std::string end;
  };
  const std::vector<shape> shapes = {
      {"growing", 3, "\r\n"}, {"shrinking", 3u << 20, "\n"}, {"ending in a comma", 0, ","}};
  for (const shape& sh : shapes) {
    std::string line;
    for (std::size_t i = 0; i < sh.lead; ++i) line += i % 7 == 0 ? '\t' : ' ';
    // Mostly text, so that the leading whitespace outweighs what the commas add.
    while (line.size() < sh.lead + (3u << 19)) line += rng() % 8 == 0 ? bytes[rng() % bytes.size()] : 'q';
    line += sh.end;
    for (int width : {8, 3, 1}) {
      SCOPED_TRACE(std::string(sh.what) + ", /t" + std::to_string(width));
      test_settings().tab_count = static_cast<std::int16_t>(width);
      const auto w = static_cast<std::size_t>(width);
      line_buff = line;
      strip_space_commas_tabs();
      EXPECT_TRUE(line_buff == rules(line, true, true, true, w)) << "strip, comma spaces and tabs";
      line_buff = line;
      insert_comma_spaces(line_buff);
      EXPECT_TRUE(line_buff == rules(line, false, true, false, w)) << "comma spaces";
      line_buff = line;
      decompress_tabs();
      EXPECT_TRUE(line_buff == rules(line, false, false, true, w)) << "tabs";
    }
  }
  line_buff = std::string();
}

// A huge line's equate names and reserved words are put in capitals a
// window of the line at a time: the words must come out as when the whole
// line is matched at once. Names with separators, a ";" and a comma in
// them, names before a comma, runs of spaces and other separators; the
// comment's ";" in the middle, near the end, or nowhere.
TEST_F(transforms, huge_lines_capitalised_in_windows_as_whole) {
  reset_equates();
  const std::vector<std::string> names = {"COUNT", "VIDEO.SEG:BUF", "A;B", "X,Y", "Q", "LONG_NAME_THAT_IS_LONGER"};
  for (const std::string& n : names) load_equate(n + " EQU 1");
  // The name with a ";" only after the comment's: before it, it would end
  // the code part.
  const std::vector<std::string> words = {"count",
                                          "video.seg:buf",
                                          "x,y",
                                          "q",
                                          "long_name_that_is_longer",
                                          "byte",
                                          "ptr",
                                          "dup",
                                          "offset",
                                          "and",
                                          "mov",
                                          "db",
                                          "qq",
                                          "video",
                                          "a;b"};
  const std::vector<std::string> gaps = {" ", "  ", ",", ", ", "+", ":", "\v", "(", ")", "[", "]", " ,"};
  std::mt19937_64 rng(8086);
  // The last: a window may end only after a space, not inside a word, of
  // which every one here is a name or a reserved word.
  const std::size_t just_words = 0;
  for (const std::size_t comment_at :
       {std::size_t{3} << 20, (std::size_t{1} << 20) + 100, std::string::npos, just_words}) {
    SCOPED_TRACE("comment at " + std::to_string(comment_at));
    std::string line;
    bool comment = false;
    while (line.size() < (std::size_t{7} << 19)) {
      if (comment_at == just_words) {
        line += rng() % 2 ? "count " : "byte ";
        continue;
      }
      if (line.size() >= comment_at && !comment) {
        line += " ; ";
        comment = true;
      }
      line += words[rng() % (words.size() - (comment ? 0 : 1))] + gaps[rng() % gaps.size()];
    }
    line += "\r\n";
    std::string whole = line;
    word_set::word_start_list starts;
    word_set::word_starts(whole, starts);
    word_set::capitalise_at_both(equates_now().equ_syms, resvd_words, whole, starts);
    std::string windows = line;
    cap_equates_and_reserved(windows);
    EXPECT_NE(windows, line);
    EXPECT_TRUE(windows == whole) << "equates and reserved words: first difference at byte "
                                  << std::mismatch(windows.begin(), windows.end(), whole.begin()).first -
                                         windows.begin();
    whole = line;
    resvd_words.capitalise(whole);
    windows = line;
    cap_reserved(windows);
    EXPECT_TRUE(windows == whole) << "reserved words: first difference at byte "
                                  << std::mismatch(windows.begin(), windows.end(), whole.begin()).first -
                                         windows.begin();
  }
  reset_equates();
}

// Under the safe layout too a huge line is matched a window of its copy
// at a time, cut only after a space outside kept text: with the size of a
// huge line lowered to a few bytes, lines of names, reserved words, quoted
// and bracketed text (spaces and ";" inside), commas, VT and a comment come
// out as when each is matched whole.
TEST_F(transforms, huge_lines_of_the_safe_layout_capitalised_in_windows_as_whole) {
  reset_equates();
  for (const char* n : {"COUNT", "VIDEO.SEG:BUF", "Q", "LONG_NAME_THAT_IS_LONGER"})
    load_equate(std::string(n) + " EQU 1");
  test_settings().safe_layout = true;
  line_is_plain = false;
  const std::vector<std::string> pieces = {"count",     "video.seg:buf", "q",       "long_name_that_is_longer",
                                           "byte",      "ptr",           "dup",     "offset",
                                           "'a b; c'",  "\"q q\"",       "<x y,z>", "''",
                                           "'count q'", "mov",           "db",      "qq"};
  const std::vector<std::string> gaps = {" ", "  ", ",", ", ", "+", "\v", "(", ")", " ,", "\t"};
  std::mt19937_64 rng(8086);
  const std::size_t default_huge = rewritten_in_place_from;
  for (int n = 0; n < 300; ++n) {
    std::string line = "\t";
    const std::size_t length = 20 + rng() % 300;
    while (line.size() < length) line += pieces[rng() % pieces.size()] + gaps[rng() % gaps.size()];
    if (rng() % 2) line += rng() % 2 ? " ; a, count b" : ";";
    line += "\r\n";
    rewritten_in_place_from = std::size_t{1} << 30;
    std::string whole = line;
    cap_equates_and_reserved(whole);
    for (const std::size_t window : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{41}}) {
      rewritten_in_place_from = window;
      std::string windows = line;
      cap_equates_and_reserved(windows);
      EXPECT_TRUE(windows == whole) << "window " << window << ": \"" << line << "\" gives \"" << windows
                                    << "\" and whole \"" << whole << '"';
    }
  }
  rewritten_in_place_from = default_huge;
  reset_equates();
}

}  // namespace
}  // namespace tabulon
