// The file form run as a program, where golden cases do not reach: faults
// during --write made by the LD_PRELOAD shim, a file edited during the run,
// permission bits and owners, the order of everything written with many
// threads, a real pipe on standard input, and the pre-commit hook.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/file_form.h"
#include "support/child_run.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

using tabulon::testing::read_file;
using tabulon::testing::write_file;

using tabulon::testing::fault;
using tabulon::testing::run_result;

// Runs the program in `dir` with `input` written to standard input through
// a pipe, and the shim loaded when a fault is given.
run_result run_in(const fs::path& dir, const std::vector<std::string>& args, const std::string& input = "",
                  const fault& f = {}, const std::string& stdout_file = "") {
  // A default fault has an empty call and leaves the run undisturbed. A non-empty stdout_file
  // names what standard output is connected to, as /dev/full in the last test of the command line.
  return tabulon::testing::run_program(FAULTS_TABULON_BINARY, dir, args, input, f, FAULTS_SHIM_LIBRARY, stdout_file);
}

// Folders are listed along with files, and names that begin with a dot too, so a temporary file
// left behind shows up. Sorting is needed because directory iteration has no fixed order.
std::vector<std::string> folder_entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(fs::relative(e.path(), dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

// Both lines change under formatting and keep their CR LF ends, so a file can be told apart as
// untouched or rewritten by its bytes alone.
const std::string unformatted = "MOV AX,BX\r\nMOV CX,DX\r\n";
const std::string formatted = "\tmov\tax, bx\r\n\tmov\tcx, dx\r\n";

class file_form : public tabulon::testing::scratch_folder {};

// Each row breaks one step for a.asm only; b.asm in the same run goes through and proves that the
// run carried on. The status is 2 all the same.
TEST_F(file_form, a_failure_at_any_step_of_write_leaves_the_original) {
  struct row {
    fault f;
    std::string message;
  };
  // The pattern matches the temporary file that stands next to a.asm until the rename. It cannot
  // match the one for b.asm, so that file is written normally.
  const std::string temp = ".a.asm.tabulon-*";
  // The third field is the errno to fail with. 28 is ENOSPC on Linux; left empty, the messages
  // show an I/O error for most calls but a refused permission for open and access. The access row
  // names a.asm itself, since that check concerns the original and not its replacement.
  const std::vector<row> rows = {
      {{"write", temp, ""}, "a.asm: cannot write: Input/output error\n"},
      {{"write", temp, "28"}, "a.asm: cannot write: No space left on device\n"},
      {{"fsync", temp, ""}, "a.asm: cannot write: Input/output error\n"},
      {{"fchmod", temp, ""}, "a.asm: cannot write: Input/output error\n"},
      {{"close", temp, ""}, "a.asm: cannot write: Input/output error\n"},
      {{"rename", temp, ""}, "a.asm: cannot write: Input/output error\n"},
      // A folder where no new file may be made, a file that may not be
      // written.
      {{"open", temp, ""}, "a.asm: cannot write: Permission denied\n"},
      {{"access", "a.asm", ""}, "a.asm: cannot write: Permission denied\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.f.call + " " + r.f.error_number);
    // Starting from an empty folder keeps a leftover of one row from being blamed on the next, and
    // b.asm from being already formatted.
    fs::remove_all(at("t"));
    write_file(at("t/a.asm"), unformatted);
    write_file(at("t/b.asm"), unformatted);
    run_result got = run_in(at("t"), {"--write", "a.asm", "b.asm"}, "", r.f);
    EXPECT_EQ(got.status, 2);
    EXPECT_EQ(got.err, r.message);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(read_file(at("t/a.asm")), unformatted);
    // An error in one file does not stop the others.
    EXPECT_EQ(read_file(at("t/b.asm")), formatted);
    // The exact list shows that the temporary file is gone after each failure, whichever step it
    // came from.
    EXPECT_EQ(folder_entries(at("t")), (std::vector<std::string>{"a.asm", "b.asm"}));
  }
}

TEST_F(file_form, a_file_edited_while_it_is_formatted_is_left_alone) {
  write_file(at("a.asm"), unformatted);
  // "change" is no failing call: it has the shim add a line to a.asm during the run. The bytes
  // expected below are the original plus that line, so the formatted text was dropped and the edit
  // kept.
  run_result got = run_in(dir_, {"--write", "a.asm"}, "", {"change", "a.asm", ""});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "a.asm: changed while it was formatted; left unchanged\n");
  EXPECT_EQ(read_file(at("a.asm")), unformatted + "; edited meanwhile\n");
  EXPECT_EQ(folder_entries(dir_), (std::vector<std::string>{"a.asm"}));
}

// The new text arrives by renaming a fresh file over the old one, so mode and owner survive only
// if they are carried over to the fresh file first.
TEST_F(file_form, write_keeps_permission_bits_and_owner) {
  write_file(at("a.asm"), unformatted);
  chmod(at("a.asm").c_str(), 0640);
  // Giving a file to another user takes root, so the owner is checked only then. The ids are plain
  // numbers and need no account on the machine.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(at("a.asm").c_str(), 4321, 4322), 0);
  }
  run_result got = run_in(dir_, {"--write", "a.asm"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(read_file(at("a.asm")), formatted);
  struct stat st;
  ASSERT_EQ(stat(at("a.asm").c_str(), &st), 0);
  // The mask drops the file type from st_mode and keeps the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
  }
}

// The two halves fail for different reasons. In ro the file is writable but no temporary file can
// be made beside it. In rw the folder would allow a rename over the read-only b.asm, so the
// refusal has to come from a look at the file itself.
TEST_F(file_form, read_only_file_and_folder_are_errors) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root; the shim cases cover this";
  write_file(at("ro/a.asm"), unformatted);
  write_file(at("rw/b.asm"), unformatted);
  chmod(at("rw/b.asm").c_str(), 0444);
  chmod(at("ro").c_str(), 0555);
  run_result got = run_in(dir_, {"--write", "ro", "rw"});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "ro/a.asm: cannot write: Permission denied\nrw/b.asm: cannot write: Permission denied\n");
  EXPECT_EQ(read_file(at("ro/a.asm")), unformatted);
  EXPECT_EQ(read_file(at("rw/b.asm")), unformatted);
}

