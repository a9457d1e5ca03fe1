// vimora-gif --record in a Wayland-like session: it records through the screen-cast
// portal of the test desktop (private bus, PipeWire, wireplumber, test portal, streams
// of known pixels) and says plainly when the portal refuses, is missing or ends the cast.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "capture/portal/portal_control.h"
#include "capture/portal/portal_env.h"
#include "capture/portal/test_producer.h"
#include "cli/cli_run.h"
#include "support/gif_decode.h"
#include "support/temp_dir.h"

namespace vimora {
namespace {

using test::CliRun;
using test::DecodedGif;
using test::FewColoursAt;
using test::Launch;
using test::PortalControl;
using test::TerminalRun;
using test::TestVideoProducer;
using ::testing::HasSubstr;

// A Wayland session as the program sees it: WAYLAND_DISPLAY set and no X display.
const std::map<std::string, std::optional<std::string>> kWaylandSession = {
    {"WAYLAND_DISPLAY", "wayland-vimora-test"},
    {"VIMORA_CAPTURE", std::nullopt},
    {"DISPLAY", std::nullopt}};

class CliPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal_.SetPresence(2);
    portal_.SetAnswer(0);
    portal_.SetAnswerDelay(0);
    // The runs keep the permission in a settings file of this test's, never the user's.
    ASSERT_FALSE(config_.path().empty());
    setenv("APPDATA", config_.path().c_str(), 1);
  }

  std::string SettingsFile() const { return config_.File("pelasi.ini"); }

  // The only monitor, at the screen's origin, showing FewColoursAt(0, x, y).
  std::unique_ptr<TestVideoProducer> Monitor(int width, int height) {
    std::string error;
    auto producer = TestVideoProducer::Create(
        width, height, TestVideoProducer::Format::kBGRx,
        [](int x, int y) { return FewColoursAt(0, x, y); }, &error);
    EXPECT_TRUE(producer) << error;
    if (producer) portal_.SetMonitors({{producer->NodeId(), 0, 0, width, height}});
    return producer;
  }

  CliRun Run(const Launch& launch) {
    return test::Wait(test::Start(launch, logs_.path()), logs_.path());
  }

  // The first pixel of the GIF's first canvas that is not the pattern at the screen
  // rectangle's pixel; empty when all are.
  static std::string Mismatch(const DecodedGif& gif, int left, int top) {
    const auto canvas = gif.Canvases().at(0);
    for (int y = 0; y < gif.height; ++y) {
      for (int x = 0; x < gif.width; ++x) {
        const test::Rgb got = gif.globalMap.at(canvas[static_cast<size_t>(y) * gif.width + x]);
        const uint32_t want = FewColoursAt(0, left + x, top + y);
        if (got.r != (want >> 16 & 0xff) || got.g != (want >> 8 & 0xff) || got.b != (want & 0xff)) {
          char text[96];
          std::snprintf(text, sizeof text, "(%d, %d): %02x%02x%02x, expected %06x", x, y, got.r,
                        got.g, got.b, want);
          return text;
        }
      }
    }
    return {};
  }

  PortalControl portal_;
  test::TempDir config_;
  test::TempDir out_;
  test::TempDir logs_;
};

