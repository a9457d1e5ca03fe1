// The capture frame on a real Wayland desktop, through XWayland: headless mutter or
// headless sway, started by tests/desktops/wm_placement_session.sh, which names the
// compositor in VIMORA_TEST_WM and its X display in VIMORA_TEST_DISPLAY. Wherever the
// compositor puts the toolbar, at start, after a move from outside, after the toolbar's
// own drags to every edge and partly off the screen, the strips and the status bar stand
// exactly where the layout puts them, and what Start hands the engine is the hole.
// Under sway the toolbar is also dragged by its body with sway's own pointer.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine_messages.h"
#include "frame_edges.h"
#include "preview/preview_dlg.h"
#include "recording_dlg.h"
#include "settings/capture_app.h"
#include "ui/about_box.h"
#include "ui_test_util.h"
#include "x_desktop.h"

namespace vimora {
namespace {

using test::Desktop;
using test::FrameOnServer;
using test::RegionOf;
using test::WaitFor;

constexpr QSize kToolbar(288, 64);
constexpr int kCaptureHeight = 250;

std::string Compositor() {
  const char* wm = std::getenv("VIMORA_TEST_WM");
  return wm ? wm : "";
}
bool IsSway() {
  return Compositor() == "sway";
}

// Runs swaymsg with the arguments; its standard output, or nothing when it failed.
std::optional<QByteArray> SwayMsg(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("swaymsg"), args);
  if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return std::nullopt;
  return p.readAllStandardOutput();
}

// The node of sway's tree that shows the X11 window `id`; empty when there is none.
QJsonObject FindSwayNode(const QJsonObject& node, qulonglong id) {
  if (node.value(QStringLiteral("window")).toVariant().toULongLong() == id) return node;
  for (const char* key : {"nodes", "floating_nodes"}) {
    for (const QJsonValue& child : node.value(QLatin1String(key)).toArray()) {
      QJsonObject found = FindSwayNode(child.toObject(), id);
      if (!found.isEmpty()) return found;
    }
  }
  return {};
}

// The screen of a sway session in r, as sway draws it (grim reads it back through the
// compositor); a null image when it cannot be read.
QImage SwayScreen(const QRect& r) {
  QProcess grim;
  grim.start(QStringLiteral("grim"),
             {QStringLiteral("-g"),
              QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()),
              QStringLiteral("-")});
  if (!grim.waitForFinished(10000) || grim.exitCode() != 0) return {};
  return QImage::fromData(grim.readAllStandardOutput(), "PNG");
}

// Pixels of the frame's blues (the strips, the status bar's gradient) that the screen
// shows on `control` at r where the control itself, as Qt draws it, has none; -1 when the
// screen cannot be read.
int FrameBluePixelsShown(QWidget* control, const QRect& r) {
  auto isFrameBlue = [](QRgb p) {
    return qRed(p) >= 60 && qRed(p) <= 83 && qGreen(p) >= 105 && qGreen(p) <= 166 &&
           qBlue(p) >= 175 && qBlue(p) <= 225;
  };
  const QImage screen = SwayScreen(r);
  const QImage own = control->grab().toImage();
  if (screen.size() != r.size() || own.size() != r.size()) return -1;
  int blue = 0;
  for (int y = 0; y < r.height(); ++y)
    for (int x = 0; x < r.width(); ++x)
      blue += isFrameBlue(screen.pixel(x, y)) && !isFrameBlue(own.pixel(x, y)) ? 1 : 0;
  return blue;
}

// A pointer of sway's own seat (tests/desktops/virtual_pointer.cpp): XTest events stay
// inside XWayland, and only a drag that sway sees can become its interactive move. Each
// command returns once sway has handled it; the toolbar handles its events meanwhile.
class SwayPointer {
 public:
  ~SwayPointer() {
    if (p_.state() == QProcess::NotRunning) return;
    p_.closeWriteChannel();
    if (!p_.waitForFinished(5000)) p_.kill();
    p_.waitForFinished(5000);
  }

