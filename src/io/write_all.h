// Writing bytes to a descriptor in full.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <string_view>

namespace tabulon {

// Writes every byte of `bytes` to `fd`, going on after a short write or an
// interrupted one. Returns false, with errno set, if a write failed (a write
// that takes nothing counts as a full disk).
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace tabulon
