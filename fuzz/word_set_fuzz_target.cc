// Fuzz target for the indexed word matcher: a word_set built from the fuzz
// bytes must give the same answers as the plain scan of every word at every
// position that the whole-word rule describes (tests/classify/literal_scan.h):
// the first matching row at each position and the capitalisation pass in
// both of its forms, and two sets in one walk (with the word starts given and
// found in the walk), and two plain sets in the walk's comma mode.
//
// Layout of the fuzz input:
//   byte 0   the number of words (mod 32)
//   then, for each word, a length byte (mod 48, so that words run over
//            three blocks of the index's walk) and that many bytes
//   the rest the line to match against.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "classify/literal_scan.h"  // the plain scan of the unit tests
#include "classify/word_set.h"

namespace {

using tabulon::testing::literal_capitalise;
using tabulon::testing::literal_first_match;

std::string visible(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    char buf[8];
    if (c >= 32 && c < 127 && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    }
  }
  return out;
}

[[noreturn]] void differs(const char* what, const std::vector<std::string>& words, std::string_view line,
                          const std::string& detail) {
  fprintf(stderr, "word_set differs from the plain scan: %s\n", what);
  for (std::size_t r = 0; r < words.size(); ++r) fprintf(stderr, "  row %zu: \"%s\"\n", r, visible(words[r]).c_str());
  fprintf(stderr, "  line: \"%s\"\n  %s\n", visible(line).c_str(), detail.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char* bytes = reinterpret_cast<const char*>(data);
  std::size_t at = 0;
  std::size_t count = static_cast<std::uint8_t>(bytes[at++]) % 32;
  std::vector<std::string> words;
  for (std::size_t n = 0; n < count && at < size; ++n) {
    std::size_t len = static_cast<std::uint8_t>(bytes[at++]) % 48;
    if (len > size - at) len = size - at;
    words.emplace_back(bytes + at, len);
    at += len;
  }
  const std::string line(bytes + at, size - at);

  tabulon::word_set set;
  for (const std::string& w : words) set.add(w);
  if (set.size() != words.size()) differs("size", words, line, std::to_string(set.size()));
  // Every position, from a few starting rows.
  for (std::size_t min_row : {std::size_t{0}, std::size_t{1}, words.size() / 2}) {
    for (std::size_t p = 0; p <= line.size(); ++p) {
      std::size_t want = literal_first_match(words, line, p, min_row);
      std::size_t length = 0;
      std::size_t got = set.first_match(line, p, min_row, length);
      if (got != want || (got != tabulon::word_set::npos && length != words[got].size())) {
        differs("first_match", words, line,
                "at " + std::to_string(p) + " from row " + std::to_string(min_row) + ": got " +
                    (got == tabulon::word_set::npos ? "none" : std::to_string(got)) + ", want " +
                    (want == tabulon::word_set::npos ? "none" : std::to_string(want)));
      }
    }
  }

  std::string expected = line;
  literal_capitalise(expected, words);
  std::string got = line;
  set.capitalise(got);
  if (got != expected)
    differs("capitalise", words, line, "got \"" + visible(got) + "\", want \"" + visible(expected) + "\"");

  // The form the pipelines use, with the word starts worked out once; an
  // empty second set leaves the first's result.
  tabulon::word_set::word_start_list starts;
  tabulon::word_set::word_starts(line, starts);
  const tabulon::word_set empty;
  got = line;
  tabulon::word_set::capitalise_at_both(set, empty, got, starts);
  if (got != expected)
    differs("capitalise_at_both with an empty second set", words, line,
            "got \"" + visible(got) + "\", want \"" + visible(expected) + "\"");

  // Two sets in one walk, as the pipelines run the equates and the reserved
  // words: the words split in two (overlapping by one, so that both sets
  // can match at one place), against the two plain scans in turn.
  {
    const std::size_t half = words.size() / 2;
    std::vector<std::string> first(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<std::string> second(words.begin() + static_cast<std::ptrdiff_t>(half > 0 ? half - 1 : 0), words.end());
    tabulon::word_set first_set, second_set;
    for (const std::string& w : first) first_set.add(w);
    for (const std::string& w : second) second_set.add(w);
    std::string both = line;
    literal_capitalise(both, first);
    literal_capitalise(both, second);
    got = line;
    tabulon::word_set::capitalise_at_both(first_set, second_set, got, starts);
    if (got != both)
      differs("capitalise_at_both", words, line, "got \"" + visible(got) + "\", want \"" + visible(both) + "\"");
    // The same with the word starts found in the walk (the short path for
    // a code part within 64 bytes).
    got = line;
    tabulon::word_set::capitalise_both(first_set, second_set, got);
    if (got != both)
      differs("capitalise_both", words, line, "got \"" + visible(got) + "\", want \"" + visible(both) + "\"");

    // Two plain sets in the comma mode: the walk of the line with the
    // commas of its code part made spaces, the commas put back, unless the
    // code holds a VT or FF or its ";" follows a byte that is not
    // whitespace, where the line is turned away as it is.
    if (tabulon::word_set::both_plain(first_set, second_set)) {
      const std::size_t semicolon = line.find(';');
      const std::size_t code_end = semicolon == std::string::npos ? line.size() : semicolon;
      bool turned_away =
          semicolon != std::string::npos && semicolon > 0 && !tabulon::testing::literal_is_space(line[semicolon - 1]);
      std::string spaced = line;
      for (std::size_t i = 0; i < code_end; ++i) {
        if (line[i] == '\v' || line[i] == '\f') turned_away = true;
        if (line[i] == ',') spaced[i] = ' ';
      }
      std::string want = line;
      if (!turned_away) {
        tabulon::word_set::capitalise_both(first_set, second_set, spaced);
        for (std::size_t i = 0; i < code_end; ++i) want[i] = line[i] == ',' ? ',' : spaced[i];
        for (std::size_t i = code_end; i < line.size(); ++i) want[i] = spaced[i];
      }
      got = line;
      const bool done = tabulon::word_set::capitalise_plain_commas(first_set, second_set, got.data(), got.size());
      if (done == turned_away || got != want)
        differs("capitalise_plain_commas", words, line,
                std::string(done ? "done" : "turned away") + ", got \"" + visible(got) + "\", want \"" + visible(want) +
                    "\"");
      // Both padded forms, in a room whose bytes past the line's zero are
      // the line's own bytes again (any bytes may lie there).
      std::string room = line + '\0' + line + std::string(tabulon::word_set::room_past_plain_walk, ';');
      room.resize(line.size() + tabulon::word_set::room_past_plain_walk);
      const std::string room_as_given = room;
      tabulon::word_set::capitalise_plain_padded(first_set, second_set, room.data(), line.size());
      if (room.compare(0, line.size(), both) != 0)
        differs("capitalise_plain_padded", words, line, "got \"" + visible(room.substr(0, line.size())) + "\"");
      room = room_as_given;
      const bool padded_done =
          tabulon::word_set::capitalise_plain_commas_padded(first_set, second_set, room.data(), line.size());
      if (padded_done == turned_away || room.compare(0, line.size(), want) != 0)
        differs("capitalise_plain_commas_padded", words, line, "got \"" + visible(room.substr(0, line.size())) + "\"");
    }
  }

  // Clearing gives an empty set that can be filled again.
  set.clear();
  if (set.size() != 0) differs("clear", words, line, "");
  for (const std::string& w : words) set.add(w);
  got = line;
  set.capitalise(got);
  if (got != expected) differs("capitalise after clear", words, line, "");
  return 0;
}
