/*
 * Packs line records into growing buffers and passes the buffers round a ring between two threads.
 * The producer calls next_free, fills the batch and calls publish; the consumer calls next_ready,
 * reads the batch and calls release. written_ and done_ only count up, under mutex_: their
 * difference is the batches in use, and each modulo batch_count picks a slot. Filling and reading
 * take no lock, as a slot belongs to one side at a time.
 */
#include "run/batch_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

namespace tabulon {
namespace {

// A record is the line type in one byte, then the label's and the text's
// lengths, seven bits to a byte with the top bit set on all but the last,
// then the label and the text. Most lines take three bytes more than their
// text: the less goes from core to core, the less time it takes.
constexpr std::size_t max_head = 1 + 2 * 10;

// 300 is written as 0xAC 0x02: the low seven bits first, then 300 >> 7 = 2.
char* put_length(char* at, std::uint64_t n) {
  while (n >= 0x80) {
    *at++ = static_cast<char>(n | 0x80);
    n >>= 7;
  }
  *at++ = static_cast<char>(n);
  return at;
}

// Undoes put_length: 0xAC 0x02 gives 44 + (2 << 7) = 300. A padded 0x85 0x00 still gives 5.
const char* get_length(const char* at, std::uint64_t& n) {
  n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return at;
  }
}

}  // namespace

void line_batch::clear() {
  size_ = 0;
  lines = 0;
  ending = more;
}

void line_batch::grow(std::size_t more) {
  const std::size_t need = size_ + more;
  if (need <= capacity_) return;
  // Starts at 64 KiB and doubles, so that appends seldom copy; a record too big for that gets
  // exactly what it needs.
  std::size_t grown = capacity_ == 0 ? batch_queue::batch_bytes * 2 : capacity_ * 2;
  if (grown < need) grown = need;
  auto bigger = std::make_unique_for_overwrite<char[]>(grown);
  if (size_ > 0) memcpy(bigger.get(), bytes_.get(), size_);
  bytes_ = std::move(bigger);
  capacity_ = grown;
}

void line_batch::append(int type, std::string_view label, std::string_view text) {
  // Reserves the longest possible head, and comes before `at` is taken because growing moves the
  // buffer.
  grow(max_head + label.size() + text.size());
  char* at = bytes_.get() + size_;
  prefetch_ahead(at);
  // The classifier gives types 0 to 15.
  *at++ = static_cast<char>(type);
  at = put_length(at, label.size());
  at = put_length(at, text.size());
  // An empty view may hold no pointer at all, which memcpy must not get.
  if (!label.empty()) memcpy(at, label.data(), label.size());
  at += label.size();
  if (!text.empty()) memcpy(at, text.data(), text.size());
  at += text.size();
  size_ = static_cast<std::size_t>(at - bytes_.get());
  ++lines;
}

std::size_t line_batch::view_any(std::size_t offset, int& type, std::string_view& label, std::string_view& text) const {
  const char* at = bytes_.get() + offset;
  type = static_cast<unsigned char>(*at++);
  std::uint64_t label_length, text_length;
  at = get_length(at, label_length);
  at = get_length(at, text_length);
  label = std::string_view(at, label_length);
  at += label_length;
  text = std::string_view(at, text_length);
  at += text_length;
  return static_cast<std::size_t>(at - bytes_.get());
}

batch_queue::batch_queue() : batches_(batch_count) {
  // Without a pipe both ends are -1, which the destructor and stop skip; the ring itself still
  // works.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

batch_queue::~batch_queue() {
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

line_batch* batch_queue::next_free() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopped_ && written_ - done_ == batch_count) {
    producer_wants_ = wake_batches;
    // With 16 batches and 4 wanted, the release that leaves 12 in use ends this wait early.
    changed_.wait_for(lock, wake_after,
                      [this] { return stopped_ || batch_count - (written_ - done_) >= wake_batches; });
    producer_wants_ = 1;
    changed_.wait(lock, [this] { return stopped_ || written_ - done_ < batch_count; });
    producer_wants_ = 0;
  }
  if (stopped_) return nullptr;
  line_batch* batch = &batches_[written_ % batch_count];
  batch->clear();
  return batch;
}

void batch_queue::publish() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // `ending` must be set before publish; written_ still names the filled slot until the
    // increment.
    if (batches_[written_ % batch_count].ending != line_batch::more) ended_ = true;
    ++written_;
    wake = consumer_wants_ != 0 && consumer_may_take();
  }
  if (wake) changed_.notify_all();
}

bool batch_queue::wait_until_drained() {
  std::unique_lock<std::mutex> lock(mutex_);
  draining_ = true;
  // draining_ lets a sleeping consumer take fewer batches than it waits for, so it is woken now.
  if (consumer_wants_ != 0 && consumer_may_take()) changed_.notify_all();
  changed_.wait(lock, [this] { return stopped_ || done_ == written_; });
  draining_ = false;
  return !stopped_;
}

line_batch* batch_queue::next_ready() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!stopped_ && written_ == done_) {
    consumer_wants_ = wake_batches;
    changed_.wait_for(lock, wake_after, [this] { return consumer_may_take(); });
    consumer_wants_ = 1;
    changed_.wait(lock, [this] { return consumer_may_take(); });
    consumer_wants_ = 0;
  }
  // Stopping wins over batches still ready, which are then left unread.
  if (stopped_) return nullptr;
  return &batches_[done_ % batch_count];
}

bool batch_queue::ready_now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_ || written_ != done_;
}

void batch_queue::release() {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    wake = (draining_ && done_ == written_) ||
           (producer_wants_ != 0 && batch_count - (written_ - done_) >= producer_wants_);
  }
  if (wake) changed_.notify_all();
}

bool batch_queue::consumer_sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return consumer_wants_ != 0;
}

bool batch_queue::producer_sleeps() {
  std::lock_guard<std::mutex> lock(mutex_);
  return producer_wants_ != 0;
}

void batch_queue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that a thread about to sleep cannot miss it.
    stopped_ = true;
  }
  changed_.notify_all();
  if (stop_pipe_[1] >= 0) {
    const char byte = 1;
    // A signal can interrupt the write; nothing here reads the byte, so stop_fd stays readable.
    while (write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tabulon