  // Empty when the device is there, else why not.
  QString Start(const QString& program, QSize screen) {
    p_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p_.start(program, {QString::number(screen.width()), QString::number(screen.height())});
    if (!p_.waitForStarted(10000)) return QStringLiteral("cannot start ") + program;
    const QString answer = ReadAnswer();
    return answer == QLatin1String("ready") ? QString() : QStringLiteral("no device: ") + answer;
  }
  bool MoveTo(QPoint at) {
    position_ = at;
    return Send(QStringLiteral("move %1 %2").arg(at.x()).arg(at.y()));
  }
  // From where the pointer is to `to` in a few moves, as a hand would go.
  bool GlideTo(QPoint to) {
    const QPoint from = position_;
    constexpr int kMoves = 8;
    for (int i = 1; i <= kMoves; ++i)
      if (!MoveTo(from + (to - from) * i / kMoves)) return false;
    return true;
  }
  bool Press() { return Send(QStringLiteral("press")); }
  bool Release() { return Send(QStringLiteral("release")); }
  QPoint Position() const { return position_; }

 private:
  bool Send(const QString& command) {
    p_.write((command + QLatin1Char('\n')).toUtf8());
    const QString answer = ReadAnswer();
    if (answer == QLatin1String("ok")) return true;
    ADD_FAILURE() << command.toStdString() << ": " << answer.toStdString();
    return false;
  }
  QString ReadAnswer() {
    for (QDeadlineTimer d(10000); !p_.canReadLine();) {
      if (d.hasExpired() || p_.state() == QProcess::NotRunning)
        return QStringLiteral("(no answer)");
      QApplication::processEvents(QEventLoop::AllEvents, 10);
      p_.waitForReadyRead(10);
    }
    return QString::fromUtf8(p_.readLine()).trimmed();
  }

  QProcess p_;
  QPoint position_;
};

// Waits until the X server has done what the toolbar asked of it so far: its requests wait
// in Qt's connection until Qt flushes it, and a move handed to sway begins only when sway
// has read the toolbar's request, which must come before the pointer moves on.
void SyncToolbarsConnection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  ASSERT_TRUE(x11);
  xcb_connection_t* c = x11->connection();
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The request for sway's move is on the X server; sway's window manager takes it from
// there in its own time, and pointer motion before that moves nothing. Nothing tells the
// client when the move has begun (the toolbar gets no leave event), so it gets a moment,
// generous for a loaded machine.
void LetSwayTakeTheMove() {
  for (QDeadlineTimer d(400); !d.hasExpired();)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class FrameOnDesktopTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(Compositor() == "mutter" || Compositor() == "sway")
        << "run through tests/desktops/wm_placement_session.sh (VIMORA_TEST_WM is '" << Compositor()
        << "')";
    desktop = new Desktop;
    ASSERT_TRUE(desktop->ok());
  }
  static void TearDownTestSuite() {
    delete desktop;
    desktop = nullptr;
  }

  void SetUp() override {
    theApp() = CCaptureApp();
    dlg_ = std::make_unique<test::RecordingDlg>();
    dlg_->show();
    // Mapped where it asked first, then placed: only the place the compositor gives it
    // at the end is where the frame is to be.
    ASSERT_TRUE(WaitFor([&] {
      frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
      return desktop->IsViewable(dlg_.get()) && frame_.toolbar.topLeft() == StartPlace() &&
             test::FrameIsWhole(frame_, *dlg_, kToolbar);
    })) << frame_.text.toStdString();
  }

  // sway centres a new floating window whatever it asks for; mutter without a shell has
  // no panel, and the toolbar is where it asked to be.
  static QPoint StartPlace() {
    if (!IsSway()) return QPoint(0, 0);
    const QSize screen = desktop->ScreenSize();
    return QPoint((screen.width() - kToolbar.width()) / 2,
                  (screen.height() - kToolbar.height()) / 2);
  }
  void TearDown() override {
    if (dlg_ && dlg_->isVisible()) dlg_->OnCancel();
    dlg_.reset();
  }

  // What a user or a script does to move a window on this desktop: sway takes no
  // position from a window's own request, only from its commands.
  void MoveFromOutside(QPoint at) {
    if (IsSway()) {
      const QString criteria = QStringLiteral("[id=%1]").arg(dlg_->winId());
      // "--": the negative coordinates are no options of swaymsg's.
      ASSERT_TRUE(SwayMsg({QStringLiteral("--"), criteria, QStringLiteral("move"),
                           QStringLiteral("absolute"), QStringLiteral("position"),
                           QString::number(at.x()), QString::number(at.y())}));
    } else {
      desktop->RequestMove(dlg_.get(), at.x(), at.y());
    }
  }

  // Start hands the engine the hole the server shows; the recording then stops.
  void ExpectStartRecordsTheHole() {
    dlg_->regions.clear();
    dlg_->OnCapture();
    ASSERT_EQ(dlg_->regions.size(), 1u);
    EXPECT_EQ(dlg_->regions.back(), RegionOf(frame_.hole)) << frame_.text.toStdString();
    dlg_->OnCapture();
    test::Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
    ASSERT_EQ(dlg_->m_nState, Stopped);
  }

  static Desktop* desktop;
  test::ScopedSettingsFolder settings_;
  std::unique_ptr<test::RecordingDlg> dlg_;
  FrameOnServer frame_;
};
Desktop* FrameOnDesktopTest::desktop = nullptr;

