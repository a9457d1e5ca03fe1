// The toolbar's workflow: commands, engine notifications, closing. The engine thread is
// not started; the commands the toolbar gives the engine are recorded instead, and the
// engine's notifications are delivered by hand, so each order of events is exact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "message_box_guard.h"
#include "preview/preview_dlg.h"
#include "recording_dlg.h"
#include "settings/capture_app.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui/options_menu.h"
#include "ui/toolbar_texts.h"
#include "ui_test_util.h"
#include "widgets/my_bitmap_button.h"

namespace vimora {
namespace {

using test::Command;
using test::MessageBoxCloser;
using test::Notify;
using test::RecordingDlg;
using test::WaitFor;

class CaptureDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theApp() = CCaptureApp();
    dlg_ = std::make_unique<RecordingDlg>();
    dlg_->show();
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
  }
  void TearDown() override {
    dlg_.reset();
    theApp() = CCaptureApp();
  }
  std::vector<Command>& Posted() { return dlg_->posted; }
  bool Alternate() { return dlg_->Button(IDC_CAPTURE)->IsAlternate(); }

  test::ScopedSettingsFolder settings_;
  std::unique_ptr<RecordingDlg> dlg_;
};

TEST_F(CaptureDlgTest, StartGivesTheRegionAndThePeriod) {
  EXPECT_EQ(dlg_->m_nState, Idle);
  dlg_->OnCapture();
  ASSERT_EQ(dlg_->regions.size(), 1u);
  EXPECT_EQ(dlg_->regions[0], dlg_->m_rcCapture);
  EXPECT_EQ(Posted(), (std::vector<Command>{{WM_ENGINE_START, 0, 50}}));
  EXPECT_EQ(dlg_->m_nState, Recording);
  EXPECT_TRUE(Alternate());
}

// The engine scales the frames as they are recorded by the scale in force at Start.
TEST_F(CaptureDlgTest, StartGivesTheScaleInForce) {
  for (int ratio : {75, 50}) {
    theApp().m_nRatio = ratio;
    dlg_->scales.clear();
    dlg_->OnCapture();
    EXPECT_EQ(dlg_->scales, (std::vector<float>{static_cast<float>(ratio / 100.0)}));
    EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_START, 0, 50}));
    dlg_->OnCapture();
    Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  }
}

TEST_F(CaptureDlgTest, PeriodIsOneThousandDividedByTheRate) {
  const std::pair<int, int> cases[] = {{20, 50}, {15, 66},  {10, 100},
                                       {5, 200}, {1, 1000}, {33, 30}};
  for (auto [rate, period] : cases) {
    Posted().clear();
    dlg_->m_nState = Idle;
    theApp().m_nCaptureRate = rate;
    dlg_->OnCapture();
    ASSERT_EQ(Posted().size(), 1u);
    EXPECT_EQ(Posted()[0], (Command{WM_ENGINE_START, 0, period})) << rate;
  }
}

TEST_F(CaptureDlgTest, ACaptureRateChosenDuringARecordingChangesOnlyTheSecondsShown) {
  // The status bar's seconds come from the rate at paint time: 35 frames read 1.8 secs at
  // 20 fps and 7.0 secs at 5 fps, the same text as 140 frames at 20 fps.
  const QRect count(5, 0, 85, 20), seconds(5, 22, 75, 18);
  auto grab = [&] { return dlg_->Bottom()->grab().toImage(); };
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 140);
  dlg_->m_bBlink = false;
  const QImage sevenSecondsAt20 = grab();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 35);
  dlg_->m_bBlink = false;
  const QImage before = grab();

  ASSERT_TRUE(ApplyMenuCommand(ID_CAPTURE_5, theApp()));
  const QImage after = grab();
  EXPECT_EQ(after.copy(count), before.copy(count));
  EXPECT_NE(after.copy(seconds), before.copy(seconds));
  EXPECT_EQ(after.copy(seconds), sevenSecondsAt20.copy(seconds));
  // The running recording keeps the interval it started with; the next one takes the new.
  EXPECT_EQ(Posted(), (std::vector<Command>{{WM_ENGINE_START, 0, 50}}));
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  dlg_->OnCapture();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_START, 0, 200}));
}

