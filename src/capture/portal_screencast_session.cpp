/*
 * Carries on the D-Bus talk that ends with a list of monitor streams and a PipeWire descriptor.
 * Start runs Exchange, which reads the portal's version, creates a session, selects its sources,
 * starts it and then opens the PipeWire remote; the order matters, since the later calls name the
 * session the first one gave. CreateSession, SelectSources and Start answer through Request, while
 * the version and the descriptor come from plain blocking calls. A failed step writes *error at
 * once, and failure_ holds the kind that Start passes on.
 */
#include "capture/portal_screencast_session.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include <fcntl.h>
#include <atomic>

#include "capture/portal_request.h"

namespace vimora {

namespace {

const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");

constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorHidden = 1;
constexpr uint32_t kPersistUntilRevoked = 2;
// A method call that needs no user: the portal answers within this, or it is stuck.
constexpr int kCallLimitMs = 30000;
// Closing gets 2 s against the 30 s of an ordinary call, so that a stuck portal holds up teardown
// less.
constexpr int kCloseLimitMs = 2000;

// Qt returns the existing connection when a name is used again, so each session takes a new
// number. Atomic, because sessions may be made on different threads.
std::atomic<int> connectionCounter{0};

std::string Text(const QString& s) {
  return s.toStdString();
}

// Reads a structure of two integers. A property the portal left out is an invalid QVariant, which
// cannot convert: the result is then false and *a and *b keep their values.
bool ReadPair(const QVariant& value, int* a, int* b) {
  if (!value.canConvert<QDBusArgument>()) return false;
  const QDBusArgument arg = value.value<QDBusArgument>();
  arg.beginStructure();
  arg >> *a >> *b;
  arg.endStructure();
  return true;
}

// Turns the Start results into monitors, appending to *monitors. A missing list and an empty one
// both fail, so a grant that succeeds has at least one monitor.
bool ReadStreams(const QVariantMap& results, std::vector<ScreenCastMonitor>* monitors,
                 std::string* error) {
  const QVariant value = results.value("streams");
  if (!value.canConvert<QDBusArgument>()) {
    *error = "the screen-cast portal gave no streams";
    return false;
  }
  const QDBusArgument streams = value.value<QDBusArgument>();
  // The reads must follow the wire layout exactly: an array of structures, each a node id followed
  // by a property map.
  streams.beginArray();
  while (!streams.atEnd()) {
    uint node = 0;
    QVariantMap props;
    streams.beginStructure();
    streams >> node >> props;
    streams.endStructure();
    // Only monitors were asked for, so every stream is one, whatever its source_type
    // says: wlroots' backend sends the bit mask of the type, not the type.
    ScreenCastMonitor m;
    m.nodeId = node;
    m.positionReported = ReadPair(props.value("position"), &m.x, &m.y);
    // The result can be ignored: without a size, width and height stay 0, which is how a monitor
    // of unreported size is marked.
    ReadPair(props.value("size"), &m.width, &m.height);
    monitors->push_back(m);
  }
  streams.endArray();
  if (monitors->empty()) {
    *error = "the screen-cast portal gave no monitor";
    return false;
  }
  return true;
}

}  // namespace

// A failed connection does not show here; Exchange finds it with isConnected().
ScreenCastSession::ScreenCastSession()
    : name_(QStringLiteral("vimora-portal-%1").arg(connectionCounter.fetch_add(1))),
      bus_(std::make_unique<QDBusConnection>(
          QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))) {}

ScreenCastSession::~ScreenCastSession() {
  // session_ is set as soon as CreateSession has answered, so a session whose later steps failed
  // is closed here too.
  if (!session_.isEmpty()) ClosePortalSession(*bus_, session_, kCloseLimitMs);
  // Our reference goes first, because Qt closes a named connection only when no QDBusConnection
  // object refers to it any more.
  bus_.reset();
  QDBusConnection::disconnectFromBus(name_);
}

bool ScreenCastSession::Start(const std::string& storedToken, ScreenCastGrant* grant,
                              SourceFailure* failure, std::string* error) {
  // Filled aside, so that a failure halfway leaves the caller's *grant as it was.
  ScreenCastGrant got;
  if (!Exchange(storedToken, &got, error)) {
    *failure = failure_;
    return false;
  }
  // SLOT matches by text at run time: renaming OnClosed or changing its parameter breaks this
  // connection without a compile error.
  bus_->connect(kPortalService, session_, kPortalSession, "Closed", this,
                SLOT(OnClosed(QVariantMap)));
  *failure = SourceFailure::kNone;
  *grant = std::move(got);
  return true;
}

