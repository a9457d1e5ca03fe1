#include "engine/capture_engine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <exception>
#include <future>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "engine/engine_messages.h"
#include "engine/memory_budget.h"
#include "engine/store_gif.h"
#include "engine/work_folder.h"
#include "imaging/gif_limits.h"
#include "imaging/gif_pipeline.h"
#include "imaging/gif_to_path.h"
#include "imaging/make_gif.h"
#include "imaging/scaled_size.h"

namespace vimora {

namespace {

// Why the recording's store took no more frames, for the stop notice. kept: the frames
// it holds.
EngineReport StoreReport(const StoreStatus& status, const std::string& folder, size_t kept) {
  EngineReport report;
  report.path = folder;
  report.framesKept = kept;
  switch (status.error) {
    case StoreError::LowRoom: {
      report.code = ReportCode::kDiskLow;
      if (const std::optional<DiskRoom> room = ReadDiskRoom(folder)) {
        report.sizes[0] = room->freeBytes;
        report.sizes[1] = room->totalBytes;
        report.sizes[2] = KeepFreeBytes(*room);
      }
      break;
    }
    case StoreError::Write:
      report.code = ReportCode::kStoreWriteFailed;
      report.text = status.sysError != 0 ? std::strerror(status.sysError) : status.message;
      break;
    default:
      report.code = ReportCode::kStoreFailed;
      report.text = status.message;
      break;
  }
  return report;
}

// A step that failed with an exception.
EngineReport Unexpected(ReportStep step, const std::exception& e) {
  EngineReport report;
  report.step = step;
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    report.code = ReportCode::kOutOfMemory;
  } else {
    report.code = ReportCode::kUnexpected;
    report.text = e.what();
  }
  return report;
}

// A screen source's failure: its own kind where it has one, else the step's code.
EngineReport SourceReport(ReportCode otherwise, SourceFailure failure, const std::string& text) {
  EngineReport report;
  report.text = text;
  switch (failure) {
    case SourceFailure::kCancelled:
      report.code = ReportCode::kShareCancelled;
      break;
    case SourceFailure::kNotAnswered:
      report.code = ReportCode::kShareNotAnswered;
      break;
    case SourceFailure::kUnavailable:
      report.code = ReportCode::kNoScreenCast;
      break;
    case SourceFailure::kLost:
      report.code = ReportCode::kSourceLost;
      break;
    case SourceFailure::kNone:
    case SourceFailure::kOther:
      report.code = otherwise;
      break;
  }
  return report;
}

EngineReport Report(ReportCode code, const std::string& text = {}) {
  EngineReport report;
  report.code = code;
  report.text = text;
  return report;
}

// A command as posted: its number and words, and the values the owner staged for it, so
// that the engine thread reads nothing the owner's thread may write meanwhile.
class EngineCommand : public MessageEvent {
 public:
  using MessageEvent::MessageEvent;

  CaptureRegion region;     // WM_ENGINE_START, WM_ENGINE_MAKEGIF
  float ratio = 0.5f;       // WM_ENGINE_START, WM_ENGINE_MAKEGIF
  bool livePalette = true;  // WM_ENGINE_START, WM_ENGINE_MAKEGIF
  // WM_ENGINE_MAKEGIF only.
  int gifFps = 20;
  std::string outputPath;
  int outputFd = -1;
  uint64_t gifNumber = 0;  // its place among the make GIFs posted, for CancelGif
};

QEvent::Type TickEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

// The engine's side of the thread: it lives on the engine thread and handles the
// commands and the capture timer's ticks in the order they were queued.
class CCaptureEngine::Worker : public QObject {
 public:
  explicit Worker(CCaptureEngine& engine) : engine_(engine) {}

  // The body of the engine thread. Reports the thread's id through started first, so
  // that the caller of StartThread can return without waiting for the screen source.
  void Run(std::promise<quintptr>& started);
  // Ready once Run has released everything it made on the engine thread.
  std::future<void> Finished() { return finished_.get_future(); }

 protected:
  bool event(QEvent* e) override;

