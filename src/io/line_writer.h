// Writes bytes to a file through one large buffer and remembers failures.
#pragma once

#include <cstddef>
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

  // For a caller that writes its bytes in place: room for `n` bytes at the
  // end of the buffer, which is written out first where it has too little,
  // as `write` would, and `room_slack` bytes past them that may be written
  // over; `commit` then keeps the `n` bytes. Null, with nothing done, when
  // no descriptor is attached or `n` is not under the buffer's size (the
  // bytes then go through `write`). `flush_failed` is set when the
  // write-out failed just now; the bytes it held are dropped, as for
  // `write`.
  static constexpr std::size_t room_slack = 64;
  char* room(std::size_t n, bool& flush_failed) {
    flush_failed = false;
    if (used_ + n <= capacity_) return buffer_ + used_;
    if (fd_ < 0 || n >= capacity_) return nullptr;
    flush_failed = !flush();
    return buffer_;
  }
  void commit(std::size_t n) { used_ += n; }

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
