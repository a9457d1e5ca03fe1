// The portal screen source against a real PipeWire daemon with wireplumber, a private
// session bus and a test portal that hands out streams produced here with known pixels.
#include "capture/portal_screen_source.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/allocation_counter.h"
#include "capture/portal/portal_control.h"
#include "capture/portal/portal_env.h"
#include "capture/portal/test_producer.h"
#include "capture/portal_placement.h"
#include "engine/capture_engine.h"
#include "engine/engine_messages.h"
#include "imaging/frame.h"
#include "xvfb.h"

namespace vimora {
namespace {

using test::FewColoursAt;
using test::MonitorSpec;
using test::PortalControl;
using test::TestVideoProducer;
using Format = TestVideoProducer::Format;
using namespace std::chrono_literals;

// Generous: the machine may be busy, and nothing here measures speed.
constexpr auto kLimit = 120s;

// The colour of logical screen pixel (x, y) of monitor `salt`, as 0x00RRGGBB: never
// black, and different for each pixel of a small monitor and for each monitor, so an
// offset, a swapped channel or the wrong monitor shows.
uint32_t PatternAt(int salt, int x, int y) {
  const uint32_t red = 0x80 | ((salt & 7) << 4) | (((x >> 8) + (y >> 8) * 4) & 0xf);
  return (red << 16) | ((y & 0xff) << 8) | (x & 0xff);
}

uint32_t PixelAt(const Frame& frame, int x, int y) {
  const uint8_t* p = frame.Row(y) + x * 3;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// Compares every pixel of a grab of `region` with expected(x, y) in screen coordinates;
// returns an empty string when all match, else the first difference.
std::string Mismatch(const Frame& frame, const CaptureRegion& region,
                     const std::function<uint32_t(int, int)>& expected) {
  if (frame.Width() != region.Width() || frame.Height() != region.Height() || frame.Bpp() != 24) {
    return "frame is " + std::to_string(frame.Width()) + " x " + std::to_string(frame.Height());
  }
  for (int y = 0; y < frame.Height(); ++y) {
    for (int x = 0; x < frame.Width(); ++x) {
      const uint32_t want = expected(region.left + x, region.top + y);
      const uint32_t got = PixelAt(frame, x, y);
      if (got != want) {
        char text[128];
        std::snprintf(text, sizeof(text), "screen (%d, %d): got %06x, expected %06x",
                      region.left + x, region.top + y, got, want);
        return text;
      }
    }
  }
  return std::string();
}

class PortalSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    portal_.SetPresence(2);
    portal_.SetAnswer(0);
    portal_.SetAnswerDelay(0);
    portal_.SetSourceType(1);
  }

  std::unique_ptr<TestVideoProducer> Producer(int width, int height, Format format,
                                              TestVideoProducer::Pattern pattern) {
    std::string error;
    auto producer = TestVideoProducer::Create(width, height, format, std::move(pattern), &error);
    EXPECT_TRUE(producer) << error;
    return producer;
  }

  std::unique_ptr<PortalScreenSource> Source(ScreenSourceOptions options = {}) {
    options.kind = ScreenSourceOptions::Kind::kPortal;
    std::string error;
    auto source = PortalScreenSource::Open(options, &error);
    EXPECT_TRUE(source) << error;
    if (source) source->SetTimeLimits(kLimit, kLimit);
    return source;
  }

  // Waits for a condition made true by other threads or processes.
  static bool Eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  PortalControl portal_;
};

TEST_F(PortalSourceTest, GrabsEveryPixelFormatExactly) {
  constexpr int kWidth = 96, kHeight = 64;
  const CaptureRegion regions[] = {
      {0, 0, kWidth, kHeight},        // the whole monitor
      {13, 7, 61, 50},                // inside
      {-10, -5, 30, 20},              // hanging off the top left: black there
      {80, 50, kWidth + 24, 90},      // past the right and bottom
      {kWidth + 1, 0, kWidth + 9, 8}  // beside the monitor: all black
  };
  const auto expected = [](int x, int y) {
    return x >= 0 && y >= 0 && x < kWidth && y < kHeight ? PatternAt(1, x, y) : 0u;
  };
  for (Format format : {Format::kBGRx, Format::kBGRA, Format::kRGBx, Format::kRGBA}) {
    SCOPED_TRACE(static_cast<int>(format));
    auto producer =
        Producer(kWidth, kHeight, format, [](int x, int y) { return PatternAt(1, x, y); });
    ASSERT_TRUE(producer);
    portal_.SetMonitors({{producer->NodeId(), 0, 0, kWidth, kHeight}});
    auto source = Source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->BeginRecording()) << source->LastError();
    for (const CaptureRegion& r : regions) {
      Frame frame;
      ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
      EXPECT_EQ(Mismatch(frame, r, expected), "")
          << r.left << ',' << r.top << ',' << r.right << ',' << r.bottom;
    }
  }
}