 private:
  bool Handle(QEvent* e);
  // Makes the screen source with the owner's factory; without one, sourceError_ says why.
  void OpenSource();
  // The folder the recording and make GIF work in: the owner's, or one of the engine's
  // own, made here.
  void OpenWorkFolder();
  void Start(const EngineCommand& command);
  // Starts the palette pass beside the recording that Start begins: the store's options
  // with the pass's wake-up after the owner's hook. No pass (and the owner's options) when
  // the command wants none, or its GIF would be refused anyway.
  FrameStore::Options LiveStoreOptions(const EngineCommand& command,
                                       std::shared_ptr<LivePalette::Wakeup>* wakeup) const;
  // The make GIF at that size through the palette built while recording: waits for the
  // pass to catch up, reporting that as the palette pass would, then writes.
  MakeGifResult WriteWithLivePalette(int fd, const std::string& path, RecordingGifSource& frames,
                                     int rate, const ProgressFn& progress,
                                     const std::function<bool()>& cancelled);
  void Stop();
  // Ends a recording the engine cannot go on with; its frames stay. failure: the kind of
  // the source's failure when the source is the cause.
  void EndRecording(const EngineReport& report);
  // Ends the recording because its store took no more frames.
  void EndForStore();
  void MakeGifCommand(const EngineCommand& command);
  // Why a GIF of the recording at this region and ratio cannot be made; empty when
  // it can. withLivePalette: with room besides for a palette pass beside the recording.
  EngineReport RefuseGif(const CaptureRegion& region, float ratio,
                         bool withLivePalette = false) const;
  void Quit();
  void Tick();
  void QueueTick();
  void DropQueuedTick();
  void CancelTimer();
  // The next frame of the region; null when the source gives none.
  std::unique_ptr<Frame> GrabFrame();
  void Notify(int message, qintptr wParam, qintptr lParam, const EngineReport& report = {},
              ReportCode warning = ReportCode::kNone);

  CCaptureEngine& engine_;
  std::unique_ptr<ScreenSource> source_;
  std::string sourceError_;
  std::string folder_;
  std::string folderError_;  // why there is no folder_
  WorkFolder ownFolder_;     // made by OpenWorkFolder, removed when the thread ends
  // What the current recording grabs, from the start command that began it.
  CaptureRegion region_;
  // Created on the engine thread: a timer only ticks on the thread that made it.
  std::unique_ptr<QTimer> timer_;
  QEventLoop* loop_ = nullptr;
  std::promise<void> finished_;
  bool recording_ = false;
  bool tickPending_ = false;
  int frames_ = 0;
  // No frame of the recording so far has shown anything but black. Each frame is looked
  // at only while this holds, so a recording with a picture pays for one early exit.
  bool allBlack_ = true;
};

void CCaptureEngine::Worker::Run(std::promise<quintptr>& started) {
  started.set_value(reinterpret_cast<quintptr>(QThread::currentThreadId()));
  recording_ = false;
  frames_ = 0;
  OpenWorkFolder();
  // The source is made here because it may only be used on the thread that made it.
  // Without one every start of a recording is refused with the factory's reason.
  OpenSource();

  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;

  recording_ = false;
  timer_.reset();
  engine_.ClearCaptured();
  source_.reset();
  ownFolder_.Remove();
  finished_.set_value();
}

void CCaptureEngine::Worker::OpenWorkFolder() {
  folder_ = engine_.workFolder_;
  if (!folder_.empty()) return;
  // Without one, folder_ stays empty and folderError_ says why.
  if (ownFolder_.Create(&folderError_)) folder_ = ownFolder_.path();
}

void CCaptureEngine::Worker::OpenSource() {
  source_.reset();
  sourceError_.clear();
  try {
    if (engine_.factory_) source_ = engine_.factory_(&sourceError_);
  } catch (const std::exception& e) {
    source_.reset();
    sourceError_ = e.what();
  }
}

bool CCaptureEngine::Worker::event(QEvent* e) {
  try {
    return Handle(e);
  } catch (const std::exception& failure) {
    // Each step catches what it expects; this is the last line before Qt's loop, which
    // must never see an exception. Telling the owner may fail in the same way.
    try {
      if (recording_) EndRecording(Unexpected(ReportStep::kHandlingCommand, failure));
    } catch (const std::exception&) {
      recording_ = false;
      CancelTimer();
    }
    return true;
  }
}

bool CCaptureEngine::Worker::Handle(QEvent* e) {
  if (e->type() == TickEventType()) {
    Tick();
    return true;
  }
  const auto* message = dynamic_cast<const EngineCommand*>(e);
  if (!message) return QObject::event(e);
  switch (message->message()) {
    case WM_ENGINE_START:
      Start(*message);
      break;
    case WM_ENGINE_STOP:
      Stop();
      break;
    case WM_ENGINE_MAKEGIF:
      MakeGifCommand(*message);
      break;
    case WM_ENGINE_QUIT:
      Quit();
      break;
    default:
      break;  // not a command: dropped
  }
  return true;
}

void CCaptureEngine::Worker::Start(const EngineCommand& command) {
  const CaptureRegion& region = command.region;
  const qintptr period = command.lParam;
  engine_.ClearCaptured();
  region_ = region;
  frames_ = 0;
  allBlack_ = true;
  recording_ = true;
  // A tick of the previous recording must not take the first frame of this one early.
  DropQueuedTick();
  // The store comes first: without it no frame could be kept, and the source need not
  // ask the user anything.
  if (folder_.empty()) {
    EndRecording(Report(ReportCode::kNoWorkFolder, folderError_));
    return;
  }
  std::string storeError;
  std::shared_ptr<LivePalette::Wakeup> wakeup;
  engine_.m_captured = FrameStore::Create(folder_, LiveStoreOptions(command, &wakeup), &storeError);
  if (!engine_.m_captured) {
    EngineReport report = Report(ReportCode::kStoreNotMade, storeError);
    report.path = folder_;
    EndRecording(report);
    return;
  }
  if (wakeup) {
    const int width = ScaledSide(region.Width(), command.ratio);
    const int height = ScaledSide(region.Height(), command.ratio);
    // At the captured size (100 %, or a size the resampler refuses) the frames are the
    // recording's own: the write pass reads those rather than a copy made while recording,
    // which would only take the grabs' CPU and disk.
    const bool scaled =
        width > 0 && height > 0 && (width != region.Width() || height != region.Height());
    try {
      engine_.m_live = std::make_unique<LivePalette>(*engine_.m_captured, wakeup, folder_, width,
                                                     height, /*keep=*/scaled);
    } catch (const std::exception&) {
      // No thread for it: make GIF runs both of its passes after the recording.
    }
  }
  // A source that is gone for good (a screen cast the desktop ended) is opened anew, so
  // that the next recording can ask again instead of failing until the program restarts.
  if (source_ && source_->Lost()) OpenSource();
  if (!source_) {
    EndRecording(Report(ReportCode::kNoSource, sourceError_));
    return;
  }
  if (!source_->BeginRecording()) {
    EndRecording(
        SourceReport(ReportCode::kSourceNotBegun, source_->LastFailure(), source_->LastError()));
    return;
  }
  if (period <= 0) {
    CancelTimer();
    return;
  }
  if (!timer_) {
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_.get(), &QTimer::timeout, this, [this] { QueueTick(); });
  }
  // Restarting a running timer replaces its period.
  timer_->start(static_cast<int>(std::min<qintptr>(period, std::numeric_limits<int>::max())));
}

