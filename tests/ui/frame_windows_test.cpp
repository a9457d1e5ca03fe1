// The capture frame's windows on a real X server: layout, moving, every resize band and
// its limits, the status bar's painting, and a screenshot of the frame.
#include <gtest/gtest.h>

#include <QDir>
#include <QFontInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QWindow>

#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"
#include "widgets/my_bitmap_button.h"

namespace vimora {
namespace {

using test::Drag;
using test::WaitFor;

// The right and bottom edges are exclusive, so the size is a plain difference: Edges(5, 0, 90, 20)
// is 85x20 and covers x 5 to 89. QRect's own right() and bottom() are one less than the edges
// passed here.
QRect Edges(int l, int t, int r, int b) {
  return QRect(l, t, r - l, b - t);
}

// Each test gets a new frame at the screen's top left corner, drives it with mouse events or by
// setting its members, and then compares the real window geometry with numbers worked out by hand.
// ExpectFrame is the shared check, so a change to the frame's layout has to be matched there
// first.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object outlives a single test, so it is put back to defaults before the
    // dialog is built; otherwise one test's state could reach the next.
    theApp() = CCaptureApp();
    dlg_ = std::make_unique<CCaptureDlg>(CaptureDlgOptions{CreateScreenSource, false});
    dlg_->show();
    // The tests read the status bar's geometry straight away, so they must not begin before it is
    // shown. A failed assertion here makes gtest skip the test body.
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
  }
  // The dialog goes here, while the settings folder still exists; that member is destroyed later,
  // with the fixture.
  void TearDown() override { dlg_.reset(); }

  // Checks that every window sits where the frame model says and that the capture
  // rectangle is the hole between them.
  void ExpectFrame(QRect toolbar, int captureHeight) {
    // The helper runs from many tests and parameters, so a failing line number alone would not
    // tell which call it was. The trace adds the expected numbers.
    SCOPED_TRACE(testing::Message()
                 << "toolbar " << toolbar.x() << "," << toolbar.y() << " " << toolbar.width() << "x"
                 << toolbar.height() << " h " << captureHeight);
    // r and b lie one past the last pixel, unlike QRect::right() and bottom(). For a toolbar at
    // (100,100), 288x64, with height 250, r is 388 and b is 164: the left strip is at (100,164),
    // the right strip at (383,164), the status bar at (100,414), and the capture rectangle is
    // {105, 164, 383, 414}.
    const int l = toolbar.x(), t = toolbar.y(), r = l + toolbar.width(), b = t + toolbar.height();
    EXPECT_EQ(dlg_->ToolbarRect(), toolbar);
    EXPECT_EQ(dlg_->geometry(), toolbar);
    EXPECT_EQ(dlg_->Left()->geometry(), QRect(l, b, 5, captureHeight));
    EXPECT_EQ(dlg_->Right()->geometry(), QRect(r - 5, b, 5, captureHeight));
    EXPECT_EQ(dlg_->Bottom()->geometry(), QRect(l, b + captureHeight, r - l, 40));
    EXPECT_EQ(dlg_->m_rcCapture, (CaptureRegion{l + 5, b, r - 5, b + captureHeight}));
  }

  // Declared before the dialog, so it is constructed first and destroyed last, and the dialog
  // never exists without it.
  test::ScopedSettingsFolder settings_;
  std::unique_ptr<CCaptureDlg> dlg_;
};