void ScreenCastSession::OnClosed(const QVariantMap&) {
  emit Closed();
}

// Session and request tokens share one counter, so no two are alike on this connection:
// CreateSession uses vimora1 for the session and vimora2 for its request, SelectSources then takes
// vimora3.
QString ScreenCastSession::NextToken() {
  return QStringLiteral("vimora%1").arg(++tokens_);
}

bool ScreenCastSession::Exchange(const std::string& storedToken, ScreenCastGrant* grant,
                                 std::string* error) {
  if (!bus_->isConnected()) {
    *error = "cannot reach the D-Bus session bus: " + Text(bus_->lastError().message());
    return false;
  }
  // Decides below whether the persistence options are sent: a version 3 portal gets neither
  // persist_mode nor restore_token.
  uint32_t version = 0;
  if (!ReadVersion(&version, error)) return false;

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
    if (!storedToken.empty()) options["restore_token"] = QString::fromStdString(storedToken);
  }
  if (!Request("SelectSources", {QVariant::fromValue(QDBusObjectPath(session_))}, options, &results,
               error)) {
    return false;
  }

  options.clear();
  if (!Request("Start", {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, options,
               &results, error)) {
    return false;
  }
  // Becomes empty when the results hold no token.
  grant->restoreToken = Text(results.value("restore_token").toString());
  if (!ReadStreams(results, &grant->monitors, error)) return false;

  QDBusMessage open = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenCast,
                                                     "OpenPipeWireRemote");
  open << QVariant::fromValue(QDBusObjectPath(session_)) << QVariantMap();
  const QDBusMessage reply = bus_->call(open, QDBus::Block, kCallLimitMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    *error = "the screen-cast portal gave no PipeWire connection: " + Text(reply.errorMessage());
    return false;
  }
  // The descriptor belongs to the reply's argument, hence the duplicate taken below.
  const auto remote = qdbus_cast<QDBusUnixFileDescriptor>(reply.arguments().first());
  if (!remote.isValid()) {
    *error = "the screen-cast portal gave no PipeWire connection";
    return false;
  }
  // Ours beyond the message's life, and kept from programs we start.
  grant->pipeWireFd.reset(fcntl(remote.fileDescriptor(), F_DUPFD_CLOEXEC, 3));
  if (!grant->pipeWireFd) {
    *error = "cannot keep the PipeWire connection: out of file descriptors";
    return false;
  }
  return true;
}

bool ScreenCastSession::ReadVersion(uint32_t* version, std::string* error) {
  const QDBusMessage reply =
      bus_->call(PortalVersionQuery(kScreenCast), QDBus::Block, kCallLimitMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
    if (PortalIsMissing(reply)) {
      *error =
          std::string("no screen-cast portal on the D-Bus session bus: ") + kScreenCastInstallHint;
      // Just a missing portal counts as kUnavailable; one that is there but fails to answer stays
      // kOther.
      failure_ = SourceFailure::kUnavailable;
    } else {
      *error = "the screen-cast portal did not answer: " + Text(reply.errorMessage());
    }
    return false;
  }
  *version = qdbus_cast<QDBusVariant>(reply.arguments().first()).variant().toUInt();
  return true;
}

// Calls a ScreenCast method that answers through a Request object, and waits for the
// answer.
bool ScreenCastSession::Request(const char* method, const QVariantList& args, QVariantMap options,
                                QVariantMap* results, std::string* error) {
  // Each call gets a request object with a fresh token, which lives until the answer has been
  // copied to *results.
  PortalRequest request(*bus_, NextToken());
  const QDBusMessage call = request.Call(kScreenCast, method, args, std::move(options));
  const QDBusMessage reply = bus_->call(call, QDBus::Block, kCallLimitMs);
  if (!request.Accept(reply)) {
    *error =
        std::string("the screen-cast portal refused ") + method + ": " + Text(reply.errorMessage());
    return false;
  }
  if (!request.Wait()) {
    request.Close(kCloseLimitMs);
    *error = "the screen-cast request was given up";
    return false;
  }
  if (request.response() == kPortalResponseCancelled) {
    *error = "the screen-cast request was cancelled in the desktop's dialog";
    // Set apart from other refusals, so that the user's own choice is not reported as a fault.
    failure_ = SourceFailure::kCancelled;
    return false;
  }
  if (request.response() != kPortalResponseSuccess) {
    *error = std::string("the screen-cast portal could not complete ") + method;
    return false;
  }
  *results = request.results();
  return true;
}

}  // namespace vimora
