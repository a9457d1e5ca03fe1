#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "capture/screen_source.h"
#include "cli/pending_output.h"
#include "cli/progress_bar.h"
#include "cli/run_modes.h"
#include "engine/capture_engine.h"
#include "engine/engine_messages.h"

namespace vimora::cli {
namespace {

// Receives the engine's notifications and walks one recording through to the GIF:
// start, stop after the given time, make the GIF, move it into place.
class Recorder : public QObject {
 public:
  Recorder(const CliOptions& options, CCaptureEngine& engine, PendingOutput& output,
           ProgressBar& bar)
      : options_(options), engine_(engine), output_(output), bar_(bar) {
    stopTimer_.setSingleShot(true);
    stopTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stopTimer_, &QTimer::timeout, this,
                     [this] { engine_.PostThreadMessage(WM_ENGINE_STOP, 0, 0); });
  }

  void Start() {
    engine_.PostThreadMessage(WM_ENGINE_START, 0, 1000 / options_.captureRate);
    const long long ms = std::llround(options_.seconds * 1000.0);
    stopTimer_.start(static_cast<int>(ms));
    bar_.Status("Recording...");
  }

  bool event(QEvent* e) override {
    const auto* message = dynamic_cast<const MessageEvent*>(e);
    if (!message) return QObject::event(e);
    switch (message->message()) {
      case WM_FRAME_CAPTURED: {
        frames_ = static_cast<int>(message->lParam);
        char text[64];
        std::snprintf(text, sizeof text, "Recording: %d frames", frames_);
        bar_.Status(text);
        break;
      }
      case WM_CAPTURE_STOPPED:
        // The engine may stop by itself (memory budget); the later stop is answered too.
        if (stopped_) break;
        stopped_ = true;
        stopTimer_.stop();
        if (frames_ == 0) {
          Finish("no frame could be captured from the display");
          break;
        }
        engine_.PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0);
        break;
      case WM_GIF_PROGRESS:
        bar_.Percent(static_cast<int>(message->lParam));
        break;
      case WM_GIF_DONE: {
        std::string error = message->error.toStdString();
        if (error.empty()) {
          if (output_.Commit(&error)) {
            Finish({});
            break;
          }
        } else {
          error = InTermsOfTarget(error, output_.path(), options_.output);
        }
        Finish(error);
        break;
      }
      default:
        break;
    }
    return true;
  }

 private:
  void Finish(const std::string& error) {
    bar_.Finish();
    if (!error.empty()) {
      output_.Discard();
      PrintError(error);
    }
    QCoreApplication::exit(error.empty() ? 0 : kExitFailed);
  }

  const CliOptions& options_;
  CCaptureEngine& engine_;
  PendingOutput& output_;
  ProgressBar& bar_;
  QTimer stopTimer_;
  int frames_ = 0;
  bool stopped_ = false;
};

}  // namespace

int RunRecord(const CliOptions& options, int& argc, char** argv) {
  std::string error;
  int gifWidth = 0, gifHeight = 0;
  if (!GifSize(options.width, options.height, options.scale, &gifWidth, &gifHeight, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  PendingOutput output;
  if (!output.Create(options.output, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  // The engine takes output paths of at most 255 bytes, and the working file's name is
  // the target's with a few characters more.
  if (output.path().size() > 255) {
    PrintError("cannot record to '" + options.output +
               "': the path is too long for the recorder, which takes 255 bytes at most with "
               "room for a working file beside the GIF");
    return kExitFailed;
  }

  // A Wayland session is recorded through the screen-cast portal, which asks the user
  // when the recording starts; only an X display can be checked before.
  if (SessionScreenSourceKind() != ScreenSourceOptions::Kind::kPortal) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      PrintError("--record needs an X display, but DISPLAY is not set");
      return kExitFailed;
    }
    // Opened here only to say plainly why the display cannot be used; the engine opens
    // its own on its thread.
    std::unique_ptr<ScreenSource> probe = CreateScreenSource(&error);
    if (!probe) {
      PrintError(std::string("cannot record the display '") + display + "': " + error);
      return kExitFailed;
    }
  }
  QCoreApplication app(argc, argv);
  ProgressBar bar;
  CCaptureEngine engine;
  Recorder recorder(options, engine, output, bar);
  engine.SetNotifyWindow(&recorder);
  engine.SetRegion(options.left, options.top, options.left + options.width,
                   options.top + options.height);
  engine.SetGifParams(options.gifRate, static_cast<float>(options.scale) / 100.0f, output.path());
  if (!engine.StartThread()) {
    PrintError("cannot start the recording thread");
    return kExitFailed;
  }
  recorder.Start();
  const int status = QCoreApplication::exec();
  engine.StopThread();
  return status;
}

}  // namespace vimora::cli
