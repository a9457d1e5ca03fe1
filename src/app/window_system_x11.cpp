#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#include <QByteArray>
#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <utility>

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

// When its connection breaks, Qt's xcb platform says so with qWarning on the GUI thread
// and calls exit(1) right after, from within the event loop. An event filter never sees
// that, a timer of ours would only run after it, and an atexit handler would run among
// Qt's static destructors; the message handler runs before the exit, with every object
// still alive. It goes by the connection's error flag, which libxcb keeps and which is
// read without a request, not by Qt's wording. A broken connection stays broken, so the
// process then ends at once, as Qt would have it end, but without exit's destructors:
// they would run while the engine's and Qt's own threads still use what they destroy.
std::atomic<std::function<void()>*> gLost{nullptr};
std::atomic<bool> gLostRun{false};
QtMessageHandler gPreviousHandler = nullptr;

bool ConnectionBroken() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || QThread::currentThread() != app->thread()) return false;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  return connection && xcb_connection_has_error(connection) != 0;
}

void WatchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The flag first: the clean-up may say something itself.
  std::function<void()>* lost = gLost.load();
  if (lost && (type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg) &&
      !gLostRun.load() && ConnectionBroken() && !gLostRun.exchange(true)) {
    (*lost)();
    if (gPreviousHandler) gPreviousHandler(type, context, message);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
  }
  if (gPreviousHandler) gPreviousHandler(type, context, message);
}

// A write to a display that went away must fail as a write, for the connection to say it
// is broken; SIGPIPE would end the program before anyone notices. A handler rather than
// SIG_IGN: programs started from here get the default back at exec.
void IgnoreBrokenPipe(int) {}

}  // namespace

void OnWindowSystemLost(std::function<void()> lost) {
  // Kept for the life of the process: the handler may run during exit.
  static std::function<void()> kept;
  if (gLost.load()) return;  // once: the handler chains to the one before it
  kept = std::move(lost);
  struct sigaction pipe {};
  if (sigaction(SIGPIPE, nullptr, &pipe) == 0 && pipe.sa_handler == SIG_DFL) {
    pipe.sa_handler = IgnoreBrokenPipe;
    sigemptyset(&pipe.sa_mask);
    pipe.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &pipe, nullptr);
  }
  gPreviousHandler = qInstallMessageHandler(WatchMessages);
  gLost.store(&kept);
}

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
