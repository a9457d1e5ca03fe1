/*
 * Checks CImageButton from the outside, through its return codes and getters and through the
 * pixels it paints. The plain tests build a button on its own and need no shown window for colours
 * and icons. The ButtonWindow tests work on a shown, active window: they bring the button into a
 * state, grab it into an image and compare single pixels with colours that differ per role. Hover
 * is mostly driven by moving the real pointer, while some presses, moves and help events are sent
 * straight to the button, so the suite needs a display whose pointer and active window it can
 * control.
 */
#include "widgets/image_button.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QIconEngine>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <memory>

#include "widget_test_util.h"

namespace vimora {
namespace {

using test::CountColor;
using test::PixelAt;
using test::WaitFor;

// No two of these colours are equal, so a single pixel tells which role painted it.
const QColor kLight(250, 250, 250);
const QColor kDark(60, 60, 60);
const QColor kFace(200, 200, 200);
const QColor kHotBack(255, 220, 120);
const QColor kHotText(200, 0, 0);
const QColor kIdleBack(120, 200, 120);
const QColor kIdleText(0, 0, 160);
const QColor kFocusBack(120, 160, 240);
const QColor kFocusText(0, 120, 0);
const QColor kIconActive(255, 0, 255);
const QColor kIconResting(0, 255, 255);

// The default of 24 is the size that the pixel arithmetic in the painting tests counts on.
QIcon SolidIcon(const QColor& c, int size = 24) {
  QPixmap pm(size, size);
  pm.fill(c);
  return QIcon(pm);
}

// An icon that exists but whose image cannot be read.
class UnreadableIconEngine : public QIconEngine {
 public:
  void paint(QPainter*, const QRect&, QIcon::Mode, QIcon::State) override {}
  // QIcon owns its engine and may clone it when an icon is detached, so the copy has to be just as
  // unreadable.
  QIconEngine* clone() const override { return new UnreadableIconEngine; }
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {}; }
  // A null pixmap together with the empty size list is what makes the icon unreadable.
  QPixmap pixmap(const QSize&, QIcon::Mode, QIcon::State) override { return {}; }
  // Answering false keeps QIcon::isNull() false, so the icon takes the path of a failed load and
  // not that of a null icon, which clears with success.
  bool isNull() override { return false; }
};

// A shown, active top-level window with a known palette and one image button whose
// state colours all differ.
class ButtonWindow : public ::testing::Test {
 protected:
  // The order matters: palette first, then the button that inherits it, then its colours, and the
  // pointer and focus settled last so that each test starts with the button at rest.
  void SetUp() override {
    window = std::make_unique<QWidget>();
    QPalette pal = window->palette();
    pal.setColor(QPalette::Button, kFace);
    pal.setColor(QPalette::ButtonText, Qt::black);
    pal.setColor(QPalette::Light, kLight);
    pal.setColor(QPalette::Dark, kDark);
    // The window's own background also differs from the button's colours, so it cannot pass for
    // one of them in a pixel check.
    pal.setColor(QPalette::Window, QColor(90, 90, 90));
    window->setPalette(pal);
    window->setGeometry(100, 100, 320, 200);
    button = new CImageButton(window.get());  // owned by window
    button->setGeometry(20, 20, 120, 48);
    ASSERT_EQ(button->SetStateColor(CImageButton::ColorHotBack, kHotBack, false), 0u);
    button->SetStateColor(CImageButton::ColorHotText, kHotText, false);
    button->SetStateColor(CImageButton::ColorIdleBack, kIdleBack, false);
    button->SetStateColor(CImageButton::ColorIdleText, kIdleText, false);
    button->SetStateColor(CImageButton::ColorFocusBack, kFocusBack, false);
    button->SetStateColor(CImageButton::ColorFocusText, kFocusText, false);
    // Created after the button, which makes it the next widget in the focus chain; the test that
    // disables the focused button relies on this.
    other = new QLineEdit(window.get());
    other->setGeometry(20, 120, 120, 24);
    other->setPalette(pal);
    // The button covers x 20 to 139 and y 20 to 67, so (300, 190) lies in the window but off the
    // button. Parking the pointer there before show() keeps the button from starting hot.
    MovePointer(QPoint(300, 190));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
    // With the focus in the line edit the button paints its idle colours; if it held the focus
    // itself, the at-rest checks would meet the focus colours.
    other->setFocus();
    ASSERT_TRUE(WaitFor([&] { return other->hasFocus(); }));
  }

