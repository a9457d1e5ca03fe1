// Vimora: records a rectangle of the screen and turns it into an animated GIF.
#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/window_system.h"
#include "platform/stop_signals.h"
#include "platform/toggle_socket.h"
#include "settings/capture_app.h"
#include "ui/capture_dlg.h"
#include "ui/start_stop_key.h"
#include "ui/ui_language.h"
#ifdef VIMORA_WITH_PORTAL
#include "ui/start_stop_key_portal.h"
#endif
#include "widgets/resources.h"

int main(int argc, char** argv) {
  // Tells the running program to start or stop; needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--toggle") == 0) return vimora::RunToggleCommand();
  if (!vimora::PrepareWindowSystem()) return 1;

  QApplication app(argc, argv);
  // Closing the preview or a strip must not end the program: only the close command does.
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(vimora::res::Icon(vimora::res::IDR_MAINFRAME));
  // Before any window: the toolbar takes its pictures and texts as it is made.
  vimora::SetUpUiLanguage();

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
  // Start/Stop from outside: the key wherever the focus is, and vimora --toggle.
  const auto startStopKey = vimora::AttachStartStopKey(&dlg);
#ifdef VIMORA_WITH_PORTAL
  // On Wayland the desktop gives the key too, wherever the focus is.
  const auto portalKey = vimora::AttachPortalStartStopKey(&dlg, startStopKey.get());
#endif
  vimora::ToggleServer toggle;
  std::string toggleError;
  if (!toggle.Listen(&toggleError) && !toggleError.empty())
    std::fprintf(stderr, "vimora: no vimora --toggle: %s\n", toggleError.c_str());
  QObject::connect(&toggle, &vimora::ToggleServer::Toggled, &dlg,
                   [&dlg] { vimora::PressStartStop(&dlg); });
  vimora::OnWindowSystemLost([&dlg, &toggle] {
    dlg.OnDisplayLost();
    toggle.Close();
    std::fputs(
        "vimora: the display went away; the settings are saved and the working folder removed\n",
        stderr);
  });
  dlg.show();
  return app.exec();
}