// A monitor whose stream has more pixels than its logical size (a scale of 2) or that
// reports no size at all (the stream's size stands for it).
TEST_F(PortalSourceTest, MapsTheRectangleOntoScaledAndUnsizedMonitors) {
  struct Case {
    const char* name;
    int streamWidth, streamHeight;  // pixels
    MonitorSpec monitor;            // node filled in below
    int scale;
  };
  const Case cases[] = {
      {"scaled by 2", 200, 160, {0, 40, 30, 100, 80, true}, 2},
      {"no size reported", 120, 90, {0, 40, 30, 0, 0, false}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int scale = c.scale;
    // Each logical pixel is a block of scale x scale stream pixels of one colour.
    auto producer = Producer(c.streamWidth, c.streamHeight, Format::kBGRx,
                             [scale](int x, int y) { return PatternAt(2, x / scale, y / scale); });
    ASSERT_TRUE(producer);
    MonitorSpec monitor = c.monitor;
    monitor.node = producer->NodeId();
    portal_.SetMonitors({monitor});
    auto source = Source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->BeginRecording()) << source->LastError();
    const int logicalWidth = c.streamWidth / scale, logicalHeight = c.streamHeight / scale;
    ASSERT_EQ(source->Monitors().size(), 1u);
    EXPECT_EQ(source->Monitors()[0].width, logicalWidth);
    EXPECT_EQ(source->Monitors()[0].height, logicalHeight);
    const CaptureRegion r{30, 25, 40 + logicalWidth - 7, 30 + logicalHeight + 5};
    Frame frame;
    ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
    EXPECT_EQ(Mismatch(frame, r,
                       [&](int x, int y) {
                         const int lx = x - 40, ly = y - 30;
                         return lx >= 0 && ly >= 0 && lx < logicalWidth && ly < logicalHeight
                                    ? PatternAt(2, lx, ly)
                                    : 0u;
                       }),
              "");
  }
}

TEST_F(PortalSourceTest, ARectangleAcrossTwoMonitorsTakesEachPartFromItsOwn) {
  auto left = Producer(160, 120, Format::kBGRx, [](int x, int y) { return PatternAt(3, x, y); });
  auto right = Producer(128, 96, Format::kRGBx, [](int x, int y) { return PatternAt(4, x, y); });
  ASSERT_TRUE(left && right);
  // The right monitor sits lower, so a band above it is on no monitor.
  portal_.SetMonitors({{left->NodeId(), 0, 0, 160, 120}, {right->NodeId(), 160, 24, 128, 96}});
  auto source = Source();
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->BeginRecording()) << source->LastError();
  ASSERT_EQ(source->Monitors().size(), 2u);
  const CaptureRegion r{100, 4, 260, 130};
  Frame frame;
  ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
  EXPECT_EQ(Mismatch(frame, r,
                     [](int x, int y) -> uint32_t {
                       if (x < 160) return y < 120 ? PatternAt(3, x, y) : 0u;
                       if (y >= 24 && y < 120 && x < 288) return PatternAt(4, x - 160, y - 24);
                       return 0u;
                     }),
            "");
}

TEST_F(PortalSourceTest, AGrabAllocatesNothingButItsFrame) {
  auto producer =
      Producer(320, 200, Format::kRGBA, [](int x, int y) { return PatternAt(5, x, y); });
  ASSERT_TRUE(producer);
  // Scaled, so that the column table is in use too.
  portal_.SetMonitors({{producer->NodeId(), 0, 0, 160, 100}});
  auto source = Source();
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->BeginRecording()) << source->LastError();
  const CaptureRegion r{-4, 3, 150, 90};
  long before = test::AllocationsOnThisThread();
  { Frame probe(r.Width(), r.Height(), 24); }
  const long perFrame = test::AllocationsOnThisThread() - before;
  ASSERT_GE(perFrame, 1);
  Frame first;
  ASSERT_TRUE(source->Grab(r, first)) << source->LastError();
  before = test::AllocationsOnThisThread();
  for (int i = 0; i < 10; ++i) {
    Frame next;
    ASSERT_TRUE(source->Grab(r, next)) << source->LastError();
  }
  EXPECT_EQ(test::AllocationsOnThisThread() - before, 10 * perFrame);
}