TEST_F(FrameOnDesktopTest, AtStartTheToolbarFloatsAndTheFrameIsWhole) {
  // The fixed size is the hint that makes sway float the toolbar rather than tile it.
  EXPECT_EQ(desktop->FixedSizeHint(dlg_.get()), kToolbar);
  EXPECT_FALSE(desktop->IsOverrideRedirect(dlg_.get()));
  if (IsSway()) {
    const std::optional<QByteArray> tree =
        SwayMsg({QStringLiteral("-t"), QStringLiteral("get_tree")});
    ASSERT_TRUE(tree);
    const QJsonObject node = FindSwayNode(QJsonDocument::fromJson(*tree).object(), dlg_->winId());
    ASSERT_FALSE(node.isEmpty()) << "the toolbar is not in sway's tree";
    EXPECT_EQ(node.value(QStringLiteral("type")).toString(), QStringLiteral("floating_con"));
  }
  ExpectStartRecordsTheHole();
}

TEST_F(FrameOnDesktopTest, MovedFromOutsideToEveryEdgeTheFrameFollows) {
  for (const test::EdgeCase& edge : test::kEdgeCases) {
    SCOPED_TRACE(edge.name);
    ASSERT_TRUE(test::MoveAndSettle(
        *desktop, *dlg_, kCaptureHeight, [&] { MoveFromOutside(edge.at); }, &frame_))
        << frame_.text.toStdString();
    // A place wholly on the screen is granted as asked.
    if (QRect(QPoint(0, 0), desktop->ScreenSize()).contains(QRect(edge.at, kToolbar))) {
      EXPECT_EQ(frame_.toolbar.topLeft(), edge.at) << frame_.text.toStdString();
    }
    std::printf("[ %s ] moved from outside to (%d,%d): %s\n", edge.name, edge.at.x(), edge.at.y(),
                frame_.text.toStdString().c_str());
    ExpectStartRecordsTheHole();
  }
}

TEST_F(FrameOnDesktopTest, DraggedToEveryEdgeTheFrameStaysWhole) {
  for (const test::EdgeCase& edge : test::kEdgeCases) {
    SCOPED_TRACE(edge.name);
    if (IsSway()) {
      // sway puts the toolbar back in the middle: the frame stays with it there.
      const QRect before = desktop->RealRect(dlg_.get());
      test::DragToolbarTo(*dlg_, edge.at);
      ASSERT_TRUE(WaitFor([&] {
        frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
        return test::FrameIsWhole(frame_, *dlg_, kToolbar);
      })) << frame_.text.toStdString();
      EXPECT_EQ(frame_.toolbar, before);
    } else {
      ASSERT_TRUE(test::MoveAndSettle(
          *desktop, *dlg_, kCaptureHeight, [&] { test::DragToolbarTo(*dlg_, edge.at); }, &frame_))
          << frame_.text.toStdString();
      if (QRect(QPoint(0, 0), desktop->ScreenSize()).contains(QRect(edge.at, kToolbar))) {
        EXPECT_EQ(frame_.toolbar.topLeft(), edge.at) << frame_.text.toStdString();
      }
    }
    std::printf("[ %s ] dragged to (%d,%d): %s\n", edge.name, edge.at.x(), edge.at.y(),
                frame_.text.toStdString().c_str());
    ExpectStartRecordsTheHole();
  }
}

