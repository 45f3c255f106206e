// The line diff: its exact shape on a small case, and on a table of cases
// that the real `patch -p0` turns the old text into the new one.
#include "run/unified_diff.h"

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace {

using tabulon::unified_diff;
using tabulon::testing::read_file;
using tabulon::testing::write_file;

TEST(unified_diff, equal_texts_give_nothing) {
  EXPECT_EQ(unified_diff("a\nb\n", "a\nb\n", "x.asm"), "");
  EXPECT_EQ(unified_diff("", "", "x.asm"), "");
}

TEST(unified_diff, hunks_with_three_lines_of_context) {
  const std::string before = "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n";
  const std::string after = "1\n2\n3\n4\nfive\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n";
  EXPECT_EQ(unified_diff(before, after, "src/x.asm"),
            "--- src/x.asm\n+++ src/x.asm\n"
            "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+five\n 6\n 7\n 8\n"
            "@@ -13,3 +13,4 @@\n 13\n 14\n 15\n+16\n");
}

TEST(unified_diff, a_last_line_without_line_end_is_marked) {
  EXPECT_EQ(unified_diff("a\nb", "a\nb\n", "x"),
            "--- x\n+++ x\n@@ -1,2 +1,2 @@\n a\n-b\n\\ No newline at end of file\n+b\n");
  EXPECT_EQ(unified_diff("", "a", "x"), "--- x\n+++ x\n@@ -0,0 +1 @@\n+a\n\\ No newline at end of file\n");
}

class diff_with_patch : public tabulon::testing::scratch_folder {
 protected:
  // Writes `before` as NAME, applies the diff with `patch -p0` in the
  // folder and returns what NAME then holds.
  std::string patched(const std::string& before, const std::string& after, const std::string& name = "sub/a.asm") {
    write_file(at(name), before);
    write_file(at("d.patch"), unified_diff(before, after, name));
    const std::string command = "cd '" + dir_.string() + "' && patch -s -p0 < d.patch > patch.log 2>&1";
    EXPECT_EQ(system(command.c_str()), 0) << read_file(at("patch.log"));
    return read_file(at(name));
  }
};

TEST_F(diff_with_patch, patch_turns_the_old_text_into_the_new) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mov ax,bx\r\n", "\tmov\tax, bx\r\n"},
      {"a\nb\nc\n", "x\na\nb\nc\n"},
      {"a\nb\nc\n", "a\nb\n"},
      {"a\nb\nc", "a\nb\nc\n"},
      {"a\nb\nc\n", "a\nb\nC"},
      {"a\nb", "a\nB"},
      {"a\n", ""},
      {"", "a\nb\n"},
      // Changes exactly six lines apart share a hunk; seven apart do not.
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "x\n2\n3\n4\n5\n6\n7\ny\n9\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n", "x\n2\n3\n4\n5\n6\n7\n8\ny\n10\n"},
      {"same\nsame\nsame\n", "same\nother\nsame\nsame\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before + " -> " + after);
    EXPECT_EQ(patched(before, after), after);
  }
}

TEST_F(diff_with_patch, names_that_patch_would_cut_or_misread) {
  for (const std::string name : {"sub/my prog.asm", "tab\tx.asm", "\"q.asm", "line\nend.asm", "cr\r.asm", "bell\a.asm",
                                 "back\\slash.asm", "both \\ \".asm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(patched("mov ax,bx\r\n", "\tmov\tax, bx\r\n", name), "\tmov\tax, bx\r\n");
  }
  EXPECT_EQ(unified_diff("a\n", "b\n", "my prog.asm").substr(0, 36), "--- \"my prog.asm\"\n+++ \"my prog.asm\"\n");
}

TEST_F(diff_with_patch, a_file_changed_everywhere_still_patches) {
  // More differences than the shortest-edit search follows.
  std::mt19937 random(7);
  std::string before, after;
  for (int i = 0; i < 3000; ++i) {
    const std::string line = "line " + std::to_string(i) + "\n";
    before += line;
    switch (random() % 4) {
      case 0: break;
      case 1: after += "changed " + line; break;
      case 2: after += line + "added\n"; break;
      default: after += line;
    }
  }
  EXPECT_EQ(patched(before, after), after);
}

}  // namespace