// Only monitors are asked for, so every stream is one, whatever its source_type says:
// xdg-desktop-portal-wlr sends the bit mask 1 << monitor (2) instead of the type (1).
TEST_F(PortalSourceTest, EveryStreamIsAMonitorWhateverItsSourceTypeSays) {
  for (uint sourceType : {1u, 2u, 0u}) {
    SCOPED_TRACE(sourceType);
    portal_.SetSourceType(sourceType);
    auto producer =
        Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(3, x, y); });
    ASSERT_TRUE(producer);
    portal_.SetMonitors({{producer->NodeId(), 16, 8, 64, 48}});
    std::vector<CaptureRegion> reported;
    ScreenSourceOptions options;
    options.monitorsReported = [&](const std::vector<CaptureRegion>& r) { reported = r; };
    auto source = Source(options);
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->BeginRecording()) << source->LastError();
    ASSERT_EQ(source->Monitors().size(), 1u);
    EXPECT_EQ(reported, (std::vector<CaptureRegion>{{16, 8, 80, 56}}));
    const CaptureRegion r{10, 4, 90, 60};
    Frame frame;
    ASSERT_TRUE(source->Grab(r, frame)) << source->LastError();
    EXPECT_EQ(Mismatch(frame, r,
                       [](int x, int y) {
                         return x >= 16 && y >= 8 && x < 80 && y < 56 ? PatternAt(3, x - 16, y - 8)
                                                                      : 0u;
                       }),
              "");
  }
}

// Nobody answers the dialog: the wait ends at the options' limit with its own kind of
// failure, and the request and the session are given up so the dialog goes away.
TEST_F(PortalSourceTest, AnUnansweredDialogGivesUpAtTheDialogLimit) {
  auto producer = Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(2, x, y); });
  ASSERT_TRUE(producer);
  portal_.SetMonitors({{producer->NodeId(), 0, 0, 64, 48}});
  portal_.SetAnswer(PortalControl::kNeverAnswer);
  ScreenSourceOptions options;
  options.kind = ScreenSourceOptions::Kind::kPortal;
  options.dialogLimit = 1500ms;
  std::string error;
  auto source = PortalScreenSource::Open(options, &error);
  ASSERT_TRUE(source) << error;
  EXPECT_FALSE(source->BeginRecording());
  EXPECT_EQ(source->LastFailure(), SourceFailure::kNotAnswered);
  EXPECT_EQ(source->LastError(),
            "the desktop's screen-sharing dialog was not answered within 1.5 seconds");
  EXPECT_TRUE(Eventually([&] { return portal_.PendingRequests() == 0; }));
  EXPECT_TRUE(Eventually([&] { return portal_.OpenSessions() == 0; }));
  EXPECT_FALSE(source->Lost());
}

