// What the toolbar and the real preview window do with the GIF working files: Save and
// Copy give the GIF on display while another is built and after a build failed, a
// build that wrote nothing leaves no file, closing removes them all but the copy. The engine is not
// started: its GIF is written with giflib and its notifications are delivered by hand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include "preview/gif_explorer.h"
#include "preview/preview_dlg.h"
#include "recording_dlg.h"
#include "settings/capture_app.h"
#include "test_gifs.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui_test_util.h"
#include "widgets/image_button.h"

namespace vimora {
namespace {

using test::DecodedGif;
using test::DecodeGifBytes;
using test::MessageBoxCloser;
using test::Notify;
using test::ReadAll;
using test::RecordingDlg;
using test::WaitFor;
using test::WriteBytes;
using test::WriteGif;

void ExpectGif(const QByteArray& bytes, int width, int height, int frames) {
  const DecodedGif shape = DecodeGifBytes(bytes);
  EXPECT_TRUE(shape.ok);
  EXPECT_EQ(QSize(shape.width, shape.height), QSize(width, height));
  EXPECT_EQ(shape.FrameCount(), frames);
}

class GifOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(out_.isValid());
    theApp() = CCaptureApp();
    dlg_ = std::make_unique<RecordingDlg>();
    dlg_->show();
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
    Preview().SetSaveDialog([this](QWidget*) {
      ++asked_;
      return chosen_;
    });
  }
  void TearDown() override {
    dlg_.reset();
    theApp() = CCaptureApp();
  }

  CPreviewDlg& Preview() { return *dlg_->Preview(); }

  // Make GIF, after a recording of a few frames when there is none yet.
  void StartBuild() {
    if (dlg_->m_nState == Idle) {
      dlg_->OnCapture();
      Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 3);
      dlg_->OnCapture();
      Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
    }
    dlg_->OnMakeGif();
    ASSERT_EQ(dlg_->m_nState, Generating);
    Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 30);
  }

  // The engine writes a GIF of that size and says it is done; returns its bytes.
  QByteArray FinishBuild(int width, int height, int frames, int seed) {
    const QString path = dlg_->m_strGifPath;
    EXPECT_TRUE(WriteGif(path, width, height, frames, seed));
    const QByteArray bytes = ReadAll(path);
    Notify(dlg_.get(), WM_GIF_DONE, width, height);
    return bytes;
  }

  QStringList WorkFiles() const {
    return QDir(dlg_->WorkDir()).entryList(QDir::Files | QDir::Hidden);
  }

  test::ScopedSettingsFolder settings_;
  test::ScopedCacheFolder cache_;
  QTemporaryDir out_;
  std::unique_ptr<RecordingDlg> dlg_;
  QString chosen_;
  int asked_ = 0;
};

TEST_F(GifOutputTest, SaveAndCopyDuringABuildGiveTheGifOnDisplay) {
  StartBuild();
  const QByteArray shown = FinishBuild(48, 32, 3, 0);
  ASSERT_TRUE(WaitFor([&] { return Preview().isVisible(); }));
  ASSERT_EQ(Preview().Browser().DisplayedBytes(), shown);

  // The next GIF is under way: its file holds the first bytes the engine wrote.
  StartBuild();
  const QString building = dlg_->m_strGifPath;
  ASSERT_TRUE(WriteBytes(building, shown.left(20)));

  chosen_ = out_.filePath(QStringLiteral("during.gif"));
  Preview().SaveButton().click();
  const QByteArray saved = ReadAll(chosen_);
  EXPECT_EQ(saved, shown);
  ExpectGif(saved, 48, 32, 3);

  Preview().CopyButton().click();
  const QMimeData* mime = QApplication::clipboard()->mimeData();
  ASSERT_NE(mime, nullptr);
  EXPECT_EQ(mime->data(QStringLiteral("image/gif")), shown);
  ASSERT_EQ(mime->urls().size(), 1);
  const QUrl url = mime->urls().first();
  const QString offered = url.toLocalFile();
  EXPECT_NE(offered, building);
  EXPECT_EQ(ReadAll(offered), shown);
  EXPECT_TRUE(mime->html().contains(QString::fromUtf8(url.toEncoded())));

  // The build ends: Save now writes its GIF, and the file offered with the copy still
  // holds what was copied.
  const QByteArray next = FinishBuild(64, 24, 2, 1);
  ASSERT_EQ(Preview().Browser().DisplayedBytes(), next);
  Preview().SaveButton().click();
  EXPECT_EQ(ReadAll(chosen_), next);
  ExpectGif(ReadAll(chosen_), 64, 24, 2);
  EXPECT_EQ(ReadAll(offered), shown);

  // Closing removes every working file; the copy is the user's and stays.
  const QString work = dlg_->WorkDir();
  dlg_->OnCancel();
  EXPECT_FALSE(QFileInfo::exists(building));
  EXPECT_FALSE(QDir(work).exists());
  EXPECT_EQ(ReadAll(offered), shown);
}

