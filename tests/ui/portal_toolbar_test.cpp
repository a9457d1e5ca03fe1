// The toolbar recording a Wayland-like desktop through the screen-cast portal: a real
// engine thread, the portal source on the test desktop (private bus, PipeWire,
// wireplumber, test portal, streams of known pixels), and what the user is told when
// the portal says no, is missing, or ends the cast.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "capture/portal/portal_control.h"
#include "capture/portal/portal_env.h"
#include "capture/portal/test_producer.h"
#include "capture/portal_screen_source.h"
#include "preview/preview_dlg.h"
#include "settings/capture_app.h"
#include "support/gif_decode.h"
#include "ui/bottom_dialog.h"
#include "ui/capture_dlg.h"
#include "ui_test_util.h"
#include "widgets/my_bitmap_button.h"
#include "xvfb.h"

namespace vimora {
namespace {

using test::FewColoursAt;
using test::MessageBoxCloser;
using test::PortalControl;
using test::TestVideoProducer;
using test::WaitFor;

// Generous: the machine is shared, and nothing here measures speed.
constexpr int kLimitMs = 120000;

const char kCancelledText[] = "已取消屏幕共享，没有录下任何画面。";
const char kInstallText[] =
    "这个桌面没有提供屏幕共享门户，无法录制屏幕。请安装 xdg-desktop-portal "
    "和桌面对应的后端：GNOME 用 xdg-desktop-portal-gnome，KDE Plasma 用 "
    "xdg-desktop-portal-kde，sway 等 wlroots 桌面用 xdg-desktop-portal-wlr。";
const char kEndedText[] =
    "录制已自动停止，已录下的画面仍然保留：屏幕共享已经结束（可能是在桌面上停止了共享，或者桌面会话"
    "已结束），或者与屏幕的连接已经断开。";

// The toolbar's engine records through the portal, as in a Wayland session.
std::unique_ptr<ScreenSource> OpenPortalSource(std::string* error) {
  ScreenSourceOptions options;
  options.kind = ScreenSourceOptions::Kind::kPortal;
  auto source = PortalScreenSource::Open(options, error);
  if (source)
    source->SetTimeLimits(std::chrono::milliseconds(kLimitMs), std::chrono::milliseconds(kLimitMs));
  return source;
}

class PortalToolbarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal_.SetPresence(2);
    portal_.SetAnswer(0);
    theApp() = CCaptureApp();
    // Full size, so that the GIF shows the screen pixel for pixel.
    QFile ini(settings_.IniPath());
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Param]\nRate1=20\nRate2=10\nRatio=100\n");
    ini.close();
    dlg_ = std::make_unique<CCaptureDlg>(CaptureDlgOptions{OpenPortalSource, true});
    dlg_->show();
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
  }

  bool Alternate() const { return dlg_->Button(IDC_CAPTURE)->IsAlternate(); }

  // A stream that covers the capture rectangle, announced as the only monitor.
  std::unique_ptr<TestVideoProducer> MonitorUnderTheFrame() {
    const CaptureRegion rc = dlg_->m_rcCapture;
    std::string error;
    auto producer = TestVideoProducer::Create(
        rc.right + 16, rc.bottom + 16, TestVideoProducer::Format::kBGRx,
        [](int x, int y) { return FewColoursAt(0, x, y); }, &error);
    EXPECT_TRUE(producer) << error;
    if (producer) {
      portal_.SetMonitors({{producer->NodeId(), 0, 0, rc.right + 16, rc.bottom + 16}});
    }
    return producer;
  }

  test::ScopedSettingsFolder settings_;
  PortalControl portal_;
  std::unique_ptr<CCaptureDlg> dlg_;
};