TEST_F(file_form, an_unreadable_file_is_an_error) {
  write_file(at("a.asm"), unformatted);
  write_file(at("b.asm"), unformatted);
  // b.asm is still checked and named on standard output, but the read error decides the status: 2,
  // not the 1 of a file that would change.
  run_result got = run_in(dir_, {"--check", "a.asm", "b.asm"}, "", {"read", "a.asm", ""});
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "a.asm: cannot read: Input/output error\n");
  EXPECT_EQ(got.out, "b.asm\n");
}

// A tree of a few hundred files: formatted and not, with include files
// found and missing, in nested folders, and names that cannot be opened.
void make_tree(const fs::path& root) {
  // The remainders mix the cases independently. For i = 36 the file is d1/s0/f36.asm: it includes
  // defs.inc (36 % 4 is 0) and missing36.inc (36 % 9 is 0), then has MOV AX,ONE and three ADD
  // lines (36 % 11 is 3).
  for (int i = 0; i < 320; ++i) {
    const std::string folder = "d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3);
    const std::string name = folder + "/f" + std::to_string(i) + (i % 5 == 0 ? ".INC" : ".asm");
    std::string text;
    if (i % 4 == 0) text += "INCLUDE defs.inc\n";
    if (i % 9 == 0) text += "INCLUDE missing" + std::to_string(i) + ".inc\n";
    text += i % 2 == 0 ? "MOV AX,ONE\n" : "\tmov\tax, bx\n";
    for (int k = 0; k < i % 11; ++k) text += "ADD AX," + std::to_string(k) + "\n";
    write_file(root / name, text);
    write_file(root / folder / "defs.inc", "ONE EQU 1\n");
  }
}