  // Moves the real pointer to a point of the window.
  void MovePointer(const QPoint& inWindow) { QCursor::setPos(window->mapToGlobal(inWindow)); }
  // Moves the pointer onto the button until it turns hot; a pointer warp on the virtual
  // display is now and then not reported as a move, so the pointer is nudged a pixel
  // back and forth until one is.
  bool HoverUntilHot(const QPoint& inButton = QPoint(60, 24)) {
    return test::MovePointerUntil(button->mapToGlobal(inButton), [&] { return button->IsHot(); });
  }
  // Moves to the same parking point as SetUp, inside the window but outside the button, and waits
  // until the hot state is gone.
  bool LeaveUntilCold() {
    return test::MovePointerUntil(window->mapToGlobal(QPoint(300, 190)),
                                  [&] { return !button->IsHot(); });
  }

  // grab() renders the widget through its paint code into a pixmap, so the image shows the
  // button's state at the moment of the call.
  QImage Grab() { return button->grab().toImage(); }

  // Deletes its children with it, which is why the two pointers below are plain and must not be
  // deleted by a test.
  std::unique_ptr<QWidget> window;
  CImageButton* button = nullptr;
  QLineEdit* other = nullptr;
};

// ---- colour shift ----

struct ShiftCase {
  QColor start;
  // Wider than the std::uint8_t the button takes, so the table can also hold indexes past the last
  // colour, such as 6 and 255.
  int index;
  int shade;
  // 0 means the shift was accepted; the table expects 5 for a shade out of range and 3 for an
  // index out of range.
  std::uint32_t result;
  // Read only when result is 0; for a refused shift the colours are compared with a snapshot
  // instead.
  QColor expected;
};

TEST(ImageButtonColors, ShiftStateColorTable) {
  // The three channels move by one common amount, cut to what the tightest channel allows. Shade
  // 30 on (236, 233, 216) becomes 19, as 236 + 19 = 255, giving (255, 252, 235). Shade -40 on (30,
  // 100, 200) becomes -30, as red reaches 0 first, giving (0, 70, 170). The accepted shades run
  // from -255 to 255, and one step beyond at either end is refused.
  const ShiftCase cases[] = {
      {QColor(212, 208, 200), CImageButton::ColorHotBack, 30, 0, QColor(242, 238, 230)},
      // The red channel's headroom of 19 limits the shift of all three.
      {QColor(236, 233, 216), CImageButton::ColorHotBack, 30, 0, QColor(255, 252, 235)},
      {QColor(255, 255, 255), CImageButton::ColorHotBack, 30, 0, QColor(255, 255, 255)},
      {QColor(30, 100, 200), CImageButton::ColorIdleText, -40, 0, QColor(0, 70, 170)},
      {QColor(0, 0, 0), CImageButton::ColorFocusBack, 255, 0, QColor(255, 255, 255)},
      {QColor(255, 255, 255), CImageButton::ColorFocusText, -255, 0, QColor(0, 0, 0)},
      {QColor(10, 20, 30), CImageButton::ColorIdleBack, 0, 0, QColor(10, 20, 30)},
      {QColor(10, 20, 30), CImageButton::ColorHotText, -15, 0, QColor(0, 10, 20)},
      // Refused: the colour stays.
      {QColor(10, 20, 30), CImageButton::ColorHotBack, 256, 5, QColor(10, 20, 30)},
      {QColor(10, 20, 30), CImageButton::ColorHotBack, -256, 5, QColor(10, 20, 30)},
      {QColor(10, 20, 30), 6, 30, 3, QColor()},
      {QColor(10, 20, 30), 255, 30, 3, QColor()},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "index " << c.index << " shade " << c.shade << " on "
                                    << c.start.name().toStdString());
    CImageButton button;
    const auto index = static_cast<std::uint8_t>(c.index);
    // A start colour is set only for an index that exists; the rows with 6 and 255 run on the
    // button's default colours.
    if (c.index < CImageButton::ColorCount) button.SetStateColor(index, c.start, false);
    // Taken before the shift so that the loop below can show that the other five colours, or all
    // six after a refusal, stay where they were.
    const QColor before[6] = {button.GetStateColor(0), button.GetStateColor(1),
                              button.GetStateColor(2), button.GetStateColor(3),
                              button.GetStateColor(4), button.GetStateColor(5)};
    EXPECT_EQ(button.ShiftStateColor(index, static_cast<short>(c.shade), true), c.result);
    for (std::uint8_t i = 0; i < CImageButton::ColorCount; ++i) {
      // Only the addressed colour of an accepted shift may change; a refused shift must leave even
      // that one alone.
      if (i == index && c.result == 0) {
        EXPECT_EQ(button.GetStateColor(i), c.expected);
      } else {
        EXPECT_EQ(button.GetStateColor(i), before[i]) << "colour " << int(i) << " moved";
      }
    }
  }
}

