#include "engine/scale_frames.h"

#include <memory>

#include "imaging/scaled_size.h"

namespace vimora {

int ScaleFrames(const FrameList& captured, FrameList& scaled, const CaptureRegion& region,
                float ratio, const std::function<void(int percent)>& progress) {
  const int n = static_cast<int>(captured.size());
  if (n == 0) return 0;
  // Single precision on purpose: the percentages the status bar shows follow from it
  // (7 frames give 0, 8, 17, 25, 34, 42, 51).
  const float step = 60.0f / static_cast<float>(n);
  const int width = ScaledSide(region.Width(), ratio);
  const int height = ScaledSide(region.Height(), ratio);
  scaled.reserve(scaled.size() + captured.size());
  for (int i = 0; i < n; ++i) {
    const Frame* source = captured[static_cast<size_t>(i)].get();
    auto copy = source ? std::make_unique<Frame>(*source) : std::make_unique<Frame>();
    // A refused size (not positive, or already right) leaves the copy as captured.
    copy->Resample(width, height);
    scaled.push_back(std::move(copy));
    const int percent = static_cast<int>(static_cast<float>(i) * step);
    if (percent < 60 && progress) progress(percent);
  }
  return n;
}

}  // namespace vimora
