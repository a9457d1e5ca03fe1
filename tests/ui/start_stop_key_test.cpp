// Start/Stop from outside the toolbar: the key grabbed on the X root window, driven with
// xdotool on this test's Xvfb while a window of another program has the focus, and
// "vimora --toggle" of the real program, also run as another user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message_box_guard.h"
#include "platform/toggle_socket.h"
#include "preview/preview_dlg.h"
#include "recording_dlg.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/start_stop_key.h"
#include "ui_test_util.h"
#include "widgets/my_bitmap_button.h"

namespace vimora {
namespace {

using test::Command;
using test::MessageBoxCloser;
using test::Notify;
using test::RecordingDlg;
using test::WaitFor;

const Command kStart{WM_ENGINE_START, 0, 50};
const Command kStop{WM_ENGINE_STOP, 0, 0};

struct Outcome {
  bool finished = false;
  int exitCode = -1;
  QByteArray out, err;
};

// Runs a program to its end (bounded), the event loop going on meanwhile: the program
// may need this process to answer it.
Outcome RunProgram(const QString& program, const QStringList& args,
                   const std::optional<QProcessEnvironment>& env = std::nullopt) {
  QProcess p;
  if (env) p.setProcessEnvironment(*env);
  p.start(program, args);
  Outcome run;
  if (!p.waitForStarted(10000)) return run;
  WaitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
  if (p.state() != QProcess::NotRunning) {
    p.kill();
    p.waitForFinished(5000);
    return run;
  }
  run.finished = p.exitStatus() == QProcess::NormalExit;
  run.exitCode = p.exitCode();
  run.out = p.readAllStandardOutput();
  run.err = p.readAllStandardError();
  return run;
}

bool Xdo(const QStringList& args) {
  const Outcome run = RunProgram(QStringLiteral("xdotool"), args);
  return run.finished && run.exitCode == 0;
}

// Which lock keys the server has on, as xset reports them.
bool LockOn(const char* name) {
  const Outcome run = RunProgram(QStringLiteral("xset"), {QStringLiteral("q")});
  const int at = run.out.indexOf(name);
  if (at < 0) return false;
  return run.out.mid(at + static_cast<int>(std::strlen(name)), 8).contains("on");
}

// Lock keys pressed once, so that they are on, and again at the end, so that they are
// off for what comes next.
class LockKeys {
 public:
  explicit LockKeys(const QStringList& keys) : keys_(keys) {
    for (const QString& key : keys_) Xdo({QStringLiteral("key"), key});
  }
  ~LockKeys() {
    for (const QString& key : keys_) Xdo({QStringLiteral("key"), key});
  }

 private:
  QStringList keys_;
};

// A window of another program that holds the keyboard focus: xev, which would print
// every key it is given.
class FocusedOtherProgram {
 public:
  FocusedOtherProgram() {
    xev_.start(QStringLiteral("xev"),
               {QStringLiteral("-geometry"), QStringLiteral("300x200+700+400"),
                QStringLiteral("-name"), QStringLiteral("vimora-key-focus")});
    if (!xev_.waitForStarted(10000)) return;
    WaitFor([&] {
      const Outcome run =
          RunProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                 QStringLiteral("^vimora-key-focus$")});
      if (run.exitCode == 0) window_ = run.out.trimmed().split('\n').value(0);
      return !window_.isEmpty();
    });
  }
  ~FocusedOtherProgram() {
    xev_.kill();
    xev_.waitForFinished(5000);
  }
  // Asked again until it holds: xev's window is found by its name before it is mapped,
  // and an unmapped window cannot take the focus.
  bool Focus() {
    if (window_.isEmpty()) return false;
    return WaitFor([&] {
      Xdo({QStringLiteral("windowfocus"), QString::fromLatin1(window_)});
      return HasFocus();
    });
  }
  bool HasFocus() const {
    const Outcome run = RunProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")});
    return !window_.isEmpty() && run.out.trimmed() == window_;
  }

 private:
  QProcess xev_;
  QByteArray window_;
};

// Another X client: its own connection to the test's server.
class OtherClient {
 public:
  OtherClient() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~OtherClient() { xcb_disconnect(c_); }