TEST(ImageButtonColors, DefaultsComeFromThePalette) {
  QWidget parent;
  QPalette pal = parent.palette();
  pal.setColor(QPalette::Button, QColor(11, 22, 33));
  pal.setColor(QPalette::ButtonText, QColor(44, 55, 66));
  parent.setPalette(pal);
  // Declared after its parent, so it is destroyed first and the parent does not try to delete an
  // object on the stack.
  CImageButton button(&parent);
  // Even indexes are the backgrounds and follow the Button role; the odd ones are the text colours
  // and follow ButtonText.
  for (std::uint8_t i : {0, 2, 4}) EXPECT_EQ(button.GetStateColor(i), QColor(11, 22, 33));
  for (std::uint8_t i : {1, 3, 5}) EXPECT_EQ(button.GetStateColor(i), QColor(44, 55, 66));
}

TEST(ImageButtonColors, SystemPaletteChangeDropsTheShift) {
  // The palette belongs to the application that the tests share, so it has to be put back at the
  // end or later tests would start from the changed colours.
  const QPalette saved = QApplication::palette();
  CImageButton button;
  const QColor face = button.GetStateColor(CImageButton::ColorHotBack);
  ASSERT_EQ(button.ShiftStateColor(CImageButton::ColorHotBack, 30, true), 0u);
  // Guards the test itself: if the shift had not moved the colour, the later checks could not show
  // that the shift was dropped.
  ASSERT_NE(button.GetStateColor(CImageButton::ColorHotBack), face);

  QPalette changed = saved;
  changed.setColor(QPalette::Button, QColor(101, 102, 103));
  changed.setColor(QPalette::ButtonText, QColor(1, 2, 3));
  QApplication::setPalette(changed);
  // Lets pending palette events reach the button before its colours are read.
  QCoreApplication::processEvents();
  for (std::uint8_t i : {0, 2, 4}) EXPECT_EQ(button.GetStateColor(i), QColor(101, 102, 103));
  for (std::uint8_t i : {1, 3, 5}) EXPECT_EQ(button.GetStateColor(i), QColor(1, 2, 3));
  QApplication::setPalette(saved);
}

// ---- icons ----