TEST_F(CaptureDlgTest, StopWaitsForTheConfirmation) {
  dlg_->OnCapture();
  dlg_->OnCapture();
  EXPECT_EQ(dlg_->m_nState, Recording);
  EXPECT_FALSE(Alternate());
  // Start again before the confirmation: still recording, so another stop.
  dlg_->OnCapture();
  EXPECT_EQ(Posted(),
            (std::vector<Command>{
                {WM_ENGINE_START, 0, 50}, {WM_ENGINE_STOP, 0, 0}, {WM_ENGINE_STOP, 0, 0}}));
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_FALSE(dlg_->m_bBlink);
  // From Stopped a new recording starts.
  dlg_->OnCapture();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_START, 0, 50}));
  EXPECT_EQ(dlg_->regions.size(), 2u);
  EXPECT_EQ(dlg_->m_nState, Recording);
}

TEST_F(CaptureDlgTest, MakeGifDoesNothingBeforeARecording) {
  dlg_->OnMakeGif();
  EXPECT_TRUE(Posted().empty());
  EXPECT_EQ(dlg_->m_nState, Idle);
  EXPECT_TRUE(dlg_->m_strGifPath.isEmpty());
}

TEST_F(CaptureDlgTest, MakeGifDuringARecordingStopsFirst) {
  theApp().m_nGifRate = 10;
  theApp().m_nRatio = 75;
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 3);
  dlg_->OnMakeGif();
  EXPECT_EQ(Posted(),
            (std::vector<Command>{
                {WM_ENGINE_START, 0, 50}, {WM_ENGINE_STOP, 0, 0}, {WM_ENGINE_MAKEGIF, 0, 0}}));
  EXPECT_EQ(dlg_->m_nState, Generating);
  EXPECT_FALSE(Alternate());
  ASSERT_EQ(dlg_->gifParams.size(), 1u);
  EXPECT_EQ(dlg_->gifParams[0].rate, 10);
  EXPECT_FLOAT_EQ(dlg_->gifParams[0].ratio, 0.75f);
  EXPECT_EQ(dlg_->gifParams[0].path, dlg_->m_strGifPath);
  EXPECT_EQ(QFileInfo(dlg_->m_strGifPath).absolutePath(), dlg_->WorkDir());
  EXPECT_EQ(dlg_->Bottom()->m_nPercent, 0);

  // A second make GIF while generating starts nothing.
  dlg_->OnMakeGif();
  dlg_->OnCapture();
  EXPECT_EQ(Posted().size(), 3u);
}

// The working GIF reaches the engine as the descriptor of its exclusive creation, not as
// a name to open again; the toolbar closes it once the engine is done.
TEST_F(CaptureDlgTest, TheEngineWritesThroughTheDescriptorOfTheNewFileUntilDone) {
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 2);
  dlg_->OnMakeGif();
  ASSERT_EQ(dlg_->gifParams.size(), 1u);
  const int fd = dlg_->gifParams[0].fd;
  const QString path = dlg_->m_strGifPath;
  struct stat opened {
  }, named{};
  ASSERT_EQ(::fstat(fd, &opened), 0) << "the descriptor handed over is not open";
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &named), 0);
  EXPECT_EQ(opened.st_dev, named.st_dev);
  EXPECT_EQ(opened.st_ino, named.st_ino);
  EXPECT_EQ(named.st_mode & 0777, 0600u);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "a child program would inherit it";

  // What the engine writes there is the GIF the toolbar then shows.
  const char bytes[] = "GIF89a";
  ASSERT_EQ(::write(fd, bytes, 6), 6);
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  Notify(dlg_.get(), WM_GIF_DONE, 200, 125);
  EXPECT_EQ(QFileInfo(path).size(), 6);
  struct stat after {};
  EXPECT_TRUE(::fstat(fd, &after) != 0 || after.st_ino != opened.st_ino)
      << "the descriptor stayed open after the GIF was done";
}

TEST_F(CaptureDlgTest, StopConfirmationDuringAMakeGifLetsNoCommandThrough) {
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  const size_t before = Posted().size();
  const QString path = dlg_->m_strGifPath;

  // The engine confirms the stop before it reports any progress.
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_TRUE(dlg_->IsGifRequested());
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  EXPECT_EQ(Posted().size(), before);
  EXPECT_EQ(dlg_->regions.size(), 1u);
  EXPECT_EQ(dlg_->gifParams.size(), 1u);
  EXPECT_EQ(dlg_->m_strGifPath, path);
  EXPECT_TRUE(QFile::exists(path)) << "the file being written must not be deleted";
  {
    // Closing is refused as while generating.
    MessageBoxCloser closer;
    dlg_->OnCancel();
    EXPECT_TRUE(closer.Done());
    EXPECT_TRUE(dlg_->isVisible());
  }

  Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 0);
  EXPECT_EQ(dlg_->m_nState, Generating);
  Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 60);
  EXPECT_EQ(dlg_->Bottom()->m_nPercent, 60);
  Notify(dlg_.get(), WM_GIF_DONE, 200, 125);
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_FALSE(dlg_->IsGifRequested());

  // Now the same recording can be turned into a GIF again, and a new one started.
  {
    QFile previous(path);
    ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
    previous.write("GIF89a");
  }
  dlg_->OnMakeGif();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_MAKEGIF, 0, 0}));
  // The previous output is deleted first; within the same second the new name may be
  // the same one, created afresh.
  EXPECT_EQ(QFileInfo(dlg_->m_strGifPath).size(), 0);
  EXPECT_EQ(QDir(dlg_->WorkDir()).entryList(QDir::Files).size(), 1);
  Notify(dlg_.get(), WM_GIF_DONE, 200, 125);
  dlg_->OnCapture();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_START, 0, 50}));
}

