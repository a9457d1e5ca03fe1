#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <utility>
#include <vector>

namespace vimora::test {

// One monitor as the test portal announces it.
struct MonitorSpec {
  uint32_t node;
  int x, y, width, height;
  bool reportSize = true;
  bool reportPosition = true;
};

// The test portal's control interface, on the session bus of the process (the test
// desktop's, once PortalEnvironment has started). A call that fails fails the test.
class PortalControl {
 public:
  void SetMonitors(const std::vector<MonitorSpec>& monitors);
  // The dialog's answer to the next Start: 0 granted, 1 cancelled by the user, 2 ended
  // otherwise, kNeverAnswer open until the caller gives up.
  void SetAnswer(uint answer);
  // How long the dialog takes to grant a Start that no restore token stands for.
  void SetAnswerDelay(uint milliseconds);
  // The source_type every stream reports: 1 is the type "monitor"; xdg-desktop-portal-wlr
  // sends 2, the bit mask 1 << monitor.
  void SetSourceType(uint sourceType);
  // 0: the portal's name is not on the bus; 1: the portal runs without ScreenCast;
  // 2: the whole portal.
  void SetPresence(uint presence);
  // The desktop ends every session, as when the user revokes the permission.
  void CloseSessions();
  uint DialogsShown();
  uint OpenSessions();
  uint PendingRequests();
  // The options of every call of the method so far, oldest first.
  std::vector<QVariantMap> Calls(const QString& method);

  static constexpr uint kNeverAnswer = 99;

  // The GlobalShortcuts interface of the test portal (on unless turned off).
  void SetGlobalShortcuts(bool present);
  // The answer to the next BindShortcuts: 0 granted, 1 refused by the user, 2 failed,
  // kBindEmptyList success with an empty list, nothing bound (KDE Plasma 5.27's answer),
  // kNeverAnswer the dialog stays open.
  void SetBindAnswer(uint answer);
  static constexpr uint kBindEmptyList = 3;
  struct Binding {
    QString session;
    QString parentWindow;
    std::vector<std::pair<QString, QVariantMap>> shortcuts;  // id, its description and trigger
  };
  // Every BindShortcuts so far, oldest first.
  std::vector<Binding> Bound();
  // The desktop's Activated (then Deactivated) of that session's shortcut.
  void Activate(const QString& session, const QString& shortcutId);

 private:
  QVariantList Call(const QString& method, const QVariantList& args);
};

}  // namespace vimora::test