FrameStore::Options CCaptureEngine::Worker::LiveStoreOptions(
    const EngineCommand& command, std::shared_ptr<LivePalette::Wakeup>* wakeup) const {
  FrameStore::Options options = engine_.storeOptions_;
  // Where memory is short (an address-space limit, say), the palette is built after the
  // recording, as it always could be.
  if (!command.livePalette || !RefuseGif(command.region, command.ratio, true).empty())
    return options;
  *wakeup = std::make_shared<LivePalette::Wakeup>();
  options.afterEach = [owner = options.afterEach, live = *wakeup] {
    if (owner) owner();
    (*live)();
  };
  return options;
}

void CCaptureEngine::Worker::Stop() {
  const bool wasRecording = recording_;
  recording_ = false;
  CancelTimer();
  DropQueuedTick();
  // Every frame handed over is in the file before the owner hears of the stop; one the
  // disk refused since the last tick is not, and the owner should know.
  EngineReport reason;
  if (engine_.m_captured) {
    const StoreStatus status = engine_.m_captured->Flush();
    if (wasRecording && !status.ok())
      reason = StoreReport(status, folder_, engine_.m_captured->Count());
  }
  Notify(WM_CAPTURE_STOPPED, 0, 0, reason);
}

void CCaptureEngine::Worker::EndRecording(const EngineReport& report) {
  recording_ = false;
  CancelTimer();
  DropQueuedTick();
  if (engine_.m_captured) engine_.m_captured->Flush();
  Notify(WM_CAPTURE_STOPPED, 0, 0, report);
}

void CCaptureEngine::Worker::EndForStore() {
  const StoreStatus status = engine_.m_captured->Flush();
  EndRecording(StoreReport(status, folder_, engine_.m_captured->Count()));
}

