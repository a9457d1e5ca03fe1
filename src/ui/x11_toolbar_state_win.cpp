// Builds without an X server to ask (Windows): the window system's own idea of the
// toolbar is Qt's, so there is nothing to correct it with.
#include "ui/x11_toolbar_state.h"

namespace vimora::x11 {

std::optional<QPoint> ServerPosition(QWidget*) {
  return std::nullopt;
}

std::optional<bool> ServerIconic(QWidget*) {
  return std::nullopt;
}

void SyncWithServer() {}

}  // namespace vimora::x11
