#include "engine/capture_engine.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <future>
#include <limits>
#include <utility>
#include <vector>

#include "engine/engine_messages.h"
#include "engine/make_gif.h"
#include "engine/scale_frames.h"
#include "engine/scaled_size.h"

namespace vimora {

namespace {

// The longest output path the engine writes to, in bytes.
constexpr size_t kMaxOutputPath = 255;

size_t DefaultMemoryBudget() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(pages) / 2 * static_cast<size_t>(pageSize);
}

// Pixel bytes of a 24-bit frame of the given size (rows padded to 4 bytes), or 0 for
// an empty size.
size_t FrameBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  return stride * static_cast<size_t>(height);
}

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
  void Start(qintptr period);
  void Stop();
  void MakeGifCommand();
  void Quit();
  void Tick();
  void QueueTick();
  void DropQueuedTick();
  void CancelTimer();
  bool GrabFrame();
  void Notify(int message, qintptr wParam, qintptr lParam, const QString& error = {});

  CCaptureEngine& engine_;
  std::unique_ptr<ScreenSource> source_;
  std::string sourceError_;
  // Created on the engine thread: a timer only ticks on the thread that made it.
  std::unique_ptr<QTimer> timer_;
  QEventLoop* loop_ = nullptr;
  std::promise<void> finished_;
  bool recording_ = false;
  bool tickPending_ = false;
  int frames_ = 0;
  size_t capturedBytes_ = 0;
};

void CCaptureEngine::Worker::Run(std::promise<quintptr>& started) {
  started.set_value(reinterpret_cast<quintptr>(QThread::currentThreadId()));
  recording_ = false;
  frames_ = 0;
  // The source is made here because it may only be used on the thread that made it.
  // Without one every grab fails and a recording takes no frames.
  if (engine_.factory_) source_ = engine_.factory_(&sourceError_);

  QEventLoop loop;
  loop_ = &loop;
  loop.exec();
  loop_ = nullptr;

  recording_ = false;
  timer_.reset();
  engine_.ClearCaptured();
  engine_.ClearScaled();
  source_.reset();
  finished_.set_value();
}

bool CCaptureEngine::Worker::event(QEvent* e) {
  if (e->type() == TickEventType()) {
    Tick();
    return true;
  }
  const auto* message = dynamic_cast<const MessageEvent*>(e);
  if (!message) return QObject::event(e);
  switch (message->message()) {
    case WM_ENGINE_START:
      Start(message->lParam);
      break;
    case WM_ENGINE_STOP:
      Stop();
      break;
    case WM_ENGINE_MAKEGIF:
      MakeGifCommand();
      break;
    case WM_ENGINE_QUIT:
      Quit();
      break;
    default:
      break;  // not a command: dropped
  }
  return true;
}

void CCaptureEngine::Worker::Start(qintptr period) {
  engine_.ClearCaptured();
  capturedBytes_ = 0;
  frames_ = 0;
  recording_ = true;
  // A tick of the previous recording must not take the first frame of this one early.
  DropQueuedTick();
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

void CCaptureEngine::Worker::Stop() {
  recording_ = false;
  CancelTimer();
  DropQueuedTick();
  Notify(WM_CAPTURE_STOPPED, 0, 0);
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
  const CaptureRegion& region = engine_.m_region;
  const size_t next = FrameBytes(region.Width(), region.Height());
  const size_t budget = engine_.memoryBudget_;
  if (capturedBytes_ > budget || next > budget - capturedBytes_) {
    // Out of room: end the recording as a stop command would, keeping every frame.
    recording_ = false;
    CancelTimer();
    Notify(WM_CAPTURE_STOPPED, 0, 0);
    return;
  }
  if (!GrabFrame()) return;
  ++frames_;
  Notify(WM_FRAME_CAPTURED, 0, frames_);
}

bool CCaptureEngine::Worker::GrabFrame() {
  if (!source_) return false;
  auto frame = std::make_unique<Frame>();
  if (!source_->Grab(engine_.m_region, *frame) || !frame->IsValid()) return false;
  capturedBytes_ += frame->PixelBytes();
  engine_.m_captured.push_back(std::move(frame));
  return true;
}

void CCaptureEngine::Worker::MakeGifCommand() {
  engine_.ClearScaled();
  const CaptureRegion region = engine_.m_region;
  const float ratio = engine_.m_ratio;
  // The frame delay is 100 / rate: a rate below 1 would divide by zero.
  const int rate = std::max(engine_.m_gifFps, 1);
  const std::string& path = engine_.m_outputPath;
  const auto progress = [this](int percent) { Notify(WM_GIF_PROGRESS, 0, percent); };

  QString error;
  if (!engine_.m_captured.empty() && path.size() > kMaxOutputPath) {
    error = QStringLiteral("The output path is longer than %1 bytes.").arg(kMaxOutputPath);
  } else {
    if (!engine_.m_captured.empty()) {
      ScaleFrames(engine_.m_captured, engine_.m_scaled, region, ratio, progress);
    }
    if (!engine_.m_scaled.empty()) {
      std::vector<Frame*> frames;
      frames.reserve(engine_.m_scaled.size());
      for (const auto& frame : engine_.m_scaled) frames.push_back(frame.get());
      const MakeGifResult result = MakeGif(path, frames.data(), static_cast<int>(frames.size()),
                                           rate, /*playCount=*/0, progress);
      if (!result.ok) {
        error = result.error.empty() ? QStringLiteral("The GIF could not be written.")
                                     : QString::fromStdString(result.error);
      }
    }
  }
  engine_.ClearScaled();
  Notify(WM_GIF_DONE, ScaledSide(region.Width(), ratio), ScaledSide(region.Height(), ratio), error);
}

void CCaptureEngine::Worker::Notify(int message, qintptr wParam, qintptr lParam,
                                    const QString& error) {
  QObject* receiver = engine_.m_hNotifyWnd;
  if (!receiver) return;
  auto event = std::make_unique<MessageEvent>(message, wParam, lParam);
  event->error = error;
  QCoreApplication::postEvent(receiver, event.release());
}

CCaptureEngine::CCaptureEngine(SourceFactory factory)
    : factory_(std::move(factory)), memoryBudget_(DefaultMemoryBudget()) {}

CCaptureEngine::~CCaptureEngine() {
  StopThread();
}

void CCaptureEngine::SetNotifyWindow(QObject* receiver) {
  m_hNotifyWnd = receiver;
}

void CCaptureEngine::SetRegion(int left, int top, int right, int bottom) {
  if (right < left || bottom < top) return;
  m_region = CaptureRegion{left, top, right, bottom};
}

void CCaptureEngine::SetGifParams(int rate, float ratio, const std::string& path) {
  m_gifFps = rate;
  m_ratio = ratio;
  m_outputPath = path;
}

void CCaptureEngine::SetMemoryBudget(size_t bytes) {
  memoryBudget_ = bytes;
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
  // Queued behind the commands already posted, so a stop posted just before is still
  // answered; QThread::quit() would end the loop with them unhandled.
  QCoreApplication::postEvent(worker_.get(), new MessageEvent(WM_ENGINE_QUIT, 0, 0));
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
  QCoreApplication::postEvent(worker_.get(), new MessageEvent(message, wParam, lParam));
  return true;
}

void CCaptureEngine::ClearCaptured() {
  ClearFrames(m_captured);
}

void CCaptureEngine::ClearScaled() {
  ClearFrames(m_scaled);
}

}  // namespace vimora
