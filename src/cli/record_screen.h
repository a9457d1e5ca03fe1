#pragma once

#include <memory>
#include <string>

#include "cli/cli_options.h"

namespace vimora::cli {

// The screen a --record run records, as far as it can be looked at before the recording
// starts; what differs between systems sits in record_screen_x11.cpp and
// record_screen_win.cpp. A screen-cast portal's screen is known only once the recording
// runs, so the portal path does not open one.
class RecordedScreen {
 public:
  RecordedScreen();
  ~RecordedScreen();
  RecordedScreen(const RecordedScreen&) = delete;
  RecordedScreen& operator=(const RecordedScreen&) = delete;

  // Checks that the screen can be recorded (false with the reason, in the user's words)
  // and warns on stderr when the rectangle lies wholly off it: that is recorded all the
  // same, black. What it opened stays open until the object goes.
  [[nodiscard]] bool Open(const CliOptions& options, std::string* error);

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

// The rectangle as the command line gave it: "X,Y WxH".
std::string RectangleText(const CliOptions& options);

// True when the rectangle and the screen, both given by their corner and size, share no
// pixel.
bool WhollyOutside(const CliOptions& options, long long screenLeft, long long screenTop,
                   long long screenWidth, long long screenHeight);

}  // namespace vimora::cli
