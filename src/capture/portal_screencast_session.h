#pragma once
// A session of the desktop's org.freedesktop.portal.ScreenCast portal, for recording
// every monitor.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/source_failure.h"
#include "platform/unique_fd.h"

class QDBusConnection;

namespace vimora {

// One monitor's stream as the portal gives it.
struct ScreenCastMonitor {
  uint32_t nodeId = 0;
  // Logical position and size as the portal reports them; 0 x 0 when it reports no size.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // False when the portal gave no position (KDE Plasma's does not).
  bool positionReported = true;
};

// What a started session gives.
struct ScreenCastGrant {
  UniqueFd pipeWireFd;
  std::vector<ScreenCastMonitor> monitors;
  std::string restoreToken;  // empty when the portal gave none
};

// Speaks to the portal on a session-bus connection of its own, made here, so that it
// needs nothing of the thread's other connections and their dispatch. Blocking: Start
// runs the thread's events while it waits for the desktop's dialog, so the session
// belongs on a thread of its own (the Closed signal arrives on that thread's event
// loop). The destructor closes the session.
class ScreenCastSession : public QObject {
  Q_OBJECT
 public:
  ScreenCastSession();
  ~ScreenCastSession() override;
  ScreenCastSession(const ScreenCastSession&) = delete;
  ScreenCastSession& operator=(const ScreenCastSession&) = delete;

  // CreateSession, SelectSources (monitors, several, the cursor hidden; from version 4
  // on, kept until revoked, with storedToken standing for the dialog when not empty),
  // Start (the desktop's dialog) and OpenPipeWireRemote. Once per session. On failure
  // *failure says which kind: kUnavailable (no portal, or one without ScreenCast),
  // kCancelled (the user cancelled the dialog) or kOther (also when the thread's event
  // loops were told to quit while the dialog was open: the request is then given up).
  [[nodiscard]] bool Start(const std::string& storedToken, ScreenCastGrant* grant,
                           SourceFailure* failure, std::string* error);

 signals:
  // The desktop ended the started session (the user revoked it, the screen went away).
  void Closed();

 private slots:
  void OnClosed(const QVariantMap& details);

 private:
  [[nodiscard]] bool Exchange(const std::string& storedToken, ScreenCastGrant* grant,
                              std::string* error);
  [[nodiscard]] bool ReadVersion(uint32_t* version, std::string* error);
  bool Request(const char* method, const QVariantList& args, QVariantMap options,
               QVariantMap* results, std::string* error);
  QString NextToken();

  QString name_;
  std::unique_ptr<QDBusConnection> bus_;  // held here only so that users need no QtDBus
  QString session_;
  int tokens_ = 0;
  // The kind of the failure Exchange reports, where it is not kOther.
  SourceFailure failure_ = SourceFailure::kOther;
};

}  // namespace vimora