TEST_F(CaptureDlgTest, StartStopBeforeTheFirstFrameThenMakeGifShowsAnEmptyResult) {
  dlg_->OnCapture();
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  EXPECT_EQ(dlg_->m_nFrames, 0);
  dlg_->OnMakeGif();
  EXPECT_EQ(dlg_->m_nState, Generating);
  // No frames: the engine writes nothing and reports only the end.
  Notify(dlg_.get(), WM_GIF_DONE, 139, 125);
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_EQ(GetFileSizeKB(dlg_->m_strGifPath), 0.0f);
  EXPECT_TRUE(WaitFor([&] { return dlg_->Preview()->isVisible(); }));
}

TEST_F(CaptureDlgTest, FailedWriteIsShownOnceAndNoPreview) {
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 1);
  dlg_->OnMakeGif();
  MessageBoxCloser closer;
  Notify(dlg_.get(), WM_GIF_DONE, 100, 100,
         test::Report(ReportCode::kGifNotWritten, "cannot write 'x.gif': No space left on device"));
  EXPECT_TRUE(closer.Done());
  EXPECT_EQ(closer.Title(), QString("Vimora"));
  EXPECT_EQ(
      closer.Text(),
      QString::fromUtf8("无法写入GIF文件：GIF 文件没有写成，录下的画面仍然保留，可以再试一次。"));
  EXPECT_FALSE(dlg_->Preview()->isVisible());
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_FALSE(dlg_->IsGifRequested());
}

TEST_F(CaptureDlgTest, EngineStoppingOnItsOwnGivesStartBack) {
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 42);
  ASSERT_TRUE(Alternate());
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  EXPECT_FALSE(Alternate());
  EXPECT_EQ(dlg_->m_nState, Stopped);
  EXPECT_EQ(dlg_->m_nFrames, 42);
  EXPECT_EQ(Posted().size(), 1u) << "no stop was asked for";
}

TEST_F(CaptureDlgTest, FramesSetCountAndBlink) {
  dlg_->OnCapture();
  const std::tuple<int, int, bool> cases[] = {{20, 5, true},  {20, 7, false}, {20, 12, true},
                                              {1, 6, true},   {1, 7, false},  {15, 1, true},
                                              {15, 5, false}, {10, 6, true}};
  for (auto [rate, frames, lit] : cases) {
    theApp().m_nCaptureRate = rate;
    Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, frames);
    EXPECT_EQ(dlg_->m_nFrames, frames);
    EXPECT_EQ(dlg_->m_bBlink, lit) << rate << " fps, " << frames << " frames";
    EXPECT_EQ(BlinkLit(frames, rate), lit);
  }
  Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 10);
  EXPECT_FALSE(dlg_->m_bBlink);
}

// Accepts every message box that opens while it lives and notes what each said and
// whether the preview was up at that moment.
class MessageBoxes {
 public:
  explicit MessageBoxes(const QWidget* preview) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this, preview] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      texts.push_back(box->text());
      previewShown.push_back(preview->isVisible());
      box->accept();
    });
    timer_.start();
  }
  std::vector<QString> texts;
  std::vector<bool> previewShown;

 private:
  test::ExpectMessageBoxes expected_;
  QTimer timer_;
};

