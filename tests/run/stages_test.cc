// A run in threads splits each line's work between three stages; with /d
// the same run goes line by line in one thread. Whatever the split, the
// output must be the same bytes and the status the same: generated
// programs of every line kind, big enough to fill many batches, are run
// both ways.
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/console.h"
#include "support/in_process_run.h"
#include "support/scratch_folder.h"

namespace tabulon {
namespace {

using testing::read_file;
using testing::write_file;

class stages : public testing::scratch_folder {
 protected:
  stages() : scratch_folder(true) {}
  void TearDown() override {
    console_capture(nullptr);
    scratch_folder::TearDown();
  }
};

// Lines built from pieces that the formatter treats differently: labels,
// mnemonics, reserved and data words, equates, operands with commas,
// quotes, comments, backslash continuations, runs of tabs and spaces, CR
// and LF in either form, NUL and bytes over 0x7F, and long lines.
class program_maker {
 public:
  explicit program_maker(std::uint64_t seed) : rng_(seed) {}

  std::string program(std::size_t bytes) {
    std::string text;
    int equates = 0;
    while (text.size() < bytes) text += line(equates);
    if (below(3) == 0 && !text.empty()) text.pop_back();  // no final line feed
    return text;
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  template <class T>
  const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  std::string gap() { return pick<std::string>({" ", "\t", "\t\t", "  ", " \t", "", "\t \t"}); }
  std::string word() {
    static const std::vector<std::string> words = {
        "mov", "MOV", "Add", "ax", "dx", "si", "word", "PTR", "byte ptr", "offset", "SHORT", "db", "DW",
        "dup", "equ", "segment", "ENDS", "proc", "endp", "and", "or", "shl", "[bp+4]", "var_1", "Count",
        "COUNT", "count.x", ".model", "(1+2)", "'a,b'", "\"x;y\"", "'it''s'", "es:[di]", "@data", "10h"};
    std::string w = pick(words);
    if (below(20) == 0) w += std::string(1, static_cast<char>(0x80 + below(128)));
    if (below(40) == 0) w += std::string(1, '\0');
    return w;
  }
  std::string operands() {
    std::string s = word();
    for (std::size_t n = below(4); n > 0; --n) s += pick<std::string>({",", ", ", ",\t", " , "}) + word();
    return s;
  }
  std::string comment() {
    if (below(3) != 0) return "";
    std::string s = gap() + pick<std::string>({";", "; ", ";\t"});
    for (std::size_t n = below(6); n > 0; --n) s += word() + pick<std::string>({" ", ", ", "\t"});
    return s;
  }
  std::string line(int& equates) {
    std::string s;
    switch (below(12)) {
      case 0: s = gap() + "label_" + std::to_string(below(50)) + ":" + gap() + comment(); break;
      case 1: s = "l" + std::to_string(below(50)) + ":" + gap() + word() + gap() + operands() + comment(); break;
      case 2:
        if (equates < 900) {
          ++equates;
          s = gap() + "Name_" + std::to_string(below(300)) + gap() + pick<std::string>({"equ", "EQU", "="}) + gap() +
              operands() + comment();
        }
        break;
      case 3: s = gap() + comment(); break;
      case 4: s = ""; break;
      case 5: s = gap() + "tab_" + std::to_string(below(9)) + gap() + pick<std::string>({"db", "DW", "dd"}) + gap() + operands() + ", \\"; break;
      case 6: s = gap() + pick<std::string>({"assume", "ORG", "public", ".code", "title"}) + gap() + operands() + comment(); break;
      case 7: s = std::string(200 + below(400), 'x') + gap() + operands() + comment(); break;
      default: s = gap() + word() + gap() + operands() + comment(); break;
    }
    return s + pick<std::string>({"\r\n", "\n", "\r\n", "\r\n", "\n\r\n"});
  }

  std::mt19937_64 rng_;
};

TEST_F(stages, threads_and_one_thread_write_the_same_bytes) {
  const std::vector<std::vector<std::string>> option_sets = {{}, {"/t3"}, {"/s"}, {"/c50", "/t4"}};
  for (std::uint64_t seed = 1; seed <= 12; ++seed) {
    program_maker maker(seed);
    // Sizes from a part of one batch to several rings' worth of lines.
    const std::size_t size = seed % 4 == 0 ? 600 * 1024 : 2000 + 9000 * seed;
    write_file(at("in.asm"), maker.program(size));
    const auto& options = option_sets[seed % option_sets.size()];
    std::vector<std::string> staged{"in.asm", "staged.asm"}, in_turn{"in.asm", "in_turn.asm", "/d"};
    staged.insert(staged.end(), options.begin(), options.end());
    in_turn.insert(in_turn.end(), options.begin(), options.end());
    int staged_status = -1, in_turn_status = -1;
    testing::run_in_process(staged, staged_status);
    testing::run_in_process(in_turn, in_turn_status);
    EXPECT_EQ(staged_status, 0) << "seed " << seed;
    EXPECT_EQ(in_turn_status, 0) << "seed " << seed;
    const std::string a = read_file(at("staged.asm")), b = read_file(at("in_turn.asm"));
    EXPECT_FALSE(a.empty()) << "seed " << seed;
    EXPECT_TRUE(a == b) << "seed " << seed << ": the outputs differ first at byte "
                        << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  }
}

}  // namespace
}  // namespace tabulon
