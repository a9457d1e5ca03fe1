/*
 * Records the screen through the desktop's screen-cast portal. BeginRecording starts a thread that
 * talks to the portal and then watches the session, waits for its grant, connects a PipeWire
 * stream per monitor and settles the monitors' sizes and places. Grab then builds a frame by
 * copying from each monitor the part that the region covers. The portal thread and the source meet
 * in Shared, under its mutex. The session lasts as long as that thread, so the thread is stopped
 * after the capture is gone.
 */
#include "capture/portal_screen_source.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "capture/pipewire_stream.h"
#include "capture/portal_placement.h"
#include "platform/unique_fd.h"

namespace vimora {

namespace {

// "90 seconds", "1.5 seconds", "1 second".
std::string DurationText(std::chrono::milliseconds duration) {
  char text[48];
  const double seconds = static_cast<double>(duration.count()) / 1000.0;
  std::snprintf(text, sizeof text, "%g second%s", seconds, seconds == 1.0 ? "" : "s");
  return text;
}

// Answers for the calling thread, so in BeginRecording's waits it sees a stop request made to the
// recording thread, not to the portal thread.
bool Interrupted() {
  QThread* thread = QThread::currentThread();
  return thread != nullptr && thread->isInterruptionRequested();
}

}  // namespace

// What the portal thread hands to the source, and the source's requests to it.
struct PortalScreenSource::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  // Set once by the portal thread.
  bool done = false;
  bool ok = false;
  std::string error;
  SourceFailure failure = SourceFailure::kNone;
  ScreenCastGrant grant;
  // Set later by the portal thread when the portal closes the session.
  bool closed = false;
  std::string closedReason;
  // Read by the portal thread; set before it starts.
  std::string storedToken;

  // The portal thread's work: the session's exchange, then a watch on the session until
  // the thread is told to quit; the session closes as the thread ends.
  void Run() {
    // Created here because a QObject belongs to the thread that makes it, and this thread's event
    // loop serves it.
    ScreenCastSession session;
    ScreenCastGrant got;
    SourceFailure kind = SourceFailure::kOther;
    std::string why;
    const bool started = session.Start(storedToken, &got, &kind, &why);
    {
      // All results are written under one lock, so whoever sees done set also sees the rest.
      std::lock_guard lock(mutex);
      done = true;
      ok = started;
      error = why;
      failure = kind;
      grant = std::move(got);
    }
    changed.notify_all();
    if (!started) return;
    // With no context object given, the lambda runs in the thread that emits Closed. It may use
    // `this` because the thread's function holds a reference to Shared until Run returns.
    QObject::connect(&session, &ScreenCastSession::Closed, [this] {
      {
        std::lock_guard lock(mutex);
        closed = true;
        closedReason = "the desktop ended the screen-cast session";
      }
      changed.notify_all();
    });
    QEventLoop loop;
    loop.exec();  // until QThread::quit
  }
};

std::unique_ptr<PortalScreenSource> PortalScreenSource::Open(const ScreenSourceOptions& options,
                                                             std::string* error) {
  // Nothing is asked of the portal yet; that waits for BeginRecording.
  if (QCoreApplication::instance() == nullptr) {
    if (error) *error = "the screen-cast portal needs a running Qt application";
    return nullptr;
  }
  return std::unique_ptr<PortalScreenSource>(new PortalScreenSource(options));
}

PortalScreenSource::PortalScreenSource(const ScreenSourceOptions& options)
    : options_(options), answerLimit_(options.dialogLimit) {}

PortalScreenSource::~PortalScreenSource() {
  // Ending the portal thread closes the session, so the streams fed by it are let go first. The
  // failure path of BeginRecording keeps the same order.
  capture_.reset();
  StopPortalThread();
}

void PortalScreenSource::SetTimeLimits(std::chrono::milliseconds answer,
                                       std::chrono::milliseconds firstFrame) {
  answerLimit_ = answer;
  firstFrameLimit_ = firstFrame;
}

void PortalScreenSource::StopPortalThread() {
  if (thread_) {
    thread_->quit();
    // A QThread must not be destroyed while it runs, so this waits without a limit.
    thread_->wait();
    thread_.reset();
  }
  shared_.reset();
}

