// The start/stop key from the desktop's GlobalShortcuts portal, as in a Wayland session:
// the exchange with the portal, its Activated signals starting and stopping a toolbar,
// and one key press seen both as Activated and as the X key counted once. The portal here
// is our own stand-in (test_portal.py on a private session bus), not a desktop's: it
// speaks the interface as its documentation has it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/portal/portal_control.h"
#include "capture/portal/portal_env.h"
#include "message_box_guard.h"
#include "recording_dlg.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/start_stop_key.h"
#include "ui/start_stop_key_portal.h"
#include "ui_test_util.h"
#include "widgets/my_bitmap_button.h"
#include "xvfb.h"

namespace vimora {
namespace {

using namespace std::chrono_literals;
using test::Command;
using test::Notify;
using test::PortalControl;
using test::RecordingDlg;
using test::WaitFor;
using State = PortalStartStopKey::State;
using Source = KeyPressPairs::Source;

// The commands a start and a stop must post. Tests compare whole lists of them, so an extra or
// repeated command fails just as a missing one does.
const Command kStart{WM_ENGINE_START, 0, 50};
const Command kStop{WM_ENGINE_STOP, 0, 0};
const QString kId = QStringLiteral("start-stop");

// Runs xdotool to its end and is true only if it started, ended by itself and returned 0. The
// state of a QProcess changes as its events are handled, so the wait depends on WaitFor letting
// events run.
bool Xdo(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  if (!p.waitForStarted(10000)) return false;
  WaitFor([&] { return p.state() == QProcess::NotRunning; });
  // Still running after the wait: kill it and wait for its end, so that the QProcess isn't
  // destroyed with a live child.
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
    return false;
  }
  // An exit code means something only after a normal exit, hence both checks.
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The modifiers come out in one fixed order, CTRL, ALT, SHIFT, LOGO, whatever order the key text
// has: "Alt+Shift+Meta+Ctrl+F35" gives "CTRL+ALT+SHIFT+LOGO+F35". A key that the format has no
// name for, or no key at all, gives an empty string.
TEST(PortalShortcutTrigger, QtKeyTextBecomesTheShortcutsFormat) {
  const struct {
    const char* qt;
    const char* portal;
  } cases[] = {
      {"Ctrl+Alt+R", "CTRL+ALT+R"},
      {"Shift+F9", "SHIFT+F9"},
      {"Meta+Space", "LOGO+space"},
      {"Ctrl+Shift+K", "CTRL+SHIFT+K"},
      {"Alt+Shift+Meta+Ctrl+F35", "CTRL+ALT+SHIFT+LOGO+F35"},
      {"Ctrl+1", "CTRL+1"},
      {"Ctrl+,", "CTRL+comma"},
      {"Ctrl+/", "CTRL+slash"},
      {"Alt+[", "ALT+bracketleft"},
      {"Alt+~", "ALT+asciitilde"},
      {"Alt+PgUp", "ALT+Prior"},
      {"Ctrl+Return", "CTRL+Return"},
      {"Backspace", "BackSpace"},
      {"Media Play", "XF86AudioPlay"},
      {"Ctrl+\xc3\xa9", ""},  // é: no name of the format's letters and digits
      {"", ""},
  };
  for (const auto& c : cases) {
    const QKeySequence key = QKeySequence::fromString(QString::fromUtf8(c.qt));
    EXPECT_EQ(PortalShortcutTrigger(key).toStdString(), c.portal) << c.qt;
  }
  // A sequence of two chords can't be one trigger. The result must be empty, not the first chord
  // alone.
  EXPECT_EQ(PortalShortcutTrigger(QKeySequence(QStringLiteral("Ctrl+A, Ctrl+B"))), QString());
}

// A press is dropped when the other source has an earlier press, not yet paired, inside the
// window. Presses of the same source never cancel each other, however close they are.
TEST(KeyPressPairs, APressFromBothSourcesCountsOnce) {
  struct Step {
    Source source;
    // Counted from the start of the case, not from the step before.
    int atMs;
    bool counts;
  };
  // In "two presses, each seen twice", the X presses at 0 and 40 both count and wait for a
  // partner. The portal's at 60 and 80 use up one each, so the one at 100 finds none left and
  // counts. The steps at 299 and 301 ms lie on either side of the 300 ms window.
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"X key pressed twice quickly", {{Source::kX11, 0, true}, {Source::kX11, 50, true}}},
      {"portal twice quickly", {{Source::kPortal, 0, true}, {Source::kPortal, 50, true}}},
      {"X, then the portal", {{Source::kX11, 0, true}, {Source::kPortal, 120, false}}},
      {"portal, then X", {{Source::kPortal, 0, true}, {Source::kX11, 299, false}}},
      {"the other source later is another press",
       {{Source::kX11, 0, true}, {Source::kPortal, 301, true}}},
      {"a pair takes one of each",
       {{Source::kX11, 0, true}, {Source::kPortal, 10, false}, {Source::kPortal, 20, true}}},
      {"two presses, each seen twice, in any order",
       {{Source::kX11, 0, true},
        {Source::kX11, 40, true},
        {Source::kPortal, 60, false},
        {Source::kPortal, 80, false},
        {Source::kPortal, 100, true}}},
      {"presses a second apart",
       {{Source::kX11, 0, true},
        {Source::kPortal, 30, false},
        {Source::kPortal, 1000, true},
        {Source::kX11, 1030, false},
        {Source::kX11, 2000, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::chrono::steady_clock::time_point now{};
    // The clock is a lambda that reads `now` by reference, so the loop moves time by assignment
    // and nothing sleeps. `now` has to be declared before `pairs` to outlive it. A new object for
    // each case keeps an unpaired press from reaching the next one.
    KeyPressPairs pairs(300ms, [&] { return now; });
    for (const Step& s : c.steps) {
      now = std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(s.atMs);
      EXPECT_EQ(pairs.Take(s.source), s.counts) << "at " << s.atMs << " ms";
    }
  }
}

// Sets up a toolbar that records the commands it posts, with the X key and the portal key both
// attached to it. The test desktop is started once in main and serves all the tests, so its
// answers are set anew for each test and its call lists are compared with the sizes they had at
// the start.
class PortalKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global. Defaults are needed here because the tests press Ctrl+Alt+R and
    // expect it as the preferred trigger.
    theApp() = CCaptureApp();
    // These three undo what an earlier test may have left at the portal, such as a bind that is
    // never answered.
    control_.SetGlobalShortcuts(true);
    control_.SetPresence(2);
    control_.SetBindAnswer(0);
    boundBefore_ = control_.Bound().size();
    createsBefore_ = control_.Calls("Shortcuts.CreateSession").size();
    // A key of the test's own that shows when every X key sent before it has been handled.
    QObject::connect(&sentinel_, &StartStopKey::Pressed, [this] { ++sentinelPresses_; });
    // The grab must really be held: without it PressX would wait for a sentinel press that can't
    // arrive.
    ASSERT_EQ(sentinel_.Set(QKeySequence(QStringLiteral("F12"))), StartStopKey::Grab::kHeld);
  }
  void TearDown() override {
    // The portal key was given plain pointers to the X key and the dialog, so it goes first and
    // the dialog last. Tests that build several toolbars reset them in this order too.
    portal_.reset();
    xKey_.reset();
    dlg_.reset();
    theApp() = CCaptureApp();
  }