TEST_F(FrameTest, StartUpLayout) {
  EXPECT_EQ(dlg_->size(), QSize(288, 64));
  ExpectFrame(QRect(0, 0, 288, 64), 250);
  EXPECT_EQ(dlg_->m_rcCapture.Width(), 288 - 10);
  EXPECT_TRUE(dlg_->Left()->isVisible());
  EXPECT_TRUE(dlg_->Right()->isVisible());
  EXPECT_EQ(dlg_->windowTitle(), QString("Vimora"));
  EXPECT_TRUE(dlg_->windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(dlg_->windowType(), Qt::Window);
  EXPECT_EQ(dlg_->Left()->windowType(), Qt::Tool);
  EXPECT_EQ(dlg_->Bottom()->parentWidget(), dlg_.get());
}

TEST_F(FrameTest, ButtonsAreLaidOutFromTheRight) {
  // Widths come from each button's normal image; the places from those widths.
  auto g = [&](int id) { return dlg_->Button(id)->geometry(); };
  const int w2 = g(IDC_CLOSE).width(), w3 = g(IDC_MINIMIZE).width(), w4 = g(IDC_BOX).width();
  const int w1000 = g(IDC_CAPTURE).width(), w1001 = g(IDC_MAKEGIF).width();
  EXPECT_EQ(w2, 24);
  EXPECT_EQ(w1000, 63);
  EXPECT_EQ(w1001, 87);
  EXPECT_EQ(g(IDC_MORE).width(), 66);
  // The top row runs from the right edge inwards: close, box, minimise, with one free pixel
  // between neighbours. Close starts at 288 - 24 - 3 = 261 and ends at 284, which leaves x 285 to
  // 287 for the right resize band.
  EXPECT_EQ(g(IDC_CLOSE), QRect(288 - w2 - 3, 0, w2, 20));
  EXPECT_EQ(g(IDC_MINIMIZE), QRect(288 - w2 - w4 - w3 - 5, 0, w3, 20));
  EXPECT_EQ(g(IDC_BOX), QRect(288 - w2 - w4 - 4, 0, w4, 20));
  EXPECT_EQ(g(IDC_CAPTURE), QRect(3, 32, w1000, 24));
  // The lower row runs from the left with one-pixel gaps: Capture covers x 3 to 65, this button 67
  // to 153, and the next starts at 63 + 87 + 5 = 155.
  EXPECT_EQ(g(IDC_MAKEGIF), QRect(w1000 + 4, 32, w1001, 24));
  EXPECT_EQ(g(IDC_MORE), QRect(w1000 + w1001 + 5, 32, 66, 24));

  // A wider toolbar moves the small buttons with the right edge.
  Drag(dlg_.get(), QPoint(287, 30), QPoint(0, 0), {QPoint(400, 30)});
  // The press at x 287 is in the right band, so the toolbar's right edge goes to the pointer and
  // its width becomes 400. Close then starts at 400 - 24 - 3 = 373, while the lower row stays
  // where it was.
  EXPECT_EQ(g(IDC_CLOSE), QRect(400 - w2 - 3, 0, w2, 20));
  EXPECT_EQ(g(IDC_CAPTURE), QRect(3, 32, w1000, 24));
}

TEST_F(FrameTest, MovingTheBodyMovesTheWholeFrame) {
  // The grip stays under the pointer: the frame's corner is the pointer less (100,10), so it goes
  // to (50,50) and then (200,200). A move that added up offsets wrongly would show at the second
  // step.
  Drag(dlg_.get(), QPoint(100, 10), QPoint(0, 0), {QPoint(150, 60), QPoint(300, 210)});
  ExpectFrame(QRect(200, 200, 288, 64), 250);
  // A drag of the body must not leave a resize flag set, or a later mouse move could be taken for
  // a resize.
  EXPECT_FALSE(dlg_->m_bSizeLeft || dlg_->m_bSizeRight || dlg_->m_bSizeTop);
}

TEST_F(FrameTest, DraggingOffAHeldButtonDoesNotMoveTheFrame) {
  // The box button has no command; pressed and dragged off, it passes its mouse moves on
  // to the toolbar, which must not take them for a drag of its body.
  QWidget* box = dlg_->Button(IDC_BOX);
  // Drag takes the screen position of the widget's corner. A button's geometry() is relative to
  // the toolbar, so it is mapped here; for the top-level windows geometry() already gives screen
  // coordinates.
  const QPoint origin = box->mapToGlobal(QPoint(0, 0));
  Drag(box, QPoint(5, 5), origin, {origin + QPoint(60, 90), QPoint(600, 400)});
  ExpectFrame(QRect(0, 0, 288, 64), 250);
}

TEST_F(FrameTest, EnterAndEscOnAStripOrTheStatusBarDoNothing) {
  test::FinishedCounter finished(dlg_.get());
  // The casts give the braced list one element type, which the loop needs to deduce it.
  for (QWidget* w : {static_cast<QWidget*>(dlg_->Left()), static_cast<QWidget*>(dlg_->Right()),
                     static_cast<QWidget*>(dlg_->Bottom())}) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(w, &press);
      EXPECT_TRUE(press.isAccepted());
    }
    // Lets anything the key press queued, such as a delayed close, run before visibility is
    // checked.
    QApplication::processEvents();
    EXPECT_TRUE(w->isVisible());
  }
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(finished.Count(), 0);
  ExpectFrame(QRect(0, 0, 288, 64), 250);
}

