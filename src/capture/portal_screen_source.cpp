#include "capture/portal_screen_source.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QVariantMap>

#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "capture/pipewire_stream.h"
#include "capture/pixel_convert.h"
#include "capture/portal_placement.h"

namespace vimora {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;

const std::string kNoPortalText =
    std::string("no screen-cast portal on the D-Bus session bus: ") + kScreenCastInstallHint;

std::atomic<int> connectionCounter{0};

// "90 seconds", "1.5 seconds", "1 second".
std::string DurationText(std::chrono::milliseconds duration) {
  char text[48];
  const double seconds = static_cast<double>(duration.count()) / 1000.0;
  std::snprintf(text, sizeof text, "%g second%s", seconds, seconds == 1.0 ? "" : "s");
  return text;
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
  int fd = -1;
  std::vector<Monitor> monitors;
  std::string restoreToken;
  // Set later by the portal thread when the portal closes the session.
  bool closed = false;
  std::string closedReason;
  // Read by the portal thread; set before it starts.
  std::string storedToken;
};

namespace {

// Receives a Request's Response signal on the portal thread.
class ResponseCatcher : public QObject {
  Q_OBJECT
 public:
  bool answered = false;
  uint32_t code = 2;
  QVariantMap results;
  QEventLoop loop;

 public slots:
  void Response(uint response, const QVariantMap& values) {
    answered = true;
    code = response;
    results = values;
    loop.quit();
  }
};

// Receives the Session's Closed signal.
class ClosedWatcher : public QObject {
  Q_OBJECT
 public:
  explicit ClosedWatcher(PortalScreenSource::Shared& shared) : shared_(shared) {}

 public slots:
  void Closed(const QVariantMap&) {
    {
      std::lock_guard lock(shared_.mutex);
      shared_.closed = true;
      shared_.closedReason = "the desktop ended the screen-cast session";
    }
    shared_.changed.notify_all();
  }

 private:
  PortalScreenSource::Shared& shared_;
};

std::string Text(const QString& s) {
  return s.toStdString();
}

// The portal thread's work: one exchange with the portal, then a watch on the session
// until the thread is told to quit.
class PortalClient {
 public:
  explicit PortalClient(PortalScreenSource::Shared& shared)
      : shared_(shared),
        name_(QStringLiteral("vimora-portal-%1").arg(connectionCounter.fetch_add(1))),
        bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_)) {}

