#include <xcb/xcb.h>

#include <QByteArray>

#include <cstdio>

#include "app/window_system.h"

namespace vimora {

namespace {

bool CanOpenDisplay() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  const bool ok = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  return ok;
}

}  // namespace

bool PrepareWindowSystem() {
  // The frame is placed in X11 screen coordinates. A Wayland client cannot put windows
  // at absolute positions, so in a Wayland session the windows go through XWayland too
  // (and the screen is recorded through the screen-cast portal).
  QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
  if (platform.isEmpty() || (wayland && platform.startsWith("wayland"))) {
    platform = "xcb";
    qputenv("QT_QPA_PLATFORM", platform);
  }
  if (wayland && platform.startsWith("xcb") && qgetenv("DISPLAY").isEmpty()) {
    std::fprintf(stderr,
                 "vimora: this Wayland session has no XWayland (DISPLAY is not set); Vimora's "
                 "windows need it (install Xwayland)\n");
    return false;
  }
  if (platform.startsWith("xcb") && !CanOpenDisplay()) {
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "vimora: cannot open the X display %s\n",
                 display.isEmpty() ? "(DISPLAY is not set)" : ("\"" + display + "\"").constData());
    return false;
  }
  return true;
}

}  // namespace vimora
