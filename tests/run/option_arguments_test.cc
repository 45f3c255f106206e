// Whole runs for option arguments that a golden case cannot spell: values
// with whitespace inside the argument, and an option that is also taken as
// the output name (which makes it a file at the root of the file system).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/console.h"
#include "io/exit_status.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/scratch_folder.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// ‹mov ax,bx ;c› under the default settings: mnemonic at 8, operands at 16,
// comment at 40 (three tabs from column 22).
const std::string line_in = "mov ax,bx ;c\r\n";
const std::string default_out = "\tmov\tax, bx\t\t\t; c\r\n";

class option_arguments : public testing::scratch_folder {
 protected:
  option_arguments() : scratch_folder(true) {}
  void SetUp() override {
    scratch_folder::SetUp();
    testing::write_file("in.asm", line_in);
  }

  // Runs the program with `args` after its name; returns the console after
  // the banner.
  std::string run(const std::vector<std::string>& args, int& status) { return testing::run_in_process(args, status); }
};

// A value is read like sscanf's %d: whitespace before the number is skipped.
TEST_F(option_arguments, whitespace_before_a_value_is_skipped) {
  struct row {
    const char* option;
    const char* output;
  };
  const row rows[] = {
      {"/t  4", "\t\tmov\t\tax, bx\t\t\t\t\t; c\r\n"},  // tab width 4
      {"/t\t+4", "\t\tmov\t\tax, bx\t\t\t\t\t; c\r\n"},
      {"/c 32", "\tmov\tax, bx\t\t; c\r\n"},
      {"/i1 4", "    mov\t\tax, bx\t\t\t; c\r\n"},  // mnemonic at 4, four spaces
      // Operands at 12: from column 11 the next tab stop lies beyond, so one space.
      {"/i2\v12", "\tmov ax, bx\t\t\t; c\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.option);
    int status = -1;
    std::string console = run({"in.asm", "out.asm", r.option}, status);
    EXPECT_EQ(status, exit_ok);
    EXPECT_EQ(console, ".\n0 Equates processed\n");
    EXPECT_EQ(read_file("out.asm"), r.output);
  }
}

TEST_F(option_arguments, whitespace_alone_or_between_sign_and_digits_is_no_number) {
  struct row {
    const char* option;
    const char* message;
  };
  const row rows[] = {
      {"/t   ", "Illegal count\n"},
      {"/t- 4", "Illegal count\n"},
      {"/c ", "Illegal comment start column\n"},
      {"/i3 \t", "Illegal indent setting\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.option);
    int status = -1;
    std::string console = run({"in.asm", "out.asm", r.option}, status);
    EXPECT_EQ(status, exit_failure);
    EXPECT_EQ(console, std::string(r.message) + testing::usage_text());
    EXPECT_FALSE(fs::exists("out.asm"));
  }
}

// `tabulon in.asm /s`: the option is the second argument, so it is both the
// output name and the spaces setting.
TEST_F(option_arguments, an_option_in_second_place_is_the_output_name_too) {
  const fs::path out = "/s";
  if (fs::exists(fs::symlink_status(out)) || access("/", W_OK) != 0) {
    GTEST_SKIP() << "needs to create /s";
  }
  int status = -1;
  std::string console = run({"in.asm", "/s"}, status);
  std::string written = read_file(out);
  std::error_code ec;
  fs::remove(out, ec);
  EXPECT_EQ(status, exit_ok);
  EXPECT_EQ(console, ".\n0 Equates processed\n");
  EXPECT_EQ(written, "        mov     ax, bx                  ; c\r\n");
}

}  // namespace
}  // namespace tabulon
