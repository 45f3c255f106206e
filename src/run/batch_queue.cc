#include "run/batch_queue.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

namespace tabulon {
namespace {

struct record_head {
  std::uint64_t text_length;
  std::uint64_t label_length;
  std::int32_t type;
};

}  // namespace

void line_batch::clear() {
  size_ = 0;
  lines = 0;
  ending = more;
}

void line_batch::append(int type, std::string_view label, std::string_view text) {
  const record_head head{text.size(), label.size(), type};
  const std::size_t need = size_ + sizeof head + label.size() + text.size();
  if (need > capacity_) {
    std::size_t grown = capacity_ == 0 ? batch_queue::batch_bytes * 2 : capacity_ * 2;
    if (grown < need) grown = need;
    auto bigger = std::make_unique_for_overwrite<char[]>(grown);
    if (size_ > 0) memcpy(bigger.get(), bytes_.get(), size_);
    bytes_ = std::move(bigger);
    capacity_ = grown;
  }
  char* at = bytes_.get() + size_;
  // The batch was last read on another core: asking for its lines ahead,
  // for writing, hides most of the wait for them to come over. Past the
  // end the hint is harmless.
  __builtin_prefetch(at + 2048, 1);
  memcpy(at, &head, sizeof head);
  // An empty view may hold no pointer at all, which memcpy must not get.
  if (!label.empty()) memcpy(at + sizeof head, label.data(), label.size());
  if (!text.empty()) memcpy(at + sizeof head + label.size(), text.data(), text.size());
  size_ = need;
  ++lines;
}

std::size_t line_batch::read(std::size_t offset, int& type, std::string& label, std::string& text) const {
  const char* at = bytes_.get() + offset;
  // Written on another core: fetched ahead, as for `append`.
  __builtin_prefetch(at + 2048);
  record_head head;
  memcpy(&head, at, sizeof head);
  type = head.type;
  label.assign(at + sizeof head, head.label_length);
  text.assign(at + sizeof head + head.label_length, head.text_length);
  return offset + sizeof head + head.label_length + head.text_length;
}

batch_queue::batch_queue() : batches_(batch_count) {
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
}

batch_queue::~batch_queue() {
  for (int fd : stop_pipe_) {
    if (fd >= 0) close(fd);
  }
}

line_batch* batch_queue::next_free() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || written_ - done_ < batch_count; });
  if (stopped_) return nullptr;
  line_batch* batch = &batches_[written_ % batch_count];
  batch->clear();
  return batch;
}

void batch_queue::publish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++written_;
  }
  changed_.notify_all();
}

bool batch_queue::wait_until_drained() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || done_ == written_; });
  return !stopped_;
}

line_batch* batch_queue::next_ready() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || written_ != done_; });
  if (stopped_) return nullptr;
  return &batches_[done_ % batch_count];
}

bool batch_queue::ready_now() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_ || written_ != done_;
}

void batch_queue::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
  }
  changed_.notify_all();
}

void batch_queue::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  if (stop_pipe_[1] >= 0) {
    const char byte = 1;
    while (write(stop_pipe_[1], &byte, 1) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace tabulon