TEST_F(FrameTest, MinimiseTakesTheWholeFrameAlong) {
  // Moves the frame to (50,30) first, so that the last check tells a restored position from a
  // return to the start-up corner.
  Drag(dlg_.get(), QPoint(100, 10), QPoint(0, 0), {QPoint(150, 40)});
  dlg_->Button(IDC_MINIMIZE)->click();
  // Minimising goes through the window system and may take effect later, so the state is awaited
  // before the parts are checked.
  ASSERT_TRUE(WaitFor([&] { return dlg_->isMinimized(); }));
  EXPECT_FALSE(dlg_->Left()->isVisible());
  EXPECT_FALSE(dlg_->Right()->isVisible());
  EXPECT_FALSE(dlg_->Bottom()->isVisible());
  dlg_->showNormal();
  ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible() && dlg_->Left()->isVisible(); }));
  ExpectFrame(QRect(50, 30, 288, 64), 250);
}

TEST_F(FrameTest, FramePartsDoNotTakeTheFocus) {
  for (QWidget* w : {static_cast<QWidget*>(dlg_->Left()), static_cast<QWidget*>(dlg_->Right()),
                     static_cast<QWidget*>(dlg_->Bottom())}) {
    // The two settings cover different moments: the flag keeps a window from taking the focus
    // later, for example on a click, and the attribute keeps it from being activated when it is
    // shown.
    EXPECT_TRUE(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(w->testAttribute(Qt::WA_ShowWithoutActivating));
  }
}

// One drag on one window: where it starts (window-local) and where the pointer goes
// (screen), then the frame expected afterwards.
struct DragCase {
  // Becomes the last part of the gtest name, so it must be unique among the cases and hold only
  // letters and digits.
  const char* name;
  int window;  // 0 toolbar, 1 left strip, 2 right strip, 3 status bar
  QPoint local;
  QPoint to;
  // For a step past a limit this is the starting rectangle, since such a step changes nothing.
  QRect toolbar;
  int captureHeight;
};

class FrameDragTest : public FrameTest, public ::testing::WithParamInterface<DragCase> {};

// The frame starts at toolbar (100,100) 288x64, capture height 250: the toolbar's bottom
// is at 164, the capture rectangle ends at 414, the status bar at 454.
TEST_P(FrameDragTest, Drag) {
  // The pointer ends at (200,110) with the grip at (100,10), which puts the toolbar at (100,100),
  // the start that the case table's numbers assume.
  Drag(dlg_.get(), QPoint(100, 10), QPoint(0, 0), {QPoint(200, 110)});
  ExpectFrame(QRect(100, 100, 288, 64), 250);
  const DragCase& c = GetParam();
  // The order must match the numbers in DragCase::window.
  QWidget* windows[] = {dlg_.get(), dlg_->Left(), dlg_->Right(), dlg_->Bottom()};
  QWidget* w = windows[c.window];
  // Read after the first drag, because that drag moved all four windows.
  const QPoint origin = w->geometry().topLeft();
  Drag(w, c.local, origin, {c.to});
  ExpectFrame(c.toolbar, c.captureHeight);
  EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor) << "release restores the arrow";
}

