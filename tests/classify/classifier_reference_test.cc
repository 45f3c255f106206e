// The classifier against its old form (old_classifier.h), line by line over
// whole streams of lines, so that the flag carried from line to line is
// compared too.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/classifier.h"
#include "classify/keywords.h"
#include "classify/line_parts.h"
#include "classify/old_classifier.h"
#include "support/visible.h"

namespace tabulon {
namespace {

using namespace std::string_literals;
using testing::visible;

// Classifies `lines` in turn with both classifiers, each with its own flag
// from `flag`; returns the number of lines where they differ (the first
// few are reported).
int disagreements(const std::vector<std::string>& lines, int flag = 0) {
  int old_flag = flag;
  classify_now().continued_line_flag = flag;
  int differ = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const int expected = testing::old::classify_line(lines[i], old_flag);
    const int got = classify_line(lines[i]);
    if (got != expected || classify_now().continued_line_flag != old_flag) {
      if (++differ <= 5) {
        ADD_FAILURE() << "line " << i << " \"" << visible(lines[i]) << "\": type " << got << " flag "
                      << classify_now().continued_line_flag << ", the old classifier gives type " << expected
                      << " flag " << old_flag;
      }
      classify_now().continued_line_flag = old_flag;  // go on from the same state
    }
  }
  classify_now().continued_line_flag = 0;
  return differ;
}

// The same for the safe layout's classifier, which shares the walk of the
// code part. Each line is classified twice from the same flag: with the
// parts read as for the classifier, whose masks its walk then reads, and
// as read elsewhere, without them; the masks are read once with the byte
// lookups of AVX2, where the processor has them, and once without.
int safe_disagreements_once(const std::vector<std::string>& lines);
int safe_disagreements(const std::vector<std::string>& lines) {
  const bool own = short_parts_shuffle;
  int differ = 0;
  for (const bool shuffle : {false, own}) {
    short_parts_shuffle = shuffle;
    differ += safe_disagreements_once(lines);
  }
  short_parts_shuffle = own;
  return differ;
}
int safe_disagreements_once(const std::vector<std::string>& lines) {
  int old_flag = 0;
  classify_now().continued_line_flag = 0;
  int differ = 0;
  line_parts parts;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool rest = i % 7 == 3;
    const int flag_before = old_flag;
    read_parts(lines[i], parts);
    const int expected =
        testing::old::classify_line_safe(lines[i], parts, old_flag, continues_safe(lines[i], parts), rest);
    for (const bool with_masks : {true, false}) {
      classify_now().continued_line_flag = flag_before;
      if (with_masks)
        read_parts_to_classify(lines[i], parts);
      else
        read_parts(lines[i], parts);
      const int got = classify_line_safe(lines[i], parts, rest);
      if (got != expected || classify_now().continued_line_flag != old_flag) {
        if (++differ <= 5) {
          ADD_FAILURE() << "safe layout" << (with_masks ? ", parts with masks" : "") << ", line " << i << " \""
                        << visible(lines[i]) << "\": type " << got << " flag " << classify_now().continued_line_flag
                        << ", the old classifier gives type " << expected << " flag " << old_flag;
        }
      }
    }
    classify_now().continued_line_flag = old_flag;  // go on from the same state
  }
  classify_now().continued_line_flag = 0;
  return differ;
}

// Every word of every table, in three cases, at every offset around the
// 16- and 64-byte steps the walk reads in, after each kind of byte that may
// stand before it and before each that may follow it: a word that begins or
// ends on a block's or a window's edge, or runs across one.
TEST(classify_line_reference, every_word_at_every_offset) {
  std::vector<std::string> words{"=", "\\", ";", ":", "INCLUDE", "include", "x:"};
  // The code-part words and the first-word tables in three cases, the rest
  // of the reserved words as listed.
  auto add_cases = [&](std::string_view w) {
    std::string lower(w), mixed(w);
    for (std::size_t i = 0; i < w.size(); ++i) {
      lower[i] = to_lower(w[i]);
      mixed[i] = i % 2 ? lower[i] : to_upper(w[i]);
    }
    words.insert(words.end(), {std::string(w), lower, mixed});
  };
  for (std::string_view w : op_list) add_cases(w);
  for (std::string_view w : dat_def) add_cases(w);
  for (std::string_view w : zero_col) add_cases(w);
  add_cases("EQU");
  for (std::string_view w : resvd_list) words.emplace_back(w);
  std::vector<std::size_t> offsets;
  for (std::size_t o = 0; o < 19; ++o) offsets.push_back(o);
  for (std::size_t o = 46; o < 67; ++o) offsets.push_back(o);
  for (std::size_t o = 110; o < 131; o += 3) offsets.push_back(o);
  const std::vector<std::string> before{"", " ", "\v", "x", ".", "\0"s};
  const std::vector<std::string> after{"", " ", "\r\n", ",", ";", "=", "\0"s, "1"};
  const std::vector<std::string> fillers{"\t", "x ", "mov ax, [bp+6] ", "lbl: \\ "};
  std::vector<std::string> lines;
  for (const std::string& w : words) {
    for (std::size_t offset : offsets) {
      for (const std::string& filler : fillers) {
        std::string lead;
        while (lead.size() < offset) lead += filler;
        lead.resize(offset);
        for (const std::string& b : before) {
          for (const std::string& a : after) lines.push_back(lead + b + w + a + (a.empty() ? "" : " 1\r\n"));
        }
      }
    }
  }
  EXPECT_EQ(disagreements(lines), 0) << lines.size() << " lines";
  EXPECT_EQ(safe_disagreements(lines), 0) << lines.size() << " lines";
}