TEST(PortalPlacement, StreamsWithoutAPositionTakeTheXMonitorsOfTheirSizeInOrder) {
  // X monitors as XRandR lists them: two of 160 x 120, one of 200 x 100.
  const std::vector<CaptureRegion> screen = {
      {0, 0, 200, 100}, {200, 0, 360, 120}, {360, 0, 520, 120}};
  struct Case {
    const char* name;
    std::vector<PortalPlacement> streams;
    std::vector<CaptureRegion> placed;
  };
  const Case cases[] = {
      {"each size in order",
       {{{0, 0, 160, 120}, false}, {{0, 0, 200, 100}, false}, {{0, 0, 160, 120}, false}},
       {{200, 0, 360, 120}, {0, 0, 200, 100}, {360, 0, 520, 120}}},
      {"no monitor of its size: the origin",
       {{{0, 0, 100, 80}, false}, {{5, 5, 165, 125}, false}},
       {{0, 0, 100, 80}, {200, 0, 360, 120}}},
      {"more streams of a size than monitors",
       {{{0, 0, 160, 120}, false}, {{0, 0, 160, 120}, false}, {{0, 0, 160, 120}, false}},
       {{200, 0, 360, 120}, {360, 0, 520, 120}, {0, 0, 160, 120}}},
      {"a monitor a positioned stream lies on is taken",
       {{{200, 0, 360, 120}, true}, {{0, 0, 160, 120}, false}},
       {{200, 0, 360, 120}, {360, 0, 520, 120}}},
      {"positioned streams stay where the portal put them",
       {{{-160, 0, 0, 120}, true}, {{999, 9, 1159, 129}, true}},
       {{-160, 0, 0, 120}, {999, 9, 1159, 129}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PortalPlacement> streams = c.streams;
    PlaceUnpositioned(streams, screen);
    ASSERT_EQ(streams.size(), c.placed.size());
    for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(streams[i].rect, c.placed[i]) << i;
  }
  std::vector<PortalPlacement> alone = {{{0, 0, 160, 120}, false}};
  PlaceUnpositioned(alone, {});
  EXPECT_EQ(alone[0].rect, (CaptureRegion{0, 0, 160, 120}));
}

// Adds a monitor without outputs to the X screen (xrandr --setmonitor NAME GEOMETRY none).
bool AddXMonitor(const std::string& display, const char* name, const CaptureRegion& r) {
  const std::string geometry = std::to_string(r.Width()) + "/1x" + std::to_string(r.Height()) +
                               "/1+" + std::to_string(r.left) + "+" + std::to_string(r.top);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execlp("xrandr", "xrandr", "--display", display.c_str(), "--setmonitor", name, geometry.c_str(),
           "none", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // xrandr makes two requests of a local server; a wedged one must not hang the test.
  for (int i = 0; i < 1000; ++i) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0) return false;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return false;
}

// KDE Plasma's portal reports a stream's size but not its position: it is recorded where
// the X screen (XWayland, here an Xvfb) has a monitor of that size.
TEST_F(PortalSourceTest, StreamsWithoutAPositionAreRecordedWhereTheXScreenHasTheirMonitor) {
  test::Xvfb x("640x480x24");
  ASSERT_TRUE(x.ok()) << x.error();
  // Listed before the screen's own 640 x 480 monitor.
  ASSERT_TRUE(AddXMonitor(x.display(), "LEFT", {0, 0, 200, 100}));
  ASSERT_TRUE(AddXMonitor(x.display(), "MIDDLE", {200, 0, 360, 120}));
  ASSERT_TRUE(AddXMonitor(x.display(), "RIGHT", {360, 0, 520, 120}));
  std::string error;
  ASSERT_EQ(XRandrMonitors(x.display(), &error),
            (std::vector<CaptureRegion>{
                {0, 0, 200, 100}, {200, 0, 360, 120}, {360, 0, 520, 120}, {0, 0, 640, 480}}))
      << error;

  auto a = Producer(160, 120, Format::kBGRx, [](int x, int y) { return PatternAt(1, x, y); });
  auto b = Producer(200, 100, Format::kBGRx, [](int x, int y) { return PatternAt(2, x, y); });
  auto c = Producer(160, 120, Format::kBGRx, [](int x, int y) { return PatternAt(3, x, y); });
  auto d = Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(4, x, y); });
  ASSERT_TRUE(a && b && c && d);
  // The last one's size is the stream's own: no monitor of the X screen has it.
  portal_.SetMonitors({{a->NodeId(), 0, 0, 160, 120, true, false},
                       {b->NodeId(), 0, 0, 200, 100, true, false},
                       {c->NodeId(), 0, 0, 160, 120, true, false},
                       {d->NodeId(), 0, 0, 0, 0, false, false}});
  ScreenSourceOptions options;
  options.display = x.display();
  auto source = Source(options);
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->BeginRecording()) << source->LastError();
  struct Want {
    int x, y, width, height;
  };
  const Want want[] = {{200, 0, 160, 120}, {0, 0, 200, 100}, {360, 0, 160, 120}, {0, 0, 64, 48}};
  ASSERT_EQ(source->Monitors().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& m = source->Monitors()[i];
    EXPECT_FALSE(m.positionReported);
    EXPECT_EQ(m.x, want[i].x);
    EXPECT_EQ(m.y, want[i].y);
    EXPECT_EQ(m.width, want[i].width);
    EXPECT_EQ(m.height, want[i].height);
  }
  // Grabs of each placed monitor show its own stream.
  struct Probe {
    CaptureRegion region;
    int salt;
    int left, top;  // the monitor's origin
  };
  const Probe probes[] = {{{210, 90, 340, 118}, 1, 200, 0},
                          {{100, 20, 190, 90}, 2, 0, 0},
                          {{370, 5, 500, 110}, 3, 360, 0}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.salt);
    Frame frame;
    ASSERT_TRUE(source->Grab(p.region, frame)) << source->LastError();
    EXPECT_EQ(Mismatch(frame, p.region,
                       [&](int x, int y) { return PatternAt(p.salt, x - p.left, y - p.top); }),
              "");
  }
}

// Collects the engine's notifications on the test's thread.
class Notes : public QObject {
 public:
  std::vector<int> frames;
  int stopped = 0;
  int gifDone = 0;
  QString gifError;
  std::function<bool()> until;
  QEventLoop* loop = nullptr;

