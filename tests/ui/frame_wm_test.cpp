// The capture frame under a real window manager (openbox) on a desktop with a 40-pixel
// panel at the top: wherever the window manager puts the toolbar, the strips, the status
// bar and the recorded rectangle follow the real window, and a recording at 100 % holds
// exactly the pixels of the hole between the four windows.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_edges.h"
#include "preview/gif_explorer.h"
#include "preview/preview_dlg.h"
#include "settings/capture_app.h"
#include "test_gifs.h"
#include "ui/about_box.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"
#include "widgets/image_button.h"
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
  test::ScopedCacheFolder cache_;  // the copy button is clicked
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

// Runs xdotool on the test's display, as a person's hand on the mouse.
bool Xdotool(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("xdotool"), args);
  return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A window manager that grants the toolbar's moves leaves the drag to the toolbar: the
// frame goes step by step where the pointer takes it, also after the toolbar has had
// time to see whether its moves come to anything, and in the next drag.
TEST_F(FrameUnderWindowManagerTest, DraggedByItsBodyWithThePointerTheToolbarMovesItself) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  const QPoint grip(150, 20);
  auto moveTo = [](QPoint p) {
    return Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                    QString::number(p.y())});
  };
  // Each drag ends with the pointer where the next begins (xdotool's --sync waits for a
  // move, so the pointer is not sent where it already is).
  ASSERT_TRUE(moveTo(desktop->RealRect(dlg_.get()).topLeft() + grip));
  for (const QPoint to : {QPoint(333, 211), QPoint(500, 300)}) {
    const QPoint from = desktop->RealRect(dlg_.get()).topLeft();
    SCOPED_TRACE(Describe(QRect(to, QSize(288, 64))).toStdString());
    ASSERT_TRUE(Xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    ASSERT_TRUE(WaitFor([&] { return dlg_->Keeper().BodyDrag(); })) << "the press never came";
    constexpr int kMoves = 6;
    for (int i = 1; i <= kMoves; ++i) {
      const QPoint at = from + (to - from) * i / kMoves;
      ASSERT_TRUE(moveTo(at + grip));
      ASSERT_TRUE(WaitFor([&] {
        return FrameFollows(&hole) && desktop->RealRect(dlg_.get()).topLeft() == at;
      })) << last_.toStdString();
    }
    // Held past the toolbar's look at where its first steps went.
    for (QDeadlineTimer d(1000); !d.hasExpired();)
      QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(dlg_->Keeper().BodyDrag()) << "the drag was taken from the toolbar";
    EXPECT_FALSE(dlg_->Keeper().WmMove()) << "the drag was handed to the window manager";
    ASSERT_TRUE(Xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
    ASSERT_TRUE(WaitFor([&] { return !dlg_->Keeper().BodyDrag(); }));
    EXPECT_EQ(desktop->RealRect(dlg_.get()).topLeft(), to);
  }
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  ExpectRecordingIsTheHole(hole);
}

bool ClickAt(QPoint p) {
  return Xdotool({QStringLiteral("mousemove"), QStringLiteral("--sync"), QString::number(p.x()),
                  QString::number(p.y()), QStringLiteral("click"), QStringLiteral("1")});
}

// A pixel of the frame's own blues: the strips' colour and the status bar's gradient.
bool IsFrameBlue(uint32_t p) {
  const int r = int(p >> 16 & 0xff), g = int(p >> 8 & 0xff), b = int(p & 0xff);
  return r >= 60 && r <= 83 && g >= 105 && g <= 166 && b >= 175 && b <= 225;
}

QRect GlobalRect(const QWidget* w) {
  return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

class FrameStackingTest : public FrameUnderWindowManagerTest {
 protected:
  void SetUp() override {
    FrameUnderWindowManagerTest::SetUp();
    QRect hole;
    ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
    desktop->RequestMove(dlg_.get(), 333, 211);
    ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.topLeft() == QPoint(338, 275); }))
        << last_.toStdString();
    hole_ = hole;
  }

  // Waits until the four windows are one block with the toolbar over `below` (0: no
  // window to compare with).
  bool FrameIsOneBlockOver(xcb_window_t below) {
    return WaitFor([&] {
      stack_ = test::ReadFrameStack(*desktop, *dlg_);
      return stack_.block && (below == 0 || desktop->StackIndex(below) < stack_.toolbar);
    });
  }

  // Moves `window` so that the middle of `control` lies on the middle of `part`.
  static void PutOver(QWidget* window, QWidget* control, QWidget* part) {
    const QPoint delta = GlobalRect(part).center() - GlobalRect(control).center();
    window->move(window->pos() + delta);
  }

  // `window` is shown over the frame with `control` across `part`: it stands above all
  // four windows of the frame, and the screen shows its control without any of the
  // frame's blue.
  void ExpectOverTheFrame(QWidget* window, QWidget* control, QWidget* part) {
    ASSERT_TRUE(WaitFor([&] { return desktop->IsViewable(window); }));
    PutOver(window, control, part);
    int blue = -1;
    const bool over = WaitFor([&] {
      stack_ = test::ReadFrameStack(*desktop, *dlg_);
      const QRect r = GlobalRect(control);
      if (!GlobalRect(part).intersects(r)) return false;
      // The frame's blue where the control itself, as Qt draws it, has none.
      const QImage own = control->grab().toImage();
      const std::vector<uint32_t> screen = desktop->Grab(r);
      if (own.size() != r.size() || screen.size() != size_t(r.width() * r.height())) return false;
      blue = 0;
      for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
          blue += IsFrameBlue(screen[size_t(y * r.width() + x)]) &&
                          !IsFrameBlue(own.pixel(x, y) & 0xffffff)
                      ? 1
                      : 0;
      return stack_.block && desktop->StackIndex(window) > stack_.highest && blue == 0;
    });
    EXPECT_TRUE(over) << "window at " << desktop->StackIndex(window) << ", "
                      << stack_.text.toStdString() << "; " << blue
                      << " pixels of the frame's blue on the control at "
                      << test::Describe(GlobalRect(control)).toStdString();
    std::printf("[ %s ] over the frame: window at %d, %s\n", window->metaObject()->className(),
                desktop->StackIndex(window), stack_.text.toStdString().c_str());
  }

  QRect hole_;
  test::FrameStackOnServer stack_;
};