TEST(ImageButtonIcons, LoadsNumberedIconsAtTheirOwnSize) {
  CImageButton button;
  // A resting icon id of 0 means none is wanted, which is no error: the call succeeds and slot 1
  // keeps an invalid size.
  EXPECT_EQ(button.LoadIcons(149, 0), 0u);
  EXPECT_TRUE(button.HasIcon());
  EXPECT_EQ(button.IconSize(0), QSize(24, 24));
  EXPECT_EQ(button.IconSize(1), QSize());

  EXPECT_EQ(button.LoadIcons(150, 149), 0u);
  EXPECT_EQ(button.IconSize(0), QSize(24, 24));
  EXPECT_EQ(button.IconSize(1), QSize(24, 24));

  // The arguments are id, width and height for the active icon, then the same for the resting one.
  // Different sizes, 16 and 20, show that the two slots are not mixed up.
  EXPECT_EQ(button.LoadIconsSized(150, 16, 16, 149, 20, 20), 0u);
  EXPECT_EQ(button.IconSize(0), QSize(16, 16));
  EXPECT_EQ(button.IconSize(1), QSize(20, 20));
}

// Each block first loads a good icon, so that HasIcon() being false afterwards proves that a
// failed load also drops the icon held before.
TEST(ImageButtonIcons, UnreadableIconLeavesNone) {
  CImageButton button;
  ASSERT_EQ(button.LoadIcons(149, 0), 0u);
  EXPECT_EQ(button.LoadIcons(4242, 0), 1u);
  EXPECT_FALSE(button.HasIcon());

  ASSERT_EQ(button.LoadIcons(149, 0), 0u);
  EXPECT_EQ(button.LoadIcons(149, 4242), 1u) << "a missing resting icon fails too";
  EXPECT_FALSE(button.HasIcon());

  ASSERT_EQ(button.AssignIcons(SolidIcon(Qt::red)), 0u);
  EXPECT_EQ(button.AssignIcons(QIcon(new UnreadableIconEngine)), 1u);
  EXPECT_FALSE(button.HasIcon());

  ASSERT_EQ(button.AssignIcons(SolidIcon(Qt::red)), 0u);
  // The active icon is readable here, yet the failing resting icon makes the whole call fail and
  // neither of the two is kept.
  EXPECT_EQ(button.AssignIcons(SolidIcon(Qt::red), QIcon(new UnreadableIconEngine)), 1u);
  EXPECT_FALSE(button.HasIcon());
  EXPECT_EQ(button.IconSize(0), QSize());
}

// A null active icon is a request to clear: it returns 0, unlike an unreadable icon, and the
// resting icon passed along with it is not kept either.
TEST(ImageButtonIcons, NullActiveIconClears) {
  CImageButton button;
  ASSERT_EQ(button.AssignIcons(SolidIcon(Qt::red), SolidIcon(Qt::blue)), 0u);
  EXPECT_EQ(button.AssignIcons(QIcon(), SolidIcon(Qt::blue)), 0u);
  EXPECT_FALSE(button.HasIcon());
  EXPECT_EQ(button.IconSize(1), QSize());
}

// ---- painting per state ----

