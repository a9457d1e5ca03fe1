#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "capture/screen_source.h"
#include "cli/pending_output.h"
#include "cli/progress_bar.h"
#include "cli/run_modes.h"
#include "cli/stop_signals.h"
#include "cli/x_display.h"
#include "engine/capture_engine.h"
#include "engine/engine_messages.h"

namespace vimora::cli {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// What the engine wants the user to know about a GIF it wrote (every frame black, say);
// an engine without such warnings has no field for them.
template <typename Event>
std::string WarningOf(const Event& done) {
  if constexpr (requires { done.warning; }) {
    return done.warning.toStdString();
  } else {
    return {};
  }
}

// Receives the engine's notifications and walks one recording through to the GIF:
// start, stop after the given time (or at Ctrl-C, or when the engine stops by itself),
// make the GIF, move it into place.
class Recorder : public QObject {
 public:
  Recorder(const CliOptions& options, CCaptureEngine& engine, PendingOutput& output,
           ProgressBar& bar)
      : options_(options), engine_(engine), output_(output), bar_(bar) {
    stopTimer_.setSingleShot(true);
    stopTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stopTimer_, &QTimer::timeout, this, [this] { RequestStop(); });
  }

  int Period() const { return 1000 / options_.captureRate; }

  void Start() {
    engine_.PostThreadMessage(WM_ENGINE_START, 0, Period());
    if (options_.seconds > 0) {
      stopTimer_.start(static_cast<int>(std::llround(options_.seconds * 1000.0)));
      bar_.Status("Recording...");
    } else {
      bar_.Status("Recording until Ctrl-C...");
    }
  }

  // The first Ctrl-C of a recording: end it as Stop does and make the GIF.
  void Interrupted() {
    if (stopRequested_) return;
    interrupted_ = true;
    RequestStop();
    char text[96];
    std::snprintf(text, sizeof text, "Stopping after %d frames (Ctrl-C again abandons the run)",
                  frames_);
    bar_.Status(text);
  }

  bool event(QEvent* e) override {
    const auto* message = dynamic_cast<const MessageEvent*>(e);
    if (!message) return QObject::event(e);
    // An exception must not cross Qt's event loop.
    try {
      Handle(*message);
    } catch (const std::bad_alloc&) {
      Fail("out of memory");
    }
    return true;
  }

 private:
  void RequestStop() {
    if (stopRequested_) return;
    stopRequested_ = true;
    stopTimer_.stop();
    engine_.PostThreadMessage(WM_ENGINE_STOP, 0, 0);
  }

  void Handle(const MessageEvent& message) {
    switch (message.message()) {
      case WM_FRAME_CAPTURED: {
        frames_ = static_cast<int>(message.lParam);
        char text[64];
        std::snprintf(text, sizeof text, "Recording: %d frames", frames_);
        bar_.Status(text);
        break;
      }
      case WM_CAPTURE_STOPPED:
        // A stop the engine made by itself is answered again when ours arrives.
        if (stopped_) break;
        Stopped(message.error.toStdString(), message.failure);
        break;
      case WM_GIF_PROGRESS:
        bar_.Percent(static_cast<int>(message.lParam));
        break;
      case WM_GIF_DONE: {
        std::string error = message.error.toStdString();
        if (!error.empty()) {
          Fail(InTermsOfTarget(error, output_.name(), output_.Shown()));
        } else if (!output_.Commit(&error)) {
          Fail(error);
        } else {
          bar_.Finish();
          if (const std::string warning = WarningOf(message); !warning.empty()) {
            PrintError("warning: " + warning);
          }
          QCoreApplication::exit(stoppedEarly_ ? kExitStoppedEarly : 0);
        }
        break;
      }
      default:
        break;
    }
  }