// sway turns the toolbar's own moves down but moves it itself when the drag is handed to
// it: the first drag finds that out while the button is held, later ones hand it over at
// the press. Wherever sway lets go of the toolbar, the frame stands whole around it.
TEST_F(FrameOnDesktopTest, DraggedByItsBodyWithTheSeatsPointerTheFrameFollows) {
  if (!IsSway()) GTEST_SKIP() << "mutter's pointer has no client protocol to drive it";
#ifndef VIMORA_VIRTUAL_POINTER
  FAIL() << "built without the virtual pointer client: wayland-client, wayland-scanner or "
            "wlr-virtual-pointer-unstable-v1.xml was missing (scripts/install-deps.sh)";
#else
  SwayPointer pointer;
  const QString error =
      pointer.Start(QStringLiteral(VIMORA_VIRTUAL_POINTER), desktop->ScreenSize());
  ASSERT_TRUE(error.isEmpty()) << error.toStdString();
  // Until now sway's seat had no pointer at all (WLR_LIBINPUT_NO_DEVICES).
  const std::optional<QByteArray> seats =
      SwayMsg({QStringLiteral("-t"), QStringLiteral("get_seats")});
  ASSERT_TRUE(seats);
  const QJsonArray seatList = QJsonDocument::fromJson(*seats).array();
  ASSERT_FALSE(seatList.isEmpty());
  constexpr int kPointerCapability = 1;
  EXPECT_TRUE(seatList.first().toObject().value(QStringLiteral("capabilities")).toInt() &
              kPointerCapability)
      << seats->toStdString();

  // The first drag: a step of the toolbar's own that comes to nothing, then sway's move.
  const QPoint grip(150, 20);
  const QPoint start = frame_.toolbar.topLeft();
  ASSERT_TRUE(pointer.MoveTo(start + grip));
  ASSERT_TRUE(pointer.Press());
  ASSERT_TRUE(pointer.MoveTo(start + grip + QPoint(12, 8)));
  ASSERT_TRUE(WaitFor([&] { return dlg_->Keeper().WmMove(); }, 5000))
      << "the drag was never handed to sway; "
      << test::ReadFrame(*desktop, *dlg_, kCaptureHeight).text.toStdString();
  SyncToolbarsConnection();
  LetSwayTakeTheMove();
  // sway keeps the grip the pointer had when it took the drag.
  const QPoint handedAt = pointer.Position();
  const QPoint firstEnd(250, 150);
  ASSERT_TRUE(pointer.GlideTo(firstEnd + handedAt - start));
  ASSERT_TRUE(pointer.Release());
  ASSERT_TRUE(WaitFor([&] {
    frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
    return frame_.toolbar.topLeft() == firstEnd && test::FrameIsWhole(frame_, *dlg_, kToolbar);
  })) << frame_.text.toStdString();
  ExpectStartRecordsTheHole();

  // Later drags are sway's from the press on, so the grip stays under the pointer, to
  // every edge. The grip is a place of the body (clear of the buttons) that keeps the
  // pointer on the screen at both ends of the drag.
  const QRect screen(QPoint(0, 0), desktop->ScreenSize());
  for (const test::EdgeCase& edge : test::kEdgeCases) {
    SCOPED_TRACE(edge.name);
    const QPoint from = frame_.toolbar.topLeft();
    std::optional<QPoint> edgeGrip;
    for (const QPoint g : {QPoint(150, 20), QPoint(100, 60), QPoint(250, 40)}) {
      if (screen.contains(from + g) && screen.contains(edge.at + g)) {
        edgeGrip = g;
        break;
      }
    }
    ASSERT_TRUE(edgeGrip);
    ASSERT_EQ(frame::HitToolbar(*edgeGrip, kToolbar.width(), kToolbar.height()),
              frame::ToolbarBand::Body);
    ASSERT_TRUE(pointer.MoveTo(from + *edgeGrip));
    ASSERT_TRUE(pointer.Press());
    ASSERT_TRUE(WaitFor([&] { return dlg_->Keeper().WmMove(); }, 5000));
    SyncToolbarsConnection();
    LetSwayTakeTheMove();
    ASSERT_TRUE(pointer.GlideTo(edge.at + *edgeGrip));
    ASSERT_TRUE(pointer.Release());
    ASSERT_TRUE(WaitFor([&] {
      frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
      return frame_.toolbar.topLeft() == edge.at && test::FrameIsWhole(frame_, *dlg_, kToolbar);
    })) << frame_.text.toStdString();
    std::printf("[ %s ] dragged with sway's pointer to (%d,%d): %s\n", edge.name, edge.at.x(),
                edge.at.y(), frame_.text.toStdString().c_str());
    ExpectStartRecordsTheHole();
  }
#endif
}