// A step counts as a whole or not at all. With the toolbar's right edge at 388, a pointer at x 263
// leaves 125 and is taken; 264 leaves 124 and is refused. At a corner both limits must hold: {60,
// 226} is wide enough, but its height would be 414 - 290 = 124, so the width stays too. For the
// status bar, a pointer at y 329 gives 329 - 164 - 40 = 125, the lowest height taken.
INSTANTIATE_TEST_SUITE_P(
    Bands, FrameDragTest,
    ::testing::Values(
        // Toolbar edges: right - P.x >= 125 keeps the toolbar at least 125 wide.
        DragCase{"ToolbarLeft", 0, {1, 30}, {50, 500}, {50, 100, 338, 64}, 250},
        DragCase{"ToolbarLeftAtLimit", 0, {1, 30}, {263, 0}, {263, 100, 125, 64}, 250},
        DragCase{"ToolbarLeftPastLimit", 0, {1, 30}, {264, 0}, {100, 100, 288, 64}, 250},
        DragCase{"ToolbarRight", 0, {287, 30}, {500, 0}, {100, 100, 400, 64}, 250},
        DragCase{"ToolbarRightAtLimit", 0, {287, 30}, {225, 0}, {100, 100, 125, 64}, 250},
        DragCase{"ToolbarRightPastLimit", 0, {287, 30}, {224, 0}, {100, 100, 288, 64}, 250},
        // Top edge: the capture bottom (414) stays; the height is 414 - (P.y + 64).
        DragCase{"ToolbarTop", 0, {100, 1}, {999, 50}, {100, 50, 288, 64}, 300},
        DragCase{"ToolbarTopAtLimit", 0, {100, 1}, {0, 225}, {100, 225, 288, 64}, 125},
        DragCase{"ToolbarTopPastLimit", 0, {100, 1}, {0, 226}, {100, 100, 288, 64}, 250},
        DragCase{"ToolbarTopLeft", 0, {1, 1}, {60, 80}, {60, 80, 328, 64}, 270},
        DragCase{"ToolbarTopLeftTooNarrow", 0, {1, 1}, {300, 80}, {100, 100, 288, 64}, 250},
        DragCase{"ToolbarTopLeftTooLow", 0, {1, 1}, {60, 226}, {100, 100, 288, 64}, 250},
        DragCase{"ToolbarTopRight", 0, {287, 2}, {450, 90}, {100, 90, 350, 64}, 260},
        DragCase{"ToolbarTopRightTooLow", 0, {287, 2}, {450, 300}, {100, 100, 288, 64}, 250},
        // Strips: the outer edge lands at the pointer.
        DragCase{"LeftStrip", 1, {2, 100}, {40, 700}, {40, 100, 348, 64}, 250},
        DragCase{"LeftStripPastLimit", 1, {2, 100}, {264, 0}, {100, 100, 288, 64}, 250},
        DragCase{"RightStrip", 2, {2, 100}, {300, 0}, {100, 100, 200, 64}, 250},
        DragCase{"RightStripAtLimit", 2, {2, 100}, {225, 0}, {100, 100, 125, 64}, 250},
        DragCase{"RightStripPastLimit", 2, {2, 100}, {224, 0}, {100, 100, 288, 64}, 250},
        // Status bar: n = P.y - 164 - 40 is the new capture height.
        DragCase{"BottomEdge", 3, {100, 39}, {0, 504}, {100, 100, 288, 64}, 300},
        DragCase{"BottomEdge165Below", 3, {100, 38}, {0, 164 + 165}, {100, 100, 288, 64}, 125},
        DragCase{"BottomEdge164Below", 3, {100, 38}, {0, 164 + 164}, {100, 100, 288, 64}, 250},
        DragCase{"BottomLeft", 3, {0, 39}, {80, 600}, {80, 100, 308, 64}, 396},
        DragCase{"BottomLeftTooLow", 3, {0, 39}, {80, 300}, {100, 100, 288, 64}, 250},
        DragCase{"BottomRight", 3, {287, 39}, {500, 500}, {100, 100, 400, 64}, 296},
        DragCase{"BottomRightTooNarrow", 3, {287, 39}, {224, 500}, {100, 100, 288, 64}, 250},
        DragCase{"BottomSideLeft", 3, {1, 10}, {90, 999}, {90, 100, 298, 64}, 250},
        DragCase{"BottomSideRight", 3, {286, 10}, {300, 0}, {100, 100, 200, 64}, 250},
        DragCase{"BottomBodyDoesNothing", 3, {100, 10}, {300, 300}, {100, 100, 288, 64}, 250}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameTest, RejectedStepsLeaveTheLastAcceptedOne) {
  // Dragging the right strip leftwards past the limit: the last accepted width stays.
  QWidget* strip = dlg_->Right();
  const QPoint origin = strip->geometry().topLeft();
  // The toolbar's left edge is at 0, so the pointer's x is the new width: 200, 130 and 126 are
  // taken, 60 is refused.
  Drag(strip, QPoint(2, 10), origin,
       {QPoint(200, 0), QPoint(130, 0), QPoint(126, 0), QPoint(60, 0)});
  ExpectFrame(QRect(0, 0, 126, 64), 250);
  // The smallest toolbar width, 125, less the two 5-pixel strips gives 115; here it is 126 - 10 =
  // 116.
  EXPECT_GE(dlg_->m_rcCapture.Width(), 115);
}

TEST_F(FrameTest, HoverSetsTheBandCursor) {
  struct Case {
    QWidget* w;
    QPoint local;
    Qt::CursorShape shape;
  };
  const int W = 288, H = 40;
  // The bands are three pixels deep, so the cases come in pairs around the border: on the toolbar
  // y 2 still resizes and y 3 does not; on the status bar, counted from below, H - 3 resizes and H
  // - 4 does not.
  const Case cases[] = {
      {dlg_.get(), {0, 0}, Qt::SizeFDiagCursor},
      {dlg_.get(), {287, 2}, Qt::SizeBDiagCursor},
      {dlg_.get(), {2, 30}, Qt::SizeHorCursor},
      {dlg_.get(), {285, 30}, Qt::SizeHorCursor},
      {dlg_.get(), {100, 2}, Qt::SizeVerCursor},
      {dlg_.get(), {100, 3}, Qt::ArrowCursor},
      {dlg_->Bottom(), {0, H - 1}, Qt::SizeBDiagCursor},
      {dlg_->Bottom(), {W - 1, H - 3}, Qt::SizeFDiagCursor},
      {dlg_->Bottom(), {2, 10}, Qt::SizeHorCursor},
      {dlg_->Bottom(), {W - 3, 10}, Qt::SizeHorCursor},
      {dlg_->Bottom(), {100, H - 3}, Qt::SizeVerCursor},
      {dlg_->Bottom(), {100, H - 4}, Qt::ArrowCursor},
      {dlg_->Left(), {2, 50}, Qt::SizeHorCursor},
  };
  for (const Case& c : cases) {
    // A move with no button held is a hover: it may set the cursor but must not start a drag.
    test::SendMouse(c.w, QEvent::MouseMove, c.local, c.w->geometry().topLeft() + c.local,
                    Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(c.w->cursor().shape(), c.shape) << c.local.x() << "," << c.local.y();
  }
}

// Moves the real pointer with xdotool (XTEST), as a person would; true when it moved.
bool MovePointer(const QPoint& to) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
  // Also false when xdotool could not be started, so a machine without it fails the test instead
  // of hanging it.
  if (!xdotool.waitForFinished(10000)) {
    xdotool.kill();
    xdotool.waitForFinished(1000);
    return false;
  }
  // The exit code has a meaning only after a normal exit, so that is checked first.
  return xdotool.exitStatus() == QProcess::NormalExit && xdotool.exitCode() == 0;
}

// Only the toolbar's own bands show the resize cursors: a button beside a band shows the
// arrow wherever the pointer lands on it, also on its top rows, which lie within the
// toolbar's top band. Read where Qt shows it, on the toolbar's window, after real pointer
// moves from the band to the next pixel on the button.
TEST_F(FrameTest, AButtonBesideABandShowsTheArrow) {
  // The real pointer reaches whichever window is in front, so the toolbar has to be on top.
  dlg_->raise();
  QWindow* window = dlg_->windowHandle();
  ASSERT_NE(window, nullptr);
  const auto shown = [&] { return window->cursor().shape(); };
  const int W = dlg_->width();
  const QRect close = dlg_->Button(IDC_CLOSE)->geometry();
  const QRect minimise = dlg_->Button(IDC_MINIMIZE)->geometry();
  const QRect start = dlg_->Button(IDC_CAPTURE)->geometry();
  // The cases below use W - 4 as the button's last column. If the layout moved, they would test
  // other pixels, so the test stops here.
  ASSERT_EQ(close.right(), W - 4) << "the close button ends where the right band begins";
  const struct {
    const char* name;
    QPoint band;  // toolbar-local
    Qt::CursorShape bandCursor;
    int button;
    QPoint to;  // toolbar-local, on the button
  } cases[] = {
      {"right band to the close button", {W - 3, 10}, Qt::SizeHorCursor, IDC_CLOSE, {W - 4, 10}},
      {"right band to the close button's top row",
       {W - 3, 3},
       Qt::SizeHorCursor,
       IDC_CLOSE,
       {W - 4, 1}},
      {"right band to the close button's middle",
       {W - 2, 10},
       Qt::SizeHorCursor,
       IDC_CLOSE,
       close.center()},
      {"top-right corner to the close button",
       {W - 3, 0},
       Qt::SizeBDiagCursor,
       IDC_CLOSE,
       {W - 4, 0}},
      {"top band to the minimise button",
       {minimise.x() - 1, 1},
       Qt::SizeVerCursor,
       IDC_MINIMIZE,
       {minimise.x(), 1}},
      {"left band to Start",
       {2, start.y() + 5},
       Qt::SizeHorCursor,
       IDC_CAPTURE,
       {start.x(), start.y() + 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the table: a starting point on the body would show the arrow from the outset and
    // prove nothing.
    ASSERT_NE(frame::HitToolbar(c.band, W, dlg_->height()), frame::ToolbarBand::Body);
    // From outside the toolbar, so that each case enters it afresh.
    ASSERT_TRUE(MovePointer(dlg_->mapToGlobal(QPoint(W / 2, dlg_->height() + 100))));
    ASSERT_TRUE(MovePointer(dlg_->mapToGlobal(c.band)));
    // The band's cursor must be seen first; only then is the later arrow a change made by entering
    // the button.
    ASSERT_TRUE(WaitFor([&] { return shown() == c.bandCursor; }, 10000)) << shown();
    const QPoint onButton = dlg_->mapToGlobal(c.to);
    ASSERT_TRUE(MovePointer(onButton));
    // The toolbar's body shows an arrow too, so the pixel must be known to belong to the button.
    // This also means widgetAt() has found a widget before it is dereferenced below.
    ASSERT_TRUE(
        WaitFor([&] { return QApplication::widgetAt(onButton) == dlg_->Button(c.button); }, 10000));
    EXPECT_TRUE(WaitFor([&] { return shown() == Qt::ArrowCursor; }, 10000)) << shown();
    EXPECT_EQ(QApplication::widgetAt(onButton)->cursor().shape(), Qt::ArrowCursor);
    // Back onto the band, the band's cursor again.
    ASSERT_TRUE(MovePointer(dlg_->mapToGlobal(c.band)));
    EXPECT_TRUE(WaitFor([&] { return shown() == c.bandCursor; }, 10000)) << shown();
  }
}

TEST(Bands, FirstMatchWins) {
  using frame::BottomBand, frame::HitBottom, frame::HitToolbar, frame::ToolbarBand;
  // Corners are tried before edges, and each band covers three pixels: x 0 to 2 on the left, 285
  // to 287 on the right. So {2, 2} is a corner, {2, 3} only the left edge and {3, 2} only the top.
  EXPECT_EQ(HitToolbar({0, 0}, 288, 64), ToolbarBand::TopLeft);
  EXPECT_EQ(HitToolbar({2, 2}, 288, 64), ToolbarBand::TopLeft);
  EXPECT_EQ(HitToolbar({285, 0}, 288, 64), ToolbarBand::TopRight);
  EXPECT_EQ(HitToolbar({284, 0}, 288, 64), ToolbarBand::Top);
  EXPECT_EQ(HitToolbar({2, 3}, 288, 64), ToolbarBand::Left);
  EXPECT_EQ(HitToolbar({3, 2}, 288, 64), ToolbarBand::Top);
  EXPECT_EQ(HitToolbar({285, 63}, 288, 64), ToolbarBand::Right);
  EXPECT_EQ(HitToolbar({3, 3}, 288, 64), ToolbarBand::Body);
  EXPECT_EQ(HitBottom({0, 37}, 288, 40), BottomBand::BottomLeft);
  EXPECT_EQ(HitBottom({287, 39}, 288, 40), BottomBand::BottomRight);
  EXPECT_EQ(HitBottom({0, 36}, 288, 40), BottomBand::Left);
  // The status bar has no top band, since the capture area lies above it; its side bands therefore
  // reach up to y 0.
  EXPECT_EQ(HitBottom({285, 0}, 288, 40), BottomBand::Right);
  EXPECT_EQ(HitBottom({3, 37}, 288, 40), BottomBand::Bottom);
  EXPECT_EQ(HitBottom({3, 36}, 288, 40), BottomBand::None);
}

// ---- the status bar's painting ----

class StatusBarTest : public FrameTest {
 protected:
  // grab() has the widget paint itself into a pixmap at once, so changed members show without a
  // wait for a repaint.
  QImage Grab() { return dlg_->Bottom()->grab().toImage(); }
  // Left part: where the frame count and seconds go (x 5 to 90); right part: the
  // coordinates (from W - 120). Checked apart from the corner marks.
  QRect LeftPart(int w) const { return Edges(0, 6, std::min(78, w - 122), 40); }
  QRect RightPart(int w) const { return Edges(w - 120, 6, w, 40); }
  // Works only while the toolbar's left edge is at x 0, because the pointer's x then equals the
  // width, and for widths of at least 125. The assertion ends this helper alone, not the calling
  // test.
  void SetWidth(int w) {
    Drag(dlg_->Right(), QPoint(2, 10), dlg_->Right()->geometry().topLeft(), {QPoint(w, 0)});
    ASSERT_EQ(dlg_->Bottom()->width(), w);
  }
};

TEST_F(StatusBarTest, IdleShowsTheCoordinatesOnly) {
  const QImage img = Grab();
  EXPECT_EQ(img.size(), QSize(288, 40));
  // A lower bound rather than an exact count, because the number of fully white pixels depends on
  // how the font is rendered.
  EXPECT_GT(test::CountPixels(img, RightPart(288), test::IsWhite), 20);
  EXPECT_EQ(test::CountPixels(img, LeftPart(288), test::IsWhite), 0);
  // The texts are laid out for Arial's metrics in fixed boxes: the set-up installs a
  // face with the same metrics.
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Arial"))).family(), QString("Liberation Sans"));
  // The gradient: darker blue at the top, lighter at the bottom.
  EXPECT_NEAR(qRed(img.pixel(2, 0)), 65, 3);
  EXPECT_NEAR(qBlue(img.pixel(2, 0)), 181, 3);
  EXPECT_NEAR(qRed(img.pixel(2, 39)), 78, 3);
  EXPECT_NEAR(qBlue(img.pixel(2, 39)), 220, 3);
}

TEST_F(StatusBarTest, CoordinatesFollowTheFrame) {
  const QImage before = Grab();
  Drag(dlg_.get(), QPoint(100, 10), QPoint(0, 0), {QPoint(333, 222)});
  // The toolbar lands at (333 - 100, 222 - 10) = (233,212); the strips and the toolbar's height
  // then give 238, 276, 516 and 526.
  EXPECT_EQ(dlg_->m_rcCapture, (CaptureRegion{238, 276, 516, 526}));
  const QImage after = Grab();
  EXPECT_NE(before.copy(RightPart(288)), after.copy(RightPart(288)));
}

TEST_F(StatusBarTest, RecordingShowsAYellowCountAndWhiteSeconds) {
  dlg_->m_nState = Recording;
  dlg_->m_nFrames = 35;
  // With the blink on, the gold corner marks would be painted as well and could be counted as
  // yellow text.
  dlg_->m_bBlink = false;
  const QImage img = Grab();
  EXPECT_GT(test::CountPixels(img, Edges(5, 0, 90, 20), test::IsYellow), 10);
  EXPECT_EQ(test::CountPixels(img, Edges(5, 0, 90, 18), test::IsWhite), 0);
  EXPECT_GT(test::CountPixels(img, Edges(5, 22, 80, 40), test::IsWhite), 10);
  // While recording, the coordinates are not painted, so the right part holds no white.
  EXPECT_EQ(test::CountPixels(img, RightPart(288), test::IsWhite), 0);
  EXPECT_EQ(test::CountPixels(img, Edges(0, 0, 288, 5), test::IsYellow), 0);

  dlg_->m_bBlink = true;
  const QImage lit = Grab();
  EXPECT_EQ(QColor(lit.pixel(0, 0)), QColor(255, 215, 0));
  // The marks are 25 pixels wide at each end, x 0 to 24 and 263 to 287, so the last lit pixel and
  // the first unlit one are both read.
  EXPECT_EQ(QColor(lit.pixel(24, 4)), QColor(255, 215, 0));
  EXPECT_EQ(QColor(lit.pixel(263, 0)), QColor(255, 215, 0));
  EXPECT_NE(QColor(lit.pixel(25, 0)), QColor(255, 215, 0));
  EXPECT_NE(QColor(lit.pixel(262, 0)), QColor(255, 215, 0));
  dlg_->m_nState = Idle;
}

TEST_F(StatusBarTest, StoppedShowsTheCountOnlyWhenWiderThan200) {
  dlg_->m_nState = Stopped;
  dlg_->m_nFrames = 12;
  // Both sides of the limit are tried: at 200 the count is left out, at 201 it is painted, and the
  // coordinates appear at both widths.
  SetWidth(200);
  QImage img = Grab();
  EXPECT_EQ(test::CountPixels(img, LeftPart(200), test::IsWhite), 0);
  EXPECT_GT(test::CountPixels(img, RightPart(200), test::IsWhite), 20);
  SetWidth(201);
  img = Grab();
  EXPECT_GT(test::CountPixels(img, LeftPart(201), test::IsWhite), 10);
  EXPECT_EQ(test::CountPixels(img, LeftPart(201), test::IsYellow), 0);
  EXPECT_GT(test::CountPixels(img, RightPart(201), test::IsWhite), 20);
  dlg_->m_nState = Idle;
}

TEST_F(StatusBarTest, GeneratingShowsTheProgressInYellow) {
  dlg_->m_nState = Generating;
  dlg_->Bottom()->m_nPercent = 0;
  const QImage zero = Grab();
  EXPECT_GT(test::CountPixels(zero, Edges(5, 0, 140, 40), test::IsYellow), 20);
  EXPECT_EQ(test::CountPixels(zero, Edges(0, 0, 288, 40), test::IsWhite), 0);
  dlg_->Bottom()->m_nPercent = 60;
  // Nothing but the percentage has changed, so a different image shows that its value is painted.
  EXPECT_NE(Grab(), zero);
  dlg_->m_nState = Idle;
}

TEST_F(StatusBarTest, StripsAndToolbarMarksBlinkOnlyWhileRecording) {
  dlg_->m_bBlink = true;
  dlg_->m_nState = Stopped;
  QImage strip = dlg_->Left()->grab().toImage();
  // The blink flag is still on here: it takes the recording state as well to turn the marks gold.
  EXPECT_EQ(QColor(strip.pixel(2, 0)), QColor(65, 111, 181));
  dlg_->m_nState = Recording;
  strip = dlg_->Left()->grab().toImage();
  EXPECT_EQ(QColor(strip.pixel(2, 0)), QColor(255, 215, 0));
  // On the 250-pixel strip the marks take 20 rows at each end, 0 to 19 and 230 to 249, so rows 20
  // and 229 are the first plain ones.
  EXPECT_EQ(QColor(strip.pixel(2, 19)), QColor(255, 215, 0));
  EXPECT_EQ(QColor(strip.pixel(2, 20)), QColor(65, 111, 181));
  EXPECT_EQ(QColor(strip.pixel(2, 249)), QColor(255, 215, 0));
  EXPECT_EQ(QColor(strip.pixel(2, 229)), QColor(65, 111, 181));
  const QImage bar = dlg_->grab().toImage();
  EXPECT_EQ(QColor(bar.pixel(0, 63)), QColor(255, 215, 0));
  EXPECT_EQ(QColor(bar.pixel(287, 59)), QColor(255, 215, 0));
  EXPECT_NE(QColor(bar.pixel(25, 63)), QColor(255, 215, 0));
  dlg_->m_nState = Idle;
  dlg_->m_bBlink = false;
}

// ---- the whole frame over the screen ----

TEST_F(FrameTest, ScreenshotShowsTheHoleUncovered) {
  // A coloured picture behind the frame, standing in for a video.
  QWidget backdrop(nullptr, Qt::FramelessWindowHint);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = screen->geometry();
  const QColor fill(0xC0, 0x40, 0xA0);
  backdrop.setGeometry(area);
  backdrop.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, fill);
  backdrop.setPalette(pal);
  backdrop.show();
  ASSERT_TRUE(WaitFor([&] { return backdrop.isVisible(); }));
  // The backdrop was shown last and covers the screen, so the frame's windows have to be brought
  // in front of it.
  for (QWidget* w : {static_cast<QWidget*>(dlg_.get()), static_cast<QWidget*>(dlg_->Left()),
                     static_cast<QWidget*>(dlg_->Right()), static_cast<QWidget*>(dlg_->Bottom())})
    w->raise();
  Drag(dlg_.get(), QPoint(100, 10), QPoint(0, 0), {QPoint(160, 90)});
  // The toolbar is now at (60,80), which makes the hole {65, 144, 343, 394}.
  const CaptureRegion rc = dlg_->m_rcCapture;

  // Kept outside the lambda so that the last grab, the one that was judged, is also the one saved.
  QImage shot;
  const auto holeIsFill = [&] {
    shot = screen->grabWindow(0).toImage();
    // Every seventh pixel in each direction is read, which keeps the repeated check quick. The
    // right and bottom edges are exclusive, so no sample falls on the frame.
    for (int y = rc.top; y < rc.bottom; y += 7)
      for (int x = rc.left; x < rc.right; x += 7)
        if (QColor(shot.pixel(x, y)) != fill) return false;
    // The pixels just outside the hole must be the frame's: x 64 is the left strip's inner column
    // and x 343 the right strip's first. Without this, a frame that was missing or too far out
    // would pass.
    return QColor(shot.pixel(rc.left - 1, rc.top + 30)) == QColor(65, 111, 181) &&
           QColor(shot.pixel(rc.right, rc.top + 30)) == QColor(65, 111, 181) &&
           QColor(shot.pixel(rc.left + 40, rc.top - 1)) != fill &&
           QColor(shot.pixel(rc.left + 40, rc.bottom)) != fill;
  };
  // The windows are painted by the X server in its own time, so the screen is grabbed again until
  // it is right or the wait runs out.
  EXPECT_TRUE(WaitFor(holeIsFill));
  // Takes in the strips, the toolbar and the status bar with a 40-pixel margin; the 80 below is
  // the 40-pixel status bar plus that margin.
  const QRect around = Edges(rc.left - 5 - 40, rc.top - 64 - 40, rc.right + 5 + 40, rc.bottom + 80);
  const QString dir = QStringLiteral(VIMORA_SCREENSHOT_DIR);
  // QImage::save() does not create folders, so the path has to exist first.
  QDir().mkpath(dir);
  EXPECT_TRUE(shot.copy(around).save(dir + "/frame.png"));
}

}  // namespace
}  // namespace vimora
