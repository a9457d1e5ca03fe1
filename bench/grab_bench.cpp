// Time to grab one frame from the screen, through MIT-SHM and through plain GetImage,
// beside a memcpy of the same 32-bit pixels (what a grab cannot beat). Runs on a
// private 1920 x 1080 Xvfb of 24-bit colour; screens of 16 and 30 bits get their own
// conversion and grab figures, each on an Xvfb of that depth. With the portal source
// built in, also its grab from a 1920 x 1080 PipeWire stream and the time from a
// recording's start to its first frame, on the tests' private desktop (session bus,
// PipeWire, wireplumber, test portal).
#include <benchmark/benchmark.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/x11_screen_source.h"
#include "imaging/frame.h"
#include "xvfb.h"

#ifdef VIMORA_WITH_PORTAL
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include "capture/portal/portal_env.h"
#include "capture/portal/test_producer.h"
#include "capture/portal_screen_source.h"
#endif

namespace vimora {
namespace {

std::unique_ptr<test::Xvfb> g_server;

constexpr int kGrabs = 400;

// Times each pass of the loop on its own so that the median, not the mean, is
// reported: one slow pass on a busy machine then does not move the figure.
class PerPass {
 public:
  PerPass() { times_.reserve(kGrabs); }
  void Start() { start_ = std::chrono::steady_clock::now(); }
  void Stop() {
    times_.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
            .count());
  }
  void Report(benchmark::State& state, int w, int h) {
    if (times_.empty()) return;
    std::sort(times_.begin(), times_.end());
    state.counters["median_ms"] = times_[times_.size() / 2];
    state.counters["min_ms"] = times_.front();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 4);
  }

 private:
  std::vector<double> times_;
  std::chrono::steady_clock::time_point start_;
};

// Times grabs of the w x h rectangle at the screen's top left corner.
void TimeGrabs(benchmark::State& state, ScreenSource& source, int w, int h) {
  const CaptureRegion region{0, 0, w, h};
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    Frame frame;
    if (!source.Grab(region, frame)) {
      state.SkipWithError(source.LastError().c_str());
      return;
    }
    benchmark::DoNotOptimize(frame.Row(0));
    timer.Stop();
  }
  timer.Report(state, w, h);
}

void BM_Grab(benchmark::State& state, bool plain) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::string error;
  auto source =
      X11ScreenSource::Open({.display = g_server->display(), .forcePlain = plain}, &error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  if (source->UsingShm() == plain) {
    state.SkipWithError("the source did not take the path asked for");
    return;
  }
  TimeGrabs(state, *source, w, h);
}

void BM_GrabShm(benchmark::State& state) {
  BM_Grab(state, false);
}
void BM_GrabPlain(benchmark::State& state) {
  BM_Grab(state, true);
}

void BM_Memcpy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  std::vector<uint8_t> src(bytes, 0x5a), dst(bytes);
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    timer.Stop();
  }
  timer.Report(state, w, h);
}

void BM_Convert(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  const size_t pixels = static_cast<size_t>(w) * h;
  std::vector<uint8_t> src(pixels * 4, 0x5a), dst(pixels * 3);
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    ConvertBgrxToBgr(src.data(), dst.data(), pixels);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    timer.Stop();
  }
  timer.Report(state, w, h);
}

// The conversion of screens that are not 24-bit colour in 32-bit pixels, row by row as
// a grab does it.
void BM_ConvertOtherDepth(benchmark::State& state, PackedPixelFormat format) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  std::string why;
  const std::optional<PixelConverter> converter = PixelConverter::For(format, &why);
  if (!converter) {
    state.SkipWithError(why.c_str());
    return;
  }
  const size_t srcStride = static_cast<size_t>(w) * format.bitsPerPixel / 8;
  std::vector<uint8_t> src(srcStride * h), dst(static_cast<size_t>(w) * 3 * h);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7);
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    for (int y = 0; y < h; ++y)
      converter->ConvertRow(&src[y * srcStride], &dst[static_cast<size_t>(y) * w * 3],
                            static_cast<size_t>(w));
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    timer.Stop();
  }
  timer.Report(state, w, h);
}

// A whole grab on a screen of another depth, through MIT-SHM, on an Xvfb of its own.
void BM_GrabOtherDepth(benchmark::State& state, const char* screen) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  test::Xvfb server(screen);
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  std::string error;
  auto source = X11ScreenSource::Open({.display = server.display()}, &error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  TimeGrabs(state, *source, w, h);
}

// The new frame a grab hands out: allocation and clearing, no screen.
void BM_NewFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    Frame frame(w, h, 24);
    benchmark::DoNotOptimize(frame.Row(0));
    timer.Stop();
  }
  timer.Report(state, w, h);
}

// One request answered by the server: the floor under any grab, whatever its size.
void BM_RoundTrip(benchmark::State& state) {
  int screen = 0;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(
      xcb_connect(g_server->display().c_str(), &screen), xcb_disconnect);
  if (xcb_connection_has_error(c.get())) {
    state.SkipWithError("cannot connect");
    return;
  }
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    std::free(xcb_get_input_focus_reply(c.get(), xcb_get_input_focus(c.get()), nullptr));
    timer.Stop();
  }
  timer.Report(state, 0, 0);
}
BENCHMARK(BM_RoundTrip)->Iterations(kGrabs)->Unit(benchmark::kMillisecond);