  xcb_keycode_t KeyCode(xcb_keysym_t sym) const {
    const xcb_setup_t* setup = xcb_get_setup(c_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
        xcb_get_keyboard_mapping_reply(
            c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr),
        &std::free);
    if (!map) return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    for (int i = 0; i < count; ++i)
      if (syms[i * map->keysyms_per_keycode] == sym)
        return static_cast<xcb_keycode_t>(setup->min_keycode + i);
    return 0;
  }
  // Grabs Ctrl+Alt+R (Mod1 is Alt on Xvfb's keyboard) with the lock bits given; true
  // when the server let it.
  bool GrabCtrlAltR(uint16_t locks) {
    const xcb_void_cookie_t cookie =
        xcb_grab_key_checked(c_, 0, root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | locks,
                             KeyCode('r'), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(c_, cookie),
                                                                     &std::free);
    return !error;
  }
  void UngrabCtrlAltR(uint16_t locks) {
    xcb_ungrab_key(c_, KeyCode('r'), root_, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | locks);
    xcb_flush(c_);
  }
  // Key presses this client was given since the last call.
  int TakePresses() {
    int n = 0;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      if ((e->response_type & 0x7f) == XCB_KEY_PRESS) ++n;
      std::free(e);
    }
    return n;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
};

constexpr uint16_t kLockCombinations[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                          XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

class StartStopKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theApp() = CCaptureApp();
    // A key of the test's own that shows when every key sent before it has been handled.
    connect_ = QObject::connect(&sentinel_, &StartStopKey::Pressed, [this] { ++sentinelPresses_; });
    ASSERT_EQ(sentinel_.Set(QKeySequence(QStringLiteral("F12"))), StartStopKey::Grab::kHeld);
  }
  void TearDown() override {
    QObject::disconnect(connect_);
    key_.reset();
    dlg_.reset();
    theApp() = CCaptureApp();
  }

  void WriteSettings(const QByteArray& text) {
    QFile f(settings_.IniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  void MakeToolbar() {
    dlg_ = std::make_unique<RecordingDlg>();
    dlg_->show();
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
    key_ = AttachStartStopKey(dlg_.get());
  }
  // Sends the keys, then the sentinel, and waits until the sentinel arrived: whatever
  // the keys did has been done by then.
  void Press(const QString& keys) {
    const int before = sentinelPresses_;
    ASSERT_TRUE(Xdo({QStringLiteral("key"), keys}));
    ASSERT_TRUE(Xdo({QStringLiteral("key"), QStringLiteral("F12")}));
    ASSERT_TRUE(WaitFor([&] { return sentinelPresses_ > before; })) << keys.toStdString();
  }
  // Presses keys until the toolbar has posted a command, each press given a second to
  // arrive first: a press that comes late must not be followed by a second, which would
  // post the other command too.
  bool PressUntilPosted(const QString& keys) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      Press(keys);
      if (WaitFor([&] { return !dlg_->posted.empty(); }, 1000)) return true;
    }
    return false;
  }
  std::vector<Command> TakePosted() {
    std::vector<Command> posted;
    posted.swap(dlg_->posted);
    return posted;
  }

  test::ScopedSettingsFolder settings_;
  StartStopKey sentinel_;
  int sentinelPresses_ = 0;
  QMetaObject::Connection connect_;
  std::unique_ptr<RecordingDlg> dlg_;
  std::unique_ptr<StartStopKey> key_;
};

TEST(StartStopKeySequence, TextOfTheSettingsFile) {
  const QKeySequence fallback(Qt::CTRL | Qt::ALT | Qt::Key_R);
  const struct {
    const char* text;
    QKeySequence key;
  } cases[] = {
      {"Ctrl+Alt+R", fallback},
      {"Shift+F9", QKeySequence(Qt::SHIFT | Qt::Key_F9)},
      {"Meta+Space", QKeySequence(Qt::META | Qt::Key_Space)},
      {"  ctrl+shift+k ", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)},
      {"", QKeySequence()},
      {"   ", QKeySequence()},
      {"Ctrl+Bogus", fallback},
      {"nonsense words", fallback},
      {"Ctrl+A, Ctrl+B", fallback},  // two presses in a row cannot be grabbed
      {"Ctrl+Alt", fallback},        // modifiers alone are no key
      {"Shift", fallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StartStopKeySequence(QString::fromUtf8(c.text)), c.key)
        << "\"" << c.text << "\" gave "
        << StartStopKeySequence(QString::fromUtf8(c.text)).toString().toStdString();
  }
}

