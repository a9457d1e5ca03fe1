/*
 * Checks CLinkLabel: its defaults, the colours and underline it paints, how it fits itself to its
 * text, what a click opens and what the user sees when opening fails. The LinkWindow fixture gives
 * each label made by MakeLabel an opener that only records the target and returns a code chosen by
 * the test, so no link is really opened. Looks are judged by counting pixels of an exact colour in
 * a grabbed image. A test that expects an error box must create a MessageBoxCatcher before the
 * click, because the click does not return until the box is closed.
 */
#include "widgets/link_label.h"

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <QToolTip>
#include <memory>

#include "message_box_guard.h"
#include "widget_test_util.h"

namespace vimora {
namespace {

using test::CountColor;
using test::WaitFor;

// These equal the label's built-in colours, which DefaultsAfterConstruction confirms; the pixel
// counts in the other tests depend on them.
const QColor kLink(0, 0, 238);
const QColor kVisited(85, 26, 139);
const QColor kHover(255, 0, 0);

// Closes the next modal message box and remembers what it said.
class MessageBoxCatcher : public QObject {
 public:
  // Polls every 20 ms, since the box opens inside the click and blocks the test. The timer keeps
  // running in the box's own event loop, which is how the box can be read and closed.
  MessageBoxCatcher() {
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The timer goes on until a message box is really on screen; other modal widgets are left
      // alone.
      if (!box || !box->isVisible()) return;
      seen = true;
      // Everything is copied before accept(), as the box may no longer exist once its loop has
      // ended.
      text = box->text();
      title = box->windowTitle();
      icon = box->icon();
      buttons = box->standardButtons();
      // Ends the modal loop, so the click that opened the box can return to the test.
      box->accept();
      m_timer.stop();
    });
    m_timer.start();
  }
  bool seen = false;
  QString text;
  QString title;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;

 private:
  test::ExpectMessageBoxes m_expected;
  QTimer m_timer;
};

class LinkWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->setGeometry(100, 100, 400, 200);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Button, QColor(230, 230, 230));
    window->setPalette(pal);
    QFont big = window->font();
    // Large bold text gives solid strokes, so the exact text colour turns up in enough pixels to
    // count.
    big.setPixelSize(24);
    big.setBold(true);
    window->setFont(big);
    // Keeps the pointer in the far corner, away from the labels near (20, 20), so that none starts
    // out hovered.
    QCursor::setPos(window->mapToGlobal(QPoint(390, 190)));
  }
  // Call this before Show(): Qt shows children along with their parent, while a child added to a
  // visible window stays hidden until it is shown itself.
  CLinkLabel* MakeLabel(const QString& text, const QString& target = QString()) {
    auto* label = new CLinkLabel(text, target, window.get());  // owned by window
    label->move(20, 20);
    label->FitToText();
    label->SetOpener([this](const QString& t) {
      opened.push_back(t);
      // Read at the time of the click, so a test may change openResult after the label has been
      // made.
      return openResult;
    });
    return label;
  }
  // A failed ASSERT in here only leaves this helper, not the test that called it, though the test
  // is still marked as failed.
  void Show() {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 10000));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 10000));
  }
  void PointAt(QWidget* w, const QPoint& p) { QCursor::setPos(w->mapToGlobal(p)); }
  // A pointer warp on the virtual display is now and then not reported as a move; the
  // pointer is nudged until the label sees one.
  bool HoverUntilHovering(CLinkLabel* label, const QPoint& p) {
    return test::MovePointerUntil(label->mapToGlobal(p), [&] { return label->IsHovering(); });
  }
  void PointAway() { QCursor::setPos(window->mapToGlobal(QPoint(390, 190))); }

  int TextPixels(CLinkLabel* label, const QColor& c) {
    return CountColor(label->grab().toImage(), c, label->rect());
  }
  // True when some pixel row is coloured c over most of the text's width: an underline.
  bool HasUnderline(CLinkLabel* label, const QColor& c) {
    const QImage img = label->grab().toImage();
    const int width = label->fontMetrics().horizontalAdvance(label->text());
    for (int y = 0; y < img.height(); ++y) {
      // The share is 80 percent: for a text 100 pixels wide a row needs more than 80 pixels of the
      // colour. Rows through the letters alone have too many gaps for that.
      if (CountColor(img, c, QRect(0, y, img.width(), 1)) > width * 8 / 10) return true;
    }
    return false;
  }

  std::unique_ptr<QWidget> window;
  std::vector<QString> opened;
  // Success by default; the tests for failure set another code before clicking.
  int openResult = CLinkLabel::kOpenSucceeded;
};