TEST_F(CaptureDlgTest, ARecordingTheEngineEndsIsToldOnce) {
  const EngineReport reason =
      test::Report(ReportCode::kGrabFailed, "lost the connection to the X display");
  struct Case {
    const char* what;
    std::vector<int> frames;  // frames reported before the end (empty: none)
    bool restart;             // a new recording begins before the engine ends one
    CaptureState state;
    const char* prefix;
  };
  const Case cases[] = {
      {"before any frame", {}, false, Idle, "无法录制："},
      {"after frames", {1, 2, 3}, false, Stopped, "录制已自动停止，已录下的画面仍然保留："},
      {"frames of the previous recording", {1, 2}, true, Idle, "无法录制："},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dlg_->m_nState = Idle;
    dlg_->OnCapture();
    for (int n : c.frames) Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, n);
    if (c.restart) {
      dlg_->OnCapture();
      Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
      dlg_->OnCapture();
    }
    ASSERT_TRUE(Alternate());
    MessageBoxes boxes(dlg_->Preview());
    Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0, reason);
    EXPECT_EQ(boxes.texts, std::vector<QString>{QString::fromUtf8(c.prefix) +
                                                QString::fromUtf8("无法抓取屏幕画面。")});
    EXPECT_EQ(dlg_->m_nState, c.state);
    EXPECT_FALSE(Alternate());
    EXPECT_FALSE(dlg_->m_bBlink);
  }
  // With nothing recorded there is nothing to make a GIF from.
  const size_t posted = Posted().size();
  dlg_->OnMakeGif();
  EXPECT_EQ(Posted().size(), posted);
  EXPECT_EQ(dlg_->m_nState, Idle);
}

// Every report of the engine is told in whole Chinese sentences: the screen-sharing
// cases of a Wayland desktop stand alone, the others follow the wording for a recording
// that could not begin or that ended with its frames kept. The English details of the
// source stay out of the box.
TEST_F(CaptureDlgTest, EveryReportIsToldInWholeChineseSentences) {
  const std::string english = "The screen source said something in English";
  const QString cannot = QString::fromUtf8("无法录制：");
  const QString ended = QString::fromUtf8("录制已自动停止，已录下的画面仍然保留：");
  EngineReport disk = test::Report(ReportCode::kDiskLow);
  disk.path = "/var/tmp/vimora-Ab12Cd";
  disk.sizes[0] = 900ull << 20;
  disk.sizes[1] = 20ull << 30;
  disk.sizes[2] = 1ull << 30;
  disk.framesKept = 12;
  // Frames were announced, but the disk was too full for the first of them.
  EngineReport diskFirst = disk;
  diskFirst.framesKept = 0;
  EngineReport memory = test::Report(ReportCode::kOutOfMemory);
  memory.step = ReportStep::kGrabbing;
  struct Case {
    EngineReport report;
    bool framesHeld;
    CaptureState state;
    QString text;
  };
  const Case cases[] = {
      {test::Report(ReportCode::kShareCancelled, english), false, Idle,
       QString::fromUtf8("已取消屏幕共享，没有录下任何画面。")},
      {test::Report(ReportCode::kShareNotAnswered, english), false, Idle,
       QString::fromUtf8("没有人回应桌面的屏幕共享对话框，没有录下任何画面。")},
      {test::Report(ReportCode::kNoScreenCast, english), false, Idle,
       QString::fromUtf8("这个桌面没有提供屏幕共享门户，无法录制屏幕。请安装 xdg-desktop-portal "
                         "和桌面对应的后端：GNOME 用 xdg-desktop-portal-gnome，KDE Plasma 用 "
                         "xdg-desktop-portal-kde，sway 等 wlroots 桌面用 "
                         "xdg-desktop-portal-wlr。")},
      {test::Report(ReportCode::kSourceLost, english), true, Stopped,
       ended +
           QString::fromUtf8("屏幕共享已经结束（可能是在桌面上停止了共享，或者桌面会话已结束），"
                             "或者与屏幕的连接已经断开。")},
      {test::Report(ReportCode::kSourceNotBegun, english), false, Idle,
       cannot + QString::fromUtf8("屏幕无法开始录制。")},
      {test::Report(ReportCode::kGrabFailed, english), false, Idle,
       cannot + QString::fromUtf8("无法抓取屏幕画面。")},
      {test::Report(ReportCode::kNoSource, english), false, Idle,
       cannot + QString::fromUtf8("无法打开屏幕，找不到可以录制的屏幕。")},
      {disk, true, Stopped,
       ended + QString::fromUtf8("临时文件夹 /var/tmp/vimora-Ab12Cd 所在的磁盘快满了：剩余 900.0 "
                                 "MB，共 20.0 GB。录制会在磁盘剩余空间少于 1.0 GB 和磁盘大小的 5% "
                                 "中较大者之前停止（这里是 1.0 GB）。之前录下的 12 帧都保留着。")},
      {memory, true, Stopped, ended + QString::fromUtf8("抓取画面时内存不足。")},
      {diskFirst, true, Idle,
       QString::fromUtf8("录制已自动停止，没有录下任何画面：临时文件夹 /var/tmp/vimora-Ab12Cd "
                         "所在的磁盘快满了：剩余 900.0 MB，共 20.0 GB。录制会在磁盘剩余空间少于 "
                         "1.0 GB 和磁盘大小的 5% 中较大者之前停止（这里是 1.0 GB）。")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.report.code));
    dlg_->m_nState = Idle;
    dlg_->OnCapture();
    if (c.framesHeld) Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 1);
    MessageBoxes boxes(dlg_->Preview());
    Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0, c.report);
    EXPECT_EQ(boxes.texts, std::vector<QString>{c.text});
    EXPECT_EQ(dlg_->m_nState, c.state);
    EXPECT_FALSE(Alternate());
  }
}

