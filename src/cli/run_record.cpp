#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "capture/screen_source.h"
#include "cli/pending_output.h"
#include "cli/progress_bar.h"
#include "cli/record_screen.h"
#include "cli/report_lines.h"
#include "cli/run_modes.h"
#include "engine/capture_engine.h"
#include "engine/engine_messages.h"
#include "engine/work_folder.h"
#include "platform/files.h"
#include "platform/stop_signals.h"
#include "settings/capture_app.h"

namespace vimora::cli {
namespace {

// True when the file open as fd holds no byte; a file whose size cannot be read is
// taken as written.
bool IsEmpty(int fd) {
  FileStatus status;
  int err = 0;
  return StatusOf(fd, &status, &err) && status.size == 0;
}

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// The monitors the screen-cast portal reported, handed from the engine thread (where
// the source reports them) to the event loop's.
class ReportedMonitors {
 public:
  void Set(const std::vector<CaptureRegion>& monitors) {
    std::lock_guard lock(mutex_);
    monitors_ = monitors;
    reported_ = true;
  }
  bool Get(std::vector<CaptureRegion>* monitors) const {
    std::lock_guard lock(mutex_);
    *monitors = monitors_;
    return reported_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CaptureRegion> monitors_;
  bool reported_ = false;
};

// Receives the engine's notifications and walks one recording through to the GIF:
// start, stop after the given time (or at Ctrl-C, or when the engine stops by itself),
// make the GIF, move it into place.
class Recorder : public QObject {
 public:
  // monitors: null on the X11 path; on the portal path, what the portal reports.
  Recorder(const CliOptions& options, CCaptureEngine& engine, PendingOutput& output,
           ProgressBar& bar, const ReportedMonitors* monitors)
      : options_(options), engine_(engine), output_(output), bar_(bar), monitors_(monitors) {
    stopTimer_.setSingleShot(true);
    stopTimer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stopTimer_, &QTimer::timeout, this, [this] { RequestStop(); });
    QObject::connect(&interrupt_, &StopSignals::Received, this, [this] { Interrupted(); });
  }

  // From here until the recording ends, the first Ctrl-C ends it and makes the GIF of it;
  // a second one, or any other stop signal, abandons the run.
  [[nodiscard]] bool ArmInterrupt(std::string* error) {
    return interrupt_.Arm(StopSignals::Catch::kFirstInterrupt, error);
  }
  void DisarmInterrupt() { interrupt_.Disarm(); }

  int Period() const { return 1000 / options_.captureRate; }

  void Start() {
    engine_.PostThreadMessage(WM_ENGINE_START, 0, Period());
    // Shorter than one period: no frame could come, and waiting for one to time the
    // stop would wait for ever.
    if (options_.seconds > 0 && options_.seconds * 1000.0 < Period()) StartStopTimer(0);
    if (monitors_) {
      bar_.Status("Waiting for the desktop's screen-sharing dialog...");
    } else {
      bar_.Status(options_.seconds > 0 ? "Recording..." : "Recording until Ctrl-C...");
    }
  }