TEST_F(ButtonWindow, PaintsEachStateWithItsColoursEdgeAndIconPlace) {
  ASSERT_EQ(button->AssignIcons(SolidIcon(kIconActive)), 0u);
  const int w = button->width(), h = button->height();
  // With the 120 by 48 button this gives ix = 48 and iy = 12, so the icon covers x 48 to 71 and y
  // 12 to 35.
  const int ix = (w - 24) / 2, iy = (h - 24) / 2;  // caption-less: centred both ways

  // At rest: no edge, idle background, the one icon centred.
  QImage img = Grab();
  EXPECT_EQ(PixelAt(img, 0, 0), kIdleBack);
  EXPECT_EQ(PixelAt(img, w - 1, h - 1), kIdleBack);
  EXPECT_EQ(PixelAt(img, ix, iy), kIconActive);
  // Offset 23 is the last pixel of a 24 pixel icon; the two checks after it look one pixel outside
  // its left and top sides.
  EXPECT_EQ(PixelAt(img, ix + 23, iy + 23), kIconActive);
  EXPECT_EQ(PixelAt(img, ix - 1, iy), kIdleBack);
  EXPECT_EQ(PixelAt(img, ix, iy - 1), kIdleBack);

  // Hot: raised edge (light top and left, dark bottom and right), hot background.
  ASSERT_TRUE(HoverUntilHot());
  img = Grab();
  EXPECT_EQ(PixelAt(img, 0, 0), kLight);
  // The light lines end one pixel early, at w - 2 and h - 2, because the top right and bottom left
  // corners belong to the dark lines.
  EXPECT_EQ(PixelAt(img, w - 2, 0), kLight);
  EXPECT_EQ(PixelAt(img, 0, h - 2), kLight);
  EXPECT_EQ(PixelAt(img, w - 1, 0), kDark);
  EXPECT_EQ(PixelAt(img, 0, h - 1), kDark);
  EXPECT_EQ(PixelAt(img, w - 1, h - 1), kDark);
  EXPECT_EQ(PixelAt(img, 1, 1), kHotBack);
  EXPECT_EQ(PixelAt(img, ix, iy), kIconActive);
  EXPECT_EQ(PixelAt(img, ix - 1, iy), kHotBack);

  // Pressed: sunken edge, icon shifted by (1, 1).
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(60, 24));
  ASSERT_TRUE(button->isDown());
  img = Grab();
  EXPECT_EQ(PixelAt(img, 0, 0), kDark);
  EXPECT_EQ(PixelAt(img, w - 2, 0), kDark);
  EXPECT_EQ(PixelAt(img, w - 1, h - 1), kLight);
  EXPECT_EQ(PixelAt(img, 0, h - 1), kLight);
  EXPECT_EQ(PixelAt(img, 1, 1), kHotBack);
  // With the shift the icon starts at (49, 13) and ends at (72, 36), so its former first pixel at
  // (48, 12) now shows the background.
  EXPECT_EQ(PixelAt(img, ix, iy), kHotBack);
  EXPECT_EQ(PixelAt(img, ix + 1, iy + 1), kIconActive);
  EXPECT_EQ(PixelAt(img, ix + 24, iy + 24), kIconActive);
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(60, 24));

  // Focused, pointer elsewhere: focus background, no edge, no focus rectangle.
  ASSERT_TRUE(LeaveUntilCold());
  button->setFocus();
  ASSERT_TRUE(WaitFor([&] { return button->hasFocus(); }));
  img = Grab();
  EXPECT_EQ(PixelAt(img, 0, 0), kFocusBack);
  // Probes inside the border, where a focus rectangle would be expected to leave its mark.
  EXPECT_EQ(PixelAt(img, 3, 3), kFocusBack);
  EXPECT_EQ(PixelAt(img, w - 1, h - 1), kFocusBack);
  EXPECT_EQ(PixelAt(img, ix, iy), kIconActive);
}