TEST_F(StartStopKeyTest, TheKeyStartsAndStopsWhileAnotherProgramHasTheFocus) {
  MakeToolbar();
  FocusedOtherProgram other;
  ASSERT_TRUE(other.Focus());
  const struct {
    const char* name;
    QStringList locks;  // toggled on for the case, off after it
    bool caps, num;
  } cases[] = {
      {"no lock key", {}, false, false},
      {"Caps Lock on", {QStringLiteral("Caps_Lock")}, true, false},
      {"Num Lock on", {QStringLiteral("Num_Lock")}, false, true},
      {"both on", {QStringLiteral("Caps_Lock"), QStringLiteral("Num_Lock")}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LockKeys locks(c.locks);
    ASSERT_EQ(LockOn("Caps Lock:"), c.caps);
    ASSERT_EQ(LockOn("Num Lock:"), c.num);

    Press(QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
    EXPECT_EQ(dlg_->m_nState, Recording);
    EXPECT_TRUE(dlg_->Button(IDC_CAPTURE)->IsAlternate());
    Press(QStringLiteral("ctrl+alt+r"));
    EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
    EXPECT_FALSE(dlg_->Button(IDC_CAPTURE)->IsAlternate());
    Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
    EXPECT_EQ(dlg_->m_nState, Stopped);
  }
  EXPECT_TRUE(other.HasFocus()) << "the key must not take the focus from the other program";
}

TEST_F(StartStopKeyTest, TheKeyDoesWhatTheButtonDoesInEachState) {
  MakeToolbar();
  FocusedOtherProgram other;
  ASSERT_TRUE(other.Focus());

  // Pressed twice before the engine confirms the stop: the second is another stop.
  Press(QStringLiteral("ctrl+alt+r"));
  Press(QStringLiteral("ctrl+alt+r"));
  Press(QStringLiteral("ctrl+alt+r"));
  EXPECT_EQ(TakePosted(), (std::vector<Command>{kStart, kStop, kStop}));
  EXPECT_EQ(dlg_->m_nState, Recording);

  // While a GIF is being built it is ignored, as the button is.
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  dlg_->OnMakeGif();
  ASSERT_EQ(dlg_->m_nState, Generating);
  TakePosted();
  Press(QStringLiteral("ctrl+alt+r"));
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_EQ(dlg_->m_nState, Generating);
  Notify(dlg_.get(), WM_GIF_DONE, 0, 0);
  dlg_->Preview()->hide();

  // Other modifiers make another key.
  Press(QStringLiteral("ctrl+alt+shift+r"));
  Press(QStringLiteral("ctrl+r"));
  Press(QStringLiteral("r"));
  EXPECT_TRUE(TakePosted().empty());

  // A dialog that takes all input leaves the toolbar alone until it is closed.
  {
    test::ExpectMessageBoxes expected;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vimora"), QStringLiteral("modal"),
                    QMessageBox::Ok, dlg_.get());
    box.setModal(true);
    box.show();
    ASSERT_TRUE(WaitFor([&] { return QApplication::activeModalWidget() == &box; }));
    ASSERT_TRUE(other.Focus());
    Press(QStringLiteral("ctrl+alt+r"));
    EXPECT_TRUE(TakePosted().empty());
    box.hide();
  }
  Press(QStringLiteral("ctrl+alt+r"));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
}

TEST_F(StartStopKeyTest, TheKeyOfTheSettingsFile) {
  const struct {
    const char* name;
    QByteArray file;
    const char* works;  // xdotool's name of the key that starts, or nullptr for none
    QStringList dead;   // keys that must do nothing
  } cases[] = {
      {"a key of the user's",
       "[Keys]\nStartStop=Shift+F9\n",
       "shift+F9",
       {QStringLiteral("ctrl+alt+r"), QStringLiteral("F9")}},
      {"a character typed with Shift",
       "[Keys]\nStartStop=Ctrl+!\n",
       "ctrl+exclam",
       {QStringLiteral("ctrl+1"), QStringLiteral("ctrl+alt+r")}},
      {"turned off", "[Keys]\nStartStop=\n", nullptr, {QStringLiteral("ctrl+alt+r")}},
      {"no key in the text: the default", "[Keys]\nStartStop=Ctrl+Bogus\n", "ctrl+alt+r", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSettings(c.file);
    MakeToolbar();
    FocusedOtherProgram other;
    ASSERT_TRUE(other.Focus());
    for (const QString& dead : c.dead) Press(dead);
    EXPECT_TRUE(TakePosted().empty());
    if (c.works) {
      Press(QString::fromLatin1(c.works));
      EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
      Press(QString::fromLatin1(c.works));
      EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
    }
    key_.reset();
    dlg_.reset();
    theApp() = CCaptureApp();
  }
}

TEST_F(StartStopKeyTest, AKeyAnotherProgramHoldsIsToldOnceAndTheButtonsWork) {
  OtherClient holder;
  ASSERT_TRUE(holder.GrabCtrlAltR(0));
  {
    MessageBoxCloser closer;
    MakeToolbar();
    ASSERT_TRUE(WaitFor([&] { return closer.Done(); }));
    EXPECT_EQ(closer.Title(), QStringLiteral("Vimora"));
    EXPECT_TRUE(closer.Text().contains(QString::fromUtf8("已被其他程序占用")))
        << closer.Text().toStdString();
    EXPECT_TRUE(closer.Text().contains(QStringLiteral("Ctrl+Alt+R")));
  }
  {
    // Nothing else is queued: a second box would be up at once.
    MessageBoxCloser second;
    WaitFor([&] { return second.Done(); }, 1000);
    EXPECT_FALSE(second.Done()) << second.Text().toStdString();
  }

  dlg_->Button(IDC_CAPTURE)->click();
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});

  // The key stays with its holder, in every lock state: none of it is left to us.
  holder.TakePresses();
  Press(QStringLiteral("ctrl+alt+r"));
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_TRUE(WaitFor([&] { return holder.TakePresses() > 0; }));
  for (uint16_t locks : kLockCombinations) {
    if (locks == 0) continue;
    EXPECT_TRUE(holder.GrabCtrlAltR(locks)) << "lock bits " << locks;
  }

  dlg_->Button(IDC_CAPTURE)->click();
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
}

