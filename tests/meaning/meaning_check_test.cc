#include "meaning/meaning_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "meaning/report.h"

namespace tabulon {

// Failures name the change instead of showing its bytes.
void PrintTo(meaning_change c, std::ostream* os) {
  *os << (c == meaning_change::none ? std::string_view("no change") : meaning_change_words(c));
}

namespace {

using change = meaning_change;

constexpr meaning_options classic{};
constexpr meaning_options exact{true, false};
constexpr meaning_options safe{false, true};

// One input line, the output lines written for it and the change expected.
struct row {
  std::string in;
  std::vector<std::string> out;
  change want;
};

change check(meaning_check& c, const row& r) {
  c.input_line(r.in);
  for (const auto& o : r.out) c.output_line(o);
  return c.finish_line();
}

// Each row on a fresh check, so that no row depends on another.
void expect_rows(meaning_options options, const std::vector<row>& rows) {
  for (const auto& r : rows) {
    meaning_check c(options);
    EXPECT_EQ(check(c, r), r.want) << "input: " << r.in;
  }
}

// Rows in order on one check: lines of a file, as the driver gives them.
void expect_file(meaning_options options, const std::vector<row>& rows) {
  meaning_check c(options);
  int line = 1;
  for (const auto& r : rows) {
    EXPECT_EQ(check(c, r), r.want) << "line " << line << ": " << r.in;
    ++line;
  }
}

TEST(meaning_check, layout_alone_changes_nothing) {
  expect_rows(
      classic,
      {
          {"  MOV AX,BX   ;  load   it\r\n", {"\tmov\tax, bx\t\t\t; load it\r\n"}, change::none},
          {"start: mov ax,bx\n", {"start:\r\n", "\tmov\tax, bx\n"}, change::none},
          {"START:  MOV AX,FOO ; load it\r\n", {"start:\r\n", "\tmov\tax, FOO\t\t\t; load it\r\n"}, change::none},
          {"a:b: nop\n", {"a:\n", "b:\n", "\tnop\n"}, change::none},
          // A colon is a token of its own, so space after it is layout.
          {"mov es:[di],al\n", {"\tmov\tes: [di], al\n"}, change::none},
          // A word ends where a quote or a "<" opens.
          {"db'x'\n", {"\tDB\t'x'\n"}, change::none},
          {"if<a>\n", {"\tif\t<a>\n"}, change::none},
          // VT and FF are whitespace like the others.
          {"mov\vax,\fbx\n", {"\tmov\tax, bx\n"}, change::none},
          // Quotes inside the comment are comment text.
          {"nop ; it's\n", {"\tnop\t\t\t\t; it's\n"}, change::none},
          // An empty comment is no token, on either side.
          {"nop ;   \n", {"\tnop\n"}, change::none},
          {"nop\n", {"\tnop\t\t\t\t; \r\n"}, change::none},
          // The line end is not part of the meaning, not even after an open quote.
          {"db 'abc\n", {"\tDB\t'abc\r\n"}, change::none},
          {"db 'abc", {"\tDB\t'abc\r\n"}, change::none},
      });
}

TEST(meaning_check, blank_and_bare_semicolon_lines_may_be_dropped) {
  for (auto options : {classic, safe}) {
    expect_rows(options, {
                             {"\r\n", {}, change::none},
                             {"   \t\r\n", {}, change::none},
                             {";\r\n", {}, change::none},
                             {"  ;   \n", {}, change::none},
                             {"  ;   \n", {";\n"}, change::none},
                             {"\n", {"\n"}, change::none},
                         });
  }
}

// What the classic layout does to data, and how each is named.
TEST(meaning_check, classic_layout_changes_data) {
  expect_rows(classic, {
                           // A space after a comma inside quotes.
                           {"db 'a,b',0\r\n", {"\tDB\t'a, b', 0\r\n"}, change::quoted_text},
                           // A tab inside quotes expanded.
                           {"db 'a\tb'\r\n", {"\tDB\t'a      b'\r\n"}, change::quoted_text},
                           // A reserved word or an equate name inside quotes in capitals.
                           {"db 'end of data'\r\n", {"\tDB\t'END of data'\r\n"}, change::quoted_text},
                           {"msg db 'foo',13\r\n", {"msg\tDB\t'FOO', 13\r\n"}, change::quoted_text},
                           // A ";" inside quotes taken for the comment: the quote opened before
                           // the moved ";" now holds the padding and "; ".
                           {"db \";\"\r\n", {"\tDB\t\"\t; \"\r\n"}, change::quoted_text},
                           {"db \";\"\r\n", {"\tDB\t\"\t\t\t; \"\r\n"}, change::quoted_text},
                           {"db ';',0\r\n", {"\tDB\t'\t\t\t; ', 0\r\n"}, change::quoted_text},
                           // Bracketed text lower-cased or spaced is a change of the code.
                           {"IFIDN <AX>,<BX>\r\n", {"\tIFIDN\t<ax>, <bx>\r\n"}, change::code},
                           {"irp x,<1,2>\r\n", {"\tIRP\tx, <1, 2>\r\n"}, change::code},
                           // A comma in the comment spaced.
                           {"mov ax,bx ;a,b\r\n", {"\tmov\tax, bx\t\t\t; a, b\r\n"}, change::comment},
                       });
}

TEST(meaning_check, quote_and_bracket_rules) {
  expect_rows(classic, {
                           // A doubled quote stays inside: one token, so a space between the
                           // halves is a change.
                           {"db 'a''b'\n", {"\tDB\t'a' 'b'\n"}, change::quoted_text},
                           {"db 'it''s, ok'\n", {"\tDB\t'it''s, ok'\n"}, change::none},
                           {"db \"it's\",0\n", {"\tDB\t\"it's\", 0\n"}, change::none},
                           // An open quote runs to the end of the line, a ";" in it included.
                           {"db 'a ; b\n", {"\tDB\t'a ; b\n"}, change::none},
                           {"db 'abc  \n", {"\tDB\t'abc\n"}, change::quoted_text},
                           // "!" takes the next byte as it is: "!>" does not close.
                           {"x <a!>b>\n", {"\tx\t<a!> b>\n"}, change::code},
                           // Nested brackets close at depth zero.
                           {"x <<a> b>\n", {"\tx\t<<a>  b>\n"}, change::code},
                           // Quotes and ";" are bracketed text, not quotes or a comment.
                           {"x <it's> y\n", {"\tx\t<it's>\ty\n"}, change::none},
                           {"x <a;b> c\n", {"\tx\t<a;b>\t\tC\n"}, change::none},
                           {"x <a;b> c\n", {"\tx\t<a;b>\t\tC ; c\n"}, change::comment},
                           // An open "<" runs to the end of the line.
                           {"x <a, b\n", {"\tx\t<a,  b\n"}, change::code},
                           // The last byte of a text is part of it, also where the text
                           // runs to the end of the line.
                           {"db 'abc\n", {"\tDB\t'abd\n"}, change::quoted_text},
                           {"db 'abc'\n", {"\tDB\t'abd'\n"}, change::quoted_text},
                           {"x <ab\n", {"\tx\t<aB\n"}, change::code},
                           {"x <a>\n", {"\tx\t<A>\n"}, change::code},
                       });
}

TEST(meaning_check, comment_whitespace) {
  expect_rows(classic, {
                           {"nop ;  a \t b  \r\n", {"\tnop\t\t\t\t; a b\r\n"}, change::none},
                           {"nop ;\ta\v\fb\n", {"\tnop ; a b\n"}, change::none},
                           {"nop ; a b\n", {"\tnop ; ab\n"}, change::comment},
                           {"nop ; ab\n", {"\tnop ; a b\n"}, change::comment},
                           {"nop ; a;b\n", {"\tnop ; a; b\n"}, change::comment},
                       });
}

// Where one list ends first, the other's token there names the change;
// where both have one, the input's does.
TEST(meaning_check, first_differing_token_names_the_change) {
  expect_rows(classic, {
                           {"mov ax,bx ; note\n", {"\tmov\tax, bx\n"}, change::comment},
                           {"mov ax,bx\n", {"\tmov\tax, bx\t; x\n"}, change::comment},
                           {"db 'x'\n", {"\tDB\n"}, change::quoted_text},
                           {"db 1\n", {"\tDB\t1, 'x'\n"}, change::code},
                           {"db 1\n", {"\tDB\t1 'x'\n"}, change::quoted_text},
                           {"mov ax\n", {"\tmov\tax, bx\n"}, change::code},
                           {"start: mov ax,bx\n", {"start:\n"}, change::code},
                           {"start: mov ax,bx\n", {}, change::code},
                           {"x ; y\n", {"\tx\ty\n"}, change::comment},
                           {"x y\n", {"\tx\t; y\n"}, change::code},
                           {"db 'a'\n", {"\tDB\ta\n"}, change::quoted_text},
                           // Only the first difference counts: a changed code word before a
                           // changed quote is a change of the code.
                           {"mov ax,'a,b'\n", {"\tmov\tbx, 'a, b'\n"}, change::code},
                           {"mov ax,'a,b'\n", {"\tmov\tax, 'a, b'\n"}, change::quoted_text},
                           // A word split or joined.
                           {"mov ax,bx\n", {"\tmo v\tax, bx\n"}, change::code},
                           // NUL is an ordinary byte, not whitespace.
                           {std::string("mov a\0x\n", 8), {"\tmov\ta x\n"}, change::code},
                           // A difference in the second output line of a split label.
                           {"s: mov ax,bx\n", {"s:\n", "\tmov\tax, cx\n"}, change::code},
                       });
}

TEST(meaning_check, letters_of_code_with_and_without_exact_case) {
  const std::vector<row> rows = {
      {"MOV AX,Foo\n", {"\tmov\tax, FOO\n"}, change::none},
      {"start: NOP\n", {"START:\n", "\tnop\n"}, change::none},
      {"x <Ab>\n", {"\tX\t<Ab>\n"}, change::none},
  };
  expect_rows(classic, rows);
  std::vector<row> exact_rows = rows;
  for (auto& r : exact_rows) r.want = change::code;
  expect_rows(exact, exact_rows);

  // Quoted text and the comment are compared exactly either way; bytes
  // above 0x7F are no letters.
  for (auto options : {classic, exact}) {
    expect_rows(options, {
                             {"db 'Ab'\n", {"\tdb\t'AB'\n"}, change::quoted_text},
                             {"nop ; Note\n", {"\tnop ; note\n"}, change::comment},
                             {"db \xc4\n", {"\tdb\t\xe4\n"}, change::code},
                             {"x <Ab>\n", {"\tx\t<ab>\n"}, change::code},
                             {"mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
                         });
  }
}

// The same lines of a file, read with and without COMMENT blocks kept.
TEST(meaning_check, comment_blocks) {
  const std::vector<row> kept = {
      {"COMMENT * start of the prose\r\n", {"COMMENT * start of the prose\r\n"}, change::none},
      // Inside the block bytes count, not tokens.
      {"  this, is prose\r\n", {"  this, is prose\r\n"}, change::none},
      {"  this, is prose\r\n", {"\tthis, is\tprose\r\n"}, change::comment},
      {"\r\n", {"\r\n"}, change::none},
      {"\r\n", {}, change::comment},
      {"  mov ax,bx\n", {"  mov ax,bx\r\n"}, change::none},
      {"  a: b\n", {"  a:\n", " b\n"}, change::comment},
      // The line holding the delimiter again is the block's last.
      {"end of it *  \r\n", {"end of it *\r\n"}, change::comment},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
      // The delimiter found again on the opening line closes it there.
      {"  comment /one line/ x\n", {"  comment /one line/ x\n"}, change::none},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
      // "COMMENT" with nothing after it opens no block; nor does a first
      // field longer than the word.
      {"COMMENT  \n", {"\tCOMMENT\n"}, change::none},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
      {"COMMENTS * x\n", {"\tCOMMENTS\t* x\n"}, change::none},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
      {"COMMENT'x' y\n", {"\tCOMMENT'x'\ty\n"}, change::none},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
      // The first field ends at a ";" or a comma: that byte is the delimiter.
      {"Comment;x\n", {"Comment;x\n"}, change::none},
      {"  mov ax,bx\n", {"  mov ax,bx\n"}, change::none},
      {"  mov ax,bx;\n", {"  mov ax,bx;\n"}, change::none},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
      // A changed opening line; and a block that runs to the end.
      {"COMMENT + a,b\n", {"\tCOMMENT\t+ a, b\n"}, change::comment},
      {"  mov ax,bx\n", {"\tmov\tax, bx\n"}, change::comment},
  };
  expect_file(safe, kept);

  // Without kept blocks the same lines are ordinary lines, and every
  // change above is layout by the token rules.
  std::vector<row> ordinary = kept;
  for (auto& r : ordinary) r.want = change::none;
  expect_file(classic, ordinary);
}

TEST(meaning_check, one_check_reads_line_after_line) {
  // A change on one line does not spill onto the next, and a line left
  // with input tokens unread does not shift the next line's tokens.
  expect_file(classic, {
                           {"db 'a,b'\n", {"\tDB\t'a, b'\n"}, change::quoted_text},
                           {"mov ax,bx ; x\n", {"\tmov\tax, bx\n"}, change::comment},
                           {"mov ax,bx\n", {"\tmov\tax, bx\n"}, change::none},
                           {"\n", {}, change::none},
                           {"nop\n", {"\tnop\n"}, change::none},
                       });
}

TEST(meaning_check, a_line_without_its_line_end_is_read_to_its_end_only) {
  // Each text is the start of a buffer that goes on with bytes which would
  // make both sides equal if they were read. Each row runs on views into
  // the buffers, and on copies of the texts alone in blocks of their size,
  // so that a sanitizer build sees any byte read past them.
  struct view_row {
    std::string in_buffer;
    std::size_t in_size;
    std::string out_buffer;
    std::size_t out_size;
    change want;
  };
  const std::vector<view_row> rows = {
      {"ab\n", 1, "ab\n", 3, change::code},
      {"ab\n", 3, "ab\n", 1, change::code},
      {"ab\n", 2, "ab\n", 3, change::none},
      {"ab\n", 3, "ab\n", 2, change::none},
      {"mov ax,bx\r\n", 6, "\tMOV\tAX, bx\r\n", 13, change::code},
      {"db 'a'\n", 6, "\tdb\t'a\n", 7, change::quoted_text},
      {"a\r\n", 1, "a\r\n", 2, change::none},
      // CR and LF inside a text are whitespace.
      {"a\nb\r\n", 5, "a\rb\n", 4, change::none},
      {"a\nb\r\n", 5, "ab\n", 3, change::code},
  };
  auto alone = [](std::string_view text) {
    auto block = std::make_unique<char[]>(text.size());
    std::memcpy(block.get(), text.data(), text.size());
    return block;
  };
  for (auto options : {classic, exact}) {
    for (const auto& r : rows) {
      const std::string_view in = std::string_view(r.in_buffer).substr(0, r.in_size);
      const std::string_view out = std::string_view(r.out_buffer).substr(0, r.out_size);
      const auto in_alone = alone(in);
      const auto out_alone = alone(out);
      for (const bool copies : {false, true}) {
        meaning_check c(options);
        c.input_line_in_place(copies ? std::string_view(in_alone.get(), in.size()) : in);
        c.output_line(copies ? std::string_view(out_alone.get(), out.size()) : out);
        EXPECT_EQ(c.finish_line(), r.want) << "input: " << in << ", copies " << copies;
      }
    }
  }
}

TEST(meaning_check, very_long_line) {
  // 20 MB of one line: words, commas, quotes and brackets, with the layout
  // changed throughout and, in the second run, one byte of the last quote.
  const std::string piece = "mov ax,bx db 'a b' <x y> ";
  const std::string laid = "MOV\tAX, BX\tDB 'a b'  <x y>\t";
  std::string in, out;
  const std::size_t pieces = 20 * 1024 * 1024 / piece.size();
  in.reserve(pieces * piece.size() + 16);
  out.reserve(pieces * laid.size() + 16);
  for (std::size_t i = 0; i < pieces; ++i) {
    in += piece;
    out += laid;
  }
  in += "; the end\r\n";
  out += ";the   end\r\n";

  meaning_check c(classic);
  c.input_line(in);
  c.output_line(out);
  EXPECT_EQ(c.finish_line(), change::none);

  out[out.size() - std::string("'  <x y>\t;the   end\r\n").size() - 1] = 'B';
  c.input_line(in);
  c.output_line(out);
  EXPECT_EQ(c.finish_line(), change::quoted_text);
}

TEST(meaning_check, report_text) {
  EXPECT_EQ(meaning_report("prog.asm", 12, change::quoted_text), "prog.asm:12: formatting changes the quoted text");
  EXPECT_EQ(meaning_report("src/a b.asm", 1, change::code), "src/a b.asm:1: formatting changes the code");
  EXPECT_EQ(meaning_report("x", 4000000000ULL, change::comment), "x:4000000000: formatting changes the comment");
}

}  // namespace
}  // namespace tabulon
