#pragma once

#include <memory>
#include <vector>

#include "engine/frame.h"

namespace vimora {

// Frames in the order appended. The list owns them.
using FrameList = std::vector<std::unique_ptr<Frame>>;

}  // namespace vimora
