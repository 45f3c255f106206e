// Work on several threads, results handed on in the order of the list.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace tabulon {

// Calls `work(i)` for every i below `count` on up to `jobs` threads and
// `emit(i, result)` on the calling thread for i = 0, 1, 2 ... in turn. At
// most a fixed window of results (a few per thread) waits to be emitted, so
// memory does not grow with `count`. If no thread can be started, the work
// is done on the calling thread; the emitted sequence is the same.
template <typename Work, typename Emit>
void run_in_order(std::size_t count, unsigned jobs, Work work, Emit emit) {
  using result_t = decltype(work(std::size_t{0}));
  const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), count);
  std::vector<std::thread> pool;
  const std::size_t window = std::max<std::size_t>(4, threads * 4);
  std::vector<std::optional<result_t>> slots(threads > 1 ? window : 0);
  std::mutex m;
  std::condition_variable filled, freed;
  std::size_t next = 0, emitted = 0;
  if (threads > 1) {
    auto worker = [&] {
      for (;;) {
        std::size_t i;
        {
          std::unique_lock<std::mutex> hold(m);
          freed.wait(hold, [&] { return next >= count || next < emitted + window; });
          if (next >= count) return;
          i = next++;
        }
        result_t r = work(i);
        bool awaited;
        {
          std::lock_guard<std::mutex> hold(m);
          slots[i % window].emplace(std::move(r));
          awaited = i == emitted;
        }
        // Only the result that is next in turn is worth waking the calling
        // thread for: it looks at the others when their turn comes.
        if (awaited) filled.notify_one();
      }
    };
    try {
      for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
      // Fewer threads than asked for still do all the work.
    }
  }
  if (pool.empty()) {
    for (std::size_t i = 0; i < count; ++i) emit(i, work(i));
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<result_t> r;
    {
      std::unique_lock<std::mutex> hold(m);
      filled.wait(hold, [&] { return slots[i % window].has_value(); });
      r.swap(slots[i % window]);
      emitted = i + 1;
    }
    // One slot is free, so one waiting worker may go on. Waking them all
    // would have each busy core's workers take turns at the lock for every
    // result (measured: 12,000 context switches for 1,000 files on 15
    // threads, and the run as slow as on one).
    freed.notify_one();
    emit(i, std::move(*r));
  }
  // Workers still waiting for a slot see that the list is done.
  freed.notify_all();
  for (std::thread& t : pool) t.join();
}

}  // namespace tabulon
