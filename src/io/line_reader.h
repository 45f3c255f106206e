// Reads a file as lines of bytes through one large buffer.
#pragma once

#include <sys/types.h>
#include <string>
#include <string_view>

#include "io/buffer_size.h"

namespace tabulon {

enum class read_result { line, end_of_file, error };

// Told before each read of the file, which may have to wait for input when
// the file is not a regular one (a pipe, a terminal). Returning false ends
// the input there, as if the file had ended.
class input_wait {
 public:
  virtual bool before_read(int fd, bool may_wait) = 0;

 protected:
  ~input_wait() = default;
};

class line_reader {
 public:
  // Takes ownership of an open file descriptor; closes it on destruction.
  explicit line_reader(int fd, std::size_t buffer_size = io_buffer_bytes);
  // Reads the lines of `bytes`, which must outlive the reader, without a
  // copy.
  explicit line_reader(std::string_view bytes);
  ~line_reader();
  line_reader(const line_reader&) = delete;
  line_reader& operator=(const line_reader&) = delete;

  // Replaces `line` by the next line: every byte up to and including the
  // next line feed, or up to the end of the file. Any byte value, NUL and
  // Ctrl-Z included, is an ordinary byte. `line` keeps its capacity, so a
  // reused buffer costs no allocation once it has grown to the longest line.
  // Returns `end_of_file` only when no byte was left, `error` on a failed
  // read (the bytes of the partial line are then in `line`).
  read_result read_line(std::string& line);

  // The same, without a copy where it can: `line` is set to view the line
  // inside the buffer, valid until the next read; a line that runs over the
  // buffer's end is put together in `spill`, which `line` then views.
  read_result read_line(std::string_view& line, std::string& spill);

  // While set, `wait` is told before each read of the file.
  void set_wait(input_wait* wait) { wait_ = wait; }

 private:
  bool refill();

  int fd_;
  char* buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool failed_ = false;
  bool eof_ = false;
  input_wait* wait_ = nullptr;
  bool may_wait_ = false;  // not a regular file
  // A regular file's size when opened, and the bytes read from it so far:
  // what a long line can still grow by.
  std::size_t file_size_ = 0;
  std::size_t bytes_read_ = 0;
  bool owns_buffer_ = true;
};

}  // namespace tabulon