  // The first Ctrl-C of a recording: end it as Stop does and make the GIF.
  void Interrupted() {
    if (stopRequested_) return;
    if (monitors_ && frames_ == 0 && !stopped_) {
      // The engine waits in the screen-sharing dialog and would hear a stop only once it
      // is answered: the run ends now, and the engine's shutdown closes the dialog.
      stopped_ = true;
      DisarmInterrupt();
      Fail("stopped with Ctrl-C before the first frame: nothing was recorded");
      return;
    }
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
  // --seconds counts from the first frame, not from the start: on a Wayland desktop
  // the start waits for the user's answer to the screen-sharing dialog. The first frame
  // comes one period after the recording begins, so the stop is one period earlier.
  void FirstFrame() {
    if (options_.seconds > 0 && !stopTimer_.isActive() && !stopRequested_) {
      StartStopTimer(std::max<long long>(0, std::llround(options_.seconds * 1000.0) - Period()));
    }
    if (monitors_) WarnIfOffEveryMonitor();
  }

  void StartStopTimer(long long milliseconds) {
    stopTimer_.start(static_cast<int>(std::min<long long>(milliseconds, INT32_MAX)));
  }

  // As the X11 path warns before recording a rectangle off its screen; the portal's
  // monitors are known only once the recording runs.
  void WarnIfOffEveryMonitor() {
    std::vector<CaptureRegion> monitors;
    if (!monitors_->Get(&monitors) || monitors.empty()) return;
    const long long right = static_cast<long long>(options_.left) + options_.width;
    const long long bottom = static_cast<long long>(options_.top) + options_.height;
    std::string list;
    for (const CaptureRegion& m : monitors) {
      if (options_.left < m.right && right > m.left && options_.top < m.bottom && bottom > m.top) {
        return;
      }
      if (!list.empty()) list += ", ";
      list += std::to_string(m.left) + "," + std::to_string(m.top) + " " +
              std::to_string(m.Width()) + "x" + std::to_string(m.Height());
    }
    bar_.Finish();
    PrintError("warning: the rectangle " + RectangleText(options_) +
               " lies wholly outside every monitor of the screen cast (" + list +
               "): the GIF will be black");
  }

  void RequestStop() {
    if (stopRequested_) return;
    stopRequested_ = true;
    stopTimer_.stop();
    engine_.PostThreadMessage(WM_ENGINE_STOP, 0, 0);
  }

  void Handle(const MessageEvent& message) {
    switch (message.message()) {
      case WM_FRAME_CAPTURED: {
        const bool first = frames_ == 0;
        frames_ = static_cast<int>(message.lParam);
        if (first) FirstFrame();
        char text[64];
        std::snprintf(text, sizeof text, "Recording: %d frames", frames_);
        bar_.Status(text);
        break;
      }
      case WM_CAPTURE_STOPPED:
        // A stop the engine made by itself is answered again when ours arrives.
        if (stopped_) break;
        Stopped(message.report);
        break;
      case WM_GIF_PROGRESS:
        bar_.Percent(static_cast<int>(message.lParam));
        break;
      case WM_GIF_DONE: {
        std::string error = EnglishReport(message.report);
        if (!message.report.empty()) {
          Fail(error);
        } else if (IsEmpty(output_.fd())) {
          // The engine writes nothing for a recording without frames; an empty file must
          // not take the old GIF's place.
          Fail("nothing was recorded: no frame reached the GIF");
        } else if (!output_.Commit(&error)) {
          Fail(error);
        } else {
          bar_.Finish();
          if (message.warning != ReportCode::kNone) {
            EngineReport warning;
            warning.code = message.warning;
            PrintError("warning: " + EnglishReport(warning));
          }
          QCoreApplication::exit(stoppedEarly_ ? kExitStoppedEarly : 0);
        }
        break;
      }
      default:
        break;
    }
  }

  // report: empty for a stop we asked for, else why the engine ended the recording.
  void Stopped(const EngineReport& report) {
    const std::string reason = EnglishReport(report);
    const ReportCode code = report.code;
    stopped_ = true;
    stopTimer_.stop();
    // From here on a Ctrl-C abandons the run: there is no recording left to end.
    DisarmInterrupt();
    if (code == ReportCode::kShareCancelled) {
      Fail("the screen-cast portal dialog was cancelled: nothing recorded");
      return;
    }
    if (code == ReportCode::kShareNotAnswered) {
      Fail("the desktop's screen-sharing dialog was not answered within " +
           Seconds(options_.dialogSeconds) +
           (options_.dialogSeconds == 1 ? " second" : " seconds") +
           ": nothing was recorded (--dialog-seconds sets how long to wait)");
      return;
    }
    if (code == ReportCode::kNoScreenCast) {
      Fail(std::string("cannot record this Wayland session: no screen-cast portal; ") +
           kScreenCastInstallHint);
      return;
    }
    if (report.KeptNoFrame()) {
      // Frames were grabbed but none reached the working folder: the old GIF stays.
      Fail("nothing was recorded, no frame could be kept: " + reason);
      return;
    }
    if (frames_ == 0) {
      if (code == ReportCode::kSourceLost) {
        Fail(std::string(monitors_ ? "the screen cast ended" : "the display went away") +
             " before the first frame, nothing was recorded. " + reason);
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
                 (code != ReportCode::kSourceLost ? ": "
                  : monitors_                     ? ", because the screen cast ended. "
                                                  : ", because the display went away. ") +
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
  const ReportedMonitors* monitors_;
  QTimer stopTimer_;
  StopSignals interrupt_;
  int frames_ = 0;
  bool stopRequested_ = false;
  bool stopped_ = false;
  bool interrupted_ = false;
  bool stoppedEarly_ = false;
};

}  // namespace

std::string RectangleText(const CliOptions& options) {
  return std::to_string(options.left) + "," + std::to_string(options.top) + " " +
         std::to_string(options.width) + "x" + std::to_string(options.height);
}

bool WhollyOutside(const CliOptions& options, long long screenLeft, long long screenTop,
                   long long screenWidth, long long screenHeight) {
  const long long right = static_cast<long long>(options.left) + options.width;
  const long long bottom = static_cast<long long>(options.top) + options.height;
  return right <= screenLeft || bottom <= screenTop || options.left >= screenLeft + screenWidth ||
         options.top >= screenTop + screenHeight;
}

int RunRecord(const CliOptions& options, int& argc, char** argv) {
  std::string error;
  int gifWidth = 0, gifHeight = 0;
  if (!GifSize(options.width, options.height, options.scale, &gifWidth, &gifHeight, &error)) {
    PrintError(error);
    return kExitFailed;
  }

  // A Wayland session is recorded through the screen-cast portal, which asks the user
  // when the recording starts; only a screen of our own can be checked before.
  RecordedScreen screen;
  const bool portal = SessionScreenSourceKind() == ScreenSourceOptions::Kind::kPortal;
  if (!portal && !screen.Open(options, &error)) {
    PrintError(error);
    return kExitFailed;
  }

  PendingOutput output;
  if (!output.Create(options.output, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  // The recording and the scaled frames go in a folder of ours rather than one the engine
  // would make, so that a stop signal, which ends the process at once, removes it too.
  // It outlives the engine, whose thread writes in it.
  WorkFolder work;
  if (!work.Create(&error)) {
    PrintError("cannot make a working folder: " + error);
    return kExitFailed;
  }

  QCoreApplication app(argc, argv);
  ProgressBar bar;
  const auto monitors = std::make_shared<ReportedMonitors>();
  const auto dialogLimit = std::chrono::milliseconds(std::llround(options.dialogSeconds * 1000.0));
  CCaptureEngine engine([monitors, dialogLimit](std::string* sourceError) {
    ScreenSourceOptions source;
    // The desktop program's permission serves here too, and ours it, so the desktop
    // asks once for both.
    source.loadRestoreToken = &CCaptureApp::LoadRestoreToken;
    source.storeRestoreToken = &CCaptureApp::StoreRestoreToken;
    source.dialogLimit = dialogLimit;
    source.monitorsReported = [monitors](const std::vector<CaptureRegion>& reported) {
      monitors->Set(reported);
    };
    return CreateScreenSourceWith(source, sourceError);
  });
  Recorder recorder(options, engine, output, bar, portal ? monitors.get() : nullptr);
  engine.SetNotifyWindow(&recorder);
  engine.SetRegion(options.left, options.top, options.left + options.width,
                   options.top + options.height);
  engine.SetWorkFolder(work.path());
  engine.SetGifParams(options.gifRate, static_cast<float>(options.scale) / 100.0f, output.fd(),
                      output.Shown());
  if (!engine.StartThread()) {
    PrintError("cannot start the recording thread");
    return kExitFailed;
  }
  if (!recorder.ArmInterrupt(&error)) {
    PrintError(error);
    engine.StopThread();
    return kExitFailed;
  }
  recorder.Start();
  const int status = QCoreApplication::exec();
  recorder.DisarmInterrupt();
  engine.StopThread();
  return status;
}

}  // namespace vimora::cli