bool PortalScreenSource::BeginRecording() {
  failure_ = SourceFailure::kNone;
  // A second call while the session lives succeeds without asking the user again. After a loss
  // capture_ stays set, so further calls on this object keep failing with the reason.
  if (capture_) {
    if (!Lost()) return true;
    Fail(SourceFailure::kLost, LostReason());
    return false;
  }
  shared_ = std::make_shared<Shared>();
  // Called on the caller's thread before the portal thread exists, which is why storedToken needs
  // no lock.
  if (options_.loadRestoreToken) shared_->storedToken = options_.loadRestoreToken();
  // The thread gets its own reference, separate from the member that StopPortalThread resets.
  std::shared_ptr<Shared> shared = shared_;
  thread_.reset(QThread::create([shared] { shared->Run(); }));
  thread_->setObjectName(QStringLiteral("vimora-portal"));
  thread_->start();

  UniqueFd fd;
  std::string token;
  {
    std::unique_lock lock(shared->mutex);
    // Fixed once, so the wake-ups every 200 ms do not extend the limit.
    const auto deadline = std::chrono::steady_clock::now() + answerLimit_;
    while (!shared->done) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || Interrupted()) break;
      // Woken by the answer; the short step lets a stop request through.
      shared->changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(200)));
    }
    // done is tested first: an answer that arrives together with a stop request or the deadline
    // still counts.
    if (!shared->done && Interrupted()) {
      Fail(SourceFailure::kOther, "the recording was stopped while the screen-cast portal asked");
    } else if (!shared->done) {
      Fail(SourceFailure::kNotAnswered,
           "the desktop's screen-sharing dialog was not answered within " +
               DurationText(answerLimit_));
    } else if (!shared->ok) {
      Fail(shared->failure, shared->error);
    } else {
      // Moved out under the lock, so that this function now owns the descriptor. The failing
      // branches leave fd empty, which is what the test below looks for.
      fd = std::move(shared->grant.pipeWireFd);
      monitors_ = shared->grant.monitors;
      token = shared->grant.restoreToken;
    }
  }
  if (!fd) {
    StopPortalThread();
    return false;
  }
  // Stored before anything else can fail: the portal has already replaced the old one.
  if (!token.empty() && options_.storeRestoreToken) options_.storeRestoreToken(token);

  std::string error;
  // release() gives the descriptor up because Connect takes ownership of it, even when it fails.
  capture_ = PipeWireCapture::Connect(fd.release(), &error);
  bool ok = capture_ != nullptr;
  // Streams are added in the order of monitors_, so index i means the same monitor in both;
  // LockFrame(i) and CopyMonitor depend on it.
  for (size_t i = 0; ok && i < monitors_.size(); ++i) {
    ok = capture_->AddStream(monitors_[i].nodeId, &error);
  }
  ok = ok && capture_->WaitForFirstFrames(firstFrameLimit_, Interrupted, &error);
  if (!ok) {
    // A stream that ended before its first frame is the desktop ending the cast.
    Fail(capture_ && capture_->Lost() ? SourceFailure::kLost : SourceFailure::kOther, error);
    capture_.reset();
    // With capture_ and monitors_ empty again, a later call starts over with a new session.
    monitors_.clear();
    StopPortalThread();
    return false;
  }
  // Monitors whose size the portal did not report take their stream's.
  for (size_t i = 0; i < monitors_.size(); ++i) {
    if (monitors_[i].width > 0 && monitors_[i].height > 0) continue;
    // WaitForFirstFrames has succeeded, so there is a frame to measure. Without a size the monitor
    // would overlap no region and CopyMonitor would skip it.
    const auto lock = capture_->LockFrame(i);
    monitors_[i].width = lock.frame().width;
    monitors_[i].height = lock.frame().height;
  }
  // Has to follow the loop above, since placing matches monitors by size.
  PlaceMonitors();
  if (options_.monitorsReported) {
    std::vector<CaptureRegion> rects;
    for (const Monitor& m : monitors_) rects.push_back({m.x, m.y, m.x + m.width, m.y + m.height});
    options_.monitorsReported(rects);
  }
  return true;
}

