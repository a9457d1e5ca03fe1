// Vimora: records a rectangle of the screen and turns it into an animated GIF.
#include <xcb/xcb.h>

#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/stop_signals.h"
#include "settings/capture_app.h"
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
    return 1;
  }
  if (platform.startsWith("xcb") && !CanOpenDisplay()) {
    const QByteArray display = qgetenv("DISPLAY");
    std::fprintf(stderr, "vimora: cannot open the X display %s\n",
                 display.isEmpty() ? "(DISPLAY is not set)" : ("\"" + display + "\"").constData());
    return 1;
  }

  QApplication app(argc, argv);
  // Closing the preview or a strip must not end the program: only the close command does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(vimora::res::Icon(vimora::res::IDR_MAINFRAME));

  // Before the working folder exists, so that a logout or a kill never leaves it behind.
  // Each stop signal closes the program as its close button does.
  vimora::StopSignals stopSignals;
  std::string signalError;
  if (!stopSignals.Arm(vimora::StopSignals::Catch::kEverySignal, &signalError))
    std::fprintf(stderr, "vimora: %s\n", signalError.c_str());

  vimora::theApp();  // the settings object exists before any window reads it
  vimora::CaptureDlgOptions options;
  options.sourceFactory = [](std::string* error) {
    vimora::ScreenSourceOptions source;
    // Asked by the screen-cast portal so that later runs need not ask the user again.
    source.loadRestoreToken = &vimora::CCaptureApp::LoadRestoreToken;
    source.storeRestoreToken = &vimora::CCaptureApp::StoreRestoreToken;
    return vimora::CreateScreenSourceWith(source, error);
  };
  vimora::CCaptureDlg dlg(options);
  QObject::connect(&dlg, &QDialog::finished, &app, &QCoreApplication::quit);
  QObject::connect(&stopSignals, &vimora::StopSignals::Received, &dlg,
                   [&dlg] { dlg.CloseWhenIdle(); });
  dlg.show();
  return app.exec();
}
