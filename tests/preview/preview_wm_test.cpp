// The preview window under a real window manager (openbox), whose title bar and
// borders the window's size must include.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <functional>

#include "fake_owner.h"
#include "preview/preview_dlg.h"
#include "preview/preview_owner.h"
#include "support/wait_for.h"
#include "widgets/image_button.h"

namespace vimora {
namespace {

using test::WaitFor;

using test::FakeOwner;

class WindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    config = new QTemporaryDir;
    ASSERT_TRUE(config->isValid());
    // A large title font, so that the title bar is clearly not the 20 pixels assumed
    // before a window manager has spoken.
    QFile rc(config->filePath("rc.xml"));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <theme>
    <font place="ActiveWindow"><name>sans</name><size>16</size></font>
    <font place="InactiveWindow"><name>sans</name><size>16</size></font>
  </theme>
</openbox_config>
)");
    rc.close();
    wm = new QProcess;
    wm->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm->start(QStringLiteral("openbox"),
              {QStringLiteral("--sm-disable"), QStringLiteral("--config-file"), rc.fileName()});
    ASSERT_TRUE(wm->waitForStarted(10000));
    // The window manager is up once it decorates a window.
    QWidget probe;
    probe.setWindowTitle("probe");
    probe.resize(100, 100);
    probe.show();
    ASSERT_TRUE(WaitFor([&] { return probe.windowHandle()->frameMargins().top() > 0; }));
  }
  static void TearDownTestSuite() {
    wm->terminate();
    wm->waitForFinished(10000);
    delete wm;
    delete config;
  }
  static QProcess* wm;
  static QTemporaryDir* config;

  FakeOwner owner;
  CPreviewDlg dlg{&owner};
};
QProcess* WindowManagerTest::wm = nullptr;
QTemporaryDir* WindowManagerTest::config = nullptr;

QString Describe(const QRect& r) {
  return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

TEST_F(WindowManagerTest, FirstOpenCountsTheRealTitleBar) {
  dlg.ShowResult(50, 500, 1.0f);
  ASSERT_TRUE(WaitFor([&] { return dlg.windowHandle()->frameMargins().top() > 0; }));
  const int caption = dlg.windowHandle()->frameMargins().top();
  EXPECT_NE(caption, CPreviewDlg::kDefaultCaptionHeight);
  EXPECT_EQ(dlg.CaptionHeight(), caption);
  const QRect expected(388, 50, 200, 500 + caption + 60);
  EXPECT_TRUE(WaitFor([&] { return dlg.frameGeometry() == expected; }))
      << Describe(dlg.frameGeometry()).toStdString();
  EXPECT_TRUE(WaitFor([&] { return dlg.isActiveWindow(); }));
}

TEST_F(WindowManagerTest, ReopenUsesTheDecorationsSeenBefore) {
  dlg.ShowResult(50, 500, 1.0f);
  ASSERT_TRUE(WaitFor([&] { return dlg.windowHandle()->frameMargins().top() > 0; }));
  const int caption = dlg.windowHandle()->frameMargins().top();
  ASSERT_TRUE(WaitFor([&] { return dlg.frameGeometry().height() == 500 + caption + 60; }));
  dlg.close();
  ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));

  // A hidden window has no frame; the one seen before is what counts.
  EXPECT_EQ(dlg.CaptionHeight(), caption);
  owner.ownerRect = QRect(40, 30, 288, 64);
  owner.captureRect = QRect(40, 94, 288, 200);
  dlg.ShowResult(50, 40, 1.0f);
  const QRect expected(40 + 288, 30, 200, 64 + 200 + 40);
  EXPECT_TRUE(WaitFor([&] { return dlg.frameGeometry() == expected; }))
      << Describe(dlg.frameGeometry()).toStdString();
}

