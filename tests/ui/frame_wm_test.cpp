// The capture frame under a real window manager (openbox) on a desktop with a 40-pixel
// panel at the top: wherever the window manager puts the toolbar, the strips, the status
// bar and the recorded rectangle follow the real window, and a recording at 100 % holds
// exactly the pixels of the hole between the four windows.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame_edges.h"
#include "preview/preview_dlg.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"
#include "x_desktop.h"

namespace vimora {
namespace {

using test::WaitFor;

using test::Describe;
using test::Desktop;

constexpr int kPanelHeight = 40;
constexpr uint32_t kPanelColour = Desktop::kPanelColour;
constexpr auto& kPattern = Desktop::kPattern;

// The first image of a GIF file as 0xRRGGBB, read with giflib; empty when unreadable.
std::vector<uint32_t> FirstGifImage(const QString& path, QSize* size) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.toLocal8Bit().constData(), &error);
  std::vector<uint32_t> pixels;
  if (!gif) return pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    *size = QSize(image.ImageDesc.Width, image.ImageDesc.Height);
    for (int i = 0; i < image.ImageDesc.Width * image.ImageDesc.Height; ++i) {
      const GifColorType c = map->Colors[image.RasterBits[i]];
      pixels.push_back(uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
    }
  }
  DGifCloseFile(gif, &error);
  return pixels;
}

class FrameUnderWindowManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop = new Desktop;
    ASSERT_TRUE(desktop->ok());
    desktop->PaintBackground();
    wm = new QProcess;
    wm->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    wm->start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(wm->waitForStarted(10000));
    desktop->AddTopPanel(kPanelHeight);
    // The panel's strut is in force once the window manager announces the work area
    // below it.
    ASSERT_TRUE(WaitFor([] { return desktop->WorkAreaTop() == kPanelHeight; }))
        << "work area top " << desktop->WorkAreaTop();
  }
  static void TearDownTestSuite() {
    wm->terminate();
    wm->waitForFinished(10000);
    delete wm;
    delete desktop;
  }

  void SetUp() override {
    theApp() = CCaptureApp();
    dlg_ = std::make_unique<CCaptureDlg>();
    theApp().m_nRatio = 100;  // after the settings were read
    dlg_->show();
  }
  void TearDown() override {
    if (dlg_ && dlg_->isVisible()) dlg_->OnCancel();
    dlg_.reset();
  }

  // True when the four windows stand, on the server, as the frame's layout puts them
  // around the toolbar's real rectangle, and the capture rectangle is the hole.
  bool FrameFollows(QRect* hole) {
    const test::FrameOnServer f = test::ReadFrame(*desktop, *dlg_, 250);
    *hole = f.hole;
    last_ = f.text;
    return test::FrameIsWhole(f, *dlg_, QSize(288, 64));
  }

  // Records a moment of the screen with the real engine at 100 % and checks that the
  // GIF holds exactly the pixels of the hole.
  void ExpectRecordingIsTheHole(const QRect& hole) {
    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nFrames >= 3; }));
    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nState == Stopped; }));
    dlg_->OnMakeGif();
    ASSERT_TRUE(WaitFor([&] { return !dlg_->IsGifRequested(); }));

    QSize size;
    const std::vector<uint32_t> gif = FirstGifImage(dlg_->m_strGifPath, &size);
    ASSERT_EQ(size, hole.size());
    const std::vector<uint32_t> screen = desktop->Grab(hole);
    ASSERT_EQ(screen.size(), gif.size());
    int differing = 0;
    for (size_t i = 0; i < gif.size(); ++i) differing += gif[i] != screen[i] ? 1 : 0;
    EXPECT_EQ(differing, 0) << "of " << gif.size() << " pixels";
    // The hole shows the desktop alone: none of the frame's own blue or gold.
    for (uint32_t p : gif) {
      const bool desktopColour = p == kPattern[0] || p == kPattern[1] || p == kPattern[2] ||
                                 p == kPattern[3] || p == kPanelColour;
      if (!desktopColour) {
        ADD_FAILURE() << "a pixel of colour " << std::hex << p << " in the recording";
        break;
      }
    }
  }

  static Desktop* desktop;
  static QProcess* wm;
  test::ScopedSettingsFolder settings_;
  std::unique_ptr<CCaptureDlg> dlg_;
  QString last_;
};
Desktop* FrameUnderWindowManagerTest::desktop = nullptr;
QProcess* FrameUnderWindowManagerTest::wm = nullptr;