void PortalScreenSource::PlaceMonitors() {
  const bool anyUnplaced = std::any_of(monitors_.begin(), monitors_.end(),
                                       [](const Monitor& m) { return !m.positionReported; });
  if (!anyUnplaced) return;
  std::vector<PortalPlacement> streams;
  for (const Monitor& m : monitors_) {
    streams.push_back({{m.x, m.y, m.x + m.width, m.y + m.height}, m.positionReported});
  }
  // Without an X screen to ask, every such stream stays at the origin: the one-monitor
  // desktop that is by far the most common.
  std::string error;
  PlaceUnpositioned(streams, XRandrMonitors(options_.display, &error));
  for (size_t i = 0; i < monitors_.size(); ++i) {
    // Streams that had a position come back unchanged, and the size is the same for all, so
    // copying left and top is enough.
    monitors_[i].x = streams[i].rect.left;
    monitors_[i].y = streams[i].rect.top;
  }
}

bool PortalScreenSource::Lost() const {
  // There are two ways to lose the source: a stream or the daemon fails, or the portal closes the
  // session. LostReason asks in the same order, so a stream's own reason comes first.
  if (capture_ && capture_->Lost()) return true;
  if (!shared_) return false;
  std::lock_guard lock(shared_->mutex);
  return shared_->closed;
}

std::string PortalScreenSource::LostReason() const {
  if (capture_ && capture_->Lost()) return capture_->LostReason();
  if (!shared_) return std::string();
  std::lock_guard lock(shared_->mutex);
  return shared_->closedReason;
}

void PortalScreenSource::Fail(SourceFailure failure, std::string error) {
  failure_ = failure;
  lastError_ = std::move(error);
}

uint64_t PortalScreenSource::FramesReceived(size_t i) const {
  return capture_ ? capture_->FramesReceived(i) : 0;
}

bool PortalScreenSource::Grab(const CaptureRegion& region, Frame& out) {
  std::string why;
  if (!GrabbableRegion(region, &why)) {
    Fail(SourceFailure::kOther, why);
    return false;
  }
  const int width = region.Width(), height = region.Height();
  if (!capture_) {
    Fail(SourceFailure::kOther, "the screen-cast session has not started");
    return false;
  }
  if (Lost()) {
    Fail(SourceFailure::kLost, LostReason());
    return false;
  }
  // Built apart from `out`, so a failed grab leaves the caller's frame as it was.
  Frame frame(width, height, 24);
  if (!frame.IsValid()) {
    Fail(SourceFailure::kOther, "out of memory for a frame");
    return false;
  }
  for (size_t i = 0; i < monitors_.size(); ++i) CopyMonitor(monitors_[i], i, region, frame);
  out = std::move(frame);
  return true;
}

void PortalScreenSource::CopyMonitor(const Monitor& monitor, size_t index,
                                     const CaptureRegion& region, Frame& frame) {
  // The overlap of region and monitor, in 64 bits so that position plus size cannot overflow. For
  // a region from x = 1800 to 2200 and a 1920-wide monitor at x = 1920, x0 is 1920 and x1 is 2200:
  // 280 columns, read from the monitor's column 0 and written from byte 120 * 3 = 360 of the row.
  const int64_t x0 = std::max<int64_t>(region.left, monitor.x);
  const int64_t y0 = std::max<int64_t>(region.top, monitor.y);
  const int64_t x1 = std::min<int64_t>(region.right, int64_t{monitor.x} + monitor.width);
  const int64_t y1 = std::min<int64_t>(region.bottom, int64_t{monitor.y} + monitor.height);
  // Leaves before taking the lock, so a monitor outside the region does not hold up its stream.
  if (x0 >= x1 || y0 >= y1) return;
  // Held until the copy is done, so the loop thread cannot swap the frame out while it is read.
  const auto lock = capture_->LockFrame(index);
  const StreamFrame& f = lock.frame();
  if (!f.valid()) return;
  const int top = static_cast<int>(y0 - region.top);
  // At least 1 here. With a single row the step is 0, because row top + 1 may lie outside the
  // frame.
  const int rows = static_cast<int>(y1 - y0);
  // Frame keeps its rows bottom-up: the step from one row to the next is the frame's own.
  const ptrdiff_t step = rows > 1 ? frame.Row(top + 1) - frame.Row(top) : 0;
  // The monitor's logical size is passed beside the stream's own; on a scaled desktop they differ
  // and the copier resamples.
  copier_.Copy(f, monitor.width, monitor.height, static_cast<int>(x0 - monitor.x),
               static_cast<int>(y0 - monitor.y), static_cast<size_t>(x1 - x0), rows,
               frame.Row(top) + (x0 - region.left) * 3, step);
}

}  // namespace vimora