// A line feed inside a line's whitespace, which the reader never leaves
// there but the classifier takes as any byte: before or after a comment's
// ";" or a label's field, at every place around the first sixteen bytes,
// which the classifier reads apart.
TEST(classify_line_reference, line_feeds_inside_the_whitespace) {
  std::vector<std::string> lines;
  for (const std::string head : {";", "  ;", "lbl:", " x:"}) {
    for (std::size_t k = 0; k <= 20; ++k) {
      for (const std::string tail : {"", "x", ";", " \r\n"}) {
        lines.push_back(head + std::string(k, ' ') + "\n" + tail);
        lines.push_back(std::string(k, ' ') + "\n" + head + " " + tail);
        lines.push_back(head + std::string(k, '\t') + tail);
      }
    }
  }
  EXPECT_EQ(disagreements(lines), 0) << lines.size() << " lines";
  EXPECT_EQ(safe_disagreements(lines), 0) << lines.size() << " lines";
}

// Streams of generated lines, as whole files: random words of every table,
// quotes, the marks that end or continue a code part, whitespace of every
// kind, NUL and bytes over 0x7F, lines of every length up to a few hundred
// bytes, with CR LF, LF or no line end.
TEST(classify_line_reference, generated_files) {
  std::mt19937_64 rng(0x5eed8086ULL);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::vector<std::string> pieces{"EQU", "equ",  "Equ",  "mov",  "ax",   "x",   "lbl:", ":",    "include", "INCLUDE",
                                  "'",   "\"",   "\\",   ";",    "=",    ",",   "_",    "1",    "0FFh",    "[bp+6]",
                                  "\0"s, "\x80", "\xff", "\x1a", "word", "ptr", "db_x", "x.db", ".",       "%OUT"};
  for (std::string_view w : op_list) pieces.emplace_back(w);
  for (std::string_view w : dat_def) pieces.emplace_back(w);
  for (std::string_view w : zero_col) pieces.emplace_back(w);
  for (std::string_view w : resvd_list) pieces.emplace_back(w);
  const std::string bytes = " ()+-*/\r[]<>.:\t\v\f;=,'\\\"";
  const std::vector<std::string> ends{"\r\n", "\n", "", "\r"};
  int total = 0;
  for (int file = 0; file < 400 && total < 5; ++file) {
    std::vector<std::string> lines;
    for (int l = 0; l < 250; ++l) {
      std::string line;
      // Mostly short lines, some past one or two windows of 64 bytes.
      const std::size_t size = below(4) ? below(40) : below(300);
      if (below(5) == 0) line.append(below(80), below(2) ? ' ' : '\t');
      while (line.size() < size) {
        const std::size_t pick = below(100);
        if (pick < 45) {
          std::string w = pieces[below(pieces.size())];
          if (below(3) == 0)
            for (char& c : w) c = to_lower(c);
          line += w;
        } else if (pick < 85) {
          line.push_back(bytes[below(bytes.size())]);
        } else {
          line.push_back(static_cast<char>(below(256)));
        }
      }
      // A line read holds a line feed only at its end, if at all.
      for (char& c : line) {
        if (c == '\n') c = ' ';
      }
      line += ends[below(ends.size())];
      lines.push_back(std::move(line));
    }
    total += disagreements(lines, static_cast<int>(below(2)));
    total += safe_disagreements(lines);
  }
  EXPECT_EQ(total, 0);
}

}  // namespace
}  // namespace tabulon