// Every code has a sentence of its own, and none carries English words but names.
TEST_F(CaptureDlgTest, NoReportReachesTheUserInEnglish) {
  // Names may stay as they are: the program's formats and units, desktops and packages.
  const QRegularExpression names(QStringLiteral(
      "xdg-desktop-portal(-[a-z]+)?|\\bGIF\\b|\\b[MG]B\\b|Wayland|GNOME|KDE Plasma|sway|wlroots"));
  const QRegularExpression english(QStringLiteral("[A-Za-z]{2,}"));
  std::set<QString> seen;
  for (int code = static_cast<int>(ReportCode::kNoWorkFolder);
       code <= static_cast<int>(ReportCode::kAllBlack); ++code) {
    EngineReport report = test::Report(static_cast<ReportCode>(code), "English details here");
    report.path = "/tmp/vimora-Ab12Cd";
    report.sizes[0] = report.sizes[1] = report.sizes[2] = 70000;
    QString text =
        code == static_cast<int>(ReportCode::kAllBlack)      ? texts::GifWarningMessage(report.code)
        : code >= static_cast<int>(ReportCode::kGifTooLarge) ? texts::GifFailedMessage(report)
                                                             : texts::StoppedMessage(report, true);
    SCOPED_TRACE(text.toStdString());
    // The system's own words are the locale's; here they are the test's English.
    if (report.code == ReportCode::kNoWorkFolder || report.code == ReportCode::kStoreWriteFailed)
      text.remove(QStringLiteral("English details here"));
    text.remove(QStringLiteral("/tmp/vimora-Ab12Cd"));
    text.remove(names);
    EXPECT_FALSE(text.contains(english)) << code;
    EXPECT_TRUE(seen.insert(text).second) << "two codes say the same: " << code;
  }
}

TEST_F(CaptureDlgTest, ABlackRecordingIsExplainedAfterThePreview) {
  struct Case {
    ReportCode warning;
    std::vector<QString> texts;
  };
  const Case cases[] = {
      {ReportCode::kAllBlack,
       {QString::fromUtf8("录下的每一帧都是全黑的。可能是视频受到保护、不允许截屏，"
                          "或者本程序看不到这个桌面会话的屏幕（例如没有屏幕共享门户的 Wayland "
                          "会话）。")}},
      {ReportCode::kNone, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.warning));
    dlg_->Preview()->hide();
    dlg_->m_nState = Stopped;
    dlg_->OnMakeGif();
    ASSERT_EQ(dlg_->m_nState, Generating);
    MessageBoxes boxes(dlg_->Preview());
    MessageEvent done(WM_GIF_DONE, 10, 10);
    done.warning = c.warning;
    QApplication::sendEvent(dlg_.get(), &done);
    EXPECT_EQ(boxes.texts, c.texts);
    EXPECT_EQ(boxes.previewShown, std::vector<bool>(c.texts.size(), true));
    EXPECT_TRUE(dlg_->Preview()->isVisible());
    EXPECT_EQ(dlg_->m_nState, Stopped);
  }
}

TEST_F(CaptureDlgTest, CloseDuringARecordingStopsSavesAndCleansUp) {
  theApp().m_nGifRate = 5;
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_FRAME_CAPTURED, 0, 2);
  dlg_->OnMakeGif();
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  // The engine wrote the GIF.
  {
    QFile written(dlg_->m_strGifPath);
    ASSERT_TRUE(written.open(QIODevice::WriteOnly));
    written.write("GIF89a");
  }
  Notify(dlg_.get(), WM_GIF_DONE, 10, 10);
  dlg_->OnCapture();  // recording again
  const QString gif = dlg_->m_strGifPath;
  const QString work = dlg_->WorkDir();
  ASSERT_TRUE(QFile::exists(gif));
  test::FinishedCounter finished(dlg_.get());

  dlg_->OnCancel();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_STOP, 0, 0}));
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->Bottom()->isVisible());
  EXPECT_FALSE(QFile::exists(gif));
  EXPECT_FALSE(QDir(work).exists());
  QFile ini(settings_.IniPath());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=20\nRate2=5\nRatio=50\n"));
}