// Copy, close, then paste: what the clipboard's file list and HTML name is still there
// after the program has closed, with the GIF's bytes, for the user alone. Another
// program reads the clipboard while the toolbar runs.
TEST_F(GifOutputTest, TheCopiedFileOutlivesTheProgram) {
  QProcess probe;
  probe.start(QStringLiteral("xclip"), {QStringLiteral("-version")});
  ASSERT_TRUE(probe.waitForFinished(10000) && probe.exitCode() == 0)
      << "xclip is needed to read the clipboard from another process";
  auto readOutside = [](const char* target) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QString::fromLatin1(target), QStringLiteral("-o")});
    // Our event loop must keep serving the selection while xclip asks for it.
    const bool done = WaitFor([&] { return xclip.state() == QProcess::NotRunning; }, 30000);
    if (!done) {
      xclip.kill();
      xclip.waitForFinished(5000);
    }
    EXPECT_TRUE(done && xclip.exitCode() == 0) << target;
    return xclip.readAllStandardOutput();
  };

  StartBuild();
  const QByteArray first = FinishBuild(40, 30, 3, 2);
  ASSERT_TRUE(WaitFor([&] { return Preview().isVisible(); }));
  Preview().CopyButton().click();
  StartBuild();
  const QByteArray second = FinishBuild(36, 28, 2, 3);
  Preview().CopyButton().click();

  EXPECT_EQ(readOutside("image/gif"), second);
  const QList<QByteArray> uris = readOutside("text/uri-list").trimmed().split('\n');
  ASSERT_EQ(uris.size(), 1);
  const QString named = QUrl::fromEncoded(uris.first().trimmed()).toLocalFile();
  EXPECT_EQ(QString::fromUtf8(readOutside("text/html")),
            QStringLiteral("<img src=\"%1\">").arg(QString::fromUtf8(uris.first().trimmed())));
  EXPECT_EQ(QFileInfo(named).absolutePath(), cache_.CopyFolder());

  const QString work = dlg_->WorkDir();
  dlg_->OnCancel();
  dlg_.reset();
  EXPECT_FALSE(QDir(work).exists());
  // Only the latest copy is kept.
  EXPECT_EQ(QDir(cache_.CopyFolder()).entryList(QDir::Files | QDir::Hidden),
            QStringList{QFileInfo(named).fileName()});
  const QByteArray kept = ReadAll(named);
  EXPECT_EQ(kept, second);
  ExpectGif(kept, 36, 28, 2);
  // Owner, group and others: 0600 and 0700.
  EXPECT_EQ(QFileInfo(named).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
  EXPECT_EQ(QFileInfo(cache_.CopyFolder()).permissions() & 0x7077,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(GifOutputTest, FailedBuildLeavesNoFileAndTheGifOnDisplayStays) {
  StartBuild();
  const QByteArray shown = FinishBuild(40, 30, 3, 0);
  struct Case {
    const char* name;
    QByteArray written;  // what the engine had written when it failed
  } cases[] = {
      {"refused before writing", QByteArray()},
      {"failed part-way", shown.left(shown.size() / 2)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartBuild();
    if (!c.written.isEmpty()) {
      ASSERT_TRUE(WriteBytes(dlg_->m_strGifPath, c.written));
    }
    {
      MessageBoxCloser closer;
      Notify(dlg_.get(), WM_GIF_DONE, 40, 30,
             test::Report(ReportCode::kGifNotWritten, "No space left on device"));
      EXPECT_TRUE(closer.Done());
    }
    EXPECT_EQ(dlg_->m_nState, Stopped);
    EXPECT_EQ(WorkFiles(), QStringList());
    EXPECT_EQ(Preview().Browser().DisplayedBytes(), shown);

    chosen_ = out_.filePath(QStringLiteral("after-%1.gif").arg(++n));
    Preview().SaveButton().click();
    const QByteArray saved = ReadAll(chosen_);
    EXPECT_EQ(saved, shown);
    ExpectGif(saved, 40, 30, 3);
  }
}

TEST_F(GifOutputTest, MakeGifWithoutFramesLeavesNoFileAndNothingToSave) {
  StartBuild();
  FinishBuild(40, 30, 3, 0);
  ASSERT_TRUE(WaitFor([&] { return Preview().isVisible(); }));
  ASSERT_TRUE(Preview().Browser().HasImage());

  // Start, then make GIF before the first frame: the engine writes nothing.
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  ASSERT_EQ(dlg_->m_nState, Generating);
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  Notify(dlg_.get(), WM_GIF_DONE, 139, 125);
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_EQ(WorkFiles(), QStringList());

  // The preview shows that nothing came of it, not the GIF before.
  EXPECT_TRUE(Preview().isVisible());
  EXPECT_FALSE(Preview().Browser().HasImage());
  EXPECT_EQ(Preview().Info().text(), QStringLiteral("139 *125 ,  0.0 K"));

  {
    MessageBoxCloser closer;
    Preview().SaveButton().click();
    ASSERT_TRUE(closer.Done());
    EXPECT_EQ(closer.Text(), QStringLiteral("没有可保存的GIF动画。"));
  }
  EXPECT_EQ(asked_, 0) << "no name is asked for when there is nothing to save";
  EXPECT_EQ(QDir(out_.path()).entryList(QDir::Files | QDir::Hidden), QStringList());

  QApplication::clipboard()->setText(QStringLiteral("kept"));
  ASSERT_TRUE(WaitFor([] { return QApplication::clipboard()->text() == "kept"; }));
  Preview().CopyButton().click();
  EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
  EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasFormat(QStringLiteral("image/gif")));
  EXPECT_EQ(WorkFiles(), QStringList());
}

}  // namespace
}  // namespace vimora