  // Returns while the exchange with the portal may still be running, so most callers go on with
  // WaitUntilAnswered. Whatever the portal should answer must be set before this call.
  void MakeToolbar(std::chrono::milliseconds pairWindow = 300ms) {
    dlg_ = std::make_unique<RecordingDlg>();
    dlg_->show();
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
    xKey_ = AttachStartStopKey(dlg_.get());
    portal_ = AttachPortalStartStopKeyOn(QDBusConnection::sessionBus(), dlg_.get(), xKey_.get(),
                                         pairWindow);
    ASSERT_TRUE(portal_);
    // This count has to rise even for a press that pairing then drops, because Activate waits for
    // it in the half of the pairing test where the X key comes first.
    QObject::connect(portal_.get(), &PortalStartStopKey::Pressed, [this] { ++activations_; });
  }
  // Any outcome ends the wait, whether bound, failed or unavailable. The caller checks which one
  // it was.
  void WaitUntilAnswered() {
    ASSERT_TRUE(WaitFor([&] { return portal_->state() != State::kAsking; }));
  }
  // The desktop's Activated, waited for until the key object has seen it.
  void Activate(const QString& session, const QString& id) {
    // Read before the signal is sent, so that one arriving during the call below is still noticed.
    const int before = activations_;
    control_.Activate(session, id);
    // A signal for another session or id should cause nothing that could be waited for. After one
    // of those, a caller needs a later genuine signal to know that it has been handled.
    if (session == portal_->session() && id == kId) {
      ASSERT_TRUE(WaitFor([&] { return activations_ > before; }));
    }
  }
  // Sends the X key, then the sentinel, and waits until the sentinel arrived.
  void PressX(const QString& keys) {
    const int before = sentinelPresses_;
    ASSERT_TRUE(Xdo({QStringLiteral("key"), keys}));
    ASSERT_TRUE(Xdo({QStringLiteral("key"), QStringLiteral("F12")}));
    ASSERT_TRUE(WaitFor([&] { return sentinelPresses_ > before; })) << keys.toStdString();
  }
  // Swapping empties the dialog's list, so each check sees just the commands posted since the last
  // one.
  std::vector<Command> TakePosted() {
    std::vector<Command> posted;
    posted.swap(dlg_->posted);
    return posted;
  }