void CCaptureEngine::Worker::Quit() {
  recording_ = false;
  CancelTimer();
  DropQueuedTick();
  engine_.ClearCaptured();
  if (loop_) loop_->quit();
}

// The timer does not grab by itself: it queues one tick behind the commands already
// posted, so a stop that arrived during a slow grab is handled before the next grab,
// and while a tick waits no other is queued, so a slow grab lowers the frame rate
// instead of piling up grabs.
void CCaptureEngine::Worker::QueueTick() {
  if (tickPending_) return;
  tickPending_ = true;
  QCoreApplication::postEvent(this, new QEvent(TickEventType()));
}

void CCaptureEngine::Worker::DropQueuedTick() {
  QCoreApplication::removePostedEvents(this, TickEventType());
  tickPending_ = false;
}

void CCaptureEngine::Worker::CancelTimer() {
  if (timer_) timer_->stop();
}

void CCaptureEngine::Worker::Tick() {
  tickPending_ = false;
  if (!recording_) return;
  // The store's worker found the disk full (or nearly) with an earlier frame: the
  // recording ends with the frames it holds.
  if (!engine_.m_captured->Status().ok()) {
    EndForStore();
    return;
  }
  std::unique_ptr<Frame> frame;
  try {
    frame = GrabFrame();
  } catch (const std::exception& e) {
    EndRecording(Unexpected(ReportStep::kGrabbing, e));
    return;
  }
  if (!frame) {
    // A first grab that fails will not do better later; a later one may (the next tick
    // tries again) unless the source is gone for good.
    if (frames_ == 0) {
      EndRecording(
          SourceReport(ReportCode::kGrabFailed, source_->LastFailure(), source_->LastError()));
    } else if (source_->Lost()) {
      EndRecording(
          SourceReport(ReportCode::kSourceLost, source_->LastFailure(), source_->LastError()));
    }
    return;
  }
  const bool black = allBlack_ && frame->IsBlack();
  // Waits only while the store's queue is full: a disk that falls behind lowers the
  // frame rate as a slow grab does.
  if (!engine_.m_captured->Append(std::move(frame))) {
    EndForStore();
    return;
  }
  allBlack_ = black;
  ++frames_;
  Notify(WM_FRAME_CAPTURED, 0, frames_);
}

std::unique_ptr<Frame> CCaptureEngine::Worker::GrabFrame() {
  auto frame = std::make_unique<Frame>();
  if (!source_->Grab(region_, *frame) || !frame->IsValid()) return nullptr;
  return frame;
}

void CCaptureEngine::Worker::MakeGifCommand(const EngineCommand& command) {
  const CaptureRegion& region = command.region;
  const float ratio = command.ratio;
  // The frame delay is 100 / rate: a rate below 1 would divide by zero.
  const int rate = std::max(command.gifFps, 1);
  const std::string& path = command.outputPath;
  const uint64_t number = command.gifNumber;
  const auto cancelled = [this, number] { return engine_.gifsCancelled_.load() >= number; };
  const auto progress = [this, &cancelled](int percent) {
    Notify(WM_GIF_PROGRESS, 0, percent);
    return !cancelled();
  };

  EngineReport error;
  ReportCode warning = ReportCode::kNone;
  try {
    FrameStore* recording = engine_.m_captured.get();
    // Frames still on their way to the file belong to the recording too.
    if (recording) recording->Flush();
    const bool any = recording && recording->Count() > 0;
    if (any) error = RefuseGif(region, ratio);
    // Given up before it began: nothing is written, as when it stops at its first frame.
    if (any && error.empty() && cancelled()) error = Report(ReportCode::kGifStopped);
    if (any && error.empty()) {
      // A side the resampler refuses leaves the frames at the captured size.
      const int width = ScaledSide(region.Width(), ratio);
      const int height = ScaledSide(region.Height(), ratio);
      RecordingGifSource frames(*recording, folder_, width, height);
      // The palette built while recording serves a GIF of the size it scaled to, once the
      // recording has ended; a scale changed since (the options menu) takes both passes.
      LivePalette* live = engine_.m_live.get();
      const bool useLive = command.livePalette && !recording_ && live && live->Width() == width &&
                           live->Height() == height;
      const auto write = [&](int fd) {
        return useLive ? WriteWithLivePalette(fd, path, frames, rate, progress, cancelled)
                       : MakeGif(fd, path, frames, rate, /*playCount=*/0, progress);
      };
      const MakeGifResult result =
          command.outputFd >= 0 ? write(command.outputFd) : ToPath(path, progress, write);
      if (result.stopped) {
        error = Report(ReportCode::kGifStopped);
      } else if (!result.ok) {
        error = Report(ReportCode::kGifNotWritten, result.error);
      } else if (allBlack_) {
        warning = ReportCode::kAllBlack;
      }
    }
  } catch (const std::exception& e) {
    error = Unexpected(ReportStep::kMakingGif, e);
  }
  // The recording stays for another try; the scaled frames went with their source.
  Notify(WM_GIF_DONE, ScaledSide(region.Width(), ratio), ScaledSide(region.Height(), ratio), error,
         warning);
}

