/*
 * Asks the desktop's GlobalShortcuts portal for the start/stop key over D-Bus and merges its
 * presses with those of the X key. Set starts a chain of asynchronous steps: a version query,
 * CreateSession, then BindShortcuts, with OnResponse moving from one to the next. Once bound,
 * Activated signals become Pressed, pass through KeyPressPairs and end in PressStartStop. The
 * members state_, step_, request_ and session_ record how far the exchange has come, and late
 * answers are checked against them. Errors in the exchange go through Fail, which closes
 * everything before it reports.
 */
#include "ui/start_stop_key_portal.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDialog>
#include <QList>
#include <QMetaObject>

#include <cstdio>

#include "capture/portal_request.h"
#include "settings/capture_app.h"
#include "ui/start_stop_key.h"

namespace vimora {

namespace {

// Used for the version query, the method calls and the Activated subscription alike.
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// One element of BindShortcuts' a(sa{sv}).
struct Shortcut {
  QString id;
  QVariantMap info;
};

// Writes the D-Bus structure (sa{sv}); the field order is the wire format, so the reading operator
// below must keep the same order.
QDBusArgument& operator<<(QDBusArgument& arg, const Shortcut& s) {
  arg.beginStructure();
  arg << s.id << s.info;
  arg.endStructure();
  return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Shortcut& s) {
  arg.beginStructure();
  arg >> s.id >> s.info;
  arg.endStructure();
  return arg;
}

}  // namespace

}  // namespace vimora

// The macro has to stand at global scope, which is why the namespaces are closed and reopened
// around it. It must come before the first use of Shortcut in a QVariant.
Q_DECLARE_METATYPE(vimora::Shortcut)

namespace vimora {

namespace {

// QtDBus can marshal a custom type only after it is registered, and the list needs its own
// registration besides the element. The static initializer runs once, however many objects are
// constructed.
void RegisterTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    return true;
  }();
  (void)registered;
}

// The keysym names of the printable ASCII characters that are not letters or digits.
const char* PunctuationName(int key) {
  // Indexed by character code minus 0x20, so '+' (0x2b) is entry 11, "plus". The null entries are
  // the digits 0x30 to 0x39, which KeysymName answers before it looks here; they must stay to keep
  // the later names in place.
  static const char* const kNames[] = {
      "space",      "exclam",    "quotedbl",   "numbersign", "dollar", "percent", "ampersand",
      "apostrophe", "parenleft", "parenright", "asterisk",   "plus",   "comma",   "minus",
      "period",     "slash",     nullptr,      nullptr,      nullptr,  nullptr,   nullptr,
      nullptr,      nullptr,     nullptr,      nullptr,      nullptr,  "colon",   "semicolon",
      "less",       "equal",     "greater",    "question",   "at",
  };
  if (key >= 0x20 && key <= 0x40) return kNames[key - 0x20];
  switch (key) {
    case '[':
      return "bracketleft";
    case '\\':
      return "backslash";
    case ']':
      return "bracketright";
    case '^':
      return "asciicircum";
    case '_':
      return "underscore";
    case '`':
      return "grave";
    case '{':
      return "braceleft";
    case '|':
      return "bar";
    case '}':
      return "braceright";
    case '~':
      return "asciitilde";
    default:
      return nullptr;
  }
}

// Tries letters and digits, function keys, punctuation and then the named keys. An empty result
// means no name is known, and PortalShortcutTrigger then gives no trigger.
QString KeysymName(int key) {
  // Letters by their upper-case keysyms, as the key caps show them.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return QString(QChar(key));
  // Relies on Qt numbering the function keys consecutively: Key_F1 + 8 gives "F9".
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
    return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
  if (const char* name = PunctuationName(key)) return QString::fromLatin1(name);
  struct Pair {
    int key;
    const char* name;
  };
  // Return and Enter differ here, because Qt reports the keypad's key as Key_Enter. Play and the
  // play/pause toggle share one keysym.
  static constexpr Pair kNames[] = {
      {Qt::Key_Escape, "Escape"},
      {Qt::Key_Tab, "Tab"},
      {Qt::Key_Backtab, "ISO_Left_Tab"},
      {Qt::Key_Backspace, "BackSpace"},
      {Qt::Key_Return, "Return"},
      {Qt::Key_Enter, "KP_Enter"},
      {Qt::Key_Insert, "Insert"},
      {Qt::Key_Delete, "Delete"},
      {Qt::Key_Pause, "Pause"},
      {Qt::Key_Print, "Print"},
      {Qt::Key_SysReq, "Sys_Req"},
      {Qt::Key_Clear, "Clear"},
      {Qt::Key_Home, "Home"},
      {Qt::Key_End, "End"},
      {Qt::Key_Left, "Left"},
      {Qt::Key_Up, "Up"},
      {Qt::Key_Right, "Right"},
      {Qt::Key_Down, "Down"},
      {Qt::Key_PageUp, "Prior"},
      {Qt::Key_PageDown, "Next"},
      {Qt::Key_Menu, "Menu"},
      {Qt::Key_Help, "Help"},
      {Qt::Key_ScrollLock, "Scroll_Lock"},
      {Qt::Key_MediaPlay, "XF86AudioPlay"},
      {Qt::Key_MediaStop, "XF86AudioStop"},
      {Qt::Key_MediaPrevious, "XF86AudioPrev"},
      {Qt::Key_MediaNext, "XF86AudioNext"},
      {Qt::Key_MediaRecord, "XF86AudioRecord"},
      {Qt::Key_MediaTogglePlayPause, "XF86AudioPlay"},
  };
  for (const Pair& p : kNames)
    if (p.key == key) return QString::fromLatin1(p.name);
  return {};
}