 protected:
  bool event(QEvent* e) override {
    const auto* m = dynamic_cast<const MessageEvent*>(e);
    if (!m) return QObject::event(e);
    if (m->message() == WM_FRAME_CAPTURED) frames.push_back(static_cast<int>(m->lParam));
    if (m->message() == WM_CAPTURE_STOPPED) ++stopped;
    if (m->message() == WM_GIF_DONE) {
      ++gifDone;
      gifError = m->report.empty() ? QString()
                                   : QStringLiteral("report %1: %2")
                                         .arg(static_cast<int>(m->report.code))
                                         .arg(QString::fromStdString(m->report.text));
    }
    if (loop && until && until()) loop->quit();
    return true;
  }
};

bool RunUntil(Notes& notes, std::function<bool()> done) {
  if (done()) return true;
  QEventLoop loop;
  QTimer limit;
  limit.setSingleShot(true);
  QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
  limit.start(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit));
  notes.until = done;
  notes.loop = &loop;
  loop.exec();
  notes.loop = nullptr;
  return done();
}

// A portal sends a frame only when the screen changes; the recording still takes one
// frame per tick of its timer, each the screen as last sent.
TEST_F(PortalSourceTest, AStillScreenGivesAFrameOnEveryTick) {
  auto producer = Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(6, x, y); });
  ASSERT_TRUE(producer);
  portal_.SetMonitors({{producer->NodeId(), 0, 0, 64, 48}});
  // Written on the engine thread; atomic because what orders them before the reads below
  // (Qt's event queue) is invisible to thread checkers.
  std::atomic<PortalScreenSource*> opened{nullptr};
  std::atomic<uint64_t> sentBefore{0}, receivedBefore{0};
  CCaptureEngine engine([&](std::string* error) -> std::unique_ptr<ScreenSource> {
    ScreenSourceOptions options;
    options.kind = ScreenSourceOptions::Kind::kPortal;
    auto source = PortalScreenSource::Open(options, error);
    if (!source) return nullptr;
    source->SetTimeLimits(kLimit, kLimit);
    // Asked here as the engine's start would, before the timer runs.
    if (!source->BeginRecording()) {
      *error = source->LastError();
      return nullptr;
    }
    producer->StopRepeating();
    sentBefore = producer->FramesSent();
    receivedBefore = source->FramesReceived(0);
    opened = source.get();
    return source;
  });
  Notes notes;
  engine.SetNotifyWindow(&notes);
  engine.SetRegion(8, 4, 56, 40);
  ASSERT_TRUE(engine.StartThread());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_START, 0, 20));
  constexpr int kTicks = 12;
  EXPECT_TRUE(RunUntil(notes, [&] { return notes.frames.size() >= kTicks; }));
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_STOP, 0, 0));
  EXPECT_TRUE(RunUntil(notes, [&] { return notes.stopped > 0; }));
  ASSERT_GE(notes.frames.size(), static_cast<size_t>(kTicks));
  for (size_t i = 0; i < notes.frames.size(); ++i) EXPECT_EQ(notes.frames[i], int(i) + 1);
  // The stream sent nothing during the recording (a repeat sent just before the repeats
  // stopped may still have arrived in it); the recording took a frame on every tick.
  ASSERT_NE(opened.load(), nullptr);
  EXPECT_GE(receivedBefore.load(), 1u);
  EXPECT_EQ(producer->FramesSent(), sentBefore.load());
  EXPECT_LE(opened.load()->FramesReceived(0), receivedBefore.load() + 1);
  engine.StopThread();
}

