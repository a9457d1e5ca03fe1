// On Windows the strips and the status bar are windows owned by the toolbar: the system
// stacks owned windows over their owner and moves them with it, and our dialogs, owned
// by the toolbar too, over them.
#include "ui/frame_stacking.h"

namespace vimora {

struct FrameStacking::Impl {};

FrameStacking::FrameStacking(QWidget*, std::vector<QWidget*>) {}

FrameStacking::~FrameStacking() = default;

void FrameStacking::Restack() {}

bool FrameStacking::Hides(const QWidget*) const {
  return false;
}

void FrameStacking::SetCoverChanged(std::function<void()>) {}

}  // namespace vimora