// A place that runs past the screen's right edge: the window manager keeps a window it
// maps on the screen, and every showing, not only the first, must end where the
// preview was placed (the next GIF after a close reopens it there and at that size).
TEST_F(WindowManagerTest, EveryShowingPastTheRightEdgeIsAtThePlaceComputed) {
  owner.ownerRect = QRect(612, 0, 288, 64);
  owner.captureRect = QRect(617, 64, 278, 200);
  const QSize screen = dlg.screen()->geometry().size();
  for (int showing = 1; showing <= 3; ++showing) {
    SCOPED_TRACE(testing::Message() << "showing " << showing);
    dlg.ShowResult(570, 100, 1.0f);
    ASSERT_TRUE(WaitFor([&] { return dlg.isVisible() && dlg.windowHandle()->isExposed(); }));
    const int caption = dlg.CaptionHeight();
    const QRect expected(900, 0, 630, std::max(100 + caption + 60, 64 + 200 + 40));
    ASSERT_GT(expected.right(), screen.width()) << "the place must run past the edge";
    // Where the window comes to rest, and stays.
    ASSERT_TRUE(WaitFor([&] { return !dlg.IsPlacing(); }));
    EXPECT_TRUE(WaitFor([&] { return dlg.frameGeometry() == expected; }))
        << Describe(dlg.frameGeometry()).toStdString();
    QTest::qWait(CPreviewDlg::kSettleMinMs);
    EXPECT_EQ(dlg.frameGeometry(), expected) << Describe(dlg.frameGeometry()).toStdString();
    dlg.close();
    ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
  }
}

// A move the program makes, as soon as the window is on the screen or once it has come
// to rest, is kept: only the window manager's own placement at a showing is undone.
TEST_F(WindowManagerTest, AMoveOfTheProgramIsKept) {
  for (const bool atOnce : {true, false}) {
    for (int showing = 1; showing <= 2; ++showing) {
      SCOPED_TRACE(testing::Message()
                   << (atOnce ? "at once" : "at rest") << ", showing " << showing);
      dlg.ShowResult(50, 40, 1.0f);
      // On the screen, framed, and not yet at rest.
      ASSERT_TRUE(WaitFor([&] { return dlg.windowHandle()->isExposed(); }));
      if (atOnce) {
        ASSERT_TRUE(dlg.IsPlacing());
      } else {
        // At rest where it was placed; a loaded machine's window manager may frame it late.
        ASSERT_TRUE(WaitFor([&] {
          return !dlg.IsPlacing() && dlg.frameGeometry() == QRect(388, 50, 200, 150);
        })) << Describe(dlg.frameGeometry()).toStdString();
      }
      dlg.move(500, 300);
      EXPECT_FALSE(dlg.IsPlacing());
      // Where the move put it: its frame, or, when the move came before a loaded window
      // manager had framed the window, the window itself (Qt knew no frame to allow for).
      auto moved = [&] {
        return dlg.frameGeometry().topLeft() == QPoint(500, 300) ||
               dlg.geometry().topLeft() == QPoint(500, 300);
      };
      EXPECT_TRUE(WaitFor(moved)) << Describe(dlg.frameGeometry()).toStdString();
      QTest::qWait(CPreviewDlg::kSettleMinMs + CPreviewDlg::kSettleMs);
      EXPECT_TRUE(moved()) << Describe(dlg.frameGeometry()).toStdString();
      dlg.close();
      ASSERT_TRUE(WaitFor([&] { return !dlg.isVisible(); }));
    }
  }
}

TEST_F(WindowManagerTest, MinimumIsTheWholeWindow) {
  dlg.ShowResult(50, 40, 1.0f);
  ASSERT_TRUE(WaitFor([&] { return dlg.windowHandle()->frameMargins().top() > 0; }));
  ASSERT_TRUE(WaitFor([&] { return dlg.frameGeometry() == QRect(388, 50, 200, 150); }))
      << Describe(dlg.frameGeometry()).toStdString();
  const QMargins m = dlg.windowHandle()->frameMargins();
  EXPECT_EQ(dlg.minimumSize(), QSize(200 - m.left() - m.right(), 150 - m.top() - m.bottom()));
  dlg.resize(400, 400);
  ASSERT_TRUE(WaitFor([&] {
    return dlg.frameGeometry().size() ==
           QSize(400, 400) + QSize(m.left() + m.right(), m.top() + m.bottom());
  }));
  dlg.resize(10, 10);
  EXPECT_TRUE(WaitFor([&] { return dlg.frameGeometry().size() == QSize(200, 150); }))
      << Describe(dlg.frameGeometry()).toStdString();
  // The layout follows the client area whatever the decorations.
  const int h = dlg.height();
  EXPECT_EQ(dlg.geometry().height(), h);
  EXPECT_TRUE(WaitFor([&] { return dlg.SaveButton().y() == h - 35; }));
}

}  // namespace
}  // namespace vimora
