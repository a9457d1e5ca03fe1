#pragma once

#include <functional>

#include "capture/screen_source.h"
#include "engine/frame_list.h"

namespace vimora {

// Appends to scaled one deep copy of every captured frame, in order, resampled to
// ScaledSide(width, ratio) x ScaledSide(height, ratio) of region. A copy whose target
// size the resampler refuses (a side that is not positive) keeps the captured size.
// The captured frames are not changed. progress receives i * (60 / n) for frame i,
// truncated, whenever that is below 60. Returns the number of captured frames.
int ScaleFrames(const FrameList& captured, FrameList& scaled, const CaptureRegion& region,
                float ratio, const std::function<void(int percent)>& progress);

}  // namespace vimora
