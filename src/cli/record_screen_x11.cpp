#include <cstdlib>
#include <memory>
#include <string>

#include "capture/screen_source.h"
#include "cli/record_screen.h"
#include "cli/run_modes.h"
#include "cli/x_display.h"

namespace vimora::cli {

// The display stays open for the whole run, so that a server cannot reset between these
// checks and the engine's own connection.
struct RecordedScreen::Held {
  XDisplay display;
};

RecordedScreen::RecordedScreen() = default;
RecordedScreen::~RecordedScreen() = default;

bool RecordedScreen::Open(const CliOptions& options, std::string* error) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    *error = "--record needs an X display, but DISPLAY is not set";
    return false;
  }
  held_ = std::make_unique<Held>();
  std::string why;
  if (!held_->display.Open(display, &why)) {
    *error = std::string("cannot open the X display '") + display + "' named by DISPLAY: " + why;
    return false;
  }
  {
    // Opened here only to say plainly why the display cannot be recorded; the engine
    // opens its own on its thread.
    std::unique_ptr<ScreenSource> probe = CreateScreenSource(&why);
    if (!probe) {
      *error = std::string("cannot record the display '") + display + "': " + why;
      return false;
    }
  }
  const int width = held_->display.width(), height = held_->display.height();
  if (WhollyOutside(options, 0, 0, width, height)) {
    PrintError("warning: the rectangle " + RectangleText(options) +
               " lies wholly outside the screen of '" + display + "' (" + std::to_string(width) +
               "x" + std::to_string(height) + "): the GIF will be black");
  }
  return true;
}

}  // namespace vimora::cli