TEST_F(StartStopKeyTest, TheKeyIsHeldInEveryLockStateAndLetGoAtClose) {
  MakeToolbar();
  OtherClient other;
  for (uint16_t locks : kLockCombinations)
    EXPECT_FALSE(other.GrabCtrlAltR(locks)) << "lock bits " << locks << " not grabbed";
  dlg_->OnCancel();
  ASSERT_FALSE(dlg_->isVisible());
  for (uint16_t locks : kLockCombinations)
    EXPECT_TRUE(other.GrabCtrlAltR(locks)) << "lock bits " << locks << " still held";
  for (uint16_t locks : kLockCombinations) other.UngrabCtrlAltR(locks);
}

// r and t change places on the keyboard for a while.
class SwappedRAndT {
 public:
  explicit SwappedRAndT(const OtherClient& x) : r_(x.KeyCode('r')), t_(x.KeyCode('t')) {
    ok_ = r_ && t_ && Map(r_, "t T") && Map(t_, "r R");
  }
  ~SwappedRAndT() {
    if (r_ && t_) {
      Map(r_, "r R");
      Map(t_, "t T");
    }
  }
  bool ok() const { return ok_; }

 private:
  static bool Map(xcb_keycode_t code, const char* syms) {
    const Outcome run =
        RunProgram(QStringLiteral("xmodmap"),
                   {QStringLiteral("-e"), QStringLiteral("keycode %1 = %2").arg(code).arg(syms)});
    return run.finished && run.exitCode == 0;
  }
  xcb_keycode_t r_, t_;
  bool ok_ = false;
};

TEST_F(StartStopKeyTest, TheKeyFollowsAChangedKeyMap) {
  MakeToolbar();
  FocusedOtherProgram other;
  ASSERT_TRUE(other.Focus());
  OtherClient x;
  const xcb_keycode_t rBefore = x.KeyCode('r');
  {
    SwappedRAndT swapped(x);
    ASSERT_TRUE(swapped.ok());
    ASSERT_NE(x.KeyCode('r'), rBefore);
    // The grab is renewed once the program has seen the new map: until then a press may
    // still go to the focused window, so it is pressed again until it arrives.
    EXPECT_TRUE(PressUntilPosted(QStringLiteral("ctrl+alt+r")));
    EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
    // The key code r had is t's now, and Ctrl+Alt+T is not the key.
    Press(QStringLiteral("ctrl+alt+t"));
    EXPECT_TRUE(TakePosted().empty());
  }
  ASSERT_EQ(x.KeyCode('r'), rBefore);
  EXPECT_TRUE(PressUntilPosted(QStringLiteral("ctrl+alt+r")));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
}

// ---- vimora --toggle ----

