// Which files a list of PATHs stands for, and in which order.
#include "run/tree_walk.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using tabulon::list_sources;
using tabulon::testing::write_file;

// Each entry that list_sources returns is reduced to one string, so that order, standard input and
// errors are compared in a single vector. The stdin flag is looked at first, then the error text,
// and a name counts only when neither is set.
class tree_walk : public tabulon::testing::scratch_folder {
 protected:
  std::vector<std::string> names(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& e : list_sources(paths, dir_.string())) {
      out.push_back(e.is_stdin ? "<stdin>" : e.error.empty() ? e.name : "error " + e.error);
    }
    return out;
  }
};

TEST_F(tree_walk, byte_order_of_the_whole_paths) {
  for (const char* f : {"t/a.asm", "t/a/b.asm", "t/a-b.asm", "t/B.INC", "t/b.Asm", "t/a/a/z.inc", "t/ab.asm"}) {
    write_file(at(f), "x\n");
  }
  // In byte order "-" (0x2D) and "." (0x2E) come before "/" (0x2F), so t/a-b.asm and t/a.asm
  // precede what lies in t/a/, and t/ab.asm follows it. Capitals sort before small letters, and
  // t/b.Asm shows that the extension matches in either case.
  EXPECT_EQ(names({"t"}), (std::vector<std::string>{"t/B.INC", "t/a-b.asm", "t/a.asm", "t/a/a/z.inc", "t/a/b.asm",
                                                    "t/ab.asm", "t/b.Asm"}));
  // A trailing slash is not doubled.
  EXPECT_EQ(names({"t/a/"}), (std::vector<std::string>{"t/a/a/z.inc", "t/a/b.asm"}));
}

TEST_F(tree_walk, what_a_folder_skips) {
  for (const char* f : {"t/keep.asm", "t/.hidden.asm", "t/.dot/x.asm", "t/notes.txt", "t/asm", "t/x.asmx",
                        "t/x.inc.bak", "outside/far.asm", "t/real.inc"}) {
    write_file(at(f), "x\n");
  }
  // A link target is read from the link's own folder, hence "../outside". far.asm must not turn up
  // through it.
  fs::create_symlink("../outside", at("t/linked_folder"));
  fs::create_symlink("real.inc", at("t/link_to_file.asm"));
  fs::create_symlink("nothing.asm", at("t/dangling.asm"));
  fs::create_directory(at("t/folder.asm"));
  // The link to a file counts as that file, reached first under its own
  // name in byte order ("link_to_file.asm" < "real.inc").
  EXPECT_EQ(names({"t"}), (std::vector<std::string>{"t/keep.asm", "t/link_to_file.asm"}));
}

TEST_F(tree_walk, named_paths_keep_their_order_and_are_listed_once) {
  write_file(at("z.txt"), "x\n");
  write_file(at("d/a.asm"), "x\n");
  write_file(at("d/sub/b.asm"), "x\n");
  fs::create_hard_link(at("d/a.asm"), at("second.asm"));
  // d/sub comes first, so d later adds only d/a.asm. "./z.txt", the second "-" and the hard link
  // second.asm repeat earlier entries and vanish. z.txt is listed despite its extension because it
  // is named outright.
  EXPECT_EQ(names({"z.txt", "-", "d/sub", "d", "./z.txt", "second.asm", "-", "missing.asm"}),
            (std::vector<std::string>{"z.txt", "<stdin>", "d/sub/b.asm", "d/a.asm",
                                      "error missing.asm: cannot open: No such file or directory"}));
}

TEST_F(tree_walk, a_link_to_a_folder_named_on_the_command_line_is_followed) {
  write_file(at("real/a.asm"), "x\n");
  fs::create_symlink("real", at("link"));
  // The entry keeps the spelling given, link/a.asm, and not the folder behind the link.
  EXPECT_EQ(names({"link"}), (std::vector<std::string>{"link/a.asm"}));
}

}  // namespace
