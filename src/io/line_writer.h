// Writes bytes to a file through one large buffer and remembers failures.
#pragma once

#include <string_view>

#include "io/buffer_size.h"

namespace tabulon {

class line_writer {
 public:
  line_writer() = default;
  ~line_writer();
  line_writer(const line_writer&) = delete;
  line_writer& operator=(const line_writer&) = delete;

  // Starts writing to an open descriptor, which the writer now owns.
  void attach(int fd, std::size_t buffer_size = io_buffer_bytes);
  bool attached() const { return fd_ >= 0; }

  // Appends bytes. Returns false when writing out a full buffer failed just
  // now; the bytes that could not be written are dropped, and the writer
  // goes on accepting bytes.
  bool write(std::string_view bytes);

  // Writes out what is buffered and closes the descriptor. Returns false if
  // that write or the close failed.
  bool close();

  // True once any write, flush or close has failed.
  bool ever_failed() const { return ever_failed_; }

 private:
  bool flush();

  int fd_ = -1;
  char* buffer_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  bool ever_failed_ = false;
};

}  // namespace tabulon