using test::ScopedEnv;

// What "vimora --toggle" sees: no display at all, the runtime folder and TMPDIR as this
// process has them now.
QProcessEnvironment ToggleEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  return env;
}

Outcome Toggle(const QString& binary = QStringLiteral(VIMORA_BINARY),
               const QStringList& prefix = {}) {
  if (prefix.isEmpty())
    return RunProgram(binary, {QStringLiteral("--toggle")}, ToggleEnvironment());
  return RunProgram(prefix.first(), prefix.mid(1) + QStringList{binary, QStringLiteral("--toggle")},
                    ToggleEnvironment());
}

bool SetMode(const QString& path, mode_t mode) {
  return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

class ToggleTest : public StartStopKeyTest {
 protected:
  void SetUp() override {
    StartStopKeyTest::SetUp();
    ASSERT_TRUE(runtime_.isValid());
    runtimeEnv_.Set(runtime_.path().toStdString());
  }
  void Serve() {
    MakeToolbar();
    std::string error;
    server_ = std::make_unique<ToggleServer>();
    ASSERT_TRUE(server_->Listen(&error)) << error;
    QObject::connect(server_.get(), &ToggleServer::Toggled, dlg_.get(),
                     [this] { PressStartStop(dlg_.get()); });
  }
  // The binary where uid 65534 can run it, whatever folder the build is in.
  QString BinaryForEveryone() {
    const QString copy = everyone_.path() + "/vimora";
    if (!QFile::exists(copy)) {
      EXPECT_TRUE(QFile::copy(QStringLiteral(VIMORA_BINARY), copy));
      SetMode(everyone_.path(), 0755);
      SetMode(copy, 0755);
    }
    return copy;
  }
  static QStringList AsNobody() {
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")};
  }

  QTemporaryDir runtime_;
  QTemporaryDir everyone_;
  ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR"};
  std::unique_ptr<ToggleServer> server_;
};

TEST_F(ToggleTest, TheRealProgramStartsAndStopsTheRunningToolbar) {
  Serve();
  EXPECT_EQ(QString::fromStdString(server_->Path()), runtime_.path() + "/vimora-toggle");
  Outcome run = Toggle();
  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
  EXPECT_EQ(dlg_->m_nState, Recording);

  run = Toggle();
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStop});
  EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();

  // While a GIF is built it does nothing, as the button does; the command still went.
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  dlg_->OnMakeGif();
  TakePosted();
  run = Toggle();
  EXPECT_EQ(run.exitCode, 0);
  QApplication::processEvents();
  EXPECT_TRUE(TakePosted().empty());
  EXPECT_EQ(dlg_->m_nState, Generating);
}

TEST_F(ToggleTest, AnotherUserIsRefusedAndNothingToggles) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  Serve();
  const QString binary = BinaryForEveryone();
  const struct {
    const char* name;
    mode_t folder, socket;
  } cases[] = {
      {"the runtime folder keeps them out", 0700, 0600},
      {"the socket made reachable by hand", 0755, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(SetMode(runtime_.path(), c.folder));
    ASSERT_TRUE(SetMode(QString::fromStdString(server_->Path()), c.socket));
    const Outcome run = Toggle(binary, AsNobody());
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_FALSE(run.err.isEmpty());
    QApplication::processEvents();
    EXPECT_TRUE(TakePosted().empty());
  }
  // The toolbar's own user still gets through.
  ASSERT_EQ(Toggle().exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
}

// The program's own check of the peer, without the command's: another user who can reach
// the socket and sends the command anyway gets no answer, and nothing toggles.
TEST_F(ToggleTest, TheProgramChecksWhoIsAtTheOtherEnd) {
  if (geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  Serve();
  ASSERT_TRUE(SetMode(runtime_.path(), 0755));
  ASSERT_TRUE(SetMode(QString::fromStdString(server_->Path()), 0666));
  const std::string path = server_->Path();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 0: refused (no answer), 1: answered, 2 and up: the test could not be made.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) _exit(3);
    if (send(fd, "toggle\n", 7, MSG_NOSIGNAL) != 7) _exit(0);  // closed on us already
    char answer[8];
    _exit(recv(fd, answer, sizeof(answer), 0) > 0 ? 1 : 0);
  }
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(child, &status, WNOHANG) == child; }));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  QApplication::processEvents();
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(ToggleTest, WithoutARunningProgramItSaysSoAndFails) {
  ScopedEnv tmpdir("TMPDIR");
  QTemporaryDir tmp;
  const struct {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"an empty runtime folder", [] {}},
      {"a socket left by a program that ended",
       [&] {
         const std::string path = (runtime_.path() + "/vimora-toggle").toStdString();
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
         ::close(fd);
       }},
      {"no runtime folder, nor a folder of our own yet",
       [&] {
         runtimeEnv_.Unset();
         tmpdir.Set(tmp.path().toStdString());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    const Outcome run = Toggle();
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("no Vimora of yours is running")) << run.err.toStdString();
  }
}