TEST(LinkLabelSetup, DefaultsAfterConstruction) {
  CLinkLabel label(QStringLiteral("https://a.example.org"));
  EXPECT_EQ(label.GetLinkColor(), kLink);
  EXPECT_EQ(label.GetVisitedColor(), kVisited);
  EXPECT_EQ(label.GetHoverColor(), kHover);
  EXPECT_FALSE(label.GetVisited());
  EXPECT_EQ(label.GetUnderlineMode(), CLinkLabel::UnderlineOnHover);
  EXPECT_TRUE(label.GetFitToText());
  // The default mode underlines on hover only, so the font starts without one.
  EXPECT_FALSE(label.font().underline()) << "no underline before the pointer comes";
  ASSERT_TRUE(label.GetHandCursor().has_value());
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
  // The lowest byte is red and the highest blue: 0xFF0000 is pure blue, and 0x8B1A55 splits into
  // 0x55 = 85, 0x1A = 26 and 0x8B = 139.
  EXPECT_EQ(CLinkLabel::ColorFromRef(0xFF0000), QColor(0, 0, 255));
  EXPECT_EQ(CLinkLabel::ColorFromRef(0x8B1A55), kVisited);
}

// With only a text, the text is also the target; with only a target, the target is also shown.
// When both are given they stay apart.
TEST(LinkLabelSetup, TargetAndTextFallBackOnEachOther) {
  CLinkLabel noTarget(QStringLiteral("https://own.example.org"));
  EXPECT_EQ(noTarget.GetTarget(), QStringLiteral("https://own.example.org"));

  CLinkLabel noText(QString(), QStringLiteral("mailto:x@example.org"));
  EXPECT_EQ(noText.text(), QStringLiteral("mailto:x@example.org"));
  EXPECT_EQ(noText.GetTarget(), QStringLiteral("mailto:x@example.org"));

  CLinkLabel both(QStringLiteral("Home"), QStringLiteral("https://home.example.org"));
  EXPECT_EQ(both.text(), QStringLiteral("Home"));
  EXPECT_EQ(both.GetTarget(), QStringLiteral("https://home.example.org"));
}

TEST(LinkLabelSetup, HandCursorCanBeReplaced) {
  CLinkLabel label(QStringLiteral("x"));
  label.SetHandCursor(QCursor(Qt::CrossCursor));
  EXPECT_EQ(label.cursor().shape(), Qt::CrossCursor);
  // An empty optional does not leave the label without a hand: it returns to the default pointing
  // hand.
  label.SetHandCursor(std::nullopt);
  EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
}

TEST(LinkLabelErrors, MessageTexts) {
  // Six codes have their own text. Others, whether between the listed ones, negative or above 32,
  // yield the general text with the number in it. The comparison is exact, including the line
  // breaks and the space at the end of the text for 26.
  const std::pair<int, const char*> cases[] = {
      {0, "The operating system is out\nof memory or resources."},
      {2, "The specified file was not found."},
      {5, "The operating system denied\naccess to the specified file."},
      {26, "A sharing violation occurred. "},
      {31, "There is no application associated\nwith the given filename extension."},
      {32, "The specified dynamic-link library was not found."},
      {7, "Unknown Error (7) occurred."},
      {-5, "Unknown Error (-5) occurred."},
      {33, "Unknown Error (33) occurred."},
  };
  for (const auto& [code, reason] : cases) {
    EXPECT_EQ(CLinkLabel::OpenErrorMessage(code),
              QStringLiteral("Unable to open hyperlink:\n\n") + QString::fromLatin1(reason))
        << "code " << code;
  }
}

TEST_F(LinkWindow, ColoursFollowHoverAndVisit) {
  CLinkLabel* label = MakeLabel(QStringLiteral("Link"), QStringLiteral("https://x.example.org"));
  Show();
  EXPECT_GT(TextPixels(label, kLink), 20);
  EXPECT_EQ(TextPixels(label, kHover), 0);

  ASSERT_TRUE(HoverUntilHovering(label, QPoint(3, 3)));
  EXPECT_EQ(label->CurrentTextColor(), kHover);
  EXPECT_GT(TextPixels(label, kHover), 20);
  EXPECT_EQ(TextPixels(label, kLink), 0);

  // A successful click shows the visited colour at once, pointer still over the label.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(label->GetVisited());
  EXPECT_FALSE(label->IsHovering());
  EXPECT_GT(TextPixels(label, kVisited), 20);
  EXPECT_EQ(TextPixels(label, kHover), 0);

  // The next move over it shows the hover colour again, also for a visited link.
  ASSERT_TRUE(HoverUntilHovering(label, QPoint(5, 4)));
  EXPECT_GT(TextPixels(label, kHover), 20);

  PointAway();
  ASSERT_TRUE(WaitFor([&] { return !label->IsHovering(); }));
  EXPECT_GT(TextPixels(label, kVisited), 20);
  // The visited state is not final: clearing it brings back the link colour.
  label->SetVisited(false);
  EXPECT_GT(TextPixels(label, kLink), 20);
}