TEST_F(ButtonWindow, CaptionTakesTheStateTextColourRightOfTheIcon) {
  QFont big = button->font();
  // Large bold letters have solid strokes, so enough pixels carry the exact text colour even when
  // the edges of the glyphs are smoothed.
  big.setPixelSize(22);
  big.setBold(true);
  button->setFont(big);
  button->setText(QStringLiteral("HH"));
  ASSERT_EQ(button->AssignIcons(SolidIcon(kIconActive)), 0u);
  const int h = button->height();
  const int iy = (h - 24) / 2;
  // With a caption the icon moves from the centre to x = 3 and ends at 3 + 24 = 27, so the caption
  // can use x 27 to 119 of the 120 pixel button.
  const QRect captionArea(3 + 24, 0, button->width() - 27, h);

  QImage img = Grab();
  EXPECT_EQ(PixelAt(img, 3, iy), kIconActive) << "icon at the image origin";
  EXPECT_EQ(PixelAt(img, 2, iy), kIdleBack);
  EXPECT_GT(CountColor(img, kIdleText, captionArea), 10);
  EXPECT_EQ(CountColor(img, kIdleText, QRect(0, 0, 27, h)), 0) << "caption starts after icon";
  EXPECT_EQ(CountColor(img, kHotText, img.rect()), 0);

  // Points at the corner of the button, which shows that hovering counts over the whole widget and
  // not just over its icon or caption.
  ASSERT_TRUE(HoverUntilHot(QPoint(2, 2)));
  img = Grab();
  EXPECT_GT(CountColor(img, kHotText, captionArea), 10);
  EXPECT_EQ(CountColor(img, kIdleText, img.rect()), 0);

  ASSERT_TRUE(LeaveUntilCold());
  button->setFocus();
  ASSERT_TRUE(WaitFor([&] { return button->hasFocus(); }));
  img = Grab();
  EXPECT_GT(CountColor(img, kFocusText, captionArea), 10);

  // Disabled: embossed in the palette's light and dark colours, no state colour.
  button->setEnabled(false);
  img = Grab();
  EXPECT_GT(CountColor(img, kLight, captionArea), 10);
  EXPECT_GT(CountColor(img, kDark, captionArea), 10);
  EXPECT_EQ(CountColor(img, kIdleText, img.rect()), 0);
  EXPECT_EQ(CountColor(img, kFocusText, img.rect()), 0);
}

TEST_F(ButtonWindow, RestingIconAtRestActiveIconWhileHot) {
  ASSERT_EQ(button->AssignIcons(SolidIcon(kIconActive), SolidIcon(kIconResting)), 0u);
  // The centre (60, 24) lies inside the centred icon, so one pixel is enough to tell which of the
  // two icons is drawn.
  const int cx = button->width() / 2, cy = button->height() / 2;
  EXPECT_EQ(PixelAt(Grab(), cx, cy), kIconResting);
  ASSERT_TRUE(HoverUntilHot(QPoint(2, 2)));
  EXPECT_EQ(PixelAt(Grab(), cx, cy), kIconActive);
}

// ---- hover ----

TEST_F(ButtonWindow, HoverEndsWhenThePointerLeaves) {
  ASSERT_TRUE(HoverUntilHot());
  EXPECT_TRUE(LeaveUntilCold());
}

TEST_F(ButtonWindow, HoverEndsOnFocusLossAndOnDisable) {
  button->setFocus();
  ASSERT_TRUE(WaitFor([&] { return button->hasFocus(); }));
  ASSERT_TRUE(HoverUntilHot());
  // The pointer stays over the button, so only the loss of focus can end the hover.
  other->setFocus();
  EXPECT_TRUE(WaitFor([&] { return !button->IsHot(); }));

  // A point slightly off the previous one, so that the pointer really has to move for the button
  // to turn hot again.
  ASSERT_TRUE(HoverUntilHot(QPoint(61, 25)));
  button->setEnabled(false);
  // Checked without waiting: the hot state must be gone by the time setEnabled() returns.
  EXPECT_FALSE(button->IsHot());
}

TEST_F(ButtonWindow, HoverEndsWhenTheWindowIsDeactivated) {
  ASSERT_TRUE(HoverUntilHot());
  QWidget elsewhere;
  // Placed clear of the first window, which spans x 100 to 419 and y 100 to 299, so the pointer
  // stays over the button and only the activation changes.
  elsewhere.setGeometry(700, 500, 100, 100);
  elsewhere.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&elsewhere, 10000));
  elsewhere.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, 10000));
  EXPECT_TRUE(WaitFor([&] { return !button->IsHot(); }));
}