TEST_F(CliPortalTest, RecordsTheScreenThroughThePortalPixelForPixel) {
  auto producer = Monitor(160, 120);
  ASSERT_TRUE(producer);
  struct Case {
    const char* what;
    std::map<std::string, std::optional<std::string>> env;
  };
  const Case cases[] = {
      {"Wayland session", kWaylandSession},
      // An X display that cannot be reached shows that it is not used.
      {"portal chosen by VIMORA_CAPTURE",
       {{"VIMORA_CAPTURE", "portal"}, {"WAYLAND_DISPLAY", std::nullopt}, {"DISPLAY", ":65000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string gif = out_.File("portal.gif");
    const CliRun run = Run(Launch{
        {"--record", "20,10,96,64", "--seconds", "1", "--scale", "100", "--rate", "10", "-o", gif},
        c.env});
    ASSERT_TRUE(run.exited);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const DecodedGif decoded = test::DecodeGif(gif);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    ASSERT_EQ(decoded.width, 96);
    ASSERT_EQ(decoded.height, 64);
    EXPECT_EQ(Mismatch(decoded, 20, 10), "");
    EXPECT_GE(decoded.TotalDelay(), 10);
    EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("portal.gif"));
  }
}

// A recording that cannot begin: one plain line, status 1 (no GIF), no file left.
TEST_F(CliPortalTest, APortalThatCannotServeIsOneLineAndNoFile) {
  auto producer = Monitor(64, 48);
  ASSERT_TRUE(producer);
  const std::string install =
      "vimora-gif: cannot record this Wayland session: no screen-cast portal; install "
      "xdg-desktop-portal and the desktop's backend for it (xdg-desktop-portal-gnome on GNOME, "
      "xdg-desktop-portal-kde on KDE Plasma, xdg-desktop-portal-wlr on sway and other wlroots "
      "desktops)\n";
  struct Case {
    const char* what;
    uint presence;
    uint answer;
    std::string line;
  };
  const Case cases[] = {
      {"dialog cancelled", 2, 1,
       "vimora-gif: the screen-cast portal dialog was cancelled: nothing recorded\n"},
      {"no portal on the bus", 0, 0, install},
      {"a portal without ScreenCast", 1, 0, install},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    portal_.SetPresence(c.presence);
    portal_.SetAnswer(c.answer);
    const CliRun run = Run(Launch{
        {"--record", "0,0,32,32", "--seconds", "5", "-o", out_.File("none.gif")}, kWaylandSession});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.line);
    EXPECT_TRUE(out_.Entries().empty());
  }
}

// The desktop ends the cast during a recording: status 3, a line that says so, and the
// GIF of what was captured.
TEST_F(CliPortalTest, ACastEndedDuringARecordingKeepsWhatWasCaptured) {
  struct Case {
    const char* what;
    bool closeSession;  // else the stream's node goes away
    const char* detail;
  };
  const Case cases[] = {
      {"stream ended", false, "ended"},
      {"session closed by the desktop", true, "the desktop ended the screen-cast session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto producer = Monitor(64, 48);
    ASSERT_TRUE(producer);
    const std::string gif = out_.File("cut.gif");
    // --seconds only bounds the test, should the end of the cast go unnoticed.
    TerminalRun terminal(Launch{
        {"--record", "4,2,40,30", "--seconds", "60", "--scale", "100", "--rate", "10", "-o", gif},
        kWaylandSession});
    ASSERT_TRUE(terminal.started());
    ASSERT_TRUE(terminal.ReadUntil("Recording: 3 frames")) << terminal.shown();
    if (c.closeSession) {
      portal_.CloseSessions();
    } else {
      producer->Stop();
    }
    const CliRun run = terminal.Finish();
    ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_THAT(run.err, HasSubstr("vimora-gif: the recording stopped early, after "));
    EXPECT_THAT(run.err, HasSubstr("frames, because the screen cast ended. "));
    EXPECT_THAT(run.err, HasSubstr(c.detail));
    const DecodedGif decoded = test::DecodeGif(gif);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_GE(decoded.TotalDelay(), 30);
    EXPECT_EQ(Mismatch(decoded, 4, 2), "");
    EXPECT_THAT(out_.Entries(), ::testing::ElementsAre("cut.gif"));
    std::remove(gif.c_str());
  }
}

// On GNOME the user's time in the share dialog was taken from --seconds: the recording
// is as long as asked even when the dialog is answered after that time has passed.
TEST_F(CliPortalTest, SecondsCountFromTheFirstFrameNotFromTheDialog) {
  auto producer = Monitor(64, 48);
  ASSERT_TRUE(producer);
  const uint dialogs = portal_.DialogsShown();
  portal_.SetAnswerDelay(2000);
  const std::string gif = out_.File("late.gif");
  const CliRun run = Run(Launch{{"--record", "0,0,32,32", "--seconds", "1", "--capture-rate", "10",
                                 "--rate", "10", "--scale", "100", "-o", gif},
                                kWaylandSession});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(portal_.DialogsShown(), dialogs + 1);
  const DecodedGif decoded = test::DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // A second at 10 frames a second: 100 hundredths. A busy machine may miss ticks, but
  // counted from the request the dialog would have left no frame at all.
  EXPECT_GE(decoded.TotalDelay(), 50);
  EXPECT_EQ(Mismatch(decoded, 0, 0), "");
}

// Nobody answers the dialog: the run ends at --dialog-seconds, or at once at Ctrl-C,
// saying so, and the portal's request and session are given up so the dialog goes away.
TEST_F(CliPortalTest, AnUnansweredDialogEndsTheRunSayingSo) {
  auto producer = Monitor(64, 48);
  ASSERT_TRUE(producer);
  portal_.SetAnswer(PortalControl::kNeverAnswer);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool ctrlC;
    std::string said;
  };
  const std::string gif = out_.File("none.gif");
  const Case cases[] = {
      {"the dialog limit",
       {"--record", "0,0,32,32", "--seconds", "5", "--dialog-seconds", "1", "-o", gif},
       false,
       "vimora-gif: the desktop's screen-sharing dialog was not answered within 1 second: "
       "nothing was recorded (--dialog-seconds sets how long to wait)\n"},
      {"the dialog limit of a recording until Ctrl-C",
       {"--record", "0,0,32,32", "--dialog-seconds", "1.5", "-o", gif},
       false,
       "vimora-gif: the desktop's screen-sharing dialog was not answered within 1.5 seconds: "
       "nothing was recorded (--dialog-seconds sets how long to wait)\n"},
      {"Ctrl-C while the dialog is open",
       {"--record", "0,0,32,32", "--seconds", "5", "-o", gif},
       true,
       "vimora-gif: stopped with Ctrl-C before the first frame: nothing was recorded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CliRun run;
    if (c.ctrlC) {
      TerminalRun terminal(Launch{c.args, kWaylandSession});
      ASSERT_TRUE(terminal.started());
      ASSERT_TRUE(terminal.ReadUntil("Waiting for the desktop's screen-sharing dialog"))
          << terminal.shown();
      // The dialog is open once the portal holds the request.
      for (int i = 0; i < 500 && portal_.PendingRequests() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(portal_.PendingRequests(), 1u);
      kill(terminal.pid(), SIGINT);
      run = terminal.Finish();
      ASSERT_TRUE(run.exited) << "ended by signal " << run.status << "\n" << run.err;
      EXPECT_THAT(run.err, HasSubstr(c.said));
    } else {
      run = Run(Launch{c.args, kWaylandSession});
      ASSERT_TRUE(run.exited);
      EXPECT_EQ(run.err, c.said);
    }
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(portal_.PendingRequests(), 0u);
    EXPECT_EQ(portal_.OpenSessions(), 0u);
    EXPECT_TRUE(out_.Entries().empty());
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The first run asks and keeps the permission in the desktop program's settings file,
// owner-only and beside its other keys; the next run sends it back and is not asked.
TEST_F(CliPortalTest, OnlyTheFirstRunAsksAndThePermissionIsKeptOwnerOnly) {
  auto producer = Monitor(64, 48);
  ASSERT_TRUE(producer);
  std::ofstream(SettingsFile(), std::ios::binary) << "[Param]\r\nRate1=7\r\n";
  ASSERT_EQ(::chmod(SettingsFile().c_str(), 0644), 0);
  const uint dialogs = portal_.DialogsShown();
  const Launch launch{{"--record", "0,0,32,32", "--seconds", "0.3", "-o", out_.File("t.gif")},
                      kWaylandSession};

  const CliRun first = Run(launch);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(portal_.DialogsShown(), dialogs + 1);
  EXPECT_FALSE(portal_.Calls("SelectSources").back().contains("restore_token"));
  const std::string file = test::Slurp(SettingsFile());
  const std::string prefix = "[Param]\r\nRate1=7\r\n[Portal]\r\nRestoreToken=";
  ASSERT_EQ(file.substr(0, prefix.size()), prefix) << file;
  ASSERT_EQ(file.substr(file.size() - 2), "\r\n");
  const std::string token = file.substr(prefix.size(), file.size() - prefix.size() - 2);
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(ModeOf(SettingsFile()), 0600u);

  const CliRun second = Run(launch);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(portal_.DialogsShown(), dialogs + 1);
  EXPECT_EQ(portal_.Calls("SelectSources").back().value("restore_token").toString().toStdString(),
            token);
  // The portal replaces a token it honoured; the new one is kept in its place.
  const std::string after = test::Slurp(SettingsFile());
  EXPECT_EQ(after.substr(0, prefix.size()), prefix);
  EXPECT_EQ(after.find(token), std::string::npos) << after;
  EXPECT_EQ(ModeOf(SettingsFile()), 0600u);
}

// As on an X display, a rectangle that shows nothing is recorded with a warning; here
// the monitors are the ones the portal reported.
TEST_F(CliPortalTest, ARectangleOffEveryMonitorIsRecordedWithAWarning) {
  auto producer = Monitor(160, 120);
  ASSERT_TRUE(producer);
  const std::string gif = out_.File("black.gif");
  const CliRun run =
      Run(Launch{{"--record", "400,300,32,32", "--seconds", "0.5", "--scale", "100", "-o", gif},
                 kWaylandSession});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
  EXPECT_THAT(run.err, HasSubstr("vimora-gif: warning: the rectangle 400,300 32x32 lies wholly "
                                 "outside every monitor of the screen cast (0,0 160x120): the "
                                 "GIF will be black\n"));
  EXPECT_THAT(run.err, HasSubstr("entirely black"));
  const DecodedGif decoded = test::DecodeGif(gif);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.globalMap[decoded.Canvases().at(0)[0]], (test::Rgb{0, 0, 0}));
}

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  vimora::test::PortalEnvironment environment;
  std::string error;
  if (!environment.Start(&error)) {
    std::fprintf(stderr, "cannot set up the screen-cast test desktop: %s\n", error.c_str());
    return 1;
  }
  // The test portal's controls go through QtDBus, which needs an application object.
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