// A whole recording, from the engine's start to the GIF that giflib reads back, of a
// rectangle across a monitor at 100 % and one scaled by 2, with a band on neither.
TEST_F(PortalSourceTest, ARecordingAcrossAPlainAndAScaledMonitorIsExactInTheGif) {
  auto left = Producer(64, 48, Format::kBGRx, [](int x, int y) { return FewColoursAt(0, x, y); });
  auto right =
      Producer(64, 48, Format::kRGBA, [](int x, int y) { return FewColoursAt(1, x / 2, y / 2); });
  ASSERT_TRUE(left && right);
  portal_.SetMonitors({{left->NodeId(), 0, 0, 64, 48}, {right->NodeId(), 64, 8, 32, 24}});
  const auto expected = [](int x, int y) -> uint32_t {
    if (x < 64 && y < 48) return FewColoursAt(0, x, y);
    if (x >= 64 && x < 96 && y >= 8 && y < 32) return FewColoursAt(1, x - 64, y - 8);
    return 0u;
  };
  const CaptureRegion region{40, 0, 100, 40};

  CCaptureEngine engine([](std::string* error) -> std::unique_ptr<ScreenSource> {
    ScreenSourceOptions options;
    options.kind = ScreenSourceOptions::Kind::kPortal;
    auto source = PortalScreenSource::Open(options, error);
    if (!source) return nullptr;
    source->SetTimeLimits(kLimit, kLimit);
    if (!source->BeginRecording()) {  // as the engine's start would
      *error = source->LastError();
      return nullptr;
    }
    return source;
  });
  Notes notes;
  engine.SetNotifyWindow(&notes);
  engine.SetRegion(region.left, region.top, region.right, region.bottom);
  ASSERT_TRUE(engine.StartThread());
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_START, 0, 20));
  ASSERT_TRUE(RunUntil(notes, [&] { return notes.frames.size() >= 3; }));
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_STOP, 0, 0));
  ASSERT_TRUE(RunUntil(notes, [&] { return notes.stopped > 0; }));
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string path = dir.filePath("screens.gif").toStdString();
  engine.SetGifParams(20, 1.0f, path);
  ASSERT_TRUE(engine.PostThreadMessage(WM_ENGINE_MAKEGIF, 0, 0));
  ASSERT_TRUE(RunUntil(notes, [&] { return notes.gifDone > 0; }));
  EXPECT_TRUE(notes.gifError.isEmpty()) << notes.gifError.toStdString();
  engine.StopThread();

  int error = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> gif(DGifOpenFileName(path.c_str(), &error),
                                                           [](GifFileType* g) {
                                                             int closeError = 0;
                                                             DGifCloseFile(g, &closeError);
                                                           });
  ASSERT_TRUE(gif) << error;
  ASSERT_EQ(DGifSlurp(gif.get()), GIF_OK);
  ASSERT_EQ(gif->SWidth, region.Width());
  ASSERT_EQ(gif->SHeight, region.Height());
  ASSERT_GE(gif->ImageCount, 1);
  const SavedImage& first = gif->SavedImages[0];
  ASSERT_EQ(first.ImageDesc.Width, region.Width());
  ASSERT_EQ(first.ImageDesc.Height, region.Height());
  const ColorMapObject* map = first.ImageDesc.ColorMap ? first.ImageDesc.ColorMap : gif->SColorMap;
  ASSERT_NE(map, nullptr);
  int wrong = 0;
  std::string firstWrong;
  for (int y = 0; y < region.Height(); ++y) {
    for (int x = 0; x < region.Width(); ++x) {
      const GifColorType& c = map->Colors[first.RasterBits[y * region.Width() + x]];
      const uint32_t got = (uint32_t{c.Red} << 16) | (uint32_t{c.Green} << 8) | c.Blue;
      const uint32_t want = expected(region.left + x, region.top + y);
      if (got != want && wrong++ == 0) {
        char text[96];
        std::snprintf(text, sizeof(text), "(%d, %d): %06x, expected %06x", region.left + x,
                      region.top + y, got, want);
        firstWrong = text;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << firstWrong;
}

TEST_F(PortalSourceTest, ACancelledDialogLeavesNothingOpenAndTheNextStartAsksAgain) {
  auto producer = Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(7, x, y); });
  ASSERT_TRUE(producer);
  portal_.SetMonitors({{producer->NodeId(), 0, 0, 64, 48}});
  std::vector<std::string> stored;
  ScreenSourceOptions options;
  options.storeRestoreToken = [&](const std::string& token) { stored.push_back(token); };
  auto source = Source(options);
  ASSERT_TRUE(source);
  const uint dialogs = portal_.DialogsShown();

  portal_.SetAnswer(1);
  EXPECT_FALSE(source->BeginRecording());
  EXPECT_NE(source->LastError().find("cancelled"), std::string::npos) << source->LastError();
  EXPECT_EQ(source->LastFailure(), SourceFailure::kCancelled);
  EXPECT_FALSE(source->Lost());
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(portal_.OpenSessions(), 0u);
  Frame frame;
  EXPECT_FALSE(source->Grab({0, 0, 10, 10}, frame));
  EXPECT_FALSE(frame.IsValid());

  portal_.SetAnswer(0);
  ASSERT_TRUE(source->BeginRecording()) << source->LastError();
  EXPECT_EQ(portal_.DialogsShown(), dialogs + 2);
  EXPECT_TRUE(source->Grab({0, 0, 10, 10}, frame)) << source->LastError();
  EXPECT_EQ(stored.size(), 1u);
}