TEST_F(FrameOnDesktopTest, MinimisedAndRestoredThePartsGoAndComeWithTheToolbar) {
  auto partsHidden = [&] {
    for (QWidget* part : {static_cast<QWidget*>(dlg_->Left()), static_cast<QWidget*>(dlg_->Right()),
                          static_cast<QWidget*>(dlg_->Bottom())})
      if (desktop->IsViewable(part)) return false;
    return true;
  };
  dlg_->OnMinimize();
  if (IsSway()) {
    // sway has no minimised state: the toolbar stays on the screen, and so does the
    // frame, whole, once the toolbar has seen that the request came to nothing.
    ASSERT_TRUE(WaitFor([&] {
      frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
      return !dlg_->isMinimized() && test::FrameIsWhole(frame_, *dlg_, kToolbar);
    })) << frame_.text.toStdString();
    EXPECT_FALSE(desktop->IsIconic(dlg_.get()));
  } else {
    ASSERT_TRUE(WaitFor([&] { return desktop->IsIconic(dlg_.get()) && partsHidden(); }))
        << test::ReadFrame(*desktop, *dlg_, kCaptureHeight).text.toStdString();
    // Still minimised once the toolbar has looked at the server, as often as it does.
    for (QDeadlineTimer d(2000); !d.hasExpired();)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(dlg_->isMinimized());
    EXPECT_TRUE(partsHidden());
    desktop->Activate(dlg_.get());
    ASSERT_TRUE(WaitFor([&] {
      frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
      return !desktop->IsIconic(dlg_.get()) && test::FrameIsWhole(frame_, *dlg_, kToolbar);
    })) << frame_.text.toStdString();
  }
  ExpectStartRecordsTheHole();
}

