// Results come in list order whatever the threads, with a bounded number
// of them in flight.
#include "run/ordered_jobs.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ordered_jobs, in_order_and_bounded) {
  for (unsigned jobs : {1u, 2u, 16u}) {
    SCOPED_TRACE(jobs);
    const std::size_t count = 500;
    // Read and written from every thread: atomics, so that the figure is
    // sound (and ThreadSanitizer quiet).
    std::atomic<long> started{0}, emitted{0}, most_ahead{0};
    std::vector<std::size_t> order;
    tabulon::run_in_order(
        count, jobs,
        [&](std::size_t i) {
          const long ahead = ++started - emitted.load();
          long seen = most_ahead.load();
          while (ahead > seen && !most_ahead.compare_exchange_weak(seen, ahead)) {
          }
          // Early items are slow, so that later ones finish first.
          if (i % 50 < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return std::to_string(i);
        },
        [&](std::size_t i, std::string&& r) {
          EXPECT_EQ(r, std::to_string(i));
          order.push_back(i);
          ++emitted;
          // A slow turn now and then fills the window, so that workers
          // wait for a slot and must each be woken when one is free.
          if (i % 97 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
    ASSERT_EQ(order.size(), count);
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
    EXPECT_LE(most_ahead.load(), static_cast<long>(std::max<std::size_t>(4, jobs * 4) + jobs));
  }
}

TEST(ordered_jobs, nothing_to_do) {
  int calls = 0;
  tabulon::run_in_order(
      0, 8, [&](std::size_t) { return ++calls; }, [&](std::size_t, int) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
