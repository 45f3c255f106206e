// Hands prepared lines, in batches, from the thread that reads them to the
// thread that finishes and writes them, in order.
#pragma once

#include <emmintrin.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/small_copy.h"
#include "format/pipelines.h"

namespace tabulon {

// Prepared lines one after another in one buffer: the finishing thread reads
// them front to back, which the processor's prefetching serves well, where
// separate strings would each be a cache miss on the other core.
// Each batch has cache lines of its own: the producer and the consumer work on
// neighbouring batches at the same time.
struct alignas(64) line_batch {
  // `ended_elsewhere`: the run ended in a batch of another ring of the
  // same turn (see the checking threads in stages.cc).
  enum ending_t { more, end_of_input, read_error, ended_elsewhere };

  void clear();
  void append(int type, std::string_view label, std::string_view text);
  // The same for a record without a label, as nearly every record is: it
  // runs for every line in two or three stages, so the common case is
  // inlined, and its text copied without a call (see `copy_small`).
  [[gnu::always_inline]] void append(int type, std::string_view text) {
    const std::size_t n = text.size();
    if (n >= 0x80 || size_ + 3 + n > capacity_) [[unlikely]]
      return append(type, {}, text);
    char* at = bytes_.get() + size_;
    prefetch_ahead(at);
    at[0] = static_cast<char>(type);
    at[1] = 0;
    at[2] = static_cast<char>(n);
    copy_small(at + 3, text.data(), n);
    size_ += 3 + n;
    ++lines;
  }
  // A record without a label whose text the caller writes in place: the
  // text goes at the pointer returned, which has room for `room` bytes
  // (under `direct_room_limit`) and sixteen more that may be written over,
  // and `end_direct` then says how long it came out. Its length takes two
  // bytes whatever it is, which the reading of lengths allows.
  static constexpr std::size_t direct_room_limit = 1 << 14;
  [[gnu::always_inline]] char* begin_direct(int type, std::size_t room) {
    if (size_ + 4 + room + 16 > capacity_) [[unlikely]]
      grow(4 + room + 16);
    char* at = bytes_.get() + size_;
    prefetch_ahead(at);
    at[0] = static_cast<char>(type);
    at[1] = 0;
    return at + 4;
  }
  [[gnu::always_inline]] void end_direct(std::size_t length) {
    char* at = bytes_.get() + size_;
    at[2] = static_cast<char>(length | 0x80);
    at[3] = static_cast<char>(length >> 7);
    size_ += 4 + length;
    ++lines;
  }

  // Reads the line at `offset` into its parts and returns the next offset.
  // `label` and `text` view the batch's own bytes, valid until the batch is
  // cleared: a record that is only looked at or handed on is not copied.
  // Inlined for the records of one or two length bytes and no label, as
  // the append above writes them.
  [[gnu::always_inline]] std::size_t view(std::size_t offset, int& type, std::string_view& label,
                                          std::string_view& text) const {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(bytes_.get()) + offset;
    // Written on another core: fetched ahead, as for `append`.
    __builtin_prefetch(at + 4096);
    if (at[1] == 0) {
      std::size_t length = at[2], head = 3;
      if (length >= 0x80) {
        if (at[3] >= 0x80) [[unlikely]]
          return view_any(offset, type, label, text);
        length = (length & 0x7F) | std::size_t{at[3]} << 7;
        head = 4;
      }
      type = at[0];
      label = {};
      text = std::string_view(reinterpret_cast<const char*>(at) + head, length);
      return offset + head + length;
    }
    return view_any(offset, type, label, text);
  }

  std::size_t size() const { return size_; }

  std::size_t lines = 0;
  ending_t ending = more;
  // Where a stage numbers the input lines: the number of the input line
  // before the batch's first.
  long first_line = 0;

 private:
  std::size_t view_any(std::size_t offset, int& type, std::string_view& label, std::string_view& text) const;
  // Makes room for `more` bytes after the records.
  void grow(std::size_t more);
  // The batch was last read on another core: asking for its lines ahead,
  // for writing, hides most of the wait for them to come over. Past the
  // end the hint is harmless.
  [[gnu::always_inline]] static void prefetch_ahead(char* at) { __builtin_prefetch(at + 4096, 1); }
  // The records, written in place: the buffer only grows, and nothing in it
  // is filled in before it is written.
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// A ring of batches for one producer and one consumer. The stages take
// about as long as each other, so each is now and then a little ahead or
// behind: sixteen batches (half a megabyte) let them run on through that
// without waiting for each other, where four made them sleep and wake
// over and over.
class batch_queue {
 public:
  static constexpr std::size_t batch_count = 16;
  // A batch is handed over once it holds this many bytes.
  static constexpr std::size_t batch_bytes = 32 * 1024;

  // Waking a thread costs much more than handing it one batch: on a
  // machine of many cores a consumer that takes each batch as it comes
  // sleeps and is woken once a batch, and comes up on a core whose caches
  // are cold. So a consumer that finds the ring empty sleeps until
  // `wake_batches` are ready, and a producer that finds it full until as
  // many are free (on the bench file, 650 sleeps a run became about 100,
  // and the CPU time fell by 6%). A producer that hands over nothing more
  // for a while wakes its consumer for what there is: once it has handed
  // over the batch that ends the input, and while it waits for the ring to
  // drain. For every other pause (input that comes slowly, a stage that
  // waits on another ring) no such wait lasts longer than `wake_after`,
  // after which a thread takes a single batch again as before.
  static constexpr std::size_t wake_batches = batch_count / 4;
  static constexpr std::chrono::microseconds default_wake_after{1000};
  // Set by tests, before the ring is used.
  std::chrono::microseconds wake_after = default_wake_after;

  batch_queue();
  ~batch_queue();
  batch_queue(const batch_queue&) = delete;
  batch_queue& operator=(const batch_queue&) = delete;

  // Becomes readable once the consumer has stopped, so that a producer
  // waiting for input can wake.
  int stop_fd() const { return stop_pipe_[0]; }

  // Producer: an empty batch to fill, waiting while all are in use; nullptr
  // once the consumer has stopped.
  line_batch* next_free();
  // Producer: hands over the batch from `next_free`.
  void publish();
  // Producer: waits until every batch handed over is finished; false if the
  // consumer stopped instead.
  bool wait_until_drained();

  // Consumer: the next batch handed over, waiting while there is none;
  // nullptr once `stop` has been called (from any thread).
  line_batch* next_ready();
  // Consumer: true if `next_ready` would not wait.
  bool ready_now();
  // Consumer: done with the batch from `next_ready`.
  void release();
  // Takes no more batches; wakes a waiting producer and consumer.
  void stop();

  // Whether the consumer, or the producer, sleeps in the ring now: for
  // tests, which wait for it before they hand over what should wake it.
  bool consumer_sleeps();
  bool producer_sleeps();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<line_batch> batches_;
  alignas(64) std::size_t written_ = 0;
  std::size_t done_ = 0;
  bool stopped_ = false;
  // The batches that a sleeping consumer waits for (ready) or a sleeping
  // producer (free); 0 while none sleeps.
  std::size_t consumer_wants_ = 0;
  std::size_t producer_wants_ = 0;
  // The producer has handed over the batch that ends the input.
  bool ended_ = false;
  // The producer waits for the ring to drain.
  bool draining_ = false;
  // Whether a sleeping consumer takes what is ready now.
  bool consumer_may_take() const {
    const std::size_t ready = written_ - done_;
    return stopped_ || ready >= consumer_wants_ || (ready > 0 && (ended_ || draining_));
  }
  int stop_pipe_[2] = {-1, -1};
};

}  // namespace tabulon