// A session_handle comes as a string by the portal's documentation, as an object path
// from some portals.
QString PathText(const QVariant& value) {
  if (value.canConvert<QDBusObjectPath>() &&
      value.metaType() == QMetaType::fromType<QDBusObjectPath>())
    return value.value<QDBusObjectPath>().path();
  return value.toString();
}

// A shortcut list of a BindShortcuts answer holds the id.
bool HasShortcut(const QVariant& list, const QString& id) {
  // QtDBus leaves a nested a(sa{sv}) as a QDBusArgument still to be read. A value of another kind
  // counts as a list without the id.
  if (!list.canConvert<QDBusArgument>()) return false;
  QList<Shortcut> shortcuts;
  list.value<QDBusArgument>() >> shortcuts;
  for (const Shortcut& s : shortcuts)
    if (s.id == id) return true;
  return false;
}

}  // namespace

// Ctrl+Alt+R becomes "CTRL+ALT+R" and Meta+Space becomes "LOGO+space". The modifiers come out in a
// fixed order, and those not tested here, such as the keypad flag, are dropped.
QString PortalShortcutTrigger(const QKeySequence& key) {
  if (key.count() != 1) return {};
  const QKeyCombination chord = key[0];
  const QString name = KeysymName(chord.key());
  if (name.isEmpty()) return {};
  const Qt::KeyboardModifiers mods = chord.keyboardModifiers();
  QStringList parts;
  if (mods & Qt::ControlModifier) parts << QStringLiteral("CTRL");
  if (mods & Qt::AltModifier) parts << QStringLiteral("ALT");
  if (mods & Qt::ShiftModifier) parts << QStringLiteral("SHIFT");
  if (mods & Qt::MetaModifier) parts << QStringLiteral("LOGO");
  parts << name;
  return parts.join('+');
}

PortalStartStopKey::PortalStartStopKey(QDBusConnection bus, QObject* parent)
    : QObject(parent), bus_(std::move(bus)) {
  // Has to happen before a shortcut list is sent or read.
  RegisterTypes();
}

PortalStartStopKey::~PortalStartStopKey() {
  Release();
}

void PortalStartStopKey::Set(const QKeySequence& key) {
  // Ignored in any state but kIdle, so a second call cannot start another exchange beside one
  // under way, nor retry after a failure.
  if (key.isEmpty() || state_ != State::kIdle) return;
  // May be empty for a key without a name; the exchange still goes on and the request just carries
  // no preferred trigger.
  trigger_ = PortalShortcutTrigger(key);
  // Set before the query goes out, because AskVersion's reply handler drops the answer in any
  // other state.
  SetState(State::kAsking);
  AskVersion();
}

void PortalStartStopKey::Release() {
  CloseAll();
  // kUnavailable and kFailed are kept, so the outcome can still be read after the toolbar has
  // closed.
  if (state_ == State::kAsking || state_ == State::kBound) SetState(State::kIdle);
}

// Can be called at any stage and repeatedly: each part is skipped when there is nothing to undo.
// Used by both Release and Fail, and it leaves state_ to them.
void PortalStartStopKey::CloseAll() {
  StopListening();
  if (request_) {
    request_->Close();
    DropRequest();
  }
  if (!session_.isEmpty()) {
    ClosePortalSession(bus_, session_);
    session_.clear();
  }
  step_ = Step::kNone;
}

void PortalStartStopKey::DropRequest() {
  // Later: this may run inside the request's own signal.
  if (request_) request_->deleteLater();
  // Cleared at once although deletion is deferred: the handlers compare against request_, so a
  // late answer from the old request no longer matches.
  request_ = nullptr;
}

