// Splitting a file into lines through a small buffer, so that lines start,
// end and run over buffer ends in every way; both forms of read_line must
// give the same lines.
#include "io/line_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace {

using tabulon::line_reader;
using tabulon::read_result;

class line_reader_test : public tabulon::testing::scratch_folder {
 protected:
  int open_with(const std::string& bytes) {
    const auto path = at("in.asm");
    tabulon::testing::write_file(path, bytes);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    return fd;
  }
};

std::vector<std::string> lines_by_copy(line_reader& in) {
  std::vector<std::string> lines;
  std::string line = "left over";
  while (in.read_line(line) == read_result::line) lines.push_back(line);
  return lines;
}

std::vector<std::string> lines_by_view(line_reader& in) {
  std::vector<std::string> lines;
  std::string spill = "left over";
  std::string_view line;
  while (in.read_line(line, spill) == read_result::line) lines.emplace_back(line);
  return lines;
}

TEST_F(line_reader_test, both_forms_split_lines_alike_at_every_buffer_size) {
  struct split_case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::string nul_line("a\0b\r\n", 5);
  std::vector<split_case> cases = {
      {"", {}},
      {"\n", {"\n"}},
      {"mov ax,bx\r\n", {"mov ax,bx\r\n"}},
      {"no line feed", {"no line feed"}},
      {"one\ntwo\r\nthree", {"one\n", "two\r\n", "three"}},
      {"\n\n\n", {"\n", "\n", "\n"}},
      {nul_line + "\x1A\n", {nul_line, "\x1A\n"}},
      {std::string(40, 'x') + "\n" + std::string(3, 'y'), {std::string(40, 'x') + "\n", "yyy"}},
  };
  // Lines of every length up to past a few sixteen-byte blocks, whose line
  // feed falls at every place in and around a block, in the buffer and at
  // its end.
  split_case lengths;
  for (std::size_t length = 1; length <= 100; ++length) {
    std::string line(length - 1, static_cast<char>('a' + length % 26));
    line += '\n';
    lengths.bytes += line;
    lengths.lines.push_back(line);
  }
  cases.push_back(lengths);
  for (std::size_t buffer : {1u, 2u, 3u, 5u, 16u, 17u, 64u, 65u, 100u, 4096u}) {
    for (const split_case& c : cases) {
      line_reader by_copy(open_with(c.bytes), buffer);
      EXPECT_EQ(lines_by_copy(by_copy), c.lines) << "buffer " << buffer << ", copied: " << c.bytes;
      line_reader by_view(open_with(c.bytes), buffer);
      EXPECT_EQ(lines_by_view(by_view), c.lines) << "buffer " << buffer << ", viewed: " << c.bytes;
    }
  }
}

TEST_F(line_reader_test, a_view_stays_valid_until_the_next_read) {
  line_reader in(open_with("first\nsecond\n"), 4096);
  std::string spill;
  std::string_view line;
  ASSERT_EQ(in.read_line(line, spill), read_result::line);
  const std::string first(line);
  EXPECT_EQ(first, "first\n");
  ASSERT_EQ(in.read_line(line, spill), read_result::line);
  EXPECT_EQ(line, "second\n");
  EXPECT_EQ(in.read_line(line, spill), read_result::end_of_file);
}

TEST_F(line_reader_test, a_failed_read_is_an_error_not_an_end) {
  // A folder opens but cannot be read.
  int fd = ::open(dir_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  line_reader in(fd, 4096);
  std::string spill;
  std::string_view line;
  EXPECT_EQ(in.read_line(line, spill), read_result::error);
}

}  // namespace