MakeGifResult CCaptureEngine::Worker::WriteWithLivePalette(int fd, const std::string& path,
                                                           RecordingGifSource& frames, int rate,
                                                           const ProgressFn& progress,
                                                           const std::function<bool()>& cancelled) {
  LivePalette& live = *engine_.m_live;
  const size_t count = static_cast<size_t>(frames.Count());
  // The catch-up counts as the palette pass: frame i reports i * (60 / n) while below 60.
  const float step = 60.0f / static_cast<float>(count);
  size_t reported = 0;
  const auto waiting = [&](size_t taken) {
    for (; reported < taken; ++reported) {
      const int percent = static_cast<int>(static_cast<float>(reported) * step);
      if (percent < 60 && !progress(percent)) return false;
    }
    return !cancelled();
  };
  switch (live.Finish(count, waiting)) {
    case LivePalette::Outcome::kStopped: {
      MakeGifResult result = MakeGifResult::Failure("making " + path + " was stopped");
      result.stopped = true;
      return result;
    }
    case LivePalette::Outcome::kReady:
      engine_.livePaletteGifs_.fetch_add(1);
      frames.UseKept(&live.Kept());
      return RunGifPipeline(fd, path, frames, rate, /*playCount=*/0, progress,
                            /*reportPalettePass=*/false, &live.Palette());
    case LivePalette::Outcome::kUnusable:
      break;
  }
  return MakeGif(fd, path, frames, rate, /*playCount=*/0, progress);
}

EngineReport CCaptureEngine::Worker::RefuseGif(const CaptureRegion& region, float ratio,
                                               bool withLivePalette) const {
  GifSizeCheck size = CheckGifSize(region.Width(), region.Height(), ratio);
  // The resampler refuses a side that is not positive: the copies keep the captured size.
  if (size.verdict == GifSizeVerdict::kNoPixels)
    size = CheckGifSize(region.Width(), region.Height(), 1.0f);
  const int width = size.width, height = size.height;
  EngineReport refusal;
  refusal.sizes[0] = static_cast<uint64_t>(width);
  refusal.sizes[1] = static_cast<uint64_t>(height);
  if (size.verdict == GifSizeVerdict::kTooLarge) {
    refusal.code = ReportCode::kGifTooLarge;
    refusal.sizes[2] = kMaxGifSide;
    return refusal;
  }
  const uint64_t scaledBytes = FrameBytes(width, height);
  if (size.verdict == GifSizeVerdict::kFrameTooLarge) {
    refusal.code = ReportCode::kGifFrameTooLarge;
    return refusal;
  }
  // The GIF holds a few frames at a time whatever the recording's length: each as read
  // from the recording, scaled, and mapped to its 8-bit image.
  const uint64_t perFrame = FrameBytes(region.Width(), region.Height()) + scaledBytes +
                            static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t need = 0;
  if (__builtin_mul_overflow(perFrame, static_cast<uint64_t>(GifFramesInFlight()), &need))
    need = std::numeric_limits<uint64_t>::max();
  if (withLivePalette &&
      __builtin_add_overflow(
          need, LivePalette::Bytes(FrameBytes(region.Width(), region.Height()), scaledBytes),
          &need))
    need = std::numeric_limits<uint64_t>::max();
  const uint64_t budget = engine_.memoryBudget_ ? *engine_.memoryBudget_ : MemoryBudget();
  if (need > budget) {
    refusal.code = ReportCode::kGifNeedsMemory;
    refusal.sizes[0] = need;
    refusal.sizes[1] = budget;
    return refusal;
  }
  return {};
}