// The query only finds out whether the interface exists; the version in the reply is not read. A
// missing interface ends in kUnavailable without Failed, while other errors go through Fail.
void PortalStartStopKey::AskVersion() {
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(PortalVersionQuery(kShortcuts)), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    if (state_ != State::kAsking) return;  // released meanwhile
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
      // No portal, or one whose desktop has no global shortcuts (GNOME 43, wlroots): the X
      // key is all there is, as before, and that is nothing to tell.
      if (PortalIsMissing(reply)) {
        SetState(State::kUnavailable);
        return;
      }
      Fail(QStringLiteral("the desktop's portal did not answer: ") + reply.errorMessage());
      return;
    }
    QVariantMap options;
    // The counter is shared by session and request tokens, so none repeats within this object: a
    // first exchange uses vimora_key1 for the session, vimora_key2 for CreateSession's request and
    // vimora_key3 for BindShortcuts.
    options["session_handle_token"] = QStringLiteral("vimora_key%1").arg(++tokens_);
    Call(Step::kCreate, QStringLiteral("CreateSession"), {}, options);
  });
}

// Calls a method that answers through a Request object; OnResponse takes the answer.
void PortalStartStopKey::Call(Step step, const QString& method, QVariantList args,
                              QVariantMap options) {
  auto* request = new PortalRequest(bus_, QStringLiteral("vimora_key%1").arg(++tokens_), this);
  request_ = request;
  step_ = step;
  // Connected before the call is sent, so that an answer arriving early is not missed.
  connect(request, &PortalRequest::Answered, this, &PortalStartStopKey::OnResponse);
  const QDBusMessage call = request->Call(kShortcuts, method, std::move(args), std::move(options));
  // A child of the request: a request given up takes its reply with it.
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), request);
  connect(watcher, &QDBusPendingCallWatcher::finished, request,
          [this, request, method](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            // The method's reply and the request's answer are separate messages, so the answer may
            // have been handled by the time this runs.
            if (request != request_ || request->answered()) return;  // answered already
            const QDBusMessage reply = w->reply();
            if (!request->Accept(reply)) {
              // Dropped before Fail, so that CloseAll finds no request and does not try to close
              // one the portal refused.
              DropRequest();
              Fail(QStringLiteral("the portal refused %1: %2").arg(method, reply.errorMessage()));
            }
          });
}

void PortalStartStopKey::OnResponse(uint response, const QVariantMap& results) {
  // Answers of a request that was dropped or replaced are ignored.
  if (request_ == nullptr || sender() != request_) return;
  DropRequest();
  // Copied and cleared first, because the Call below sets step_ anew for the bind step.
  const Step step = step_;
  step_ = Step::kNone;
  if (step == Step::kCreate) {
    if (response != kPortalResponseSuccess) {
      Fail(QStringLiteral("the portal could not make a shortcuts session"));
      return;
    }
    // Kept from here on, so that CloseAll closes the session even if a later step fails.
    session_ = PathText(results.value("session_handle"));
    if (session_.isEmpty()) {
      Fail(QStringLiteral("the portal gave no shortcuts session"));
      return;
    }
    // Subscribed before BindShortcuts is sent, so that no activation falls between the binding and
    // the subscription. listening_ records whether there is a connection for StopListening to
    // undo.
    listening_ = bus_.connect(kPortalService, kPortalPath, kShortcuts, "Activated", this,
                              SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    QVariantMap info;
    info["description"] = QCoreApplication::translate("StartStopKey", "开始/停止录制");
    // Only a wish: the desktop may give the shortcut another key, and OnActivated therefore goes
    // by id and not by key.
    if (!trigger_.isEmpty()) info["preferred_trigger"] = trigger_;
    const QList<Shortcut> shortcuts{{QString::fromLatin1(kShortcutId), info}};
    Call(
        Step::kBind, QStringLiteral("BindShortcuts"),
        {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts), QString()},
        {});
    return;
  }
  if (step != Step::kBind) return;
  // Told apart from other failures so that the message says the user declined.
  if (response == kPortalResponseCancelled) {
    Fail(QStringLiteral("the key was declined in the desktop's dialog"));
    return;
  }
  if (response != kPortalResponseSuccess) {
    Fail(QStringLiteral("the desktop could not bind it"));
    return;
  }
  // The answer lists the shortcuts the desktop took. KDE Plasma 5.27 answers success with
  // an empty list and binds nothing: its backend reads shortcuts only from an option of
  // CreateSession that xdg-desktop-portal does not pass on.
  if (results.contains("shortcuts") &&
      !HasShortcut(results.value("shortcuts"), QString::fromLatin1(kShortcutId))) {
    Fail(QStringLiteral("the desktop bound none (a key of the desktop can run vimora --toggle)"));
    return;
  }
  // Also reached when the answer has no "shortcuts" entry at all; the success code alone then
  // counts.
  SetState(State::kBound);
}