// The engine thread asked to stop while the user has not answered the dialog: the wait
// ends, and the request and the session are closed so the dialog goes away.
TEST_F(PortalSourceTest, AStopWhileTheDialogIsOpenGivesUpTheRequestAndTheSession) {
  auto producer = Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(2, x, y); });
  ASSERT_TRUE(producer);
  portal_.SetMonitors({{producer->NodeId(), 0, 0, 64, 48}});
  portal_.SetAnswer(PortalControl::kNeverAnswer);
  auto source = Source();
  ASSERT_TRUE(source);
  std::atomic<bool> begun{true};
  std::unique_ptr<QThread> thread(QThread::create([&] { begun = source->BeginRecording(); }));
  thread->start();
  ASSERT_TRUE(Eventually([&] { return portal_.PendingRequests() == 1; }));
  EXPECT_FALSE(thread->isFinished());
  thread->requestInterruption();
  ASSERT_TRUE(
      thread->wait(QDeadlineTimer(std::chrono::duration_cast<std::chrono::milliseconds>(kLimit))));
  EXPECT_FALSE(begun);
  EXPECT_NE(source->LastError().find("stopped"), std::string::npos) << source->LastError();
  EXPECT_EQ(source->LastFailure(), SourceFailure::kOther);
  EXPECT_EQ(portal_.PendingRequests(), 0u);
  EXPECT_EQ(portal_.OpenSessions(), 0u);
  EXPECT_FALSE(source->Lost());
}

TEST_F(PortalSourceTest, TheRestoreTokenIsStoredAtOnceAndSentBackNextTime) {
  auto producer = Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(0, x, y); });
  ASSERT_TRUE(producer);
  portal_.SetMonitors({{producer->NodeId(), 0, 0, 64, 48}});
  std::string saved;
  int stores = 0;
  ScreenSourceOptions options;
  options.loadRestoreToken = [&] { return saved; };
  options.storeRestoreToken = [&](const std::string& token) {
    saved = token;
    ++stores;
  };
  const uint dialogs = portal_.DialogsShown();
  {
    auto first = Source(options);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->BeginRecording()) << first->LastError();
    EXPECT_EQ(stores, 1);
    EXPECT_FALSE(saved.empty());
    const QVariantMap asked = portal_.Calls("SelectSources").back();
    EXPECT_EQ(asked.value("types").toUInt(), 1u);  // monitors
    EXPECT_EQ(asked.value("multiple").toBool(), true);
    EXPECT_EQ(asked.value("cursor_mode").toUInt(), 1u);  // hidden
    EXPECT_EQ(asked.value("persist_mode").toUInt(), 2u);
    EXPECT_FALSE(asked.contains("restore_token"));
    // A second start of the same run asks nothing.
    EXPECT_TRUE(first->BeginRecording()) << first->LastError();
    EXPECT_EQ(portal_.Calls("Start").size(), portal_.Calls("SelectSources").size());
  }
  EXPECT_EQ(portal_.DialogsShown(), dialogs + 1);
  EXPECT_EQ(portal_.OpenSessions(), 0u);

  const std::string firstToken = saved;
  auto second = Source(options);
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->BeginRecording()) << second->LastError();
  const QVariantMap asked = portal_.Calls("SelectSources").back();
  EXPECT_EQ(asked.value("restore_token").toString().toStdString(), firstToken);
  EXPECT_EQ(portal_.DialogsShown(), dialogs + 1);  // the token stood for the dialog
  EXPECT_EQ(stores, 2);
  EXPECT_NE(saved, firstToken);  // the portal replaces a token it honoured
}

TEST_F(PortalSourceTest, WithoutTheScreenCastPortalItSaysWhatToInstall) {
  struct Case {
    const char* name;
    uint presence;
  };
  for (const Case& c : {Case{"no portal on the bus", 0}, Case{"portal without ScreenCast", 1}}) {
    SCOPED_TRACE(c.name);
    portal_.SetPresence(c.presence);
    auto source = Source();
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->BeginRecording());
    EXPECT_NE(source->LastError().find("install xdg-desktop-portal"), std::string::npos)
        << source->LastError();
    EXPECT_EQ(source->LastFailure(), SourceFailure::kUnavailable);
    EXPECT_FALSE(source->Lost());
  }
}

TEST_F(PortalSourceTest, AnEndedStreamOrSessionLosesTheSource) {
  struct Case {
    const char* name;
    bool closeSession;  // else the stream's node goes away
    const char* reason;
  };
  const Case cases[] = {
      {"stream ended", false, "ended"},
      {"session closed by the desktop", true, "ended the screen-cast session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto producer =
        Producer(64, 48, Format::kBGRx, [](int x, int y) { return PatternAt(1, x, y); });
    ASSERT_TRUE(producer);
    portal_.SetMonitors({{producer->NodeId(), 0, 0, 64, 48}});
    auto source = Source();
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->BeginRecording()) << source->LastError();
    Frame frame;
    ASSERT_TRUE(source->Grab({0, 0, 32, 32}, frame)) << source->LastError();
    EXPECT_FALSE(source->Lost());

    if (c.closeSession) {
      portal_.CloseSessions();
    } else {
      producer->Stop();
    }
    EXPECT_TRUE(Eventually([&] { return source->Lost(); }));
    Frame after;
    EXPECT_FALSE(source->Grab({0, 0, 32, 32}, after));
    EXPECT_FALSE(after.IsValid());
    EXPECT_NE(source->LastError().find(c.reason), std::string::npos) << source->LastError();
    EXPECT_EQ(source->LastFailure(), SourceFailure::kLost);
    EXPECT_FALSE(source->BeginRecording());
    EXPECT_EQ(source->LastFailure(), SourceFailure::kLost);
  }
}

