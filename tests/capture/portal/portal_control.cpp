/*
 * Drives the test portal by turning each method into one blocking D-Bus call, sent through Call.
 * The setters ignore the reply, the counters read its first argument as a number, and Calls and
 * Bound unpack nested arrays from it by hand. Qt opens the session bus connection once and reuses
 * it, so the bus address must be in the environment before the first call.
 */
#include "capture/portal/portal_control.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>

#include <sstream>

namespace vimora::test {

void PortalControl::SetMonitors(const std::vector<MonitorSpec>& monitors) {
  std::ostringstream text;
  for (const auto& m : monitors) {
    // One line per monitor, its fields in this fixed order: {5, 0, 40, 100, 80} becomes "5 0 40
    // 100 80 1 1".
    text << m.node << ' ' << m.x << ' ' << m.y << ' ' << m.width << ' ' << m.height << ' '
         << (m.reportSize ? 1 : 0) << ' ' << (m.reportPosition ? 1 : 0) << '\n';
  }
  Call("SetMonitors", {QString::fromStdString(text.str())});
}

void PortalControl::SetAnswer(uint answer) {
  Call("SetAnswer", {answer});
}

void PortalControl::SetAnswerDelay(uint milliseconds) {
  Call("SetAnswerDelay", {milliseconds});
}

void PortalControl::SetSourceType(uint sourceType) {
  Call("SetSourceType", {sourceType});
}

void PortalControl::SetPresence(uint presence) {
  Call("SetPresence", {presence});
}

void PortalControl::CloseSessions() {
  Call("CloseSessions", {});
}

uint PortalControl::DialogsShown() {
  // value(0) yields an invalid QVariant when the reply has no arguments, which reads as 0.
  return Call("DialogsShown", {}).value(0).toUInt();
}

uint PortalControl::OpenSessions() {
  return Call("OpenSessions", {}).value(0).toUInt();
}

uint PortalControl::PendingRequests() {
  return Call("PendingRequests", {}).value(0).toUInt();
}

std::vector<QVariantMap> PortalControl::Calls(const QString& method) {
  std::vector<QVariantMap> out;
  const QVariantList reply = Call("Calls", {method});
  if (reply.isEmpty()) return out;
  // Const, so that endArray and beginStructure resolve to the overloads that read; the others
  // write.
  const QDBusArgument arg = reply.first().value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    QVariantMap options;
    arg >> options;
    out.push_back(options);
  }
  arg.endArray();
  return out;
}

void PortalControl::SetGlobalShortcuts(bool present) {
  Call("SetGlobalShortcuts", {present});
}

void PortalControl::SetBindAnswer(uint answer) {
  Call("SetBindAnswer", {answer});
}

std::vector<PortalControl::Binding> PortalControl::Bound() {
  std::vector<Binding> out;
  const QVariantList reply = Call("Bound", {});
  if (reply.isEmpty()) return out;
  const QDBusArgument arg = reply.first().value<QDBusArgument>();
  arg.beginArray();
  while (!arg.atEnd()) {
    Binding b;
    // Fields must be read in the order they were sent, and each begin needs its end before the
    // next element can be read.
    arg.beginStructure();
    arg >> b.session >> b.parentWindow;
    arg.beginArray();
    while (!arg.atEnd()) {
      QString id;
      QVariantMap info;
      arg.beginStructure();
      arg >> id >> info;
      arg.endStructure();
      b.shortcuts.emplace_back(id, info);
    }
    arg.endArray();
    arg.endStructure();
    out.push_back(std::move(b));
  }
  arg.endArray();
  return out;
}

void PortalControl::Activate(const QString& session, const QString& shortcutId) {
  // Wrapped so that it travels as a D-Bus object path, not as a string.
  Call("Activate", {QVariant::fromValue(QDBusObjectPath(session)), shortcutId});
}

QVariantList PortalControl::Call(const QString& method, const QVariantList& args) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      "org.vimora.TestPortal", "/org/vimora/TestPortal", "org.vimora.TestPortal", method);
  call.setArguments(args);
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 60000);
  // EXPECT records the failure and goes on, so callers must cope with a failed call's reply.
  EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage)
      << method.toStdString() << ": " << reply.errorMessage().toStdString();
  return reply.arguments();
}

}  // namespace vimora::test
