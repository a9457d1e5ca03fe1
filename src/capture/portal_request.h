#pragma once
// The way the desktop's portals (org.freedesktop.portal.*) answer: a method that may need
// the user replies at once with the path of a Request object, and gives its real answer
// later in that object's Response signal.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace vimora {

inline const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
inline const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
inline const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
inline const QString kPortalSession = QStringLiteral("org.freedesktop.portal.Session");

// Response codes of a Request: anything else is "ended otherwise".
inline constexpr uint kPortalResponseSuccess = 0;
inline constexpr uint kPortalResponseCancelled = 1;

// A Properties.Get of the interface's "version" on the portal's object: an interface the
// portal lacks answers with an error.
QDBusMessage PortalVersionQuery(const QString& interface);
// True for an error reply that says the portal or the interface is not there (no such
// name, object, interface or property), not that it failed to answer in time.
bool PortalIsMissing(const QDBusMessage& errorReply);
// Closes a session object of the portal. waitMs 0 sends the call and returns; otherwise
// waits up to that long for the portal to have closed it.
void ClosePortalSession(QDBusConnection& bus, const QString& session, int waitMs = 0);

// One call of a portal method that answers through a Request. The portal names the
// Request after our unique name on the bus and a handle_token we choose, so the answer
// is listened for before the call goes out and cannot slip past.
//
//   PortalRequest request(bus, token);
//   reply = bus.call(request.Call(interface, method, args, options));
//   if (!request.Accept(reply)) ... refused
//   Answered() follows (or answered() is already true).
class PortalRequest : public QObject {
  Q_OBJECT
 public:
  PortalRequest(QDBusConnection bus, QString token, QObject* parent = nullptr);
  // Stops listening; the Request itself is left as it is (Close gives it up).
  ~PortalRequest() override;
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;

  // The method call on the portal's object, with the token as options' handle_token;
  // listening for the answer starts here.
  QDBusMessage Call(const QString& interface, const QString& method, QVariantList args,
                    QVariantMap options);
  // Takes the portal's reply to that call. False when it is not a Request's path (the call
  // was refused: listening stops). Portals before 0.9 chose the path themselves: their
  // path is listened to instead.
  [[nodiscard]] bool Accept(const QDBusMessage& reply);
  // Runs a local event loop until the answer came (true), or returns false when this
  // thread's event loops are told to quit first (QThread::quit).
  bool Wait();
  // Gives the Request up, so that its dialog goes away; waitMs as ClosePortalSession.
  void Close(int waitMs = 0);

  bool answered() const { return answered_; }
  uint response() const { return response_; }
  const QVariantMap& results() const { return results_; }
  const QString& path() const { return path_; }

 signals:
  void Answered(uint response, const QVariantMap& results);

 private slots:
  void OnResponse(uint response, const QVariantMap& results);

 private:
  void Listen(bool on);

  QDBusConnection bus_;
  QString token_;
  QString path_;
  bool listening_ = false;
  bool answered_ = false;
  uint response_ = 2;
  QVariantMap results_;
};

}  // namespace vimora