  // reason: empty for a stop we asked for, else why the engine ended the recording;
  // failure: the kind of the screen source's failure behind it.
  void Stopped(const std::string& reason, SourceFailure failure) {
    stopped_ = true;
    stopTimer_.stop();
    // From here on a Ctrl-C abandons the run: there is no recording left to end.
    DisarmInterrupt();
    if (!reason.empty() && failure == SourceFailure::kCancelled) {
      Fail("the screen-cast portal dialog was cancelled: nothing recorded");
      return;
    }
    if (!reason.empty() && failure == SourceFailure::kUnavailable) {
      Fail(std::string("cannot record this Wayland session: no screen-cast portal; ") +
           kScreenCastInstallHint);
      return;
    }
    if (frames_ == 0) {
      if (!reason.empty() && failure == SourceFailure::kLost) {
        Fail("the screen cast ended before the first frame, nothing was recorded. " + reason);
      } else if (!reason.empty()) {
        Fail("the recording ended before its first frame: " + reason);
      } else if (interrupted_) {
        Fail("stopped with Ctrl-C before the first frame: nothing was recorded");
      } else if (options_.seconds * 1000.0 < Period()) {
        Fail("--seconds " + Seconds(options_.seconds) + " is shorter than one frame at " +
             "--capture-rate " + std::to_string(options_.captureRate) + " (" +
             std::to_string(Period()) + " ms): nothing was recorded");
      } else {
        Fail("no frame could be captured from the display in " + Seconds(options_.seconds) +
             " seconds");
      }
      return;
    }
    if (!reason.empty()) {
      stoppedEarly_ = true;
      bar_.Finish();
      PrintError("the recording stopped early, after " + std::to_string(frames_) + " frames" +
                 (failure == SourceFailure::kLost ? ", because the screen cast ended. " : ": ") +
                 reason + " The GIF holds what was captured.");
    }
    engine_.PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0);
  }

  void Fail(const std::string& error) {
    bar_.Finish();
    output_.Discard();
    PrintError(error);
    QCoreApplication::exit(kExitFailed);
  }

  const CliOptions& options_;
  CCaptureEngine& engine_;
  PendingOutput& output_;
  ProgressBar& bar_;
  QTimer stopTimer_;
  int frames_ = 0;
  bool stopRequested_ = false;
  bool stopped_ = false;
  bool interrupted_ = false;
  bool stoppedEarly_ = false;
};

// A pipe that the SIGINT handler writes to, read on the event loop's thread.
struct WakePipe {
  int fds[2] = {-1, -1};
  WakePipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  ~WakePipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return fds[0] >= 0; }
  void Drain() {
    char buffer[16];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
  }
};

}  // namespace

int RunRecord(const CliOptions& options, int& argc, char** argv) {
  std::string error;
  int gifWidth = 0, gifHeight = 0;
  if (!GifSize(options.width, options.height, options.scale, &gifWidth, &gifHeight, &error)) {
    PrintError(error);
    return kExitFailed;
  }

  // A Wayland session is recorded through the screen-cast portal, which asks the user
  // when the recording starts; only an X display can be checked before. The display
  // stays open for the whole run, so that a server cannot reset between these checks and
  // the engine's own connection.
  XDisplay screen;
  if (SessionScreenSourceKind() != ScreenSourceOptions::Kind::kPortal) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      PrintError("--record needs an X display, but DISPLAY is not set");
      return kExitFailed;
    }
    if (!screen.Open(display, &error)) {
      PrintError(std::string("cannot open the X display '") + display +
                 "' named by DISPLAY: " + error);
      return kExitFailed;
    }
    {
      // Opened here only to say plainly why the display cannot be recorded; the engine
      // opens its own on its thread.
      std::unique_ptr<ScreenSource> probe = CreateScreenSource(&error);
      if (!probe) {
        PrintError(std::string("cannot record the display '") + display + "': " + error);
        return kExitFailed;
      }
    }
    const long long right = static_cast<long long>(options.left) + options.width;
    const long long bottom = static_cast<long long>(options.top) + options.height;
    const int screenWidth = screen.width(), screenHeight = screen.height();
    if (right <= 0 || bottom <= 0 || options.left >= screenWidth || options.top >= screenHeight) {
      PrintError("warning: the rectangle " + std::to_string(options.left) + "," +
                 std::to_string(options.top) + " " + std::to_string(options.width) + "x" +
                 std::to_string(options.height) + " lies wholly outside the screen of '" + display +
                 "' (" + std::to_string(screenWidth) + "x" + std::to_string(screenHeight) +
                 "): the GIF will be black");
    }
  }

  PendingOutput output;
  if (!output.Create(options.output, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  // The engine is given the working file's name alone, from its own folder, so that
  // the output path may be as long as the system allows.
  if (::fchdir(output.folder()) != 0) {
    PrintError("cannot write " + output.Shown() + ": " + std::strerror(errno));
    return kExitFailed;
  }
  WakePipe wake;
  if (!wake.ok()) {
    PrintError(std::string("cannot make a pipe: ") + std::strerror(errno));
    return kExitFailed;
  }

  QCoreApplication app(argc, argv);
  ProgressBar bar;
  CCaptureEngine engine;
  Recorder recorder(options, engine, output, bar);
  QSocketNotifier notifier(wake.fds[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &recorder, [&] {
    wake.Drain();
    recorder.Interrupted();
  });
  engine.SetNotifyWindow(&recorder);
  engine.SetRegion(options.left, options.top, options.left + options.width,
                   options.top + options.height);
  engine.SetGifParams(options.gifRate, static_cast<float>(options.scale) / 100.0f, output.name());
  if (!engine.StartThread()) {
    PrintError("cannot start the recording thread");
    return kExitFailed;
  }
  ArmInterrupt(wake.fds[1]);
  recorder.Start();
  const int status = QCoreApplication::exec();
  DisarmInterrupt();
  engine.StopThread();
  return status;
}

}  // namespace vimora::cli