TEST_F(CaptureDlgTest, CloseDuringABuildIsRefused) {
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 30);
  test::FinishedCounter finished(dlg_.get());
  MessageBoxCloser closer;
  // Esc is the close command too.
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dlg_.get(), &esc);
  ASSERT_TRUE(closer.Done());
  EXPECT_EQ(closer.Title(), QString("Vimora"));
  EXPECT_EQ(closer.Text(), QString::fromUtf8("正在生成GIF文件中，请稍后退出..."));
  EXPECT_EQ(closer.Buttons(), QMessageBox::Ok);
  EXPECT_EQ(finished.Count(), 0);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(dlg_->m_nState, Generating);
  EXPECT_TRUE(QFile::exists(dlg_->m_strGifPath));
  EXPECT_FALSE(QFile::exists(settings_.IniPath()));
  EXPECT_EQ(dlg_->cancels, 0) << "the close button does not give the GIF up";

  Notify(dlg_.get(), WM_GIF_DONE, 10, 10);
  dlg_->OnCancel();
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_TRUE(QFile::exists(settings_.IniPath()));
}

// A logout or kill: the close command, at once or right after the GIF.
TEST_F(CaptureDlgTest, StopFromOutsideClosesAtOnceWhenNoGifIsBuilt) {
  dlg_->OnCapture();
  const QString work = dlg_->WorkDir();
  test::FinishedCounter finished(dlg_.get());
  dlg_->CloseWhenIdle();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_STOP, 0, 0}));
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_FALSE(QDir(work).exists());
  EXPECT_TRUE(QFile::exists(settings_.IniPath()));
}

TEST_F(CaptureDlgTest, StopFromOutsideDuringABuildClosesWhenTheGifIsDone) {
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 30);
  const QString work = dlg_->WorkDir();
  const QString gif = dlg_->m_strGifPath;
  test::FinishedCounter finished(dlg_.get());

  dlg_->CloseWhenIdle();
  EXPECT_EQ(dlg_->cancels, 1) << "the engine is asked to give the GIF up";
  EXPECT_EQ(finished.Count(), 0);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_TRUE(QFile::exists(gif)) << "the file being written must stay";
  EXPECT_FALSE(QFile::exists(settings_.IniPath()));
  Notify(dlg_.get(), WM_GIF_PROGRESS, 0, 90);
  EXPECT_EQ(finished.Count(), 0);

  // The engine answers the give-up with a done that says so; nothing is shown for it.
  Notify(dlg_.get(), WM_GIF_DONE, 10, 10, test::Report(ReportCode::kGifStopped));
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_FALSE(QFile::exists(gif));
  EXPECT_FALSE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->Preview()->isVisible()) << "nobody is left to look at the GIF";
  EXPECT_FALSE(QDir(work).exists());
  QFile ini(settings_.IniPath());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=20\nRate2=20\nRatio=50\n"));
}

TEST_F(CaptureDlgTest, EnterAndBoxButtonDoNothingCloseButtonCloses) {
  test::FinishedCounter finished(dlg_.get());
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(dlg_.get(), &enter);
  dlg_->Button(IDC_BOX)->click();
  QApplication::processEvents();
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_EQ(finished.Count(), 0);
  EXPECT_TRUE(Posted().empty());

  dlg_->Button(IDC_CAPTURE)->click();
  EXPECT_EQ(dlg_->m_nState, Recording);
  dlg_->Button(IDC_CLOSE)->click();
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_STOP, 0, 0}));
}

TEST_F(CaptureDlgTest, SystemCloseGoesThroughTheCloseCommand) {
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  MessageBoxCloser closer;
  EXPECT_FALSE(dlg_->close()) << "refused while the GIF is built";
  EXPECT_TRUE(closer.Done());
  Notify(dlg_.get(), WM_GIF_DONE, 10, 10);
  EXPECT_TRUE(dlg_->close());
}

TEST(GifFileName, HasNoLeadingZeros) {
  std::tm t{};
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_year = 112;
  EXPECT_EQ(GifFileName(t, 12345), QString("14-5-9 12-3-2012 12345.gif"));
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 0;
  t.tm_mon = 0;
  t.tm_mday = 1;
  t.tm_year = 126;
  EXPECT_EQ(GifFileName(t, 0), QString("0-0-0 1-1-2026 0.gif"));
}

