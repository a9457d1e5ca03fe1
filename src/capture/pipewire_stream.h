#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "capture/pixel_convert.h"

namespace vimora {

// The newest frame of one stream: 4 bytes a pixel, rows of `stride` bytes, top row
// first.
struct StreamFrame : QuadPixelImage {
  bool valid() const { return data != nullptr && width > 0 && height > 0; }
};

// Video streams of one PipeWire connection, each consumed on the connection's own loop
// thread. The loop thread copies every arriving frame into a spare buffer and swaps it
// in, so a reader always sees a whole frame and the stream's buffers go back at once.
// Shared-memory buffers only (MemFd, MemPtr); formats BGRx, BGRA, RGBx, RGBA, xRGB,
// ARGB, xBGR and ABGR.
class PipeWireCapture {
 public:
  // Takes ownership of fd, a connection to the PipeWire daemon (the screen-cast
  // portal's OpenPipeWireRemote answer); fd < 0 connects to the default daemon.
  // Returns null and sets *error on failure.
  static std::unique_ptr<PipeWireCapture> Connect(int fd, std::string* error);
  ~PipeWireCapture();
  PipeWireCapture(const PipeWireCapture&) = delete;
  PipeWireCapture& operator=(const PipeWireCapture&) = delete;

  // Connects a stream to the node; frames start arriving on the loop thread.
  [[nodiscard]] bool AddStream(uint32_t nodeId, std::string* error);
  size_t StreamCount() const;

  // Waits until every stream has given a frame (true), or until one is lost, the
  // limit passes or cancelled() returns true (false, *error says which). cancelled is
  // asked a few times a second.
  [[nodiscard]] bool WaitForFirstFrames(std::chrono::milliseconds limit,
                                        const std::function<bool()>& cancelled, std::string* error);

  // True once a stream has ended or failed or the daemon went away; no frames come
  // after that.
  bool Lost() const;
  std::string LostReason() const;
  // Frames received on stream i so far.
  uint64_t FramesReceived(size_t i) const;

  // Holds stream i's newest frame still while it is read.
  class FrameLock {
   public:
    const StreamFrame& frame() const { return frame_; }

   private:
    friend class PipeWireCapture;
    FrameLock(std::unique_lock<std::mutex> lock, const StreamFrame& frame)
        : lock_(std::move(lock)), frame_(frame) {}
    std::unique_lock<std::mutex> lock_;
    StreamFrame frame_;
  };
  FrameLock LockFrame(size_t i) const;

 private:
  struct Loop;
  struct Stream;
  PipeWireCapture();
  void MarkLost(const std::string& reason);
  // The same for a reason that needs no memory: for when memory has run out.
  void MarkLostFixed(const char* reason) noexcept;
  std::string ReasonLocked() const;
  // Loop thread: swaps the stream's new frame in.
  void PublishFrame(Stream& s, int width, int height);
  // PipeWire's callbacks, on the loop thread.
  struct Callbacks;

  std::unique_ptr<Loop> loop_;
  std::vector<std::unique_ptr<Stream>> streams_;
  mutable std::mutex mutex_;  // guards lost_, lostReason_ and the streams' front frames
  std::condition_variable changed_;
  bool lost_ = false;
  std::string lostReason_;
  const char* lostReasonFixed_ = nullptr;  // a static text, when set
};

}  // namespace vimora
