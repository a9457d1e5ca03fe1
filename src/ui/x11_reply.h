#pragma once
// What the frame's X11 code shares: the connection Qt talks to the X server on, and the
// holder that frees an xcb reply (capture's, which the screen sources use too). Only for
// files built where X11 is.
#include <xcb/xcb.h>

#include <QGuiApplication>

#include "capture/x11_reply.h"

namespace vimora::x11 {

// Qt's own connection: requests on it go in order with Qt's, and its events come through
// Qt's event loop. Null when the program does not run on X11.
inline xcb_connection_t* QtConnection() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

}  // namespace vimora::x11
