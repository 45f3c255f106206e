// Building a new line from pieces of an old one, for the transforms that
// rebuild a line rather than rewrite it in place.
#pragma once

#include <emmintrin.h>
#include <string.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/small_copy.h"
#include "format/line_buffer.h"

namespace tabulon {

// Builds a new line in a scratch string (`temp_line` unless told), written
// in place: its size only ever grows, so that no bytes are filled in for
// nothing, and room is checked once for a stretch of pieces rather than for
// each. A huge line is never built so (`widen_in_place`). The pieces are
// added for every few bytes of a line: they are always inlined, which the
// link-time inliner stops doing on its own once they have many callers.
class line_builder {
 public:
  // Room for `room` bytes to start with.
  explicit line_builder(std::size_t room) : line_builder(temp_line, room) {}
  line_builder(std::string& scratch, std::size_t room) : out_(scratch) { make_room(room); }
  // Room for `room` more bytes; a spaces() or append() call may write 16
  // bytes past what it keeps, which every call of this allows for.
  // Inlined, as the check runs for most lines built, and the scratch is
  // mostly large enough already.
  [[gnu::always_inline]] void make_room(std::size_t room) {
    const std::size_t need = size_ + room + 16;
    if (out_.size() < need) grow(need);
  }
  // `n` bytes from `text`, inside a text that ends at `text_end`. A short
  // piece is copied as sixteen bytes, when that many can be read: the bytes
  // past the piece land in the room and are written over later.
  // Near the text's end, a short piece is copied as two moves of the
  // largest of 8, 4 or 1 bytes that fits, overlapping in its middle: a call
  // of memcpy would cost more than the copy, as it would for a piece of up
  // to 64 bytes (a comment's text, mostly), copied sixteen at a time.
  [[gnu::always_inline]] void append(const char* text, std::size_t n, const char* text_end) {
    char* at = out_.data() + size_;
    if (n <= 16 && text_end - text >= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)));
    } else if (n <= 16) {
      copy_under_16(at, text, n);
    } else if (n <= 64) {
      copy_blocks_of_16(at, text, n);
    } else {
      copy_long(at, text, n);
    }
    size_ += n;
  }
  void push_back(char c) { out_[size_++] = c; }
  // `n` spaces, which must fit in the room made.
  [[gnu::always_inline]] void spaces(std::size_t n) {
    char* at = out_.data() + size_;
    if (n <= 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_set1_epi8(' '));
    else
      memset(at, ' ', n);
    size_ += n;
  }
  // `tabs` tabs and then `spaces` spaces, which must fit in the room made.
  // Short padding is one load of sixteen bytes from a row of tabs and
  // spaces, stored whole: the bytes past it land in the room.
  [[gnu::always_inline]] void padding(std::size_t tabs, std::size_t spaces) {
    static constexpr char row[33] = "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t                ";
    char* at = out_.data() + size_;
    if (tabs + spaces <= 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16 - tabs)));
    } else {
      memset(at, '\t', tabs);
      memset(at + tabs, ' ', spaces);
    }
    size_ += tabs + spaces;
  }
  // For a piece that the caller writes itself: where it goes (with the
  // room made, and 16 bytes more), and then how long it was.
  char* end() { return out_.data() + size_; }
  char* data() { return out_.data(); }
  void wrote(std::size_t n) { size_ += n; }
  std::size_t size() const { return size_; }
  // Copies the line built to `line`, which is not the scratch.
  [[gnu::always_inline]] void store_in(std::string& line) const { copy_to(line, view()); }
  // The same for any `text` that `line` does not hold. A line no longer
  // than `line` is copied inline, sixteen bytes at a time (the last block
  // ending at the line's end): the call of the string's assign, which
  // checks whether the two overlap, costs more than the copy of a short
  // line. A longer one, about every other line, is assigned: resizing
  // `line` first would fill the bytes it grows by only to write them
  // again, which cost more than the call.
  [[gnu::always_inline]] static void copy_to(std::string& line, std::string_view text) {
    const std::size_t n = text.size();
    if (n > line.size()) {
      line.assign(text.data(), n);
      return;
    }
    line.erase(n);  // inlined, unlike resize
    char* to = line.data();
    const char* from = text.data();
    copy_small(to, from, n);
  }
  // The line built, valid until the scratch is used again.
  std::string_view view() const { return std::string_view(out_.data(), size_); }

 private:
  [[gnu::noinline]] void grow(std::size_t need) { out_.resize(need + need / 2); }
  // Not inlined: inlined where the compiler takes the length for one that
  // may have wrapped around, it warns of a copy too long.
  [[gnu::noinline]] static void copy_long(char* at, const char* text, std::size_t n) { memcpy(at, text, n); }

  std::string& out_;
  std::size_t size_ = 0;
};

}  // namespace tabulon