  ~PortalClient() {
    if (!session_.isEmpty()) {
      QDBusMessage close = QDBusMessage::createMethodCall(kService, session_, kSession, "Close");
      bus_.call(close, QDBus::Block, 2000);
    }
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name_);
  }

  void Run() {
    std::string error;
    const bool ok = Exchange(&error);
    {
      std::lock_guard lock(shared_.mutex);
      shared_.done = true;
      shared_.ok = ok;
      shared_.error = error;
      shared_.failure = ok ? SourceFailure::kNone : failure_;
      if (ok) {
        shared_.fd = fd_;
        shared_.monitors = monitors_;
        shared_.restoreToken = token_;
        fd_ = -1;
      }
    }
    shared_.changed.notify_all();
    if (fd_ >= 0) close(fd_);
    if (!ok) return;
    ClosedWatcher watcher(shared_);
    bus_.connect(kService, session_, kSession, "Closed", &watcher, SLOT(Closed(QVariantMap)));
    QEventLoop loop;
    loop.exec();  // until QThread::quit
  }

 private:
  bool Exchange(std::string* error) {
    if (!bus_.isConnected()) {
      *error = "cannot reach the D-Bus session bus: " + Text(bus_.lastError().message());
      return false;
    }
    uint32_t version = 0;
    if (!ReadVersion(&version, error)) return false;
    // The portal names a request's object after our unique name and our token, so the
    // answer can be listened for before the call that starts it.
    sender_ = bus_.baseService().mid(1).replace('.', '_');

    QVariantMap results;
    QVariantMap options;
    options["session_handle_token"] = NextToken();
    if (!Request("CreateSession", {}, options, &results, error)) return false;
    session_ = results.value("session_handle").toString();
    if (session_.isEmpty()) {
      *error = "the screen-cast portal gave no session";
      return false;
    }

    options.clear();
    options["types"] = QVariant::fromValue<uint>(kSourceMonitor);
    options["multiple"] = true;
    options["cursor_mode"] = QVariant::fromValue<uint>(kCursorHidden);
    if (version >= 4) {
      options["persist_mode"] = QVariant::fromValue<uint>(kPersistUntilRevoked);
      if (!shared_.storedToken.empty()) {
        options["restore_token"] = QString::fromStdString(shared_.storedToken);
      }
    }
    if (!Request("SelectSources", {QVariant::fromValue(QDBusObjectPath(session_))}, options,
                 &results, error)) {
      return false;
    }

    options.clear();
    if (!Request("Start", {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, options,
                 &results, error)) {
      return false;
    }
    token_ = Text(results.value("restore_token").toString());
    if (!ReadStreams(results, error)) return false;

    QDBusMessage open =
        QDBusMessage::createMethodCall(kService, kPath, kScreenCast, "OpenPipeWireRemote");
    open << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap();
    const QDBusMessage reply = bus_.call(open, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      *error = "the screen-cast portal gave no PipeWire connection: " + Text(reply.errorMessage());
      return false;
    }
    const auto remote = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
    if (!remote.isValid()) {
      *error = "the screen-cast portal gave no PipeWire connection";
      return false;
    }
    fd_ = fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) {
      *error = "cannot keep the PipeWire connection: out of file descriptors";
      return false;
    }
    return true;
  }

  bool ReadVersion(uint32_t* version, std::string* error) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
    get << kScreenCast << QStringLiteral("version");
    const QDBusMessage reply = bus_.call(get, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      const QString name = reply.errorName();
      // No such name, object, interface or property all mean the same to the user.
      if (name.startsWith("org.freedesktop.DBus.Error.") && !name.endsWith(".NoReply") &&
          !name.endsWith(".Timeout") && !name.endsWith(".TimedOut") &&
          !name.endsWith(".Disconnected")) {
        *error = kNoPortalText;
        failure_ = SourceFailure::kUnavailable;
      } else {
        *error = "the screen-cast portal did not answer: " + Text(reply.errorMessage());
      }
      return false;
    }
    *version = qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
    return true;
  }

  QString NextToken() { return QStringLiteral("vimora%1").arg(++tokens_); }

  // Calls a portal method that answers through a Request object, and waits for the
  // answer. A handle_token of our own goes into options.
  bool Request(const char* method, const QVariantList& args, QVariantMap options,
               QVariantMap* results, std::string* error) {
    const QString token = NextToken();
    options["handle_token"] = token;
    QString handle =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender_, token);
    ResponseCatcher catcher;
    const char* slot = SLOT(Response(uint, QVariantMap));
    bus_.connect(kService, handle, kRequest, "Response", &catcher, slot);
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
    QVariantList all = args;
    all << options;
    call.setArguments(all);
    const QDBusMessage reply = bus_.call(call, QDBus::Block, 30000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      bus_.disconnect(kService, handle, kRequest, "Response", &catcher, slot);
      *error = std::string("the screen-cast portal refused ") + method + ": " +
               Text(reply.errorMessage());
      return false;
    }
    const QString given = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    if (given != handle) {
      // Portals before version 0.9 chose the path themselves.
      bus_.disconnect(kService, handle, kRequest, "Response", &catcher, slot);
      handle = given;
      bus_.connect(kService, handle, kRequest, "Response", &catcher, slot);
    }
    if (!catcher.answered) catcher.loop.exec();  // returns at once once the thread must quit
    bus_.disconnect(kService, handle, kRequest, "Response", &catcher, slot);
    if (!catcher.answered) {
      QDBusMessage close = QDBusMessage::createMethodCall(kService, handle, kRequest, "Close");
      bus_.call(close, QDBus::Block, 2000);
      *error = "the screen-cast request was given up";
      return false;
    }
    if (catcher.code == kResponseCancelled) {
      *error = "the screen-cast request was cancelled in the desktop's dialog";
      failure_ = SourceFailure::kCancelled;
      return false;
    }
    if (catcher.code != 0) {
      *error = std::string("the screen-cast portal could not complete ") + method;
      return false;
    }
    *results = catcher.results;
    return true;
  }

  bool ReadStreams(const QVariantMap& results, std::string* error) {
    const QVariant value = results.value("streams");
    if (!value.canConvert<QDBusArgument>()) {
      *error = "the screen-cast portal gave no streams";
      return false;
    }
    const QDBusArgument streams = value.value<QDBusArgument>();
    streams.beginArray();
    while (!streams.atEnd()) {
      uint node = 0;
      QVariantMap props;
      streams.beginStructure();
      streams >> node >> props;
      streams.endStructure();
      // Only monitors were asked for, so every stream is one, whatever its source_type
      // says: wlroots' backend sends the bit mask of the type, not the type.
      Monitor m;
      m.nodeId = node;
      m.positionReported = ReadPair(props.value("position"), &m.x, &m.y);
      ReadPair(props.value("size"), &m.width, &m.height);
      monitors_.push_back(m);
    }
    streams.endArray();
    if (monitors_.empty()) {
      *error = "the screen-cast portal gave no monitor";
      return false;
    }
    return true;
  }

  static bool ReadPair(const QVariant& value, int* a, int* b) {
    if (!value.canConvert<QDBusArgument>()) return false;
    const QDBusArgument arg = value.value<QDBusArgument>();
    arg.beginStructure();
    arg >> *a >> *b;
    arg.endStructure();
    return true;
  }

  using Monitor = PortalScreenSource::Monitor;
  PortalScreenSource::Shared& shared_;
  QString name_;
  QDBusConnection bus_;
  QString sender_;
  QString session_;
  int tokens_ = 0;
  int fd_ = -1;
  // The kind of the failure Exchange reports, where it is not kOther.
  SourceFailure failure_ = SourceFailure::kOther;
  std::vector<Monitor> monitors_;
  std::string token_;
};