void PortalStartStopKey::OnActivated(const QDBusObjectPath& session, const QString& id, qulonglong,
                                     const QVariantMap&) {
  // The bus hands us only the portal's own signals; every program's shortcuts come
  // through the one object, told apart by session and id.
  if (session_.isEmpty() || session.path() != session_ || id != QLatin1String(kShortcutId)) return;
  // Queued: Start may open a message box, whose loop must not run inside the bus's dispatch.
  QMetaObject::invokeMethod(this, &PortalStartStopKey::Pressed, Qt::QueuedConnection);
}

// Cleans up before it signals, so receivers of StateChanged and Failed already find the session
// closed and kFailed set when they look.
void PortalStartStopKey::Fail(const QString& why) {
  CloseAll();
  SetState(State::kFailed);
  emit Failed(why);
}

void PortalStartStopKey::SetState(State state) {
  // Setting the same state again sends no signal.
  if (state_ == state) return;
  state_ = state;
  emit StateChanged(state);
}

void PortalStartStopKey::StopListening() {
  if (!listening_) return;
  // The arguments must match those of the connect call in OnResponse exactly, or the subscription
  // would stay in place.
  bus_.disconnect(kPortalService, kPortalPath, kShortcuts, "Activated", this,
                  SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
  listening_ = false;
}

KeyPressPairs::KeyPressPairs(std::chrono::milliseconds window, Clock clock)
    : window_(window), clock_(std::move(clock)) {}

// Drops presses older than the window, then looks for an unpaired one from the other source. With
// 300 ms, X11 at 0 is new, the portal at 40 pairs with it and returns false, and X11 at 100 is new
// again. An age of exactly 300 ms still pairs. A press is stored only when none from the other
// source is waiting, so the queue holds one source at a time, oldest first.
bool KeyPressPairs::Take(Source source) {
  const auto now = clock_();
  while (!unpaired_.empty() && now - unpaired_.front().at > window_) unpaired_.pop_front();
  for (auto it = unpaired_.begin(); it != unpaired_.end(); ++it) {
    if (it->source != source) {
      // Removing the partner lets each stored press cancel just one other: two quick X11 presses
      // followed by two portal ones count as two.
      unpaired_.erase(it);
      return false;
    }
  }
  unpaired_.push_back({source, now});
  return true;
}

// Expects the X key to be attached already, since it replaces that key's connection. Returns null,
// leaving the X key's connection as it was, when the key is turned off or the bus is not
// connected.
std::unique_ptr<PortalStartStopKey> AttachPortalStartStopKeyOn(
    QDBusConnection bus, StartStopTarget* target, StartStopKey* xKey,
    std::chrono::milliseconds pairWindow) {
  QDialog* dlg = target->TargetDialog();
  const QKeySequence key = StartStopKeySequence(theApp().m_strStartStopKey);
  if (key.isEmpty() || !bus.isConnected()) return nullptr;
  auto portal = std::make_unique<PortalStartStopKey>(std::move(bus));
  // Shared by both handlers, so it lives as long as either connection. If the portal never binds,
  // no portal press is ever stored and each X press counts as new.
  auto pairs = std::make_shared<KeyPressPairs>(pairWindow);
  if (xKey) {
    // The X key's presses go through the pairing from now on.
    QObject::disconnect(xKey, SIGNAL(Pressed()), dlg, nullptr);
    QObject::connect(xKey, &StartStopKey::Pressed, dlg, [target, pairs] {
      if (pairs->Take(KeyPressPairs::Source::kX11)) PressStartStop(target);
    });
  }
  QObject::connect(portal.get(), &PortalStartStopKey::Pressed, dlg, [target, pairs] {
    if (pairs->Take(KeyPressPairs::Source::kPortal)) PressStartStop(target);
  });
  QObject::connect(portal.get(), &PortalStartStopKey::Failed, [](const QString& why) {
    std::fprintf(stderr, "vimora: no start/stop key from the desktop: %s\n",
                 why.toLocal8Bit().constData());
  });
  // Closes the portal session with the toolbar, even if the returned object lives on.
  QObject::connect(dlg, &QDialog::finished, portal.get(), &PortalStartStopKey::Release);
  // Comes last, when the handlers for Pressed and Failed are in place.
  portal->Set(key);
  return portal;
}

std::unique_ptr<PortalStartStopKey> AttachPortalStartStopKey(StartStopTarget* target,
                                                             StartStopKey* xKey) {
  // An empty variable is treated like an unset one: no Wayland session, so the X key keeps its
  // direct connection.
  if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return nullptr;
  // Plasma 5's portal binds no shortcut through BindShortcuts (see above) and opens System
  // Settings' shortcuts page instead, at every start: there the X key is all there is.
  if (qgetenv("KDE_SESSION_VERSION") == "5") return nullptr;
  return AttachPortalStartStopKeyOn(QDBusConnection::sessionBus(), target, xKey);
}

}  // namespace vimora