TEST_F(file_form, many_threads_write_the_same_bytes_as_one) {
  make_tree(at("tree"));
  for (const std::string mode : {"--check", "--diff"}) {
    SCOPED_TRACE(mode);
    // The paths are out of order and the one that does not exist stands among them, so output in
    // order of completion would differ between the runs. d0/s0/f0.INC is the file of i = 0.
    const std::vector<std::string> common = {mode, "d3", "nothere.asm", "d1", "d0/s0/f0.INC", "d6"};
    std::vector<std::string> one = common, many = common;
    one.push_back("--jobs=1");
    many.push_back("-j");
    many.push_back("16");
    run_result a = run_in(at("tree"), one), b = run_in(at("tree"), many);
    // The missing path makes this 2 even though files would change.
    EXPECT_EQ(a.status, 2);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, a.err);
    // These three keep the comparison from passing on empty texts. d1, d3 and d6 hold 137 numbered
    // files and nine defs.inc, so even --check, at one line for each changed file, gets past 100.
    EXPECT_NE(a.err.find("nothere.asm: cannot open"), std::string::npos);
    EXPECT_NE(a.err.find("missing"), std::string::npos);
    EXPECT_GT(std::count(a.out.begin(), a.out.end(), '\n'), 100);
  }
  // And --write leaves the same trees.
  fs::copy(at("tree"), at("copy"), fs::copy_options::recursive);
  // --write alters its input, so each run has its own tree, copied before the first of them.
  // Naming the folder as "." keeps the two trees' names out of the messages, which can then be
  // compared.
  run_result a = run_in(at("tree"), {"--write", "--jobs=1", "."});
  run_result b = run_in(at("copy"), {"--write", "--jobs=16", "."});
  EXPECT_EQ(b.status, a.status);
  EXPECT_EQ(b.err, a.err);
  const std::vector<std::string> names = folder_entries(at("tree"));
  EXPECT_EQ(folder_entries(at("copy")), names);
  for (const std::string& n : names) {
    if (fs::is_regular_file(at("tree") / n)) {
      EXPECT_EQ(read_file(at("copy") / n), read_file(at("tree") / n)) << n;
    }
  }
}

// src/main.asm is never created: its name only tells where to look for includes. The empty
// standard error shows that src/defs.inc was found from there, and its equate ONE keeps its
// capitals while AX is lowered.
TEST_F(file_form, an_editor_pipes_a_buffer_through_the_filter) {
  write_file(at("proj/src/defs.inc"), "ONE EQU 1\n");
  const std::string buffer = "INCLUDE defs.inc\r\nMOV AX,ONE\r\n";
  run_result got = run_in(at("proj"), {"-", "--stdin-name=src/main.asm"}, buffer);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.err, "");
  EXPECT_EQ(got.out, "INCLUDE\t\tdefs.inc\r\n\tmov\tax, ONE\r\n");
  // The same through --diff with standard input named.
  got = run_in(at("proj"), {"--diff", "--stdin-name=src/main.asm"}, buffer);
  EXPECT_EQ(got.status, 1);
  // Each header line is 17 characters with its line feed, so 34 covers both. The same name stands
  // on both sides.
  EXPECT_EQ(got.out.substr(0, 34), "--- src/main.asm\n+++ src/main.asm\n");
}

// The command is taken from the hook file itself, so an edit to its entry is tested here. It is
// split at white space only, so an argument with quotes or spaces would not come through whole.
TEST_F(file_form, the_pre_commit_hook_command_formats_the_staged_files) {
  std::string entry;
  std::istringstream hooks(read_file(fs::path(TABULON_SOURCE_DIR) / ".pre-commit-hooks.yaml"));
  for (std::string line; std::getline(hooks, line);) {
    if (line.find("entry:") != std::string::npos) entry = line.substr(line.find("entry:") + 6);
  }
  std::istringstream words(entry);
  std::vector<std::string> args;
  for (std::string w; words >> w;) args.push_back(w);
  ASSERT_FALSE(args.empty());
  EXPECT_EQ(args[0], "tabulon");
  // The program's own name goes, since run_in supplies the binary. The file names are then added
  // at the end, as pre-commit does with the staged files.
  args.erase(args.begin());
  write_file(at("repo/boot.ASM"), unformatted);
  write_file(at("repo/lib/io.inc"), formatted);
  args.push_back("boot.ASM");
  args.push_back("lib/io.inc");
  run_result got = run_in(at("repo"), args);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(read_file(at("repo/boot.ASM")), formatted);
  EXPECT_EQ(read_file(at("repo/lib/io.inc")), formatted);
}

