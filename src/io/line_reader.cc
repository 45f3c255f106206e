#include "io/line_reader.h"

#include <emmintrin.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

namespace tabulon {

line_reader::line_reader(int fd, std::size_t buffer_size)
    : fd_(fd), buffer_(new char[buffer_size]), capacity_(buffer_size) {
  struct stat st;
  may_wait_ = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  if (!may_wait_) file_size_ = static_cast<std::size_t>(st.st_size);
}

line_reader::line_reader(std::string_view bytes)
    : fd_(-1),
      buffer_(const_cast<char*>(bytes.data())),
      capacity_(bytes.size()),
      end_(bytes.size()),
      eof_(true),
      owns_buffer_(false) {}

line_reader::~line_reader() {
  if (owns_buffer_) delete[] buffer_;
  if (fd_ >= 0) ::close(fd_);
}

bool line_reader::refill() {
  if (eof_ || failed_) return false;
  // Once per buffer, not per line: nothing to pay on a fast input.
  if (wait_ && !wait_->before_read(fd_, may_wait_)) {
    eof_ = true;
    return false;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer_, capacity_);
    if (n > 0) {
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
      bytes_read_ += end_;
      return true;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    if (errno == EINTR) continue;
    failed_ = true;
    return false;
  }
}

read_result line_reader::read_line(std::string& line) {
  line.clear();
  for (;;) {
    if (begin_ == end_ && !refill()) {
      if (failed_) return read_result::error;
      return line.empty() ? read_result::end_of_file : read_result::line;
    }
    const char* start = buffer_ + begin_;
    const void* lf = memchr(start, '\n', end_ - begin_);
    if (lf) {
      std::size_t take = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      line.append(start, take);
      begin_ += take;
      return read_result::line;
    }
    // A line past a megabyte would grow by doubling to twice its length,
    // and hold its old bytes beside the new while it moves: the rest of
    // the file is room enough for all of it, with a megabyte more for what
    // the formatting adds in place (padding, a space after a ";"), and
    // room not written to costs no memory.
    const std::size_t more = end_ - begin_;
    if (line.size() + more > line.capacity() && line.size() >= (1u << 20) && file_size_ > bytes_read_)
      line.reserve(line.size() + more + (file_size_ - bytes_read_) + (1u << 20));
    line.append(start, more);
    begin_ = end_;
  }
}

read_result line_reader::read_line(std::string_view& line, std::string& spill) {
  if (begin_ < end_) {
    const char* start = buffer_ + begin_;
    const std::size_t left = end_ - begin_;
    // Most lines are a few dozen bytes: their line feed is looked for
    // here, in the bytes read, which costs less than a call of memchr; a
    // longer line is left to memchr. Where 64 bytes are left, the four
    // blocks are read at once, with one test: a test per block was missed
    // by the processor's guess about once a line, as line lengths vary.
    std::size_t from = 0;
    if (left >= 64) {
      std::uint64_t lf = 0;
      for (std::size_t k = 0; k < 64; k += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + k));
        lf |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))))} << k;
      }
      if (lf) {
        const std::size_t take = static_cast<std::size_t>(__builtin_ctzll(lf)) + 1;
        line = std::string_view(start, take);
        begin_ += take;
        return read_result::line;
      }
      from = 64;
    }
    for (; from < 64 && from + 16 <= left; from += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(start + from));
      const unsigned lf = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\n'))));
      if (lf) {
        const std::size_t take = from + static_cast<std::size_t>(__builtin_ctz(lf)) + 1;
        line = std::string_view(start, take);
        begin_ += take;
        return read_result::line;
      }
    }
    const void* lf = memchr(start + from, '\n', left - from);
    if (lf) {
      std::size_t take = static_cast<std::size_t>(static_cast<const char*>(lf) - start) + 1;
      line = std::string_view(start, take);
      begin_ += take;
      return read_result::line;
    }
  }
  read_result got = read_line(spill);
  line = spill;
  return got;
}

}  // namespace tabulon