TEST_F(FrameStackingTest, AnotherProgramsWindowActivatedOverTheFrameStaysUnderIt) {
  // A browser's window under the whole frame, as when the frame is laid over a video.
  const xcb_window_t other = desktop->CreateOtherWindow(QRect(200, 120, 700, 560), 0x808080);
  ASSERT_TRUE(WaitFor([&] { return desktop->StackIndex(other) >= 0; }));
  struct Case {
    const char* name;
    std::function<void()> activate;
  };
  const Case cases[] = {
      {"activated by the window manager", [&] { desktop->Activate(other); }},
      // Playing or pausing the video: a click inside the hole lands on the browser, which
      // the window manager raises.
      {"clicked inside the hole", [&] { ASSERT_TRUE(ClickAt(hole_.center())); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    desktop->Activate(dlg_.get());
    ASSERT_TRUE(WaitFor([&] { return desktop->ActiveWindow() == dlg_->winId(); }));
    c.activate();
    ASSERT_TRUE(WaitFor([&] { return desktop->ActiveWindow() == other; }))
        << "active " << desktop->ActiveWindow();
    EXPECT_TRUE(FrameIsOneBlockOver(other))
        << stack_.text.toStdString() << ", the other window at " << desktop->StackIndex(other);
    std::printf("[ %s ] the other window at %d, %s\n", c.name, desktop->StackIndex(other),
                stack_.text.toStdString().c_str());
    // What the user sees at each part and on the toolbar is the frame.
    for (QWidget* w : {static_cast<QWidget*>(dlg_.get()), static_cast<QWidget*>(dlg_->Left()),
                       static_cast<QWidget*>(dlg_->Right()), static_cast<QWidget*>(dlg_->Bottom())})
      EXPECT_EQ(desktop->TopWindowAt(desktop->RealRect(w).center()), desktop->TopLevelOf(w));
  }
}

TEST_F(FrameStackingTest, VimorasOwnWindowsStandOverTheFrameAndTakeTheirClicks) {
  ASSERT_TRUE(FrameIsOneBlockOver(0)) << stack_.text.toStdString();

  {
    SCOPED_TRACE("the About box");
    CAboutBox about(dlg_.get());
    about.show();
    ExpectOverTheFrame(&about, about.OkButton(), dlg_->Right());
    ASSERT_TRUE(ClickAt(GlobalRect(about.OkButton()).center()));
    EXPECT_TRUE(WaitFor([&] { return !about.isVisible(); })) << "the click did not reach OK";
  }
  {
    SCOPED_TRACE("a message box");
    test::ExpectMessageBoxes expected;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vimora"), QStringLiteral("message"),
                    QMessageBox::Ok, dlg_.get());
    box.open();
    QWidget* ok = box.button(QMessageBox::Ok);
    ExpectOverTheFrame(&box, ok, dlg_->Left());
    ASSERT_TRUE(ClickAt(GlobalRect(ok).center()));
    EXPECT_TRUE(WaitFor([&] { return !box.isVisible(); })) << "the click did not reach OK";
  }
  {
    SCOPED_TRACE("the preview");
    QTemporaryDir dir;
    const QString gif = dir.filePath(QStringLiteral("shown.gif"));
    ASSERT_TRUE(test::WriteGif(gif, 120, 80, 3));
    dlg_->m_strGifPath = gif;
    CPreviewDlg* preview = dlg_->Preview();
    preview->Browser().Navigate(gif);
    preview->ShowResult(120, 80, GetFileSizeKB(gif));
    QApplication::clipboard()->clear();
    ExpectOverTheFrame(preview, &preview->CopyButton(), dlg_->Bottom());
    ASSERT_TRUE(ClickAt(GlobalRect(&preview->CopyButton()).center()));
    EXPECT_TRUE(WaitFor([] {
      const QMimeData* data = QApplication::clipboard()->mimeData();
      return data && data->hasFormat(QStringLiteral("image/gif"));
    })) << "the click did not reach the copy button";
    {
      SCOPED_TRACE("the save dialog");
      // As the preview's save command makes it: a file dialog of the preview.
      QFileDialog save(preview);
      save.setAcceptMode(QFileDialog::AcceptSave);
      save.open();
      auto* buttons = save.findChild<QDialogButtonBox*>();
      ASSERT_TRUE(buttons);
      QWidget* cancel = buttons->button(QDialogButtonBox::Cancel);
      ASSERT_TRUE(cancel);
      ExpectOverTheFrame(&save, cancel, dlg_->Right());
      ASSERT_TRUE(ClickAt(GlobalRect(cancel).center()));
      EXPECT_TRUE(WaitFor([&] { return !save.isVisible(); })) << "the click did not reach Cancel";
    }
    preview->hide();
    dlg_->m_strGifPath.clear();
  }
  // Closed again, they leave the frame a block as it was.
  EXPECT_TRUE(FrameIsOneBlockOver(0)) << stack_.text.toStdString();
}

// Every colour a GIF's images draw (a transparent index draws nothing); empty when the
// file cannot be read.
std::vector<uint32_t> ColoursDrawn(const QString& path) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.toLocal8Bit().constData(), &error);
  std::vector<uint32_t> colours;
  if (!gif) return colours;
  if (DGifSlurp(gif) == GIF_OK) {
    for (int n = 0; n < gif->ImageCount; ++n) {
      const SavedImage& image = gif->SavedImages[n];
      GraphicsControlBlock gcb{};
      gcb.TransparentColor = NO_TRANSPARENT_COLOR;
      DGifSavedExtensionToGCB(gif, n, &gcb);
      const ColorMapObject* map =
          image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      for (int i = 0; i < image.ImageDesc.Width * image.ImageDesc.Height; ++i) {
        const int index = image.RasterBits[i];
        if (index == gcb.TransparentColor) continue;
        const GifColorType c = map->Colors[index];
        colours.push_back(uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue);
      }
    }
  }
  DGifCloseFile(gif, &error);
  return colours;
}

