#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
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

// A few threads that run the tasks given to them in the order given. A task's future
// carries its exception. Without threads (threads < 1, or none could be started) a task
// runs inside Submit.
class TaskPool {
 public:
  explicit TaskPool(int threads) {
    for (int t = 0; t < threads; ++t) {
      try {
        threads_.emplace_back([this] { Run(); });
      } catch (const std::exception&) {
        break;  // fewer threads, same results
      }
    }
  }
  // Waits for the tasks that are running; those still queued are dropped (their futures
  // report a broken promise).
  ~TaskPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
      queue_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  std::future<void> Submit(std::function<void()> task) {
    std::packaged_task<void()> job(std::move(task));
    std::future<void> done = job.get_future();
    if (threads_.empty()) {
      job();
      return done;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
    return done;
  }

 private:
  void Run() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        if (closing_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vimora