void CCaptureEngine::Worker::Notify(int message, qintptr wParam, qintptr lParam,
                                    const EngineReport& report, ReportCode warning) {
  QObject* receiver = engine_.m_hNotifyWnd;
  if (!receiver) return;
  auto event = std::make_unique<MessageEvent>(message, wParam, lParam);
  event->report = report;
  event->warning = warning;
  QCoreApplication::postEvent(receiver, event.release());
}

CCaptureEngine::CCaptureEngine(SourceFactory factory) : factory_(std::move(factory)) {}

CCaptureEngine::~CCaptureEngine() {
  StopThread();
}

void CCaptureEngine::SetNotifyWindow(QObject* receiver) {
  m_hNotifyWnd = receiver;
}

void CCaptureEngine::SetRegion(int left, int top, int right, int bottom) {
  if (right < left || bottom < top) return;
  // Sides that do not fit in 32 bits could be neither grabbed nor measured.
  constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (int64_t{right} - left > kMaxSide || int64_t{bottom} - top > kMaxSide) return;
  m_region = CaptureRegion{left, top, right, bottom};
}

void CCaptureEngine::SetGifParams(int rate, float ratio, const std::string& path) {
  m_gifFps = rate;
  m_ratio = ratio;
  m_outputPath = path;
  outputFd_ = -1;
}

void CCaptureEngine::SetScale(float ratio) {
  m_ratio = ratio;
}

void CCaptureEngine::SetLivePalette(bool on) {
  livePalette_ = on;
}

void CCaptureEngine::SetGifParams(int rate, float ratio, int fd, const std::string& shown) {
  SetGifParams(rate, ratio, shown);
  outputFd_ = fd;
}

void CCaptureEngine::CancelGif() {
  gifsCancelled_.store(gifsPosted_);
}

void CCaptureEngine::SetMemoryBudget(size_t bytes) {
  memoryBudget_ = bytes;
}

void CCaptureEngine::SetWorkFolder(const std::string& folder) {
  workFolder_ = folder;
}

void CCaptureEngine::SetStoreOptions(const FrameStore::Options& options) {
  storeOptions_ = options;
}

bool CCaptureEngine::StartThread() {
  if (m_hThread) return false;
  auto worker = std::make_unique<Worker>(*this);
  std::promise<quintptr> started;
  std::future<quintptr> id = started.get_future();
  std::future<void> finished = worker->Finished();
  Worker* body = worker.get();
  std::unique_ptr<QThread> thread(QThread::create([body, &started] { body->Run(started); }));
  // Commands posted before the thread runs wait in its queue.
  worker->moveToThread(thread.get());
  thread->start();
  if (!thread->isRunning()) return false;
  m_threadId = id.get();
  finished_ = std::move(finished);
  worker_ = std::move(worker);
  m_hThread = std::move(thread);
  return true;
}

void CCaptureEngine::StopThread() {
  if (!m_hThread) return;
  // A source waiting in BeginRecording (for the user's answer to a screen-sharing
  // dialog, say) gives up when it sees this, so that closing never hangs on it.
  m_hThread->requestInterruption();
  // Queued behind the commands already posted, so a stop posted just before is still
  // answered; QThread::quit() would end the loop with them unhandled.
  QCoreApplication::postEvent(worker_.get(), new EngineCommand(WM_ENGINE_QUIT, 0, 0));
  // The engine thread's last words order its work before what follows here in a way
  // that thread checkers can see; joining alone goes through Qt's own locks.
  finished_.wait();
  m_hThread->wait();
  worker_.reset();
  m_hThread.reset();
  m_threadId = 0;
}

quintptr CCaptureEngine::GetThreadId() const {
  return m_threadId;
}

bool CCaptureEngine::PostThreadMessage(int message, qintptr wParam, qintptr lParam) {
  if (!m_hThread || m_hThread->isFinished()) return false;
  auto command = std::make_unique<EngineCommand>(message, wParam, lParam);
  command->region = m_region;
  command->ratio = m_ratio;
  command->livePalette = livePalette_;
  if (message == WM_ENGINE_MAKEGIF) {
    command->gifFps = m_gifFps;
    command->outputPath = m_outputPath;
    command->outputFd = outputFd_;
    command->gifNumber = ++gifsPosted_;
  }
  QCoreApplication::postEvent(worker_.get(), command.release());
  return true;
}

void CCaptureEngine::ClearCaptured() {
  // The palette pass reads the store: it stops first.
  m_live.reset();
  // Frames still queued are dropped; the file goes with the store.
  m_captured.reset();
}

}  // namespace vimora
