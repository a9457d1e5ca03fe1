#include <windows.h>

#include <memory>
#include <string>

#include "capture/screen_source.h"
#include "cli/record_screen.h"
#include "cli/run_modes.h"

namespace vimora::cli {

// Nothing stays open between the check and the recording: the desktop does not go away
// with its last client, as an X server may.
struct RecordedScreen::Held {};

RecordedScreen::RecordedScreen() = default;
RecordedScreen::~RecordedScreen() = default;

bool RecordedScreen::Open(const CliOptions& options, std::string* error) {
  {
    // Opened here only to say plainly why the desktop cannot be recorded (a service has
    // none); the engine opens its own on its thread.
    std::string why;
    std::unique_ptr<ScreenSource> probe = CreateScreenSource(&why);
    if (!probe) {
      *error = "cannot record the screen: " + why;
      return false;
    }
  }
  // The virtual screen: every monitor's bounding box, its origin negative where a monitor
  // lies left of or above the primary one.
  const int left = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (WhollyOutside(options, left, top, width, height)) {
    std::string screen = std::to_string(width) + "x" + std::to_string(height);
    if (left != 0 || top != 0) screen += " at " + std::to_string(left) + "," + std::to_string(top);
    PrintError("warning: the rectangle " + RectangleText(options) +
               " lies wholly outside the screen (" + screen + "): the GIF will be black");
  }
  return true;
}

}  // namespace vimora::cli
