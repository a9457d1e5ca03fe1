#pragma once

#include <memory>
#include <vector>

#include "imaging/frame.h"

namespace vimora {

// Frames in the order appended. The list owns them; an element may be null.
using FrameList = std::vector<std::unique_ptr<Frame>>;

// Deletes every frame of the list in index order (null elements are skipped), then
// removes the elements and gives back the list's storage, so that a long recording
// does not keep its pointer array after the frames are gone.
inline void ClearFrames(FrameList& list) {
  for (auto& frame : list) frame.reset();
  FrameList().swap(list);
}

}  // namespace vimora