TEST_F(ButtonWindow, MoveWithLeftButtonHeldDoesNotStartHover) {
  const QPoint local(60, 24);
  const QPoint global = button->mapToGlobal(local);
  // For a move, button() is NoButton and the held button appears only in buttons(), so that is
  // where the left button has to be set.
  QMouseEvent held(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(button, &held);
  EXPECT_FALSE(button->IsHot());
  // The same move without a held button is the counter-check: it turns the button hot, so the
  // first result was due to the held button.
  QMouseEvent free(QEvent::MouseMove, QPointF(local), QPointF(global), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(button, &free);
  EXPECT_TRUE(button->IsHot());
}

TEST_F(ButtonWindow, DraggingOntoTheButtonThenReleasingOnIt) {
  // Real pointer: press on the window beside the button, drag onto it, release there.
  const QRect overButton(button->mapToGlobal(QPoint(0, 0)), button->size());
  int heldMovesOverButton = 0;
  // Installed on the application because Qt sends the moves of a drag to the widget that took the
  // press, here the window, and a filter on the button would miss them. One move may be counted
  // more than once on its way through the application, so only a count above zero has a meaning.
  struct Counter : QObject {
    int* n;
    QRect area;
    Counter(int* count, const QRect& r) : n(count), area(r) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(e);
        if ((me->buttons() & Qt::LeftButton) && area.contains(me->globalPosition().toPoint())) ++*n;
      }
      // Returning false lets the event travel on; the filter only watches.
      return false;
    }
  } counter(&heldMovesOverButton, overButton);
  QApplication::instance()->installEventFilter(&counter);

  MovePointer(QPoint(200, 40));
  // The press must land beside the button, whose right edge is at x 139, so the pointer has to
  // have arrived at x 200 before the mouse button goes down.
  ASSERT_TRUE(WaitFor([&] { return QCursor::pos() == window->mapToGlobal(QPoint(200, 40)); }));
  ASSERT_TRUE(test::Xdotool({"mousedown", "1"}));
  ASSERT_TRUE(test::MovePointerUntil(button->mapToGlobal(QPoint(60, 24)), [&] {
    return heldMovesOverButton > 0;
  })) << "no move over the button with the button held was delivered";
  // Gives a wrongly started hover time to show before its absence is checked.
  QTest::qWait(100);
  EXPECT_FALSE(button->IsHot());
  ASSERT_TRUE(test::Xdotool({"mouseup", "1"}));
  // After the release the next plain move over the button has to start the hover as usual.
  EXPECT_TRUE(HoverUntilHot(QPoint(62, 26)));
  QApplication::instance()->removeEventFilter(&counter);
}

// ---- clicks, default button, focus ----

TEST_F(ButtonWindow, DoubleClickCountsAsTwoClicks) {
  // Qt delivers the second press of a double click as a separate event type, and the button must
  // still emit clicked for it. The real clicks come 60 ms apart so that they are taken as a double
  // click, which the counter confirms.
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  int doubleClicks = 0;
  test::DoubleClickCounter counter(&doubleClicks);
  button->installEventFilter(&counter);

  ASSERT_TRUE(HoverUntilHot());
  ASSERT_TRUE(test::Xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
  ASSERT_TRUE(WaitFor([&] { return clicks.count() >= 2; }));
  // Leaves time for a surplus third click to arrive, which the exact count below would reveal.
  QTest::qWait(200);
  EXPECT_EQ(doubleClicks, 1) << "the two clicks were not a double click";
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_TRUE(button->hasFocus()) << "a click leaves the focus on the button";
}

TEST(ImageButtonDialog, EnterPressesTheDefaultButton) {
  QDialog dialog;
  auto* edit = new QLineEdit(&dialog);
  auto* button = new CImageButton(QStringLiteral("OK"), &dialog);
  button->setGeometry(10, 40, 80, 30);
  button->setDefault(true);
  EXPECT_TRUE(button->IsDefaultButton());
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 10000));
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 10000));
  edit->setFocus();
  // The line edit leaves Return unhandled, so the key travels up to the dialog, which clicks its
  // default button.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(clicks.count(), 1);
}

