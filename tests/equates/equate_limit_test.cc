// The equate table holds 1000 names; the 1001st stops the run. The fixtures
// are too large to write out as golden cases, so they are built here.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/messages.h"
#include "io/console.h"
#include "io/exit_status.h"
#include "run/driver.h"
#include "support/in_process_run.h"
#include "support/scratch_folder.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::write_file;

// A fresh folder that is also the working folder for the run, so that
// include names resolve in it.
class equate_limit : public testing::scratch_folder {
 protected:
  equate_limit() : scratch_folder(true) {}
  void TearDown() override {
    console_capture(nullptr);
    scratch_folder::TearDown();
  }

  // Runs `tabulon in.asm out.asm` and returns the console after the banner.
  std::string run(int& status) { return testing::run_in_process({"in.asm", "out.asm"}, status); }
};

// ‹eN equ 1› is written as ‹EN›, three tabs, ‹EQU›, a tab, ‹1›: the name is
// at most 5 bytes, so EQU always reaches column 24 with three tabs and the
// value column 32 with one.
std::string equate_in(int n) {
  std::string line(1, 'e');
  line.append(std::to_string(n)).append(" equ 1\r\n");
  return line;
}
std::string equate_out(int n) {
  std::string line(1, 'E');
  line.append(std::to_string(n)).append("\t\t\tEQU\t1\r\n");
  return line;
}

TEST_F(equate_limit, a_thousand_names_fit) {
  std::string in, out;
  for (int n = 0; n < 1000; ++n) {
    in += equate_in(n);
    out += equate_out(n);
  }
  in += "mov ax,e999\r\n";
  out += "\tmov\tax, E999\r\n";
  write_file("in.asm", in);

  int status = -1;
  std::string console = run(status);
  EXPECT_EQ(status, exit_ok);
  EXPECT_EQ(console, std::string(1001, '.') + "\n1000 Equates processed\n");
  EXPECT_EQ(read_file("out.asm"), out);
}

TEST_F(equate_limit, the_1001st_name_stops_the_run_before_its_line) {
  std::string in = "mov ax,bx\r\n";
  std::string out = "\tmov\tax, bx\r\n";
  for (int n = 0; n < 1000; ++n) {
    in += equate_in(n);
    out += equate_out(n);
  }
  in += equate_in(1000);
  in += "mov cx,dx\r\n";
  write_file("in.asm", in);

  int status = -1;
  std::string console = run(status);
  EXPECT_EQ(status, exit_failure);
  // One dot for the first line and for each of the 1000 equates; the line
  // that overflowed gets none and is not written.
  EXPECT_EQ(console, std::string(1001, '.') + "Ack!!, ran out of symbol table room\n");
  EXPECT_EQ(read_file("out.asm"), out);
}

TEST_F(equate_limit, an_include_file_can_fill_the_table) {
  std::string in, out;
  for (int n = 0; n < 999; ++n) {
    in += equate_in(n);
    out += equate_out(n);
  }
  in += "INCLUDE defs.inc\r\nmov ax,bx\r\n";
  out += "INCLUDE\t\tdefs.inc\r\n";
  write_file("in.asm", in);
  write_file("defs.inc", "f1 equ 1\r\nf2 equ 2\r\n");

  int status = -1;
  std::string console = run(status);
  EXPECT_EQ(status, exit_failure);
  EXPECT_EQ(console, std::string(999, '.') + "\nReading include file defs.inc\n" + "." +
                         "Ack!!, ran out of symbol table room\n");
  EXPECT_EQ(read_file("out.asm"), out);
}

}  // namespace
}  // namespace tabulon
