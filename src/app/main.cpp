// Vimora: records a rectangle of the screen and turns it into an animated GIF.
#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>

#include <cstdio>

#include "app/capture_app.h"
#include "ui/capture_dlg.h"
#include "widgets/resources.h"

namespace {

// Qt aborts when it cannot reach the display; say it plainly instead.
bool CanOpenDisplay() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  const bool ok = connection && xcb_connection_has_error(connection) == 0;
  if (connection) xcb_disconnect(connection);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // The frame is placed and grabbed in X11 screen coordinates.
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty()) qputenv("QT_QPA_PLATFORM", "xcb");
  if ((platform.isEmpty() || platform.startsWith("xcb")) && !CanOpenDisplay()) {
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "vimora: cannot open the X display %s\n",
                 display.isEmpty() ? "(DISPLAY is not set)" : ("\"" + display + "\"").constData());
    return 1;
  }

  QApplication app(argc, argv);
  // Closing the preview or a strip must not end the program: only the close command does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(vimora::res::Icon(vimora::res::IDR_MAINFRAME));

  vimora::theApp();  // the settings object exists before any window reads it
  vimora::CCaptureDlg dlg;
  QObject::connect(&dlg, &QDialog::finished, &app, &QCoreApplication::quit);
  dlg.show();
  return app.exec();
}