  PortalControl control_;
  test::ScopedSettingsFolder settings_;
  size_t boundBefore_ = 0;
  size_t createsBefore_ = 0;
  StartStopKey sentinel_;
  int sentinelPresses_ = 0;
  int activations_ = 0;
  // Members are destroyed in reverse order, so this declaration order also ends the portal key
  // first and the dialog last.
  std::unique_ptr<RecordingDlg> dlg_;
  std::unique_ptr<StartStopKey> xKey_;
  std::unique_ptr<PortalStartStopKey> portal_;
};

TEST_F(PortalKeyTest, TheDesktopIsAskedForTheKeyAndItsActivatedStartsAndStops) {
  MakeToolbar();
  WaitUntilAnswered();
  ASSERT_EQ(portal_->state(), State::kBound);

  // The session is asked for with tokens of our own; the portal's answer names it.
  const auto creates = control_.Calls("Shortcuts.CreateSession");
  // Exactly one more than before the test: a second session request would fail here.
  ASSERT_EQ(creates.size(), createsBefore_ + 1);
  const QVariantMap create = creates.back();
  const QString sessionToken = create.value("session_handle_token").toString();
  EXPECT_FALSE(sessionToken.isEmpty());
  EXPECT_FALSE(create.value("handle_token").toString().isEmpty());
  // The portal builds the session path from the caller's unique bus name, without its colon and
  // with dots turned into underscores: ":1.42" becomes "1_42".
  const QString sender = QDBusConnection::sessionBus().baseService().mid(1).replace('.', '_');
  EXPECT_EQ(
      portal_->session(),
      QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2").arg(sender, sessionToken));

  // One shortcut, on that session, with the settings' key as the preferred trigger.
  const auto bound = control_.Bound();
  ASSERT_EQ(bound.size(), boundBefore_ + 1);
  const auto& binding = bound.back();
  EXPECT_EQ(binding.session, portal_->session());
  ASSERT_EQ(binding.shortcuts.size(), 1u);
  EXPECT_EQ(binding.shortcuts[0].first, kId);
  EXPECT_EQ(binding.shortcuts[0].second.value("description").toString(),
            QStringLiteral("开始/停止录制"));
  EXPECT_EQ(binding.shortcuts[0].second.value("preferred_trigger").toString(),
            QStringLiteral("CTRL+ALT+R"));
  const auto binds = control_.Calls("Shortcuts.BindShortcuts");
  ASSERT_FALSE(binds.empty());
  EXPECT_FALSE(binds.back().value("handle_token").toString().isEmpty());

  Activate(portal_->session(), kId);
  // Activate returns once the key object has reported the press. The command that follows from it
  // is waited for separately.
  ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
  EXPECT_EQ(dlg_->m_nState, Recording);
  EXPECT_TRUE(dlg_->Button(IDC_CAPTURE)->IsAlternate());
  Activate(portal_->session(), kId);
  ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
  // The test plays the engine's part here: the toolbar counts as stopped after this notice, not
  // merely after posting the stop command.
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  EXPECT_EQ(dlg_->m_nState, Stopped);
}

TEST_F(PortalKeyTest, AnActivatedOfAnotherSessionShortcutOrSenderDoesNothing) {
  MakeToolbar();
  WaitUntilAnswered();
  ASSERT_EQ(portal_->state(), State::kBound);
  const QString session = portal_->session();

  // Another program's session, another shortcut of ours, and our session and id sent by a
  // program that is not the portal.
  Activate(session + QStringLiteral("x"), kId);
  // A well-formed session path that belongs to another bus client.
  Activate(QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/vimora_key1"), kId);
  // This id begins with ours, as the first session path above begins with our session's, so a
  // comparison of prefixes instead of whole strings would be caught.
  Activate(session, QStringLiteral("start-stop-other"));
  Activate(session, QString());
  {
    const QString name = QStringLiteral("vimora-impostor");
    // A second connection has a unique bus name of its own. Path, interface, member and arguments
    // all match the portal's signal, so the sender is the one thing that tells them apart.
    QDBusConnection impostor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
    ASSERT_TRUE(impostor.isConnected());
    QDBusMessage fake = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QStringLiteral("Activated"));
    // The argument types are those of the real signal, so it can't be ignored merely for a
    // different signature.
    fake << QVariant::fromValue(QDBusObjectPath(session)) << kId << qulonglong(5) << QVariantMap();
    ASSERT_TRUE(impostor.send(fake));
    // A call after it on the same connection: the bus has passed the signal on by its reply.
    const QDBusMessage id = impostor.call(
        QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
        QDBus::Block, 20000);
    ASSERT_EQ(id.type(), QDBusMessage::ReplyMessage);
    // Lets go of this object's hold on the connection first, since disconnecting by name closes it
    // only when no QDBusConnection refers to it any more.
    impostor = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
  }
  // The portal's own, last: everything before it has been seen once it has.
  const int before = activations_;
  Activate(session, kId);
  EXPECT_EQ(activations_, before + 1);
  QApplication::processEvents();
  // This also catches a wrong signal handled before the count was read: with it there would have
  // been two presses, giving kStart and then kStop.
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
}

TEST_F(PortalKeyTest, OnePressSeenByTheDesktopAndTheXKeyCountsOnce) {
  // A window that no load of the machine can outlast: the pairing's timing has its own
  // test above; this one shows both sources go through it.
  MakeToolbar(60s);
  WaitUntilAnswered();
  ASSERT_EQ(portal_->state(), State::kBound);
  const QString session = portal_->session();

  // The portal's press counts and the X key's is dropped as its partner. Were both counted, the
  // list would hold kStart and kStop.
  Activate(session, kId);
  PressX(QStringLiteral("ctrl+alt+r"));
  QApplication::processEvents();
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});

