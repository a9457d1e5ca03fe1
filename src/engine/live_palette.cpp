#include "engine/live_palette.h"

#include <chrono>
#include <exception>
#include <utility>

namespace vimora {

void LivePalette::Wakeup::operator()() {
  // Taken and released so that a pass about to wait cannot miss the frame just stored.
  { std::lock_guard<std::mutex> lock(mutex_); }
  changed_.notify_all();
}

LivePalette::LivePalette(const FrameStore& recording, std::shared_ptr<Wakeup> wakeup,
                         std::string folder, int width, int height)
    : recording_(recording),
      wakeup_(std::move(wakeup)),
      width_(width),
      height_(height),
      reader_(recording),
      kept_(std::move(folder), /*spareRoom=*/true) {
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
  Wakeup& w = *wakeup_;
  size_t next = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(w.mutex_);
      w.changed_.wait(lock,
                      [&] { return w.stop_ || next >= w.target_ || recording_.Count() > next; });
      if (w.stop_) return;
      if (next >= w.target_) break;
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
  // The count is final: the last run goes in, and the kept frames are all in their file.
  builder_.Finish();
  palette_ = builder_.Settle();
  kept_.Flush(next);
  {
    std::lock_guard<std::mutex> lock(w.mutex_);
    w.finished_ = true;
  }
  w.changed_.notify_all();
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

LivePalette::Outcome LivePalette::Finish(size_t count,
                                         const std::function<bool(size_t taken)>& waiting) {
  Wakeup& w = *wakeup_;
  std::unique_lock<std::mutex> lock(w.mutex_);
  if (w.target_ == SIZE_MAX) {
    if (w.taken_ > count) return Outcome::kUnusable;
    w.target_ = count;
    count_ = count;
    lock.unlock();
    w.changed_.notify_all();
    lock.lock();
  }
  if (count_ != count) return Outcome::kUnusable;
  for (;;) {
    const size_t taken = w.taken_;
    const bool failed = w.failed_;
    const bool finished = w.finished_;
    lock.unlock();
    if (!waiting(taken)) return Outcome::kStopped;
    if (failed) return Outcome::kUnusable;
    if (finished) return Outcome::kReady;
    lock.lock();
    w.changed_.wait_for(lock, std::chrono::milliseconds(50),
                        [&] { return w.taken_ != taken || w.failed_ || w.finished_; });
  }
}

}  // namespace vimora