bool Interrupted() {
  QThread* thread = QThread::currentThread();
  return thread != nullptr && thread->isInterruptionRequested();
}

}  // namespace

std::unique_ptr<PortalScreenSource> PortalScreenSource::Open(const ScreenSourceOptions& options,
                                                             std::string* error) {
  if (QCoreApplication::instance() == nullptr) {
    if (error) *error = "the screen-cast portal needs a running Qt application";
    return nullptr;
  }
  return std::unique_ptr<PortalScreenSource>(new PortalScreenSource(options));
}

PortalScreenSource::PortalScreenSource(const ScreenSourceOptions& options)
    : options_(options), answerLimit_(options.dialogLimit) {}

PortalScreenSource::~PortalScreenSource() {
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
    thread_->wait();
    thread_.reset();
  }
  if (shared_) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->fd >= 0) close(shared_->fd);
    shared_->fd = -1;
  }
  shared_.reset();
}

bool PortalScreenSource::BeginRecording() {
  failure_ = SourceFailure::kNone;
  if (capture_) {
    if (!Lost()) return true;
    Fail(SourceFailure::kLost, LostReason());
    return false;
  }
  shared_ = std::make_shared<Shared>();
  if (options_.loadRestoreToken) shared_->storedToken = options_.loadRestoreToken();
  std::shared_ptr<Shared> shared = shared_;
  thread_.reset(QThread::create([shared] {
    PortalClient client(*shared);
    client.Run();
  }));
  thread_->setObjectName(QStringLiteral("vimora-portal"));
  thread_->start();

  int fd = -1;
  std::string token;
  {
    std::unique_lock lock(shared->mutex);
    const auto deadline = std::chrono::steady_clock::now() + answerLimit_;
    while (!shared->done) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline || Interrupted()) break;
      // Woken by the answer; the short step lets a stop request through.
      shared->changed.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(200)));
    }
    if (!shared->done && Interrupted()) {
      Fail(SourceFailure::kOther, "the recording was stopped while the screen-cast portal asked");
    } else if (!shared->done) {
      Fail(SourceFailure::kNotAnswered,
           "the desktop's screen-sharing dialog was not answered within " +
               DurationText(answerLimit_));
    } else if (!shared->ok) {
      Fail(shared->failure, shared->error);
    } else {
      fd = std::exchange(shared->fd, -1);
      monitors_ = shared->monitors;
      token = shared->restoreToken;
    }
  }
  if (fd < 0) {
    StopPortalThread();
    return false;
  }
  // Stored before anything else can fail: the portal has already replaced the old one.
  if (!token.empty() && options_.storeRestoreToken) options_.storeRestoreToken(token);

  std::string error;
  capture_ = PipeWireCapture::Connect(fd, &error);
  bool ok = capture_ != nullptr;
  for (size_t i = 0; ok && i < monitors_.size(); ++i) {
    ok = capture_->AddStream(monitors_[i].nodeId, &error);
  }
  ok = ok && capture_->WaitForFirstFrames(firstFrameLimit_, Interrupted, &error);
  if (!ok) {
    // A stream that ended before its first frame is the desktop ending the cast.
    Fail(capture_ && capture_->Lost() ? SourceFailure::kLost : SourceFailure::kOther, error);
    capture_.reset();
    monitors_.clear();
    StopPortalThread();
    return false;
  }
  // Monitors whose size the portal did not report take their stream's.
  for (size_t i = 0; i < monitors_.size(); ++i) {
    if (monitors_[i].width > 0 && monitors_[i].height > 0) continue;
    const auto lock = capture_->LockFrame(i);
    monitors_[i].width = lock.frame().width;
    monitors_[i].height = lock.frame().height;
  }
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
    monitors_[i].x = streams[i].rect.left;
    monitors_[i].y = streams[i].rect.top;
  }
}