// The stream's frames are copied on PipeWire's own thread, inside its C callbacks: memory
// running out there must end the recording with a reason, not unwind through C code.
TEST_F(PortalSourceTest, MemoryRunningOutInTheStreamsThreadLosesTheSourceWithAReason) {
  constexpr int kWidth = 72, kHeight = 40;
  auto producer =
      Producer(kWidth, kHeight, Format::kBGRx, [](int x, int y) { return PatternAt(2, x, y); });
  ASSERT_TRUE(producer);
  portal_.SetMonitors({{producer->NodeId(), 0, 0, kWidth, kHeight}});
  auto source = Source();
  ASSERT_TRUE(source);
  // The stream's copy of a frame is the only allocation of this size: 4 bytes a pixel.
  test::FailAllocationsOfSize(static_cast<unsigned long>(kWidth) * kHeight * 4);
  const bool began = source->BeginRecording();
  test::FailAllocationsOfSize(0);
  EXPECT_FALSE(began);
  EXPECT_NE(source->LastError().find("out of memory"), std::string::npos) << source->LastError();
  // Nothing is left half done: the next start records.
  ASSERT_TRUE(source->BeginRecording()) << source->LastError();
  Frame frame;
  EXPECT_TRUE(source->Grab({0, 0, 32, 32}, frame)) << source->LastError();
}

// The dialog belongs to the first start of a recording, not to opening the source.
TEST_F(PortalSourceTest, OpeningAsksNothingAndGrabsNothing) {
  const size_t sessions = portal_.Calls("CreateSession").size();
  auto source = Source();
  ASSERT_TRUE(source);
  Frame frame;
  EXPECT_FALSE(source->Grab({0, 0, 8, 8}, frame));
  EXPECT_FALSE(source->LastError().empty());
  EXPECT_FALSE(frame.IsValid());
  EXPECT_EQ(portal_.Calls("CreateSession").size(), sessions);
}

// The session picks the source; VIMORA_CAPTURE overrides it.
TEST(ScreenSourceChoice, FollowsTheSessionUnlessOverridden) {
  struct Case {
    const char* wayland;  // WAYLAND_DISPLAY, null: unset
    const char* forced;   // VIMORA_CAPTURE, null: unset
    ScreenSourceOptions::Kind kind;
  };
  using Kind = ScreenSourceOptions::Kind;
  const Case cases[] = {
      {nullptr, nullptr, Kind::kX11},     {"wayland-0", nullptr, Kind::kPortal},
      {"", nullptr, Kind::kX11},          {"wayland-0", "x11", Kind::kX11},
      {nullptr, "portal", Kind::kPortal}, {"wayland-0", "bogus", Kind::kPortal},
      {nullptr, "bogus", Kind::kX11},
  };
  const auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto put = [](const char* name, const char* value) {
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  const std::optional<std::string> wayland = keep("WAYLAND_DISPLAY"),
                                   forced = keep("VIMORA_CAPTURE");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wayland ? c.wayland : "(unset)") + " / " +
                 (c.forced ? c.forced : "(unset)"));
    put("WAYLAND_DISPLAY", c.wayland);
    put("VIMORA_CAPTURE", c.forced);
    EXPECT_EQ(SessionScreenSourceKind(), c.kind);
    if (c.kind == Kind::kPortal) {
      // Opening the portal's source asks nothing yet, so it always succeeds here.
      std::string error;
      auto source = CreateScreenSource(&error);
      EXPECT_NE(dynamic_cast<PortalScreenSource*>(source.get()), nullptr) << error;
    }
  }
  put("WAYLAND_DISPLAY", wayland ? wayland->c_str() : nullptr);
  put("VIMORA_CAPTURE", forced ? forced->c_str() : nullptr);
}

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  vimora::test::PortalEnvironment environment;
  std::string error;
  if (!environment.Start(&error)) {
    std::fprintf(stderr, "cannot set up the screen-cast test desktop: %s\n", error.c_str());
    return 1;
  }
  return RUN_ALL_TESTS();
}