// A start that the portal refuses or cannot serve says so in one message and leaves
// the toolbar idle, with nothing to make a GIF from.
TEST_F(PortalToolbarTest, AStartThePortalCannotServeIsToldPlainlyAndLeavesItIdle) {
  auto producer = MonitorUnderTheFrame();
  ASSERT_TRUE(producer);
  struct Case {
    const char* what;
    uint presence;
    uint answer;
    const char* text;
  };
  const Case cases[] = {
      {"dialog cancelled", 2, 1, kCancelledText},
      {"no portal on the bus", 0, 0, kInstallText},
      {"a portal without ScreenCast", 1, 0, kInstallText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    portal_.SetPresence(c.presence);
    portal_.SetAnswer(c.answer);
    MessageBoxCloser box;
    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return box.Done(); }, kLimitMs));
    EXPECT_EQ(box.Text().toStdString(), c.text);
    EXPECT_EQ(dlg_->m_nState, Idle);
    EXPECT_FALSE(Alternate());
    EXPECT_EQ(dlg_->m_nFrames, 0);
    dlg_->OnMakeGif();
    EXPECT_FALSE(dlg_->IsGifRequested());
    EXPECT_EQ(portal_.OpenSessions(), 0u);
  }
  // The portal back and agreeing: the same toolbar records.
  portal_.SetPresence(2);
  portal_.SetAnswer(0);
  dlg_->OnCapture();
  ASSERT_TRUE(WaitFor([&] { return dlg_->m_nFrames >= 2; }, kLimitMs));
  EXPECT_EQ(dlg_->m_nState, Recording);
}

// The desktop ends the cast during a recording: the recording stops by itself, says
// why, and keeps its frames, which still make a GIF of the screen as it was.
TEST_F(PortalToolbarTest, ACastEndedDuringARecordingKeepsItsFramesAndSaysWhy) {
  struct Case {
    const char* what;
    bool closeSession;  // else the stream's node goes away
  };
  const Case cases[] = {
      {"stream ended", false},
      {"session closed by the desktop", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh toolbar for each way the cast can end.
    dlg_ = std::make_unique<CCaptureDlg>(CaptureDlgOptions{OpenPortalSource, true});
    dlg_->show();
    ASSERT_TRUE(WaitFor([&] { return dlg_->Bottom()->isVisible(); }));
    auto producer = MonitorUnderTheFrame();
    ASSERT_TRUE(producer);
    const CaptureRegion rc = dlg_->m_rcCapture;

    dlg_->OnCapture();
    ASSERT_TRUE(WaitFor([&] { return dlg_->m_nFrames >= 3; }, kLimitMs));
    MessageBoxCloser box;
    if (c.closeSession) {
      portal_.CloseSessions();
    } else {
      producer->Stop();
    }
    ASSERT_TRUE(WaitFor([&] { return box.Done(); }, kLimitMs));
    EXPECT_EQ(box.Text(), QString::fromUtf8(kEndedText));
    EXPECT_EQ(dlg_->m_nState, Stopped);
    EXPECT_FALSE(Alternate());
    const int frames = dlg_->m_nFrames;
    ASSERT_GE(frames, 3);

    dlg_->OnMakeGif();
    ASSERT_TRUE(dlg_->IsGifRequested());
    ASSERT_TRUE(WaitFor([&] { return !dlg_->IsGifRequested(); }, kLimitMs));
    ASSERT_TRUE(WaitFor([&] { return dlg_->Preview()->isVisible(); }));
    const auto gif = test::DecodeGif(QFile::encodeName(dlg_->m_strGifPath).toStdString());
    ASSERT_TRUE(gif.ok) << gif.error;
    ASSERT_EQ(gif.width, rc.Width());
    ASSERT_EQ(gif.height, rc.Height());
    // A still screen: the frames are joined into one that lasts them all (10 fps).
    EXPECT_EQ(gif.TotalDelay(), 10 * frames);
    const auto canvas = gif.Canvases().at(0);
    int wrong = 0;
    std::string firstWrong;
    for (int y = 0; y < gif.height; ++y) {
      for (int x = 0; x < gif.width; ++x) {
        const test::Rgb got = gif.globalMap.at(canvas[static_cast<size_t>(y) * gif.width + x]);
        const uint32_t want = FewColoursAt(0, rc.left + x, rc.top + y);
        const test::Rgb expected{static_cast<uint8_t>(want >> 16), static_cast<uint8_t>(want >> 8),
                                 static_cast<uint8_t>(want)};
        if (!(got == expected) && wrong++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d): %02x%02x%02x, expected %06x", x, y, got.r,
                        got.g, got.b, want);
          firstWrong = text;
        }
      }
    }
    EXPECT_EQ(wrong, 0) << firstWrong;
  }
}

}  // namespace
}  // namespace vimora

// The X server first, then the test desktop (its session bus must be in place before Qt
// first touches D-Bus), then the application.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!vimora::test::StartTestDisplay()) return 1;
  vimora::test::PortalEnvironment environment;
  std::string error;
  if (!environment.Start(&error)) {
    std::fprintf(stderr, "cannot set up the screen-cast test desktop: %s\n", error.c_str());
    return 1;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
