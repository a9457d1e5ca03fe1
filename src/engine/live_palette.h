#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/frame_store.h"
#include "engine/store_gif.h"
#include "imaging/palette_builder.h"

namespace vimora {

// The palette pass of make GIF, run while the recording is taken: on a thread of its own,
// at the lowest priority, it follows the recording's store as frames are stored, scales
// each to the size fixed at Start, feeds the palette in capture order and keeps the scaled
// frame, as make GIF's palette pass would do after Stop. When it cannot keep up it lags
// behind, reading from the store, so it holds a few frames whatever the recording's
// length; Finish then takes over the frames left on the caller's thread, at the caller's
// priority.
//
// Threads: every call but the wake-up belongs to one owner thread (the engine's).
class LivePalette {
 public:
  // What the recording's store calls after each frame it stored (FrameStore::Options::
  // afterEach), made before the store and handed to the pass once the store exists. It
  // stays valid however long the store outlives the pass.
  class Wakeup {
   public:
    void operator()();

   private:
    friend class LivePalette;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    bool handOver_ = false;  // Finish takes over: the thread ends after its frame
    size_t taken_ = 0;       // frames fed and kept so far by the thread
    bool failed_ = false;
    bool left_ = false;  // the thread takes no more frames
  };

  // recording: its store, which outlives the pass and calls wakeup after each frame.
  // width x height: the scaled size (a size the resampler refuses keeps the captured one).
  // folder: where the scaled frames are kept; keep false keeps none (frames the scaling
  // leaves as captured are read from the recording again at no more cost than from a copy
  // of their own). Throws when the thread cannot start.
  LivePalette(const FrameStore& recording, std::shared_ptr<Wakeup> wakeup, std::string folder,
              int width, int height, bool keep = true);
  // Stops the pass and waits for its thread.
  ~LivePalette();
  LivePalette(const LivePalette&) = delete;
  LivePalette& operator=(const LivePalette&) = delete;

  // The memory a pass takes for frames of these bytes as captured and as scaled: the frames
  // it reads, scales and keeps, and the address space of its two threads (its own and its
  // kept frames' store's), each with a stack and, with glibc, a malloc arena of its own.
  static uint64_t Bytes(uint64_t capturedBytes, uint64_t scaledBytes);

  int Width() const { return width_; }
  int Height() const { return height_; }

  enum class Outcome {
    kReady,     // Palette() and Kept() are those of the first count frames
    kStopped,   // waiting answered stop; a later Finish with the same count goes on
    kUnusable,  // the pass failed, or took other frames than those
  };
  // The recording has count frames and takes no more: waits until the pass has taken them
  // all and settled the palette. waiting(taken) is called with the frames taken so far,
  // whenever that changes and at least every 50 ms; false stops the wait.
  Outcome Finish(size_t count, const std::function<bool(size_t taken)>& waiting);
  // After Finish answered kReady.
  const GifPalette& Palette() const { return palette_; }
  KeptFrames& Kept() { return kept_; }

 private:
  void Run();
  void TakeFrames();
  // Frame i of the recording into the palette and the kept frames; false on a failure.
  bool Take(size_t i);
  // The frames from next_ to count_ on the caller's thread, scaled on a few: false on a
  // failure; *stopped when waiting answered stop (what was taken stays taken).
  bool CatchUp(const std::function<bool(size_t taken)>& waiting, bool* stopped);
  // Waits, reporting progress, until the thread has stopped taking frames, and joins it.
  bool JoinThread(const std::function<bool(size_t taken)>& waiting);

  const FrameStore& recording_;
  const std::shared_ptr<Wakeup> wakeup_;
  const int width_;
  const int height_;

  // The pass's own, until it has finished; the owner's afterwards.
  FrameStore::Reader reader_;
  PaletteBuilder builder_;
  KeptFrames kept_;
  GifPalette palette_;
  // Two frames in turn: the one being read and scaled, and the latest picture, which the
  // builder still needs until the next one comes.
  Frame frames_[2];
  bool reserved_[2] = {false, false};
  int latest_ = 1;
  ResampleScratch scratch_;
  // From Finish on, on the owner's thread alone (the thread is joined by then).
  size_t count_ = SIZE_MAX;  // how many the first Finish asked for
  size_t next_ = 0;          // frames taken
  bool failed_ = false;
  bool finished_ = false;  // the palette is settled

  std::thread thread_;
};

// Lowers the priority of the calling thread, so that the thread that grabs always wins
// over work that may lag behind it.
void LowerThisThreadPriority();

}  // namespace vimora
