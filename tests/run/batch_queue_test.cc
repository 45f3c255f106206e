// A batch holds records of any length, with or without a label, written
// whole or in place: each is read back as it was written, in order, and
// the batch grows past its first size without losing what it holds.
// A ring wakes a sleeping thread for a quarter of its batches, at once for
// the end of the input and for a drain, and for anything once its time
// bound has passed.
#include "run/batch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace tabulon {
namespace {

struct record {
  int type;
  std::string label;
  std::string text;
  bool in_place;
};

TEST(line_batch, records_come_back_as_written) {
  std::vector<record> records;
  // Lengths around the one- and two-byte lengths, and past the batch's
  // first size; NUL bytes and bytes over 0x7F in the text.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 127u, 128u, 129u, 300u, 16383u, 70000u}) {
    std::string text(length, 'x');
    for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(i * 37);
    const int type = static_cast<int>(length % 256);
    records.push_back({type, "", text, false});
    records.push_back({type ^ 0x80, "lbl:\r\n", text, false});
    if (length < line_batch::direct_room_limit) records.push_back({type, "", text, true});
  }
  line_batch batch;
  for (int round = 0; round < 2; ++round) {
    batch.clear();
    for (const record& r : records) {
      if (r.in_place) {
        // Room to spare, written over past the text.
        char* at = batch.begin_direct(r.type, r.text.size() + 8);
        std::fill(at, at + r.text.size() + 8 + 16, '#');
        std::copy(r.text.begin(), r.text.end(), at);
        batch.end_direct(r.text.size());
      } else if (r.label.empty()) {
        batch.append(r.type, r.text);
      } else {
        batch.append(r.type, r.label, r.text);
      }
    }
    ASSERT_EQ(batch.lines, records.size());
    std::size_t offset = 0;
    for (const record& r : records) {
      int type = -1;
      std::string_view label, text;
      offset = batch.view(offset, type, label, text);
      EXPECT_EQ(type, r.type & 0xFF);
      EXPECT_EQ(label, r.label);
      EXPECT_EQ(text, r.text) << r.text.size() << " bytes" << (r.in_place ? ", in place" : "");
    }
    EXPECT_EQ(offset, batch.size());
  }
}

// The waits of the ring below: a thread that should not have been woken
// yet is given this long to show that it was, and one that should have
// been woken at once must be within `prompt` (far below the time bound
// the tests set, so that a wake that only the time bound gives fails).
constexpr auto settle = std::chrono::milliseconds(50);

// Waits until `sleeps` says the other thread sleeps in the ring.
template <class Sleeps>
void until_asleep(Sleeps sleeps) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!sleeps() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(sleeps()) << "the other thread never went to sleep";
}
constexpr auto prompt = std::chrono::seconds(2);
constexpr auto long_bound = std::chrono::seconds(6);

void publish(batch_queue& ring, line_batch::ending_t ending = line_batch::more) {
  line_batch* batch = ring.next_free();
  ASSERT_NE(batch, nullptr);
  batch->ending = ending;
  ring.publish();
}

TEST(batch_queue, a_sleeping_consumer_wakes_for_a_quarter_of_the_ring_or_the_end) {
  for (bool end : {false, true}) {
    batch_queue ring;
    ring.wake_after = long_bound;
    std::future<line_batch*> got = std::async(std::launch::async, [&ring] { return ring.next_ready(); });
    until_asleep([&ring] { return ring.consumer_sleeps(); });
    for (std::size_t n = 1; n < batch_queue::wake_batches; ++n) publish(ring);
    EXPECT_EQ(got.wait_for(settle), std::future_status::timeout) << "woken before a quarter of the ring";
    if (end)
      publish(ring, line_batch::end_of_input);
    else
      publish(ring);
    ASSERT_EQ(got.wait_for(prompt), std::future_status::ready) << (end ? "the end" : "a quarter");
    EXPECT_EQ(got.get()->ending, line_batch::more);
  }
}

TEST(batch_queue, a_single_batch_wakes_at_once_when_it_ends_the_input_or_the_producer_drains) {
  {
    batch_queue ring;
    ring.wake_after = long_bound;
    std::future<line_batch*> got = std::async(std::launch::async, [&ring] { return ring.next_ready(); });
    until_asleep([&ring] { return ring.consumer_sleeps(); });
    publish(ring, line_batch::end_of_input);
    ASSERT_EQ(got.wait_for(prompt), std::future_status::ready);
    EXPECT_EQ(got.get()->ending, line_batch::end_of_input);
  }
  {
    batch_queue ring;
    ring.wake_after = long_bound;
    std::atomic<int> taken{0};
    std::thread consumer([&] {
      while (line_batch* batch = ring.next_ready()) {
        const bool last = batch->ending != line_batch::more;
        ++taken;  // before the release that ends the drain
        ring.release();
        if (last) return;
      }
    });
    until_asleep([&ring] { return ring.consumer_sleeps(); });
    publish(ring);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ring.wait_until_drained());
    EXPECT_LT(std::chrono::steady_clock::now() - start, prompt);
    EXPECT_EQ(taken.load(), 1);
    publish(ring, line_batch::end_of_input);
    consumer.join();
  }
}

TEST(batch_queue, a_producer_on_a_full_ring_wakes_for_a_quarter_of_it_free) {
  batch_queue ring;
  ring.wake_after = long_bound;
  for (std::size_t n = 0; n < batch_queue::batch_count; ++n) publish(ring);
  std::future<line_batch*> room = std::async(std::launch::async, [&ring] { return ring.next_free(); });
  until_asleep([&ring] { return ring.producer_sleeps(); });
  for (std::size_t n = 1; n < batch_queue::wake_batches; ++n) {
    ASSERT_NE(ring.next_ready(), nullptr);
    ring.release();
  }
  EXPECT_EQ(room.wait_for(settle), std::future_status::timeout) << "woken before a quarter was free";
  ASSERT_NE(ring.next_ready(), nullptr);
  ring.release();
  ASSERT_EQ(room.wait_for(prompt), std::future_status::ready);
  EXPECT_NE(room.get(), nullptr);
}

TEST(batch_queue, past_its_time_bound_a_thread_takes_a_single_batch) {
  batch_queue ring;
  ring.wake_after = std::chrono::milliseconds(5);
  std::future<line_batch*> got = std::async(std::launch::async, [&ring] { return ring.next_ready(); });
  until_asleep([&ring] { return ring.consumer_sleeps(); });
  publish(ring);
  ASSERT_EQ(got.wait_for(prompt), std::future_status::ready);
  EXPECT_NE(got.get(), nullptr);
}

TEST(batch_queue, a_stop_wakes_both_sides) {
  batch_queue ring;
  ring.wake_after = long_bound;
  std::future<line_batch*> got = std::async(std::launch::async, [&ring] { return ring.next_ready(); });
  until_asleep([&ring] { return ring.consumer_sleeps(); });
  ring.stop();
  ASSERT_EQ(got.wait_for(prompt), std::future_status::ready);
  EXPECT_EQ(got.get(), nullptr);
  EXPECT_EQ(ring.next_free(), nullptr);
}

}  // namespace
}  // namespace tabulon
