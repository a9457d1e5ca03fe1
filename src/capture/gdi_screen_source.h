#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/screen_source.h"

namespace vimora {

// Where a grab reads the screen and where that lands in the frame: the part of the
// region that lies on the virtual screen (every monitor's bounding box, whose origin is
// negative when a monitor lies left of or above the primary one).
struct ScreenCopy {
  int32_t srcLeft = 0;  // virtual-screen coordinates
  int32_t srcTop = 0;
  int32_t width = 0;  // 0: nothing of the region is on the screen
  int32_t height = 0;
  int32_t dstLeft = 0;  // frame coordinates
  int32_t dstTop = 0;
};

// The copy that fills `region` from `screen`; the region must be grabbable.
ScreenCopy PlanScreenCopy(const CaptureRegion& region, const CaptureRegion& screen);

// Grabs the Windows virtual screen through GDI: BitBlt with CAPTUREBLT (so that layered
// windows are recorded as they are seen) from the screen's device context into a 32-bit
// DIB section that is kept between grabs and grows only when a larger part is asked for.
// Coordinates are physical pixels when the program declares per-monitor DPI awareness in
// its manifest (res/windows).
class GdiScreenSource final : public ScreenSource {
 public:
  // Returns null and sets *error (when given) when the screen cannot be reached (no
  // interactive desktop, as in a service).
  static std::unique_ptr<GdiScreenSource> Open(const ScreenSourceOptions& options,
                                               std::string* error);

  ~GdiScreenSource() override;
  GdiScreenSource(const GdiScreenSource&) = delete;
  GdiScreenSource& operator=(const GdiScreenSource&) = delete;

  bool Grab(const CaptureRegion& region, Frame& out) override;
  std::string LastError() const override { return lastError_; }

  // The virtual screen as Windows reports it now.
  static CaptureRegion VirtualScreen();
  // The DIB section's size in pixels (0 x 0 before the first grab that reads the screen).
  int BufferWidth() const { return bufferWidth_; }
  int BufferHeight() const { return bufferHeight_; }

 private:
  struct Handles;

  GdiScreenSource();
  bool EnsureBuffer(int width, int height);

  std::unique_ptr<Handles> handles_;
  int bufferWidth_ = 0;
  int bufferHeight_ = 0;
  std::string lastError_;
};

}  // namespace vimora
