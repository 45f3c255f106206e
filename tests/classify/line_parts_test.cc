// The safe layout's reading of a line's parts against a reading of it byte
// by byte, over lines of every length around the 16- and 64-byte steps the
// reading takes, made of the bytes it stops at or notes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/char_class.h"
#include "classify/line_parts.h"
#include "support/visible.h"

namespace tabulon {
namespace {

using testing::visible;

struct expected_parts {
  std::vector<kept_text> kept;
  std::size_t first, comment, text_end, field_end;
  bool word_end = false, backslash = false;
};

bool space(char c) { return is_space(static_cast<unsigned char>(c)); }

expected_parts read_byte_by_byte(const std::string& line) {
  expected_parts e;
  const std::size_t n = line.size();
  e.text_end = n >= 2 && line[n - 2] == '\r' && line[n - 1] == '\n' ? n - 2 : n >= 1 && line[n - 1] == '\n' ? n - 1 : n;
  e.first = 0;
  while (e.first < n && space(line[e.first])) ++e.first;
  // A first word TITLE, SUBTTL or %OUT makes the rest of the text, from
  // its first byte that is not whitespace, a message.
  std::size_t message = e.text_end;
  std::size_t w = e.first;
  while (w < e.text_end && !space(line[w]) && line[w] != ';' && line[w] != ',') ++w;
  std::string word;
  for (std::size_t i = e.first; i < w && i < e.text_end; ++i) word.push_back(to_upper(line[i]));
  if (word.find_first_of("'\"<") == std::string::npos && (word == "TITLE" || word == "SUBTTL" || word == "%OUT")) {
    while (w < e.text_end && space(line[w])) ++w;
    message = w;
  }
  e.comment = e.text_end;
  bool before_stop = true;
  for (std::size_t i = 0; i < message; ++i) {
    const char c = line[i];
    if (c == ';') {
      e.comment = i;
      break;
    }
    if (c == '\'' || c == '"' || c == '<') {
      before_stop = false;
      std::size_t j = i + 1;
      int depth = 1;
      for (; j < message; ++j) {
        if (c == '<') {
          if (line[j] == '!')
            ++j;
          else if (line[j] == '<')
            ++depth;
          else if (line[j] == '>' && --depth == 0)
            break;
        } else if (line[j] == c) {
          if (j + 1 < message && line[j + 1] == c)
            ++j;
          else
            break;
        }
      }
      const std::size_t end = j < message ? j + 1 : message;
      e.kept.push_back({i, end, c == '<' ? part::bracketed : part::quoted});
      i = end - 1;
      continue;
    }
    if (before_stop && c == '\\') e.backslash = true;
    if (before_stop && (c == ',' || c == '\v' || c == '\f')) e.word_end = true;
  }
  if (message < e.text_end) e.kept.push_back({message, e.text_end, part::message});
  std::size_t i = e.first, k = 0;
  while (i < e.comment) {
    if (k < e.kept.size() && e.kept[k].begin == i) {
      i = e.kept[k++].end;
      continue;
    }
    if (space(line[i]) || line[i] == ',') break;
    ++i;
  }
  e.field_end = i < e.comment ? i : e.comment > e.first ? e.comment : e.first;
  return e;
}

// The differences between `parts` and the byte-by-byte reading of `line`,
// as text (empty if none).
std::string differences(const std::string& line, const line_parts& parts) {
  const expected_parts e = read_byte_by_byte(line);
  std::string out;
  auto check = [&](const char* what, std::size_t got, std::size_t want) {
    if (got != want) out += std::string(what) + " " + std::to_string(got) + " not " + std::to_string(want) + "; ";
  };
  check("first", parts.first, e.first);
  check("comment", parts.comment, e.comment);
  check("text_end", parts.text_end, e.text_end);
  check("size", parts.size, line.size());
  check("kept stretches", parts.kept.size(), e.kept.size());
  for (std::size_t k = 0; k < parts.kept.size() && k < e.kept.size(); ++k) {
    check("kept begin", parts.kept[k].begin, e.kept[k].begin);
    check("kept end", parts.kept[k].end, e.kept[k].end);
    check("kept kind", static_cast<std::size_t>(parts.kept[k].kind), static_cast<std::size_t>(e.kept[k].kind));
  }
  // The noted bytes are kept for a line without kept text only.
  if (e.kept.empty()) {
    check("word end", parts.word_end_in_code, e.word_end);
    check("backslash", parts.backslash_in_code, e.backslash);
  }
  check("field end", first_field_end(line, parts, parts.first), e.field_end);
  return out;
}

// Lines of `length` bytes of text from `bytes`, some with a first word of
// their own, with each line end.
std::vector<std::string> lines_from(const std::string& bytes, std::size_t length, std::mt19937& random) {
  static const char* const heads[] = {"", "", "", "\t", "  ", "TITLE ", "subttl\t", "%OUT x", "MOV\t", "LBL: "};
  static const char* const ends[] = {"", "\n", "\r\n"};
  std::vector<std::string> lines;
  for (const char* head : heads) {
    std::string text = head;
    while (text.size() < length) text.push_back(bytes[random() % bytes.size()]);
    text.resize(length);
    for (const char* end : ends) lines.push_back(text + end);
  }
  return lines;
}

TEST(line_parts, agree_with_a_reading_byte_by_byte) {
  std::mt19937 random(8086);
  // Mostly code, as most lines are: the bytes that stop the walk are rare
  // in some lines and common in others.
  const std::string code = "ax,BX  \t\tmov;'\"<>!\\\v\f:";
  const std::string mostly_code = "abcdefgh \t,,abcdefgh \t,,abcdefgh;\\'";
  int differ = 0;
  line_parts parts;
  for (std::size_t length = 0; length <= 90; ++length) {
    for (int round = 0; round < 12; ++round) {
      for (const std::string& line : lines_from(round % 2 ? code : mostly_code, length, random)) {
        read_parts(line, parts);
        std::string d = differences(line, parts);
        if (parts.kept.empty()) {
          // A line without kept text reads the same when it is known to
          // hold none.
          line_parts plain;
          read_plain_parts(line, plain);
          const std::string p = differences(line, plain);
          if (!p.empty()) d += "(known to be plain) " + p;
        }
        if (!d.empty() && ++differ <= 5) ADD_FAILURE() << "\"" << visible(line) << "\": " << d;
      }
    }
  }
  EXPECT_EQ(differ, 0);
}

// The masks the classifier reads, against the bytes they stand for, up to
// the comment: the parts read for the classifier are the parts read
// elsewhere, and a short line without kept text carries the masks. Each
// line is read both with the byte lookups of AVX2, where the processor has
// them, and sixteen bytes at a time.
std::string mask_differences(const std::string& line, const line_parts& parts) {
  const expected_parts e = read_byte_by_byte(line);
  std::string out = differences(line, parts);
  // The byte lookups read the first 64 bytes of a longer line too.
  const bool masks = e.kept.empty() && (e.text_end <= 64 || (short_parts_shuffle && e.comment < 64));
  if (parts.masks != masks) out += "masks " + std::to_string(parts.masks) + "; ";
  if (!parts.masks) return out;
  for (std::size_t i = 0; i < e.comment; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    const char folded = to_upper(line[i]);
    const bool letter = folded == 'D' || folded == 'E' || folded == 'P' || folded == 'S';
    const bool separator =
        is_space(c) || (c >= 0x28 && c <= 0x2F) || c == ':' || c == '<' || c == '>' || c == '[' || c == ']';
    auto bit = [i](std::uint64_t mask) { return ((mask >> i) & 1) != 0; };
    auto check = [&](const char* what, bool got, bool want) {
      if (got != want) out += std::string(what) + " at " + std::to_string(i) + "; ";
    };
    check("letter", bit(parts.letter_bits), letter);
    check("equals", bit(parts.equals_bits), c == '=');
    check("space", bit(parts.space_bits), is_space(c));
    check("separator", bit(parts.separator_bits), separator);
  }
  return out;
}

TEST(line_parts, masks_for_the_classifier_agree_with_the_bytes) {
  std::mt19937 random(8087);
  // Every byte the masks mark, among others, and bytes from 0x80.
  const std::string marked = "dDeEpPsS=()*+,-./:<>[] \t\v\f\r\x80\xa8\xbc;'\"\\!aZ" + std::string(1, '\0');
  const std::string code = "ax,BX  \tmov dx;=:";
  const bool own = short_parts_shuffle;
  int differ = 0;
  line_parts parts;
  for (const bool shuffle : {false, own}) {
    short_parts_shuffle = shuffle;
    for (std::size_t length = 0; length <= 90; ++length) {
      for (int round = 0; round < 16; ++round) {
        for (const std::string& line : lines_from(round % 2 ? code : marked, length, random)) {
          read_parts_to_classify(line, parts);
          const std::string d = mask_differences(line, parts);
          if (!d.empty() && ++differ <= 5)
            ADD_FAILURE() << (shuffle ? "byte lookups" : "compares") << " \"" << visible(line) << "\": " << d;
        }
      }
    }
  }
  short_parts_shuffle = own;
  EXPECT_EQ(differ, 0);
}

}  // namespace
}  // namespace tabulon