TEST_F(file_form, help_and_a_full_standard_output) {
  run_result got = run_in(dir_, {"--help"});
  EXPECT_EQ(got.status, 0);
  EXPECT_EQ(got.err, "");
  // A search with rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(got.out.rfind("Usage: tabulon [--check | --diff | --write]", 0), 0u);
  for (const char* word : {"--check", "--diff", "--write", "--jobs", "--stdin-name", "--version", "patch -p0", "/p"}) {
    EXPECT_NE(got.out.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(run_in(dir_, {"-h"}).out, got.out);

  // /dev/full can be opened but fails each write with ENOSPC, so the error appears only once the
  // formatted bytes are written.
  got = run_in(dir_, {"-"}, unformatted, {}, "/dev/full");
  EXPECT_EQ(got.status, 2);
  EXPECT_EQ(got.err, "tabulon: cannot write standard output: No space left on device\n");
}

}  // namespace

namespace {

// The input given to both runs would change under formatting, so "<stdin>" is printed whenever
// standard input is what gets checked. The first result is only compared against that, because the
// text of /proc/version differs between machines.
TEST(file_form_paths, an_existing_path_that_begins_with_slash_p_is_a_path) {
  // "/proc/version" could be read as /p with the value "roc/version"; then
  // standard input would be checked instead of the file named.
  run_result got = run_in("/", {"--check", "/proc/version"}, "MOV AX,BX\n");
  EXPECT_EQ(got.err, "");
  EXPECT_NE(got.out, "<stdin>\n");
  got = run_in("/", {"--check", "/pnothing/such"}, "MOV AX,BX\n");
  EXPECT_EQ(got.out, "<stdin>\n");
}

// A caller in the same process (the fuzzer) chooses where the file form
// writes: nothing may reach the process's own standard output or error.
TEST_F(file_form, output_and_messages_go_where_the_caller_says) {
  // Holds two unnamed temporary files, which the system removes when the destructor closes them.
  struct captured {
    FILE* out = tmpfile();
    FILE* err = tmpfile();
    ~captured() {
      fclose(out);
      fclose(err);
    }
    static std::string text(FILE* f) {
      std::string s;
      // The file form writes through the descriptor, which shares its offset with the stream, so
      // reading has to go back to the start first.
      rewind(f);
      for (int c; (c = fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
      return s;
    }
  };
  // argv is taken by value so that the program name can be put in front. It holds borrowed
  // pointers and has no closing null: the strings must outlive the call, and the count alone marks
  // the end.
  auto run = [](captured& c, std::vector<const char*> argv) {
    argv.insert(argv.begin(), "tabulon");
    return tabulon::run_file_form(static_cast<int>(argv.size()), argv.data(), {fileno(c.out), fileno(c.err)});
  };
  {
    captured c;
    EXPECT_EQ(run(c, {"--version"}), 0);
    EXPECT_EQ(captured::text(c.out).rfind("tabulon ", 0), 0u);
    EXPECT_EQ(captured::text(c.err), "");
  }
  {
    captured c;
    EXPECT_EQ(run(c, {"--bogus"}), tabulon::exit_error);
    EXPECT_EQ(captured::text(c.out), "");
    EXPECT_EQ(captured::text(c.err).rfind("tabulon: unknown option --bogus\n", 0), 0u);
  }
  {
    write_file(at("a.asm"), "MOV AX,BX\n");
    // The path is absolute because this run happens in the test process, whose current folder is
    // not the scratch folder. The variable keeps the characters alive for the argument list, and
    // --check prints the name just as given.
    const std::string name = at("a.asm").string();
    captured c;
    EXPECT_EQ(run(c, {"--check", name.c_str()}), tabulon::exit_would_change);
    EXPECT_EQ(captured::text(c.out), name + "\n");
    EXPECT_EQ(captured::text(c.err), "");
  }
}

}  // namespace