// The server's part of an SHM grab alone: the request, its copy into our segment and
// the answer, with no conversion and no frame.
void BM_ShmRequestOnly(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  int screen = 0;
  std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> c(
      xcb_connect(g_server->display().c_str(), &screen), xcb_disconnect);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
  const size_t bytes = static_cast<size_t>(w) * h * 4;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  void* addr = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void*>(-1);
  if (id >= 0) shmctl(id, IPC_RMID, nullptr);
  if (addr == reinterpret_cast<void*>(-1)) {
    state.SkipWithError("no shared memory");
    return;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c.get());
  std::free(xcb_request_check(c.get(), xcb_shm_attach_checked(c.get(), seg, id, 0)));
  PerPass timer;
  for (auto _ : state) {
    timer.Start();
    std::free(xcb_shm_get_image_reply(
        c.get(),
        xcb_shm_get_image(c.get(), root, 0, 0, w, h, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
        nullptr));
    timer.Stop();
  }
  xcb_shm_detach(c.get(), seg);
  xcb_flush(c.get());
  shmdt(addr);
  timer.Report(state, w, h);
}

#ifdef VIMORA_WITH_PORTAL
// Started at the first portal benchmark, so the X11 ones need none of it.
struct PortalDesktop {
  std::unique_ptr<test::PortalEnvironment> environment;
  std::unique_ptr<test::TestVideoProducer> producer;
  std::string error;
};

PortalDesktop& Desktop() {
  static PortalDesktop desktop = [] {
    PortalDesktop d;
    d.environment = std::make_unique<test::PortalEnvironment>();
    if (!d.environment->Start(VIMORA_TEST_PORTAL_SCRIPT, &d.error)) return d;
    d.producer = test::TestVideoProducer::Create(
        1920, 1080, test::TestVideoProducer::Format::kBGRx,
        [](int x, int y) { return static_cast<uint32_t>((x * 7) ^ (y * 13)) & 0xffffffu; },
        &d.error);
    if (!d.producer) return d;
    const std::string monitor = std::to_string(d.producer->NodeId()) + " 0 0 1920 1080 1\n";
    QDBusMessage call = QDBusMessage::createMethodCall(
        "org.vimora.TestPortal", "/org/vimora/TestPortal", "org.vimora.TestPortal", "SetMonitors");
    call << QString::fromStdString(monitor);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage) {
      d.error = "the test portal refused the monitor: " + reply.errorMessage().toStdString();
      d.producer.reset();
    }
    return d;
  }();
  return desktop;
}

std::unique_ptr<PortalScreenSource> StartedPortalSource(std::string* error) {
  auto source = PortalScreenSource::Open({}, error);
  if (source && !source->BeginRecording()) {
    *error = source->LastError();
    source.reset();
  }
  return source;
}

void BM_PortalGrab(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  PortalDesktop& desktop = Desktop();
  if (!desktop.producer) {
    state.SkipWithError(desktop.error.c_str());
    return;
  }
  std::string error;
  auto source = StartedPortalSource(&error);
  if (!source) {
    state.SkipWithError(error.c_str());
    return;
  }
  TimeGrabs(state, *source, w, h);
}

// From the start of a recording to its first frame: the portal's exchange (no dialog:
// the test portal answers at once), connecting to PipeWire, linking the stream and the
// first frame.
void BM_PortalStartToFirstFrame(benchmark::State& state) {
  PortalDesktop& desktop = Desktop();
  if (!desktop.producer) {
    state.SkipWithError(desktop.error.c_str());
    return;
  }
  PerPass timer;
  for (auto _ : state) {
    std::string error;
    auto source = PortalScreenSource::Open({}, &error);
    if (!source) {
      state.SkipWithError(error.c_str());
      return;
    }
    timer.Start();
    const bool ok = source->BeginRecording();
    timer.Stop();
    if (!ok) {
      state.SkipWithError(source->LastError().c_str());
      return;
    }
  }
  timer.Report(state, 0, 0);
}
BENCHMARK(BM_PortalStartToFirstFrame)->Iterations(20)->Unit(benchmark::kMillisecond);
#endif

void Sizes(benchmark::internal::Benchmark* b) {
  b->Args({400, 250})->Args({1920, 1080});
  b->Iterations(kGrabs)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Memcpy)->Apply(Sizes);
BENCHMARK(BM_Convert)->Apply(Sizes);
BENCHMARK(BM_NewFrame)->Apply(Sizes);
BENCHMARK(BM_ShmRequestOnly)->Apply(Sizes);
BENCHMARK(BM_GrabShm)->Apply(Sizes);
BENCHMARK(BM_GrabPlain)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ConvertOtherDepth, Rgb565,
                  PackedPixelFormat{16, false, 0xf800, 0x07e0, 0x001f})
    ->Apply(Sizes);
BENCHMARK_CAPTURE(BM_ConvertOtherDepth, TenBit,
                  PackedPixelFormat{32, false, 0x3ff00000, 0x000ffc00, 0x000003ff})
    ->Apply(Sizes);
BENCHMARK_CAPTURE(BM_GrabOtherDepth, Depth16, "1920x1080x16")->Apply(Sizes);
BENCHMARK_CAPTURE(BM_GrabOtherDepth, Depth30, "1920x1080x30")->Apply(Sizes);
#ifdef VIMORA_WITH_PORTAL
BENCHMARK(BM_PortalGrab)->Apply(Sizes);
#endif

}  // namespace
}  // namespace vimora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
#ifdef VIMORA_WITH_PORTAL
  QCoreApplication app(argc, argv);  // the portal source speaks D-Bus through Qt
#endif
  vimora::g_server = std::make_unique<vimora::test::Xvfb>("1920x1080x24");
  if (!vimora::g_server->ok()) {
    std::fprintf(stderr, "cannot start Xvfb: %s\n", vimora::g_server->error().c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vimora::g_server.reset();
  return 0;
}
