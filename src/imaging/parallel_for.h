#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/cpu_count.h"

namespace vimora {

// Threads worth starting for pixel work: the CPUs this process may use, at most four. More
// threads than that would only take turns on the same CPUs.
inline int WorkerThreads() {
  return std::clamp(UsableCpuCount(), 1, 4);
}

// Things worth keeping from one task to the next (working memory, say), lent to one task
// at a time: a task takes one, or a new one when all are lent, and gives it back when done,
// so there are never more of them than tasks run at once.
template <typename T>
class Shelf {
 public:
  // Lends a T for as long as it lives.
  class Lease {
   public:
    Lease(Shelf& shelf, std::unique_ptr<T> item) : shelf_(shelf), item_(std::move(item)) {}
    ~Lease() { shelf_.Give(std::move(item_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    T& operator*() const { return *item_; }
    T* operator->() const { return item_.get(); }

   private:
    Shelf& shelf_;
    std::unique_ptr<T> item_;
  };

  Lease Take() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!free_.empty()) {
        std::unique_ptr<T> item = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(item));
      }
    }
    return Lease(*this, std::make_unique<T>());
  }

 private:
  void Give(std::unique_ptr<T> item) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      free_.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      // Not kept: the next task makes a new one.
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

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

  // Drops the tasks not started yet, as the destructor does; those running go on.
  void DropQueued() {
    std::deque<std::packaged_task<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      dropped.swap(queue_);
    }
  }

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