bool PortalScreenSource::Lost() const {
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
  const int64_t x0 = std::max<int64_t>(region.left, monitor.x);
  const int64_t y0 = std::max<int64_t>(region.top, monitor.y);
  const int64_t x1 = std::min<int64_t>(region.right, int64_t{monitor.x} + monitor.width);
  const int64_t y1 = std::min<int64_t>(region.bottom, int64_t{monitor.y} + monitor.height);
  if (x0 >= x1 || y0 >= y1) return;
  const auto lock = capture_->LockFrame(index);
  const StreamFrame& f = lock.frame();
  if (!f.valid()) return;
  const size_t count = static_cast<size_t>(x1 - x0);
  const bool scaled = f.width != monitor.width || f.height != monitor.height;
  const bool bgr = f.layout == PixelLayout{0, 1, 2};
  if (!scaled && bgr) {
    for (int64_t y = y0; y < y1; ++y) {
      const uint8_t* src =
          f.data + static_cast<size_t>(y - monitor.y) * f.stride + (x0 - monitor.x) * 4;
      uint8_t* dst = frame.Row(static_cast<int>(y - region.top)) + (x0 - region.left) * 3;
      ConvertBgrxToBgr(src, dst, count);
    }
    return;
  }
  // The source pixel under the middle of each logical pixel, so a monitor scaled by a
  // whole factor shows the same pixel of each block every time.
  if (columns_.size() < count) columns_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t lx = x0 - monitor.x + static_cast<int64_t>(i);
    const int64_t sx =
        std::min<int64_t>(((2 * lx + 1) * f.width) / (2 * int64_t{monitor.width}), f.width - 1);
    columns_[i] = static_cast<uint32_t>(sx * 4);
  }
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t ly = y - monitor.y;
    const int64_t sy =
        std::min<int64_t>(((2 * ly + 1) * f.height) / (2 * int64_t{monitor.height}), f.height - 1);
    const uint8_t* src = f.data + static_cast<size_t>(sy) * f.stride;
    uint8_t* dst = frame.Row(static_cast<int>(y - region.top)) + (x0 - region.left) * 3;
    for (size_t i = 0; i < count; ++i, dst += 3) {
      const uint8_t* p = src + columns_[i];
      dst[0] = p[f.layout.blue];
      dst[1] = p[f.layout.green];
      dst[2] = p[f.layout.red];
    }
  }
}

}  // namespace vimora

#include "portal_screen_source.moc"
