// Vimora: records a rectangle of the screen and turns it into an animated GIF.
#include <QApplication>
#include <QByteArray>

#include <cstdio>
#include <memory>
#include <string>

#include "app/window_system.h"
#include "platform/stop_signals.h"
#include "settings/capture_app.h"
#include "ui/capture_dlg.h"
#include "widgets/resources.h"

int main(int argc, char** argv) {
  if (!vimora::PrepareWindowSystem()) return 1;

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