// The frame's four windows stay one block in the X server's stacking order when another
// program's window is activated over them, and Vimora's own windows stand above all four.
TEST_F(FrameOnDesktopTest, StackedAsOneBlockUnderVimorasOwnWindows) {
  auto frameIsBlock = [&](test::FrameStackOnServer* stack) {
    return WaitFor([&] {
      *stack = test::ReadFrameStack(*desktop, *dlg_);
      return stack->block;
    });
  };
  // Where the server has a control of one of our windows: Qt takes a move it asked for as
  // done, and a window manager may have put the window elsewhere.
  auto RealRectOf = [&](QWidget* control) {
    const QWidget* window = control->window();
    return QRect(desktop->RealRect(const_cast<QWidget*>(window)).topLeft() +
                     control->mapTo(window, QPoint(0, 0)),
                 control->size());
  };
  test::FrameStackOnServer stack;
  // Room on every side of the frame for our windows to be laid over it.
  if (!IsSway()) {
    ASSERT_TRUE(test::MoveAndSettle(
        *desktop, *dlg_, kCaptureHeight, [&] { MoveFromOutside(QPoint(520, 180)); }, &frame_))
        << frame_.text.toStdString();
  }
  ASSERT_TRUE(frameIsBlock(&stack)) << stack.text.toStdString();

  const QRect toolbar = desktop->RealRect(dlg_.get());
  const xcb_window_t other = desktop->CreateOtherWindow(
      QRect(toolbar.topLeft() - QPoint(40, 40), QSize(420, 460)), 0x808080);
  ASSERT_TRUE(WaitFor([&] { return desktop->StackIndex(other) >= 0; }));
  if (IsSway()) {
    // sway knows the window once it has mapped it: until then no criteria match it.
    ASSERT_TRUE(WaitFor([&] {
      return SwayMsg({QStringLiteral("[id=%1]").arg(other), QStringLiteral("focus")}).has_value();
    }));
  } else {
    desktop->Activate(other);
  }
  ASSERT_TRUE(WaitFor([&] { return desktop->ActiveWindow() == other; }))
      << "active " << desktop->ActiveWindow();
  if (IsSway()) {
    // sway raises the focused window to the top of the X server's order and keeps no
    // window above; what it shows is its own: a floating toolbar over tiled windows.
    EXPECT_TRUE(frameIsBlock(&stack)) << stack.text.toStdString();
  } else {
    EXPECT_TRUE(WaitFor([&] {
      stack = test::ReadFrameStack(*desktop, *dlg_);
      return stack.block && desktop->StackIndex(other) < stack.toolbar;
    })) << stack.text.toStdString()
        << ", the other window at " << desktop->StackIndex(other);
  }
  std::printf("[ another program's window activated ] at %d, %s\n", desktop->StackIndex(other),
              stack.text.toStdString().c_str());

  // The window stands above the frame's four windows with `control` across `part`, and
  // on sway, whose screen is read back with grim, the control shows none of the frame.
  auto expectOver = [&](QWidget* window, QWidget* control, QWidget* part) {
    ASSERT_TRUE(WaitFor([&] { return desktop->IsViewable(window); }));
    const QRect partRect = desktop->RealRect(part);
    QString seen;
    const bool over = WaitFor([&] {
      stack = test::ReadFrameStack(*desktop, *dlg_);
      const QRect r = RealRectOf(control);
      if (!r.intersects(partRect)) {
        // Asked again until granted: a compositor places a new window once it maps it.
        const QPoint delta = partRect.center() - r.center();
        if (IsSway()) {
          // sway takes no position from a window's own request, only from its commands.
          const QString criteria = QStringLiteral("[id=%1]").arg(window->winId());
          for (const auto& [distance, forward, back] :
               {std::tuple(delta.x(), "right", "left"), std::tuple(delta.y(), "down", "up")})
            if (distance != 0)
              SwayMsg({criteria, QStringLiteral("move"),
                       QLatin1String(distance > 0 ? forward : back),
                       QString::number(std::abs(distance)), QStringLiteral("px")});
        } else {
          const QPoint client = desktop->RealRect(window).topLeft() + delta;
          window->move(client - (window->geometry().topLeft() - window->pos()));
        }
        return false;
      }
      if (!stack.block || desktop->StackIndex(window) <= stack.highest) return false;
      if (!IsSway()) return true;
      const int blue = FrameBluePixelsShown(control, r);
      seen = QStringLiteral("; %1 pixels of the frame's blue on the control").arg(blue);
      return blue == 0;
    });
    EXPECT_TRUE(over) << window->metaObject()->className() << " at " << desktop->StackIndex(window)
                      << ", " << stack.text.toStdString() << seen.toStdString();
    std::printf("[ %s over the frame ] at %d, %s%s\n", window->metaObject()->className(),
                desktop->StackIndex(window), stack.text.toStdString().c_str(),
                seen.toLocal8Bit().constData());
  };
  // A click on the control, as sway or mutter hand it to the window under the pointer.
  auto click = [&](QWidget* control) {
    const QPoint at = RealRectOf(control).center();
#ifdef VIMORA_VIRTUAL_POINTER
    if (IsSway()) {
      SwayPointer pointer;
      const QString why =
          pointer.Start(QStringLiteral(VIMORA_VIRTUAL_POINTER), desktop->ScreenSize());
      ASSERT_TRUE(why.isEmpty()) << why.toStdString();
      // Brought in from beside the control, as a hand would: the window under the
      // pointer has had its motion before the press comes.
      ASSERT_TRUE(pointer.MoveTo(at - QPoint(30, 0)) && pointer.GlideTo(at));
      for (QDeadlineTimer d(300); !d.hasExpired();)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
      ASSERT_TRUE(pointer.Press() && pointer.Release());
      return;
    }
#endif
    auto xdotool = [](const QStringList& args) {
      QProcess p;
      p.start(QStringLiteral("xdotool"), args);
      return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit &&
             p.exitCode() == 0;
    };
    // Brought in from beside the control, and the press only once the window under the
    // pointer has had the motion: a loaded compositor may take its time.
    for (const QPoint p : {at - QPoint(30, 0), at}) {
      ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"),
                           QString::number(p.x()), QString::number(p.y())}));
      for (QDeadlineTimer d(300); !d.hasExpired();)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_TRUE(xdotool({QStringLiteral("click"), QStringLiteral("1")}));
  };
  // Clicks the control until its window closes; empty when it did, else why not. A click
  // that reached no window of ours, or its own window before that was ready for it, was
  // lost on its way (XTest through XWayland, or a compositor that maps the window late,
  // on a loaded machine) and is given again, four times at most; a press on any other window
  // of ours, a strip say, is the fault this looks for.
  auto clickCloses = [&](QWidget* window, QWidget* control) -> std::string {
    struct PressSpy : QObject {
      std::vector<QPointer<QWidget>> pressed;
      bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonPress && o->isWidgetType())
          pressed.emplace_back(static_cast<QWidget*>(o));
        return false;
      }
    } spy;
    auto elsewhere = [&] {
      std::string to;
      for (const QPointer<QWidget>& w : spy.pressed)
        if (w && w->window() != window) to += std::string(" ") + w->metaObject()->className();
      return to;
    };
    qApp->installEventFilter(&spy);
    for (int attempt = 0; attempt < 5 && window->isVisible() && elsewhere().empty(); ++attempt) {
      click(control);
      WaitFor([&] { return !window->isVisible(); }, 5000);
    }
    qApp->removeEventFilter(&spy);
    if (!elsewhere().empty()) return "the press went to" + elsewhere();
    if (window->isVisible())
      return spy.pressed.empty() ? "no window of ours had the press" : "the window stayed open";
    return {};
  };
  {
    CAboutBox about(dlg_.get());
    about.show();
    expectOver(&about, about.OkButton(), dlg_->Right());
    EXPECT_EQ(clickCloses(&about, about.OkButton()), "") << "a click on OK";
  }
  {
    test::ExpectMessageBoxes expected;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vimora"), QStringLiteral("message"),
                    QMessageBox::Ok, dlg_.get());
    box.open();
    expectOver(&box, box.button(QMessageBox::Ok), dlg_->Left());
    EXPECT_EQ(clickCloses(&box, box.button(QMessageBox::Ok)), "") << "a click on OK";
  }
  CPreviewDlg* preview = dlg_->Preview();
  preview->ShowResult(120, 80, 0);
  expectOver(preview, preview->findChildren<QAbstractButton*>().value(0), dlg_->Bottom());
  {
    QFileDialog save(preview);
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.open();
    auto* buttons = save.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(buttons);
    expectOver(&save, buttons->button(QDialogButtonBox::Cancel), dlg_->Right());
    EXPECT_EQ(clickCloses(&save, buttons->button(QDialogButtonBox::Cancel)), "")
        << "a click on Cancel";
  }
  preview->hide();
  // Our windows gone, the frame is whole again.
  EXPECT_TRUE(WaitFor([&] {
    frame_ = test::ReadFrame(*desktop, *dlg_, kCaptureHeight);
    return test::FrameIsWhole(frame_, *dlg_, kToolbar) && frameIsBlock(&stack);
  })) << frame_.text.toStdString()
      << "; " << stack.text.toStdString();
}

}  // namespace
}  // namespace vimora
