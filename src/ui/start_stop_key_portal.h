#pragma once
// The start/stop key of a Wayland session: a Wayland program gets a key wherever the focus
// is only from the desktop, through the GlobalShortcuts portal.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QKeySequence>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace vimora {

class PortalRequest;
class StartStopKey;
class StartStopTarget;

// The key in the text of the freedesktop shortcuts format ("CTRL+ALT+R", "SHIFT+F9",
// "LOGO+space"): the modifiers, then the key's XKB keysym name. Empty for a key that text
// cannot name; the desktop then lets the user choose.
QString PortalShortcutTrigger(const QKeySequence& key);

// The shortcut "start-stop" of a session of the desktop's GlobalShortcuts portal. The
// exchange runs on the event loop: CreateSession, then BindShortcuts, each answered through
// its Request object; then every Activated of that session and shortcut is Pressed, once.
class PortalStartStopKey : public QObject {
  Q_OBJECT
 public:
  enum class State {
    kIdle,
    kAsking,       // waiting for the portal
    kBound,        // the desktop gives us the key
    kUnavailable,  // the portal has no GlobalShortcuts interface (GNOME 43, wlroots)
    kFailed,       // refused by the user or the desktop; Failed told why
  };

  static constexpr const char* kShortcutId = "start-stop";

  explicit PortalStartStopKey(QDBusConnection bus, QObject* parent = nullptr);
  ~PortalStartStopKey() override;  // closes the session

  // Asks for the key (an empty one asks for nothing). Once per object.
  void Set(const QKeySequence& key);
  void Release();

  State state() const { return state_; }
  QString session() const { return session_; }

 signals:
  void Pressed();
  void StateChanged(vimora::PortalStartStopKey::State state);
  // A line for the user: the desktop refused the key, or could not give it.
  void Failed(const QString& why);

 private slots:
  void OnResponse(uint response, const QVariantMap& results);
  void OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                   const QVariantMap& options);

 private:
  enum class Step { kNone, kCreate, kBind };
  void AskVersion();
  void Call(Step step, const QString& method, QVariantList args, QVariantMap options);
  void Fail(const QString& why);
  void CloseAll();  // the session, a request under way, the signal
  void SetState(State state);
  void StopListening();
  void DropRequest();

  QDBusConnection bus_;
  QString trigger_;
  State state_ = State::kIdle;
  Step step_ = Step::kNone;
  PortalRequest* request_ = nullptr;  // a child: the call under way
  QString session_;
  bool listening_ = false;
  int tokens_ = 0;
};

// One key press can reach us twice in a Wayland session: as the portal's Activated and,
// while an XWayland window has the focus, as the X key's press. The two come from
// different sources close together, so a press from one source within the window after
// an unpaired press from the other is the same press. Presses of one source always
// count: a key can be pressed twice quickly.
class KeyPressPairs {
 public:
  enum class Source { kX11, kPortal };
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit KeyPressPairs(std::chrono::milliseconds window = std::chrono::milliseconds(300),
                         Clock clock = &std::chrono::steady_clock::now);
  // True when this press is a new one.
  bool Take(Source source);

 private:
  struct Press {
    Source source;
    std::chrono::steady_clock::time_point at;
  };
  std::chrono::milliseconds window_;
  Clock clock_;
  std::deque<Press> unpaired_;
};

// In a Wayland session (WAYLAND_DISPLAY set), asks the desktop's portal on the session bus
// for the key the settings name, besides the X key (which still sees the key while an
// XWayland window has the focus): a press of either is PressStartStop(target), once for both.
// Released when the toolbar closes. Null outside Wayland or with the key turned off.
std::unique_ptr<PortalStartStopKey> AttachPortalStartStopKey(StartStopTarget* target,
                                                             StartStopKey* xKey);

// The same, on the given bus, whatever the session; pairWindow as KeyPressPairs has it.
std::unique_ptr<PortalStartStopKey> AttachPortalStartStopKeyOn(
    QDBusConnection bus, StartStopTarget* target, StartStopKey* xKey,
    std::chrono::milliseconds pairWindow = std::chrono::milliseconds(300));

}  // namespace vimora