  // The other order: the X key first.
  PressX(QStringLiteral("ctrl+alt+r"));
  Activate(session, kId);
  QApplication::processEvents();
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
  // Brings the toolbar to the stopped state, so that the next press starts a recording again.
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);

  // Two presses of one source are two presses.
  PressX(QStringLiteral("ctrl+alt+r"));
  // Both presses count even inside the 60 s window, because the two pairs above used up their
  // presses and left none waiting.
  PressX(QStringLiteral("ctrl+alt+r"));
  QApplication::processEvents();
  EXPECT_EQ(TakePosted(), (std::vector<Command>{kStart, kStop}));
}

TEST_F(PortalKeyTest, ARefusalIsOneLineOnStderrAndTheXKeyStillWorks) {
  const struct {
    const char* name;
    uint answer;
    const char* why;
  } cases[] = {
      {"the user says no", 1, "declined"},
      {"the desktop fails", 2, "could not bind"},
      {"the desktop binds nothing (KDE Plasma 5.27's answer)", PortalControl::kBindEmptyList,
       "bound none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_.SetBindAnswer(c.answer);
    int failures = 0;
    ::testing::internal::CaptureStderr();
    MakeToolbar();
    // Connecting after MakeToolbar is early enough, as the portal's answer is handled only once
    // events run in the wait below.
    QObject::connect(portal_.get(), &PortalStartStopKey::Failed, [&] { ++failures; });
    WaitUntilAnswered();
    // Gives a second failure or a further line the chance to show before the capture ends.
    QApplication::processEvents();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(portal_->state(), State::kFailed);
    EXPECT_EQ(failures, 1);
    // Searching backwards from position 0 can match only there, so this checks that the text
    // starts with the prefix.
    EXPECT_EQ(err.rfind("vimora: no start/stop key from the desktop: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Nothing is left open at the portal.
    EXPECT_TRUE(WaitFor([&] { return control_.OpenSessions() == 0; }));

    PressX(QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
    // The old keys must be gone before the next case, since MakeToolbar replaces the dialog first
    // and they still point to it.
    portal_.reset();
    xKey_.reset();
    dlg_.reset();
  }
}

// A missing interface is told apart from a refusal: the state is kUnavailable instead of kFailed,
// stderr stays empty and no session is requested. The X key works on by itself.
TEST_F(PortalKeyTest, WithoutTheInterfaceNothingIsSaid) {
  const struct {
    const char* name;
    bool interface;
    uint presence;
  } cases[] = {
      {"a portal without GlobalShortcuts", false, 2},
      {"no portal on the bus", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control_.SetGlobalShortcuts(c.interface);
    control_.SetPresence(c.presence);
    // Read again for each case, because the portal's call list grows over the whole run.
    const size_t creates = control_.Calls("Shortcuts.CreateSession").size();
    ::testing::internal::CaptureStderr();
    MakeToolbar();
    WaitUntilAnswered();
    QApplication::processEvents();
    const std::string err = ::testing::internal::GetCapturedStderr();
    control_.SetPresence(2);
    EXPECT_EQ(portal_->state(), State::kUnavailable);
    EXPECT_EQ(err, "");
    EXPECT_EQ(control_.Calls("Shortcuts.CreateSession").size(), creates);
    PressX(QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
    portal_.reset();
    xKey_.reset();
    dlg_.reset();
  }
}

TEST_F(PortalKeyTest, TheSessionIsClosedWithTheToolbarAndActivatedIsIgnoredThen) {
  MakeToolbar();
  WaitUntilAnswered();
  ASSERT_EQ(portal_->state(), State::kBound);
  const QString session = portal_->session();
  ASSERT_EQ(control_.OpenSessions(), 1u);
  dlg_->OnCancel();
  ASSERT_FALSE(dlg_->isVisible());
  EXPECT_TRUE(WaitFor([&] { return control_.OpenSessions() == 0; }));
  // The key object still exists here. Closing the toolbar alone has to end the session and make
  // the key idle.
  EXPECT_EQ(portal_->state(), State::kIdle);
  // Sent through the control directly, because the fixture's Activate could wait for a press that
  // must not come.
  control_.Activate(session, kId);
  QApplication::processEvents();
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(PortalKeyTest, ClosingTheToolbarWhileTheDesktopAsksLeavesNothingOpen) {
  control_.SetBindAnswer(PortalControl::kNeverAnswer);
  ::testing::internal::CaptureStderr();
  MakeToolbar();
  // Waits until the portal has received the bind, so that the toolbar is closed with a request
  // really pending.
  ASSERT_TRUE(WaitFor([&] { return control_.Bound().size() == boundBefore_ + 1; }));
  EXPECT_EQ(portal_->state(), State::kAsking);
  EXPECT_EQ(control_.PendingRequests(), 1u);
  dlg_->OnCancel();
  // The key is idle as soon as the toolbar closes. The portal is another process, so the end of
  // its request and session has to be waited for.
  EXPECT_EQ(portal_->state(), State::kIdle);
  EXPECT_TRUE(WaitFor([&] { return control_.PendingRequests() == 0; }));
  EXPECT_TRUE(WaitFor([&] { return control_.OpenSessions() == 0; }));
  QApplication::processEvents();
  // Closing the toolbar is not a refusal, so it must not print the line that a failed bind does.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Each condition is changed alone while the others allow the key, so a null result can come only
// from the one just changed. An X key of null is accepted.
TEST(AttachPortalStartStopKey, OnlyInAWaylandSessionAndWithAKey) {
  theApp() = CCaptureApp();
  RecordingDlg dlg;
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  qunsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(AttachPortalStartStopKey(&dlg, nullptr), nullptr);
  qputenv("WAYLAND_DISPLAY", "wayland-vimora-test");
  EXPECT_NE(AttachPortalStartStopKey(&dlg, nullptr), nullptr);
  qputenv("KDE_SESSION_VERSION", "5");  // Plasma 5, whose portal binds no shortcut
  EXPECT_EQ(AttachPortalStartStopKey(&dlg, nullptr), nullptr);
  qputenv("KDE_SESSION_VERSION", "6");
  EXPECT_NE(AttachPortalStartStopKey(&dlg, nullptr), nullptr);
  // Back to an environment in which the key would attach, so that the null below is due to the
  // empty key setting.
  qunsetenv("KDE_SESSION_VERSION");
  theApp().m_strStartStopKey.clear();  // the key turned off
  EXPECT_EQ(AttachPortalStartStopKey(&dlg, nullptr), nullptr);
  // An unset variable reads as empty, so it is unset again rather than set to an empty value.
  if (wayland.isEmpty()) {
    qunsetenv("WAYLAND_DISPLAY");
  } else {
    qputenv("WAYLAND_DISPLAY", wayland);
  }
  theApp() = CCaptureApp();
}

}  // namespace
}  // namespace vimora

// The X server first, then the test desktop (its session bus must be in place before Qt
// first touches D-Bus), then the application.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!vimora::test::StartTestDisplay()) return 1;
  // Declared before the application, so the test desktop is still there while the application is
  // destroyed.
  vimora::test::PortalEnvironment environment;
  std::string error;
  if (!environment.Start(&error)) {
    std::fprintf(stderr, "cannot set up the test desktop: %s\n", error.c_str());
    return 1;
  }
  // Qt picks its platform when QApplication is constructed, so this must come first. The X key
  // tests need a real X connection.
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  vimora::test::UnexpectedMessageBoxGuard guard;
  app.installEventFilter(&guard);
  return RUN_ALL_TESTS();
}
