#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/pixel_convert.h"
#include "capture/portal_screencast_session.h"
#include "capture/screen_source.h"

class QThread;

namespace vimora {

class PipeWireCapture;

// Records a Wayland desktop: asks the org.freedesktop.portal.ScreenCast portal for every
// monitor (the user agrees in the desktop's dialog, or a stored restore token stands for
// that) and reads one PipeWire stream per monitor. The ScreenCastSession runs on a thread
// of its own, so the engine thread never runs a nested event loop; the streams run on
// PipeWire's loop thread.
//
// Needs a QCoreApplication. Opening only keeps the options: the portal is first asked
// in BeginRecording, so its dialog appears when a recording starts, not at program start.
class PortalScreenSource final : public ScreenSource {
 public:
  static std::unique_ptr<PortalScreenSource> Open(const ScreenSourceOptions& options,
                                                  std::string* error);
  ~PortalScreenSource() override;
  PortalScreenSource(const PortalScreenSource&) = delete;
  PortalScreenSource& operator=(const PortalScreenSource&) = delete;

  // The first call asks the portal and waits for the first frame of every monitor; later
  // calls return at once while the streams live. Gives up when the portal has not
  // answered within the answer limit (the options' dialogLimit; kNotAnswered), no frame
  // came within the frame limit, or the calling QThread is asked to stop
  // (QThread::requestInterruption).
  bool BeginRecording() override;
  bool Lost() const override;
  // Copies the region (X screen coordinates, which are the portal's logical ones) out
  // of the newest frame of each monitor it covers; a still screen gives its last frame
  // again. A monitor whose stream is larger or smaller than its logical size is scaled
  // to it. Parts outside every monitor are black.
  bool Grab(const CaptureRegion& region, Frame& out) override;
  std::string LastError() const override { return lastError_; }
  // kCancelled: the user cancelled the portal's dialog; kNotAnswered: nobody answered it
  // in time; kUnavailable: no portal, or one without the ScreenCast interface; kLost:
  // the stream or the session ended.
  SourceFailure LastFailure() const override { return failure_; }

  using Monitor = ScreenCastMonitor;
  // The monitors of the running session (empty before BeginRecording succeeds). A
  // monitor the portal gave no size has its stream's pixel size; one it gave no position
  // (positionReported false) lies where the X screen has a monitor of its size, else at
  // (0, 0).
  const std::vector<Monitor>& Monitors() const { return monitors_; }
  // Frames received so far from monitor i.
  uint64_t FramesReceived(size_t i) const;

  void SetTimeLimits(std::chrono::milliseconds answer, std::chrono::milliseconds firstFrame);

 private:
  struct Shared;
  explicit PortalScreenSource(const ScreenSourceOptions& options);
  void StopPortalThread();
  std::string LostReason() const;
  void Fail(SourceFailure failure, std::string error);
  void CopyMonitor(const Monitor& monitor, size_t index, const CaptureRegion& region, Frame& frame);
  // Gives monitors the portal reported without a position the X screen's.
  void PlaceMonitors();

  ScreenSourceOptions options_;
  std::chrono::milliseconds answerLimit_;
  std::chrono::milliseconds firstFrameLimit_{std::chrono::seconds(10)};
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<QThread> thread_;
  std::unique_ptr<PipeWireCapture> capture_;
  std::vector<Monitor> monitors_;
  LogicalAreaCopier copier_;  // kept, so that grabs allocate nothing but their frames
  std::string lastError_;
  SourceFailure failure_ = SourceFailure::kNone;
};

}  // namespace vimora