TEST_F(LinkWindow, HoverColourMinusOneMeansHighlight) {
  CLinkLabel* label = MakeLabel(QStringLiteral("L"));
  // An invalid QColor stands for the minus one of the test's name, and the label answers with the
  // palette's highlight colour instead.
  label->SetLinkColors(Qt::green, Qt::blue, QColor());
  EXPECT_EQ(label->GetLinkColor(), QColor(Qt::green));
  EXPECT_EQ(label->GetHoverColor(), label->palette().color(QPalette::Highlight));
}

struct UnderlineCase {
  int mode;
  bool atRest;
  bool hovering;
  bool afterLeaving;
};

TEST_F(LinkWindow, UnderlineModes) {
  const UnderlineCase cases[] = {
      {CLinkLabel::UnderlineOnHover, false, true, false},
      {CLinkLabel::UnderlineAlways, true, true, true},
      {CLinkLabel::UnderlineNever, false, false, false},
  };
  std::vector<CLinkLabel*> labels;
  int row = 0;
  for (const UnderlineCase& c : cases) {
    CLinkLabel* label = MakeLabel(QStringLiteral("Underline"));
    // The labels sit at y 20, 70 and 120, far enough apart that the pointer over one does not
    // touch the next.
    label->move(20, 20 + 50 * row++);
    label->SetUnderlineMode(c.mode);
    labels.push_back(label);
  }
  Show();
  for (size_t i = 0; i < labels.size(); ++i) {
    const UnderlineCase& c = cases[i];
    CLinkLabel* label = labels[i];
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    // The font flag and the painted row are checked separately, so a flag that is set but not
    // painted, or the reverse, is caught.
    EXPECT_EQ(label->font().underline(), c.atRest);
    EXPECT_EQ(HasUnderline(label, kLink), c.atRest);

    ASSERT_TRUE(HoverUntilHovering(label, QPoint(4, 4)));
    EXPECT_EQ(label->font().underline(), c.hovering);
    EXPECT_EQ(HasUnderline(label, kHover), c.hovering);

    PointAway();
    ASSERT_TRUE(WaitFor([&] { return !label->IsHovering(); }));
    EXPECT_EQ(label->font().underline(), c.afterLeaving);
    EXPECT_EQ(HasUnderline(label, kLink), c.afterLeaving);
  }
}

struct FitCase {
  Qt::Alignment align;
  const char* name;
};

TEST_F(LinkWindow, FitsToTheTextKeepingTheAlignedEdge) {
  const FitCase cases[] = {
      {Qt::AlignLeft | Qt::AlignTop, "left"},
      {Qt::AlignRight | Qt::AlignTop, "right"},
      {Qt::AlignHCenter | Qt::AlignTop, "centre"},
      {Qt::AlignLeft | Qt::AlignVCenter, "left, middle"},
  };
  // The window is already visible when the labels are added, so each has to be shown by itself
  // further down.
  Show();
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto* label = new CLinkLabel(QStringLiteral("Fit me"), window.get());
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setLineWidth(2);
    label->setAlignment(c.align);
    // Widths and heights are odd so that centring can meet a remainder. If the text needs 100 of
    // the 301 pixels, d is 201 / 2 = 100, and the label runs from x 140 to 240, which is 101 wide.
    const QRect before(40, 30, 301, 81);
    label->setGeometry(before);
    label->show();
    label->FitToText();
    QFont underlined = label->font();
    // The size is measured with the underlined font, even though the label is not underlined at
    // rest, so that the hover look fits as well.
    underlined.setUnderline(true);
    const QSize text = QFontMetrics(underlined).size(0, label->text());
    // The frame is 2 pixels wide on each side, which adds 4 to both width and height.
    const int cx = text.width() + 4, cy = text.height() + 4;
    const QRect r = label->geometry();
    if (c.align & Qt::AlignHCenter) {
      // A centred label gives up the same amount on both sides, so the edges are checked and not
      // the width, which can be one pixel more than cx.
      const int d = (before.width() - cx) / 2;
      EXPECT_EQ(r.left(), before.left() + d);
      EXPECT_EQ(r.right(), before.right() - d);
    } else if (c.align & Qt::AlignRight) {
      EXPECT_EQ(r.right(), before.right());
      EXPECT_EQ(r.width(), cx);
    } else {
      EXPECT_EQ(r.left(), before.left());
      EXPECT_EQ(r.width(), cx);
    }
    if (c.align & Qt::AlignVCenter) {
      const int d = (before.height() - cy) / 2;
      EXPECT_EQ(r.top(), before.top() + d);
      EXPECT_EQ(r.bottom(), before.bottom() - d);
    } else {
      EXPECT_EQ(r.top(), before.top());
      EXPECT_EQ(r.height(), cy);
    }
    // The whole text is visible in the link colour.
    EXPECT_GT(TextPixels(label, kLink), 20);
    // Removes the label before the next case puts its own in the same place.
    delete label;
  }
}

