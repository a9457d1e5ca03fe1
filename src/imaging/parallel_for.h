#pragma once

#include <algorithm>
#include <atomic>
#include <exception>
#include <new>
#include <thread>
#include <vector>

namespace vimora {

// Runs work(i, worker) for i = 0 .. count - 1 on up to `threads` threads (the calling
// thread is worker 0), and calls done(i) on the calling thread for each i, in order, once
// work(i) has finished; done returns false to stop. Returns false when work ran out of
// memory or done stopped the run.
template <typename Work, typename Done>
bool ParallelFor(int count, int threads, Work work, Done done) {
  std::vector<std::atomic<bool>> finished(static_cast<size_t>(count));
  std::atomic<int> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> failed{false};
  auto run = [&](int worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      const int i = next.fetch_add(1);
      if (i >= count) return;
      try {
        work(i, worker);
      } catch (const std::exception&) {
        failed = true;
        stop = true;
        return;
      }
      finished[static_cast<size_t>(i)].store(true, std::memory_order_release);
    }
  };
  int reported = 0;
  bool stopped = false;
  auto report = [&] {
    while (!stopped && reported < count &&
           finished[static_cast<size_t>(reported)].load(std::memory_order_acquire)) {
      // Thrown here, an exception would pass the helpers before they are joined.
      bool go = false;
      try {
        go = done(reported++);
      } catch (const std::exception&) {
        failed = true;
      }
      if (!go) {
        stopped = true;
        stop = true;
      }
    }
  };

  std::vector<std::thread> helpers;
  for (int worker = 1; worker < std::min(threads, count); ++worker) {
    try {
      helpers.emplace_back(run, worker);
    } catch (const std::exception&) {
      break;  // no thread (or no room to note one): fewer threads, same result
    }
  }
  // The calling thread works too, and passes on what is finished between its items.
  while (!stop.load(std::memory_order_relaxed)) {
    const int i = next.fetch_add(1);
    if (i >= count) break;
    try {
      work(i, 0);
    } catch (const std::exception&) {
      failed = true;
      stop = true;
      break;
    }
    finished[static_cast<size_t>(i)].store(true, std::memory_order_release);
    report();
  }
  for (auto& helper : helpers) helper.join();
  if (!failed) report();
  return !failed && !stopped && reported == count;
}

// Threads worth starting for pixel work: the cores, at most four.
inline int WorkerThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(cores, 1u, 4u));
}

}  // namespace vimora