TEST_F(ButtonWindow, DisablingTheFocusedButtonMovesFocusToTheNextItem) {
  button->setFocus();
  ASSERT_TRUE(WaitFor([&] { return button->hasFocus(); }));
  // The pointer plays no part here; the line edit gets the focus because it follows the button in
  // the focus chain.
  button->setEnabled(false);
  EXPECT_TRUE(WaitFor([&] { return other->hasFocus(); }));
}

TEST(ImageButtonFocus, DisablingTheOnlyFocusableItemFocusesTheParent) {
  QWidget window;
  window.setGeometry(100, 100, 200, 100);
  // A panel between window and button tells the direct parent apart from the top-level window. A
  // plain QWidget has no focus policy, so tabbing cannot reach it and the focus has to be handed
  // to it explicitly.
  auto* panel = new QWidget(&window);
  panel->setGeometry(0, 0, 200, 100);
  auto* button = new CImageButton(QStringLiteral("B"), panel);
  button->setGeometry(10, 10, 80, 30);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 10000));
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
  button->setFocus();
  ASSERT_TRUE(WaitFor([&] { return button->hasFocus(); }));
  button->setEnabled(false);
  EXPECT_TRUE(WaitFor([&] { return panel->hasFocus(); }));
}

// ---- tooltip ----

TEST_F(ButtonWindow, TipCoversTheRectangleOfTheFirstSetTipText) {
  button->SetTipText(QString(), true);
  EXPECT_FALSE(button->HasTipTool()) << "a null text does nothing";

  button->SetTipText(QStringLiteral("first"), true);
  ASSERT_TRUE(button->HasTipTool());
  // The rectangle is the button's size at the first non-null text. The resize and the second text
  // that follow must leave it at 120 by 48.
  EXPECT_EQ(button->TipRect(), QRect(0, 0, 120, 48));
  button->resize(200, 80);
  button->SetTipText(QStringLiteral("复制后，您可以用 Ctrl+V 将动画粘贴到 QQ 聊天窗口"), true);
  EXPECT_EQ(button->TipRect(), QRect(0, 0, 120, 48));

  // Sends the help event directly, which avoids the wait for the system's tooltip delay and lets
  // the position be chosen freely.
  auto help = [&](const QPoint& p) {
    QHelpEvent e(QEvent::ToolTip, p, button->mapToGlobal(p));
    QApplication::sendEvent(button, &e);
  };
  help(QPoint(10, 10));
  ASSERT_NE(button->TipWindow(), nullptr);
  EXPECT_TRUE(button->TipWindow()->isVisible());
  EXPECT_EQ(button->TipWindow()->text(), button->TipText());
  // The button is now 200 by 80, so (150, 60) is on it but beyond the 120 by 48 of the tip, and
  // the tip shown before must be hidden.
  help(QPoint(150, 60));  // inside the button now, outside the tip's rectangle
  EXPECT_FALSE(button->TipWindow()->isVisible());

  button->EnableTip(false);
  help(QPoint(10, 10));
  EXPECT_FALSE(button->TipWindow()->isVisible());
}

TEST_F(ButtonWindow, LongTipsWrapAt400Pixels) {
  // 20 times 15 characters make 300, far too many for a single line of 400 pixels, and the spaces
  // give places to break.
  const QString longText = QString(QStringLiteral("wrap me please ")).repeated(20);
  button->SetTipText(longText, true);
  QHelpEvent e(QEvent::ToolTip, QPoint(5, 5), button->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(button, &e);
  QLabel* tip = button->TipWindow();
  ASSERT_NE(tip, nullptr);
  ASSERT_TRUE(tip->isVisible());
  EXPECT_LE(tip->width(), 400);
  // Requiring more than two line heights means that at least a third line, or much padding, is
  // present, so the width limit was not met by cutting the text off.
  EXPECT_GT(tip->height(), 2 * tip->fontMetrics().height()) << "the text did not wrap";
}

}  // namespace
}  // namespace vimora