TEST_F(FrameUnderWindowManagerTest, PlacedBelowThePanelTheFrameFollows) {
  QRect hole;
  // The toolbar asks for the top left corner; the window manager keeps it off the panel.
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.y() >= kPanelHeight + 64; }))
      << last_.toStdString();
  EXPECT_EQ(dlg_->ToolbarRect(), dlg_->geometry());
  ExpectRecordingIsTheHole(hole);
}

TEST_F(FrameUnderWindowManagerTest, MovedByTheWindowManagerTheFrameFollows) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  desktop->RequestMove(dlg_.get(), 333, 211);
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.topLeft() == QPoint(338, 275); }))
      << last_.toStdString();
  ExpectRecordingIsTheHole(hole);
  // The preview opens against the toolbar where it really is.
  ASSERT_TRUE(WaitFor([&] { return dlg_->Preview()->isVisible(); }));
  EXPECT_EQ(dlg_->Preview()->frameGeometry().topLeft(), QPoint(333 + 288, 211));
}

TEST_F(FrameUnderWindowManagerTest, RestoredAfterMinimiseTheFrameFollows) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  desktop->RequestMove(dlg_.get(), 120, 300);
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.topLeft() == QPoint(125, 364); }))
      << last_.toStdString();
  dlg_->OnMinimize();
  ASSERT_TRUE(WaitFor([&] { return !desktop->IsViewable(dlg_.get()); }));
  EXPECT_FALSE(dlg_->Bottom()->isVisible());
  desktop->Activate(dlg_.get());
  ASSERT_TRUE(WaitFor([&] { return desktop->IsViewable(dlg_.get()) && FrameFollows(&hole); }))
      << last_.toStdString();
  ExpectRecordingIsTheHole(hole);
}

TEST_F(FrameUnderWindowManagerTest, MovedOrDraggedToEveryEdgeTheFrameStaysWhole) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  // The strips and the status bar are no window manager's to place.
  for (QWidget* part : {static_cast<QWidget*>(dlg_->Left()), static_cast<QWidget*>(dlg_->Right()),
                        static_cast<QWidget*>(dlg_->Bottom())})
    EXPECT_TRUE(desktop->IsOverrideRedirect(part));
  // The toolbar is managed, with the fixed size that makes tiling managers float it.
  EXPECT_FALSE(desktop->IsOverrideRedirect(dlg_.get()));
  EXPECT_EQ(desktop->FixedSizeHint(dlg_.get()), QSize(288, 64));

  const QRect workArea(0, kPanelHeight, 1280, 800 - kPanelHeight);
  for (bool fromOutside : {true, false}) {
    for (const test::EdgeCase& edge : test::kEdgeCases) {
      SCOPED_TRACE(std::string(edge.name) + (fromOutside ? ", moved from outside" : ", dragged"));
      test::FrameOnServer f;
      ASSERT_TRUE(test::MoveAndSettle(
          *desktop, *dlg_, 250,
          [&] {
            if (fromOutside) {
              desktop->RequestMove(dlg_.get(), edge.at.x(), edge.at.y());
            } else {
              test::DragToolbarTo(*dlg_, edge.at);
            }
          },
          &f))
          << f.text.toStdString();
      if (workArea.contains(QRect(edge.at, QSize(288, 64)))) {
        EXPECT_EQ(f.toolbar.topLeft(), edge.at) << f.text.toStdString();
      }
    }
  }
}

TEST_F(FrameUnderWindowManagerTest, ThePartsStayOverAnotherProgramsActiveWindow) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  // Another program's window over the whole frame, activated and so raised.
  QWidget other;
  other.setWindowTitle(QStringLiteral("other"));
  other.setGeometry(QRect(dlg_->ToolbarRect().topLeft() - QPoint(20, 20), QSize(400, 420)));
  other.show();
  ASSERT_TRUE(WaitFor([&] { return desktop->IsViewable(&other); }));
  desktop->Activate(&other);
  ASSERT_TRUE(WaitFor([&] { return other.isActiveWindow(); }));
  // What stands in front at a point of each part, as the server stacks the windows.
  for (QWidget* part : {static_cast<QWidget*>(dlg_->Left()), static_cast<QWidget*>(dlg_->Right()),
                        static_cast<QWidget*>(dlg_->Bottom())}) {
    const QPoint probe = desktop->RealRect(part).center();
    EXPECT_EQ(desktop->TopWindowAt(probe), part->winId());
  }
}

}  // namespace
}  // namespace vimora