TEST(GifNameNumber, StaysWithinFifteenBits) {
  // Over many seeds the numbers fill the range and never leave it.
  int highest = 0;
  for (unsigned seed = 0; seed < 2000; ++seed) {
    std::srand(seed);
    const int r = GifNameNumber();
    ASSERT_GE(r, 0) << seed;
    ASSERT_LE(r, 32767) << seed;
    highest = std::max(highest, r);
  }
  EXPECT_GT(highest, 30000);
}

TEST_F(CaptureDlgTest, WorkingFileIsPrivate) {
  struct stat st {};
  ASSERT_FALSE(dlg_->WorkDir().isEmpty());
  ASSERT_EQ(stat(QFile::encodeName(dlg_->WorkDir()).constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(QFileInfo(dlg_->WorkDir()).absolutePath(),
            QFileInfo(QDir::tempPath()).absoluteFilePath());

  dlg_->OnCapture();
  dlg_->OnMakeGif();
  const QString path = dlg_->m_strGifPath;
  ASSERT_EQ(stat(QFile::encodeName(path).constData(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  static const QRegularExpression name(
      R"(^\d{1,2}-\d{1,2}-\d{1,2} \d{1,2}-\d{1,2}-\d{4} \d+\.gif$)");
  EXPECT_TRUE(name.match(QFileInfo(path).fileName()).hasMatch()) << path.toStdString();

  // The folder goes away with the window, whatever the preview put in it.
  const QString work = dlg_->WorkDir();
  QFile extra(work + "/copy.gif");
  ASSERT_TRUE(extra.open(QIODevice::WriteOnly));
  extra.close();
  Notify(dlg_.get(), WM_GIF_DONE, 10, 10);
  dlg_->OnCancel();
  EXPECT_FALSE(QDir(work).exists());
}

TEST(CaptureDlgStart, NoWorkingFolderIsToldAtStart) {
  test::ScopedSettingsFolder settings;
  theApp() = CCaptureApp();
  QTemporaryDir own;
  const QString missing = own.filePath("missing");
  CaptureDlgOptions options;
  options.startEngine = false;
  options.workFolderParents = [&] {
    return std::vector<std::string>{QFile::encodeName(missing).toStdString(), "/proc"};
  };
  MessageBoxCloser closer;
  CCaptureDlg dlg(options);
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return closer.Done(); }));
  EXPECT_EQ(closer.Title(), QString("Vimora"));
  EXPECT_TRUE(closer.Text().contains(QString::fromUtf8("无法创建临时文件夹")))
      << closer.Text().toStdString();
  EXPECT_TRUE(closer.Text().contains(missing)) << closer.Text().toStdString();
  EXPECT_TRUE(dlg.WorkDir().isEmpty());
  dlg.OnCancel();
}

TEST_F(CaptureDlgTest, TakenNameGetsAnotherNumber) {
  // The name the next make GIF would draw in this second and the next one, already
  // taken by files that must survive (the generator is seeded with the time).
  std::vector<QString> taken;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t : {now, now + 1}) {
    std::srand(static_cast<unsigned>(t));
    std::tm local{};
    localtime_r(&t, &local);
    taken.push_back(dlg_->WorkDir() + "/" + GifFileName(local, GifNameNumber()));
    QFile f(taken.back());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("keep");
  }
  dlg_->OnCapture();
  dlg_->OnMakeGif();
  ASSERT_FALSE(dlg_->m_strGifPath.isEmpty());
  EXPECT_EQ(QFileInfo(dlg_->m_strGifPath).size(), 0);
  for (const QString& path : taken) {
    EXPECT_NE(dlg_->m_strGifPath, path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
  }
}

// Without an engine thread no command reaches an engine: nothing may then wait for an
// answer, and closing must still work.
TEST(CaptureDlgWithoutEngine, CommandsChangeNothingAndCloseWorks) {
  test::ScopedSettingsFolder settings;
  theApp() = CCaptureApp();
  CCaptureDlg dlg(CaptureDlgOptions{CreateScreenSource, /*startEngine=*/false});
  dlg.show();
  ASSERT_TRUE(WaitFor([&] { return dlg.Bottom()->isVisible(); }));
  {
    MessageBoxCloser closer;
    dlg.OnCapture();
    EXPECT_TRUE(closer.Done()) << "a Start that cannot reach the engine must say so";
  }
  EXPECT_EQ(dlg.m_nState, Idle);
  EXPECT_FALSE(dlg.Button(IDC_CAPTURE)->IsAlternate());

  dlg.m_nState = Stopped;  // as after a recording, should the engine have gone since
  dlg.OnMakeGif();
  EXPECT_EQ(dlg.m_nState, Stopped);
  EXPECT_FALSE(dlg.IsGifRequested());
  EXPECT_TRUE(dlg.m_strGifPath.isEmpty());
  EXPECT_TRUE(QDir(dlg.WorkDir()).entryList(QDir::Files).isEmpty()) << "a working file was left";

  test::FinishedCounter finished(&dlg);
  dlg.OnCancel();
  EXPECT_EQ(finished.Count(), 1);
  EXPECT_FALSE(dlg.isVisible());
  theApp() = CCaptureApp();
}

TEST_F(CaptureDlgTest, SettingsAreReadAtStart) {
  dlg_.reset();
  QFile ini(settings_.IniPath());
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write("[Param]\nRate1=10\nRatio=33\n");
  ini.close();
  dlg_ = std::make_unique<RecordingDlg>();
  EXPECT_EQ(theApp().m_nCaptureRate, 10);
  EXPECT_EQ(theApp().m_nRatio, 33);
  dlg_->OnCapture();
  EXPECT_EQ(Posted().back(), (Command{WM_ENGINE_START, 0, 100}));
  dlg_->OnCapture();
  Notify(dlg_.get(), WM_CAPTURE_STOPPED, 0, 0);
  dlg_->OnMakeGif();
  EXPECT_FLOAT_EQ(dlg_->gifParams.back().ratio, 0.33f);
  Notify(dlg_.get(), WM_GIF_DONE, 10, 10);
  dlg_->OnCancel();
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=10\nRatio=33\nRate2=20\n"));
}

// A configuration folder that does not exist yet (a new account): the close button
// makes it and its missing parent, owner-only, and keeps the settings there. Where the
// settings cannot go, the close says so on stderr and nothing else: the program is on
// its way out, and a box then would only hold it up (the guard fails any box).
TEST(CaptureDlgClose, SettingsGoIntoAFolderMadeForThemOrTheReasonToStderr) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  {
    QFile file(root.filePath("file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const struct {
    const char* folder;
    bool written;
    const char* said;  // what stderr must hold
  } cases[] = {
      {"new/config", true, ""},
      {"file/config", false, "file: Not a directory"},
  };
  const char* old = std::getenv("APPDATA");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString folder = root.filePath(c.folder);
    setenv("APPDATA", QFile::encodeName(folder).constData(), 1);
    theApp() = CCaptureApp();
    {
      CCaptureDlg dlg(CaptureDlgOptions{CreateScreenSource, /*startEngine=*/false});
      dlg.show();
      ASSERT_TRUE(WaitFor([&] { return dlg.Bottom()->isVisible(); }));
      theApp().m_nCaptureRate = 5;  // as the options menu sets them
      theApp().m_nRatio = 30;
      test::FinishedCounter finished(&dlg);
      testing::internal::CaptureStderr();
      dlg.Button(IDC_CLOSE)->click();
      const std::string said = testing::internal::GetCapturedStderr();
      EXPECT_EQ(finished.Count(), 1);
      if (c.written) {
        EXPECT_EQ(said, "");
      } else {
        const std::string path = QFile::encodeName(folder + "/pelasi.ini").toStdString();
        EXPECT_NE(said.find(path + ": "), std::string::npos) << said;
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
      }
    }
    QFile ini(folder + "/pelasi.ini");
    EXPECT_EQ(ini.open(QIODevice::ReadOnly), c.written);
    if (!c.written) continue;
    EXPECT_EQ(ini.readAll(), QByteArray("[Param]\nRate1=5\nRate2=20\nRatio=30\n"));
    for (const QString& made : {root.filePath("new"), folder}) {
      struct stat st {};
      ASSERT_EQ(::stat(QFile::encodeName(made).constData(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u) << made.toStdString();
    }
    // The next start reads them back.
    theApp() = CCaptureApp();
    theApp().LoadSettings();
    EXPECT_EQ(theApp().m_nCaptureRate, 5);
    EXPECT_EQ(theApp().m_nRatio, 30);
  }
  if (saved) {
    setenv("APPDATA", saved->c_str(), 1);
  } else {
    unsetenv("APPDATA");
  }
  theApp() = CCaptureApp();
}

}  // namespace
}  // namespace vimora