// Vimora is never in its own recording: a preview laid over the hole goes at Start and
// comes back with the next GIF at its computed place; one beside the hole stays.
TEST_F(FrameUnderWindowManagerTest, APreviewOverTheHoleIsNotRecorded) {
  QRect hole;
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole); })) << last_.toStdString();
  desktop->RequestMove(dlg_.get(), 200, 150);
  ASSERT_TRUE(WaitFor([&] { return FrameFollows(&hole) && hole.topLeft() == QPoint(205, 214); }))
      << last_.toStdString();
  ExpectRecordingIsTheHole(hole);
  CPreviewDlg* preview = dlg_->Preview();
  // At rest and framed: a loaded window manager may add its frame late.
  ASSERT_TRUE(WaitFor([&] {
    return preview->isVisible() && !preview->IsPlacing() &&
           preview->windowHandle()->frameMargins().top() > 0;
  }));
  const QRect placed = preview->frameGeometry();
  // Where the window itself is then: Qt may learn the frame of a window shown again late.
  const QRect placedWindow = preview->geometry();
  ASSERT_EQ(placed.topLeft(), QPoint(200 + 288, 150));

  const struct {
    const char* name;
    std::optional<QPoint> moveTo;  // where the user puts the preview first
    bool hidden;
  } cases[] = {
      {"beside the hole", std::nullopt, false},
      {"over the hole", hole.topLeft() + QPoint(30, 20), true},
      {"over the hole's right edge", QPoint(hole.right() - 40, hole.top() + 60), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(preview->isVisible());
    if (c.moveTo) {
      preview->move(*c.moveTo);
      ASSERT_TRUE(WaitFor([&] {
        return preview->frameGeometry().topLeft() == *c.moveTo &&
               desktop->RealRect(preview).intersects(hole);
      })) << Describe(preview->frameGeometry()).toStdString();
    }
    EXPECT_EQ(preview->frameGeometry().intersects(hole), c.hidden);

    dlg_->OnCapture();
    EXPECT_EQ(preview->isVisible(), !c.hidden);
    EXPECT_EQ(desktop->IsViewable(preview), !c.hidden);
    // Frames of this recording: the count shown still is the last one's until one comes.
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_bFramesHeld && dlg_->m_nFrames >= 3; }));
    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nState == Stopped; }));
    EXPECT_EQ(preview->isVisible(), !c.hidden) << "it stays as Start left it";
    dlg_->OnMakeGif();
    ASSERT_TRUE(WaitFor([&] { return !dlg_->IsGifRequested(); }));

    // Every pixel of every image is the desktop's, and the first image is the screen
    // under the hole.
    QSize size;
    const std::vector<uint32_t> first = FirstGifImage(dlg_->m_strGifPath, &size);
    ASSERT_EQ(size, hole.size());
    EXPECT_EQ(first, desktop->Grab(hole));
    const std::vector<uint32_t> drawn = ColoursDrawn(dlg_->m_strGifPath);
    ASSERT_FALSE(drawn.empty());
    const auto notDesktop = std::find_if(drawn.begin(), drawn.end(), [](uint32_t p) {
      return std::find(std::begin(kPattern), std::end(kPattern), p) == std::end(kPattern);
    });
    EXPECT_TRUE(notDesktop == drawn.end()) << "a pixel of colour " << std::hex << *notDesktop;

    // The GIF brings it back, where a hidden preview is placed.
    ASSERT_TRUE(WaitFor([&] { return preview->isVisible() && !preview->IsPlacing(); }));
    if (c.hidden) {
      EXPECT_TRUE(WaitFor([&] { return preview->geometry() == placedWindow; }))
          << Describe(preview->geometry()).toStdString() << ", placed at first at "
          << Describe(placedWindow).toStdString();
    }
  }
}

}  // namespace
}  // namespace vimora
