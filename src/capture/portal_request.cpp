/*
 * Carries one portal call from its message to its answer, which arrives as a D-Bus signal on a
 * Request object. Call works out that object's path and subscribes before the caller sends the
 * message; Accept checks the immediate reply and moves the subscription if the portal names
 * another path. OnResponse then stores the answer and emits Answered, which also ends Wait. The
 * signal needs a running event loop to be delivered.
 */
#include "capture/portal_request.h"

#include <QDBusObjectPath>
#include <QEventLoop>
#include <QMetaType>

#include <utility>

namespace vimora {

namespace {

// QDBusConnection looks the slot up by this text at run time, so it must change together with
// OnResponse's signature.
const char* const kResponseSlot = SLOT(OnResponse(uint, QVariantMap));

}  // namespace

QDBusMessage PortalVersionQuery(const QString& interface) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), "Get");
  get << interface << QStringLiteral("version");
  return get;
}

bool PortalIsMissing(const QDBusMessage& errorReply) {
  const QString name = errorReply.errorName();
  // For example, org.freedesktop.DBus.Error.ServiceUnknown gives true, while NoReply under the
  // same prefix gives false.
  return name.startsWith("org.freedesktop.DBus.Error.") && !name.endsWith(".NoReply") &&
         !name.endsWith(".Timeout") && !name.endsWith(".TimedOut") &&
         !name.endsWith(".Disconnected");
}

void ClosePortalSession(QDBusConnection& bus, const QString& session, int waitMs) {
  const QDBusMessage close =
      QDBusMessage::createMethodCall(kPortalService, session, kPortalSession, "Close");
  if (waitMs > 0) {
    bus.call(close, QDBus::Block, waitMs);
  } else {
    bus.send(close);
  }
}

PortalRequest::PortalRequest(QDBusConnection bus, QString token, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), token_(std::move(token)) {}

PortalRequest::~PortalRequest() {
  Listen(false);
}

void PortalRequest::Listen(bool on) {
  // Turn listening off before changing path_: disconnect has to name the same path that connect
  // was given.
  if (on == listening_ || path_.isEmpty()) return;
  if (on) {
    listening_ =
        bus_.connect(kPortalService, path_, kPortalRequest, "Response", this, kResponseSlot);
  } else {
    bus_.disconnect(kPortalService, path_, kPortalRequest, "Response", this, kResponseSlot);
    listening_ = false;
  }
}

QDBusMessage PortalRequest::Call(const QString& interface, const QString& method, QVariantList args,
                                 QVariantMap options) {
  options["handle_token"] = token_;
  // A unique name of ":1.42" becomes "1_42", the form the portal uses in Request paths.
  const QString sender = bus_.baseService().mid(1).replace('.', '_');
  Listen(false);
  path_ = QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token_);
  Listen(true);
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, interface, method);
  args << options;
  call.setArguments(args);
  return call;
}

bool PortalRequest::Accept(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty() ||
      reply.arguments().first().metaType() != QMetaType::fromType<QDBusObjectPath>()) {
    Listen(false);
    return false;
  }
  const QString given = reply.arguments().first().value<QDBusObjectPath>().path();
  // Once the answer is in, there is nothing left to listen for.
  if (given != path_ && !answered_) {
    Listen(false);
    path_ = given;
    Listen(true);
  }
  return true;
}

bool PortalRequest::Wait() {
  // Tested before the loop starts, since Answered is emitted once and a loop begun after it would
  // have nothing to end it.
  if (!answered_) {
    QEventLoop loop;
    connect(this, &PortalRequest::Answered, &loop, &QEventLoop::quit);
    loop.exec();  // returns at once once the thread's loops must quit
  }
  return answered_;
}

void PortalRequest::Close(int waitMs) {
  // From here on a late answer no longer reaches OnResponse, even if the portal sends one before
  // it handles Close.
  Listen(false);
  if (path_.isEmpty() || answered_) return;
  const QDBusMessage close =
      QDBusMessage::createMethodCall(kPortalService, path_, kPortalRequest, "Close");
  if (waitMs > 0) {
    bus_.call(close, QDBus::Block, waitMs);
  } else {
    bus_.send(close);
  }
}

void PortalRequest::OnResponse(uint response, const QVariantMap& results) {
  if (answered_) return;
  Listen(false);
  // The state is complete before the signal goes out, so a handler can read response() and
  // results().
  answered_ = true;
  response_ = response;
  results_ = results;
  emit Answered(response, results);
}

}  // namespace vimora
