#include "engine/live_palette.h"

#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <utility>
#include <vector>

#include "imaging/parallel_for.h"

namespace vimora {

void LivePalette::Wakeup::operator()() {
  // Taken and released so that a pass about to wait cannot miss the frame just stored.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

uint64_t LivePalette::Bytes(uint64_t capturedBytes, uint64_t scaledBytes) {
  // Captured: the reader's frame and difference, the two frames read in turn. Scaled: the
  // copy handed to the kept frames' store, its queue, the frame it compares the next with
  // and its compression buffer.
  constexpr uint64_t kThreadBytes = uint64_t{72} << 20;  // an 8 MiB stack, a 64 MiB arena
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max() / 16;
  if (capturedBytes > kMax || scaledBytes > kMax) return std::numeric_limits<uint64_t>::max();
  const uint64_t keptFrames = FrameStore::Options().queueDepth + 3;
  return 4 * capturedBytes + keptFrames * scaledBytes + 2 * kThreadBytes;
}

LivePalette::LivePalette(const FrameStore& recording, std::shared_ptr<Wakeup> wakeup,
                         std::string folder, int width, int height, bool keep)
    : recording_(recording),
      wakeup_(std::move(wakeup)),
      width_(width),
      height_(height),
      reader_(recording),
      kept_(std::move(folder), /*spareRoom=*/true) {
  // Made here rather than at the first frame: the store's own thread then keeps this
  // thread's priority, not the lowered one of the pass, which Finish may need at full speed.
  if (keep) {
    kept_.Open();
  } else {
    kept_.Drop("the frames are read as recorded");
  }
  thread_ = std::thread([this] { Run(); });
}

LivePalette::~LivePalette() {
  {
    std::lock_guard<std::mutex> lock(wakeup_->mutex_);
    wakeup_->stop_ = true;
  }
  wakeup_->changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LivePalette::Run() {
  LowerThisThreadPriority();
  TakeFrames();
  {
    std::lock_guard<std::mutex> lock(wakeup_->mutex_);
    wakeup_->left_ = true;
  }
  wakeup_->changed_.notify_all();
}

void LivePalette::TakeFrames() {
  Wakeup& w = *wakeup_;
  for (size_t next = 0;;) {
    {
      std::unique_lock<std::mutex> lock(w.mutex_);
      w.changed_.wait(lock, [&] { return w.stop_ || w.handOver_ || recording_.Count() > next; });
      if (w.stop_ || w.handOver_) return;
    }
    bool ok = false;
    try {
      ok = Take(next);
    } catch (const std::exception&) {
      ok = false;  // out of memory, say: make GIF runs both passes instead
    }
    {
      std::lock_guard<std::mutex> lock(w.mutex_);
      if (ok) {
        w.taken_ = ++next;
      } else {
        w.failed_ = true;
      }
    }
    w.changed_.notify_all();
    if (!ok) return;
  }
}

bool LivePalette::Take(size_t i) {
  const std::optional<FrameStore::Entry> entry = recording_.At(i);
  if (!entry) return false;
  // As make GIF's palette pass reads a recording: a frame the store found equal to the one
  // before is a repeat, never decoded.
  if (i > 0 && entry->size == 0) {
    builder_.AddRepeat();
  } else {
    const int slot = 1 - latest_;
    Frame& frame = frames_[slot];
    if (!reserved_[slot]) {
      // Made once for the recording, with a row to spare, and refilled in place from then
      // on. The spare row keeps this thread's only allocations of frame storage from ever
      // having the exact size of a grabbed frame, which the engine's tests single out to
      // fail a grab as a full memory would.
      frame.Reshape(entry->width, entry->height + 1, entry->bpp);
      reserved_[slot] = true;
    }
    frame.Reshape(entry->width, entry->height, entry->bpp);
    std::string error;
    if (!reader_.Read(i, frame, &error)) return false;
    // A size the resampler refuses leaves the frame at the captured size.
    frame.Resample(width_, height_, scratch_);
    builder_.AddPicture(&frame);
    latest_ = slot;
  }
  kept_.Keep(*builder_.Latest());
  return true;
}

bool LivePalette::JoinThread(const std::function<bool(size_t taken)>& waiting) {
  Wakeup& w = *wakeup_;
  {
    std::lock_guard<std::mutex> lock(w.mutex_);
    w.handOver_ = true;
  }
  w.changed_.notify_all();
  // The thread ends once its frame is done; progress and a stop are heard meanwhile.
  std::unique_lock<std::mutex> lock(w.mutex_);
  for (;;) {
    const size_t taken = w.taken_;
    const bool left = w.left_;
    lock.unlock();
    if (!waiting(taken)) return false;
    if (left) break;
    lock.lock();
    w.changed_.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return w.taken_ != taken || w.left_; });
  }
  thread_.join();
  next_ = w.taken_;
  failed_ = w.failed_;
  return true;
}

LivePalette::Outcome LivePalette::Finish(size_t count,
                                         const std::function<bool(size_t taken)>& waiting) {
  if (count_ == SIZE_MAX) count_ = count;
  if (count_ != count) return Outcome::kUnusable;
  if (thread_.joinable() && !JoinThread(waiting)) return Outcome::kStopped;
  if (failed_ || next_ > count_) return Outcome::kUnusable;
  if (!finished_) {
    // The frames the thread left, here: each reported as it is taken.
    bool stopped = false;
    try {
      failed_ = !CatchUp(waiting, &stopped);
    } catch (const std::exception&) {
      failed_ = true;
    }
    if (stopped) return Outcome::kStopped;
    if (failed_) return Outcome::kUnusable;
    // The count is final: the last run goes in, and the kept frames are all in their file.
    builder_.Finish();
    palette_ = builder_.Settle();
    kept_.Flush(next_);
    finished_ = true;
  }
  return waiting(next_) ? Outcome::kReady : Outcome::kStopped;
}

bool LivePalette::CatchUp(const std::function<bool(size_t taken)>& waiting, bool* stopped) {
  // Frames are read in order here, where the store's differences must be undone one after
  // the other, and scaled on a few threads at once; they go into the palette in order.
  struct Slot {
    Frame frame;
    bool repeat = false;
    std::future<void> scaled;
  };
  const int threads = WorkerThreads();
  const size_t window = 2 * static_cast<size_t>(threads) + 2;
  std::vector<Slot> slots(window);
  Shelf<ResampleScratch> scratch;
  // Declared last: its threads are done with the slots before these go.
  TaskPool pool(threads);
  size_t read = next_;
  for (; next_ < count_; ++next_) {
    for (; read < count_ && read < next_ + window; ++read) {
      Slot& slot = slots[read % window];
      const std::optional<FrameStore::Entry> entry = recording_.At(read);
      if (!entry) return false;
      slot.repeat = read > 0 && entry->size == 0;
      if (slot.repeat) continue;
      slot.frame.Reshape(entry->width, entry->height, entry->bpp);
      std::string error;
      if (!reader_.Read(read, slot.frame, &error)) return false;
      slot.scaled = pool.Submit([this, &slot, &scratch] {
        const Shelf<ResampleScratch>::Lease lease = scratch.Take();
        // A size the resampler refuses leaves the frame at the captured size.
        slot.frame.Resample(width_, height_, *lease);
      });
    }
    if (!waiting(next_)) {
      *stopped = true;
      return true;
    }
    Slot& slot = slots[next_ % window];
    if (slot.repeat) {
      builder_.AddRepeat();
    } else {
      slot.scaled.get();
      builder_.AddPicture(slot.frame);
    }
    kept_.Keep(*builder_.Latest());
  }
  return true;
}

}  // namespace vimora
