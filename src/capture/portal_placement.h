#pragma once

#include <string>
#include <vector>

#include "capture/screen_source.h"

namespace vimora {

// Where a screen-cast stream lies on the X screen. Some portals (KDE Plasma's) report a
// stream's size but not its position; the windows run through XWayland, whose monitors
// mirror the desktop's, so such a stream is put where the X screen has a monitor of its
// size.
struct PortalPlacement {
  CaptureRegion rect;      // position and size; the position is a guess until placed
  bool positioned = true;  // the portal reported the position
};

// Gives each stream without a position the position of an X monitor of its size: in
// order, the first such stream of a size takes the first monitor of that size that no
// other stream lies on. A stream no monitor fits stays at (0, 0).
void PlaceUnpositioned(std::vector<PortalPlacement>& streams,
                       const std::vector<CaptureRegion>& xMonitors);

// The active monitors of the X display (empty name: DISPLAY) as XRandR reports them,
// in its order. Empty, with *error saying why, when the display or XRandR 1.5 cannot
// be reached.
std::vector<CaptureRegion> XRandrMonitors(const std::string& display, std::string* error);

}  // namespace vimora
