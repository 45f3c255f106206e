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

#include "io/console.h"
#include "io/exit_status.h"
#include "run/driver.h"
#include "run/messages.h"

namespace tabulon {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh folder that is also the working folder for the run, so that
// include names resolve in it.
class equate_limit : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tabulon-equates-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    console_capture(nullptr);
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs `tabulon in.asm out.asm` and returns the console after the banner.
  std::string run(int& status) {
    std::string console;
    console_capture(&console);
    status = run_tabulon(std::vector<std::string>{"tabulon", "in.asm", "out.asm"});
    console_capture(nullptr);
    const std::string banner = std::string(msgs[0]) + "\n" + std::string(msgs[1]) + "\n";
    EXPECT_EQ(console.substr(0, banner.size()), banner);
    return console.substr(std::min(banner.size(), console.size()));
  }

  fs::path dir_;
  fs::path old_cwd_;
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