TEST_F(LinkWindow, FittingCanBeTurnedOff) {
  auto* label = new CLinkLabel(QStringLiteral("Fit me"), window.get());
  label->SetFitToText(false);
  label->setGeometry(10, 10, 300, 60);
  // Setting a target must not bring the fitting back while it is turned off.
  label->SetTarget(QStringLiteral("https://x.example.org"));
  EXPECT_EQ(label->geometry(), QRect(10, 10, 300, 60));
  // Turning it on fits the label at once, with no further call needed.
  label->SetFitToText(true);
  EXPECT_LT(label->width(), 300);
}

TEST_F(LinkWindow, LabelWithoutTargetOpensItsOwnText) {
  CLinkLabel* label = MakeLabel(QStringLiteral("https://own.example.org"));
  Show();
  // The label was made with a null target, so the opener must receive the text.
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], QStringLiteral("https://own.example.org"));
}

TEST_F(LinkWindow, DoubleClickOpensOnce) {
  CLinkLabel* label = MakeLabel(QStringLiteral("https://own.example.org"));
  Show();
  int doubleClicks = 0;
  test::DoubleClickCounter counter(&doubleClicks);
  label->installEventFilter(&counter);
  ASSERT_TRUE(HoverUntilHovering(label, QPoint(3, 3)));
  ASSERT_TRUE(test::Xdotool({"click", "--repeat", "2", "--delay", "60", "1"}));
  // Waiting for the double click event makes sure that the second press has arrived; the pause
  // after it leaves time for a second opening, which the count would show.
  ASSERT_TRUE(WaitFor([&] { return doubleClicks > 0; }));
  QTest::qWait(100);
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(LinkWindow, FailedOpenShowsTheReasonForAKnownCode) {
  CLinkLabel* label = MakeLabel(QStringLiteral("Busy"), QStringLiteral("https://x.example.org"));
  Show();
  // One of the codes with a text of its own, unlike the 7 used in the next test.
  openResult = 26;
  MessageBoxCatcher box;
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
  // No waiting is needed: the click has returned, so the box has already been shown and closed.
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text,
            QStringLiteral("Unable to open hyperlink:\n\nA sharing violation occurred. "));
  EXPECT_EQ(box.title, QStringLiteral("Vimora"));
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.buttons, QMessageBox::Ok);
  // A failed opening must not count as a visit, so the label keeps its link colour.
  EXPECT_FALSE(label->GetVisited());
  EXPECT_GT(TextPixels(label, kLink), 20);
}

TEST_F(LinkWindow, FailedOpenShowsUnknownErrorForAnUnlistedCode) {
  CLinkLabel* label = MakeLabel(QStringLiteral("Odd"), QStringLiteral("https://x.example.org"));
  Show();
  openResult = 7;
  MessageBoxCatcher box;
  QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(3, 3));
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.text, QStringLiteral("Unable to open hyperlink:\n\nUnknown Error (7) occurred."));
  EXPECT_FALSE(label->GetVisited());
}

TEST_F(LinkWindow, TipShowsTheTargetUnlessDisabled) {
  CLinkLabel* label = MakeLabel(QStringLiteral("Tip"), QStringLiteral("https://tip.example.org"));
  Show();
  PointAt(label, QPoint(3, 3));
  QHelpEvent help(QEvent::ToolTip, QPoint(3, 3), label->mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(label, &help);
  ASSERT_TRUE(WaitFor([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("https://tip.example.org"));

  // Disabling the tip must also take away the one on screen, not just prevent the next.
  label->EnableTip(false);
  ASSERT_TRUE(WaitFor([] { return !QToolTip::isVisible(); }));
  QApplication::sendEvent(label, &help);
  // A short pause, so that a tip wrongly shown for the repeated help event would be noticed.
  QTest::qWait(50);
  EXPECT_FALSE(QToolTip::isVisible());
}

}  // namespace
}  // namespace vimora
