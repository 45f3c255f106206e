#include "io/line_writer.h"

#include "base/small_copy.h"
#include "io/write_all.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>

namespace tabulon {

line_writer::~line_writer() { close(); }

void line_writer::attach(int fd, std::size_t buffer_size) {
  close();
  fd_ = fd;
  // Zeroed, so that a caller that reads the slack past its room (which
  // holds what earlier lines left there or these zeros) reads no byte that
  // was never written. By calloc, which takes fresh pages as they are,
  // zero already: zeroing them would make every page of the buffer
  // resident even for a file of a few lines.
  buffer_ = static_cast<char*>(calloc(buffer_size + room_slack, 1));
  if (!buffer_) throw std::bad_alloc();
  capacity_ = buffer_size;
  used_ = 0;
  ever_failed_ = false;
}

bool line_writer::flush() {
  if (used_ == 0) return true;
  bool ok = write_all(fd_, std::string_view(buffer_, used_));
  used_ = 0;
  if (!ok) ever_failed_ = true;
  return ok;
}

bool line_writer::write(std::string_view bytes) {
  if (fd_ < 0) return false;
  if (used_ + bytes.size() <= capacity_) {
    copy_into_room(buffer_ + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return true;
  }
  bool ok = flush();
  if (bytes.size() >= capacity_) {
    // A line longer than the buffer goes straight out.
    if (!write_all(fd_, bytes)) {
      ever_failed_ = true;
      ok = false;
    }
    return ok;
  }
  memcpy(buffer_, bytes.data(), bytes.size());
  used_ = bytes.size();
  return ok;
}

bool line_writer::close() {
  if (fd_ < 0) return true;
  bool ok = flush();
  if (::close(fd_) != 0) {
    ok = false;
    ever_failed_ = true;
  }
  fd_ = -1;
  free(buffer_);
  buffer_ = nullptr;
  capacity_ = 0;
  return ok;
}

}  // namespace tabulon
