// The whole road of one recording with the real engine grabbing the real (virtual)
// screen: Start, frames, make GIF during the recording, the preview, and the close.
// The GIF is read back with giflib.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <filesystem>
#include <string>

#include "preview/gif_explorer.h"
#include "preview/preview_dlg.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/strip_dialogs.h"
#include "ui_test_util.h"
#include "widgets/my_bitmap_button.h"

namespace vimora {
namespace {

using test::WaitFor;

struct GifCloser {
  void operator()(GifFileType* g) const {
    int error = 0;
    DGifCloseFile(g, &error);
  }
};

// Files of the folder other than GIFs that this process holds open, with a name or
// without one (an unnamed file reads as "<folder>/#<inode> (deleted)"): the engine's.
int FrameFilesOpenIn(const QString& folder) {
  const std::string prefix = QFile::encodeName(folder).toStdString() + "/";
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(prefix, 0) == 0 && target.find(".gif") == std::string::npos) ++n;
  }
  return n;
}

TEST(CaptureFlow, RecordMakeGifPreviewAndClose) {
  test::ScopedSettingsFolder settings;
  theApp() = CCaptureApp();
  {
    QFile ini(settings.IniPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Param]\nRate1=20\nRate2=10\nRatio=50\n");
  }

  QWidget backdrop(nullptr, Qt::FramelessWindowHint);
  const QColor fill(0x30, 0x90, 0xE0);
  backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
  backdrop.setAutoFillBackground(true);
  QPalette pal;
  pal.setColor(QPalette::Window, fill);
  backdrop.setPalette(pal);
  backdrop.show();
  ASSERT_TRUE(WaitFor([&] { return backdrop.isVisible(); }));

  auto dlg = std::make_unique<CCaptureDlg>();
  test::FinishedCounter finished(dlg.get());
  dlg->show();
  ASSERT_TRUE(WaitFor([&] { return dlg->Bottom()->isVisible(); }));
  for (QWidget* w : {static_cast<QWidget*>(dlg.get()), static_cast<QWidget*>(dlg->Left()),
                     static_cast<QWidget*>(dlg->Right()), static_cast<QWidget*>(dlg->Bottom())})
    w->raise();
  QApplication::processEvents();
  const CaptureRegion rc = dlg->m_rcCapture;

  dlg->OnCapture();
  EXPECT_TRUE(dlg->Button(IDC_CAPTURE)->IsAlternate());
  ASSERT_TRUE(WaitFor([&] { return dlg->m_nFrames >= 6; }, 60000)) << dlg->m_nFrames;
  EXPECT_EQ(dlg->m_nState, Recording);
  // The engine records into the toolbar's own working folder, removed at close (beside the
  // recording, the frames scaled as they come may be kept there too).
  ASSERT_FALSE(dlg->WorkDir().isEmpty());
  EXPECT_GE(FrameFilesOpenIn(dlg->WorkDir()), 1);

  dlg->OnMakeGif();
  EXPECT_EQ(dlg->m_nState, Generating);
  const QString gif = dlg->m_strGifPath;
  ASSERT_TRUE(WaitFor([&] { return !dlg->IsGifRequested(); }, 120000));
  EXPECT_EQ(dlg->m_nState, Stopped);
  EXPECT_FALSE(dlg->Button(IDC_CAPTURE)->IsAlternate());
  EXPECT_EQ(dlg->Bottom()->m_nPercent, 100);
  ASSERT_TRUE(WaitFor([&] { return dlg->Preview()->isVisible(); }));
  EXPECT_EQ(dlg->Preview()->Browser().Location(), gif);
  EXPECT_TRUE(dlg->Preview()->Browser().HasImage());
  EXPECT_GT(GetFileSizeKB(gif), 0.0f);

  int error = 0;
  std::unique_ptr<GifFileType, GifCloser> file(
      DGifOpenFileName(QFile::encodeName(gif).constData(), &error));
  ASSERT_TRUE(file) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(file.get()), GIF_OK) << GifErrorString(file->Error);
  EXPECT_EQ(file->SWidth, static_cast<int>(rc.Width() * 0.5f));
  EXPECT_EQ(file->SHeight, static_cast<int>(rc.Height() * 0.5f));
  ASSERT_GE(file->ImageCount, 1);
  // The recorded hole shows the backdrop: the middle pixel of the first frame.
  const SavedImage& first = file->SavedImages[0];
  const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : file->SColorMap;
  ASSERT_NE(map, nullptr);
  const int w = first.ImageDesc.Width, h = first.ImageDesc.Height;
  const GifColorType c = map->Colors[first.RasterBits[(h / 2) * w + w / 2]];
  EXPECT_NEAR(c.Red, fill.red(), 8);
  EXPECT_NEAR(c.Green, fill.green(), 8);
  EXPECT_NEAR(c.Blue, fill.blue(), 8);

  const QString work = dlg->WorkDir();
  dlg->OnCancel();
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_FALSE(QFile::exists(gif));
  EXPECT_FALSE(QDir(work).exists());
  EXPECT_EQ(FrameFilesOpenIn(work), 0);
  QFile ini(settings.IniPath());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=20\nRate2=10\nRatio=50\n"));
}

}  // namespace
}  // namespace vimora