TEST_F(ToggleTest, WithoutARuntimeFolderAFolderOfTheUsersOwnIsMade) {
  ScopedEnv tmpdir("TMPDIR");
  QTemporaryDir tmp;
  runtimeEnv_.Unset();
  tmpdir.Set(tmp.path().toStdString());
  const QString own = tmp.path() + "/vimora-run-" + QString::number(geteuid());
  {
    Serve();
    EXPECT_EQ(QString::fromStdString(server_->Path()), own + "/vimora-toggle");
    struct stat st {};
    ASSERT_EQ(lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Toggle().exitCode, 0);
    ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
    EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
  }
  // Gone with the program, socket and folder.
  server_.reset();
  EXPECT_FALSE(QFileInfo::exists(own));
}

TEST(ToggleSocketPath, OnlyAPlaceOfTheUsersOwnIsUsed) {
  ScopedEnv runtime("XDG_RUNTIME_DIR");
  ScopedEnv tmpdir("TMPDIR");
  QTemporaryDir dir;
  const QString own = dir.path() + "/vimora-run-" + QString::number(geteuid());
  const QString linkTarget = dir.path() + "/elsewhere";
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool usable;
  } cases[] = {
      {"a private runtime folder", [&] { runtime.Set(dir.path().toStdString()); }, true},
      {"a runtime folder others may read",
       [&] {
         runtime.Set(dir.path().toStdString());
         SetMode(dir.path(), 0755);
       },
       true},
      {"a runtime folder others may write to",
       [&] {
         runtime.Set(dir.path().toStdString());
         SetMode(dir.path(), 0777);
       },
       false},
      {"a relative runtime folder", [&] { runtime.Set("run"); }, false},
      {"a runtime folder that is not there",
       [&] { runtime.Set((dir.path() + "/none").toStdString()); }, false},
      {"our own folder, made owner-only",
       [&] {
         runtime.Unset();
         tmpdir.Set(dir.path().toStdString());
       },
       true},
      {"our own folder found open to others",
       [&] {
         runtime.Unset();
         tmpdir.Set(dir.path().toStdString());
         QDir().mkpath(own);
         SetMode(own, 0755);
       },
       false},
      {"our own folder's name is a link",
       [&] {
         runtime.Unset();
         tmpdir.Set(dir.path().toStdString());
         QDir().mkpath(linkTarget);
         SetMode(linkTarget, 0700);
         QFile::link(linkTarget, own);
       },
       false},
      {"our own folder's name belongs to another user",
       [&] {
         runtime.Unset();
         tmpdir.Set(dir.path().toStdString());
         QDir().mkpath(own);
         SetMode(own, 0700);
         ASSERT_EQ(chown(QFile::encodeName(own).constData(), 65534, 65534), 0) << "needs root";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(own).removeRecursively();
    QFile::remove(own);
    SetMode(dir.path(), 0700);
    c.prepare();
    std::string error;
    const std::string path = ToggleSocketPath(true, &error);
    EXPECT_EQ(!path.empty(), c.usable) << path << " / " << error;
    EXPECT_EQ(error.empty(), c.usable) << error;
    ToggleServer server;
    std::string listenError;
    EXPECT_EQ(server.Listen(&listenError), c.usable) << listenError;
  }
  SetMode(dir.path(), 0700);
}

TEST_F(ToggleTest, ASecondProgramLeavesTheFirstItsSocket) {
  Serve();
  ToggleServer second;
  std::string error;
  EXPECT_FALSE(second.Listen(&error));
  EXPECT_NE(error.find("already"), std::string::npos) << error;
  EXPECT_EQ(Toggle().exitCode, 0);
  ASSERT_TRUE(WaitFor([&] { return !dlg_->posted.empty(); }));
  EXPECT_EQ(TakePosted(), std::vector<Command>{kStart});
}

}  // namespace
}  // namespace vimora
