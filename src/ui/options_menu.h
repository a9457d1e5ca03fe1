#pragma once

#include <memory>

class QMenu;
class QWidget;

namespace vimora {

class CCaptureApp;

// Command numbers of the options menu's items.
enum MenuCommand : int {
  ID_CAPTURE_20 = 32786,
  ID_CAPTURE_15 = 32787,
  ID_CAPTURE_10 = 32788,
  ID_CAPTURE_5 = 32789,
  ID_CAPTURE_1 = 32790,
  ID_GIF_20 = 32813,
  ID_GIF_15 = 32814,
  ID_GIF_10 = 32815,
  ID_GIF_5 = 32816,
  ID_GIF_1 = 32817,
  ID_RATIO_100 = 32796,
  ID_RATIO_75 = 32797,
  ID_RATIO_50 = 32798,
  ID_RATIO_40 = 32822,
  ID_RATIO_30 = 32821,
  ID_RATIO_20 = 32820,
  ID_RATIO_10 = 32800,
  ID_APP_ABOUT = 32792,
};

// The toolbar's More button handler: builds the menu with check marks from app's
// current values, shows it just below button, applies the choice to app (in memory)
// and opens the About box for its item. Returns the chosen command, 0 when dismissed.
int OnMore(QWidget* button, CCaptureApp& app);

// The menu as OnMore shows it: the pop-up "More" with the three settings pop-ups (each
// item carries its command number as data, the current value checked) and the About item.
std::unique_ptr<QMenu> BuildOptionsMenu(const CCaptureApp& app);
// Applies a command of the menu to app's settings; false for any other number (0, the
// About item), which changes nothing.
bool ApplyMenuCommand(int command, CCaptureApp& app);

}  // namespace vimora
