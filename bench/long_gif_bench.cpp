// make GIF of one recording two ways: with every captured frame and its scaled copy in
// memory (scale all, then write), and from the recording's compressed store on disk,
// one frame at a time. Full-HD frames of moving, noisy, video-like content; FRAMES in
// the environment sets how many (default 100). Arguments: the ratio in percent.
//
// The in-memory case uses only the frame type and MakeGif over frame pointers, so the
// same file also builds against the code from before the store, to compare with it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/frame.h"
#include "imaging/make_gif.h"
#include "imaging/scaled_size.h"
#if __has_include("engine/store_gif.h")
#include "engine/frame_store.h"
#include "engine/store_gif.h"
#define VIMORA_BENCH_STORE 1
#endif

namespace vimora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

int FrameCount() {
  const char* frames = std::getenv("FRAMES");
  const int n = frames ? std::atoi(frames) : 0;
  return n > 0 ? n : 100;
}

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// A picture twice as wide as the screen, panned a few pixels a frame, with fresh noise
// in every frame: every pixel changes, and there are tens of thousands of colours.
const std::vector<uint8_t>& Scene() {
  static const std::vector<uint8_t> scene = [] {
    std::vector<uint8_t> s(static_cast<size_t>(2 * kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < 2 * kWidth; ++x) {
        uint8_t* p = &s[(static_cast<size_t>(y) * 2 * kWidth + x) * 3];
        const double dx = x % 900 - 450.0, dy = y - 540.0;
        const int disc = static_cast<int>(120 * std::exp(-(dx * dx + dy * dy) / 60000.0));
        p[0] = Clamp(128 + static_cast<int>(100 * std::sin((x + y) / 70.0)) - disc / 3);
        p[1] = Clamp(y * 200 / kHeight + 30 * ((x / 64) % 2) + disc / 2);
        p[2] = Clamp(x * 255 / (2 * kWidth) + disc);
      }
    }
    return s;
  }();
  return scene;
}

Frame VideoFrame(int t) {
  Frame f(kWidth, kHeight, 24);
  const std::vector<uint8_t>& scene = Scene();
  uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
  const int pan = (t * 6) % kWidth;
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = f.Row(y);
    const uint8_t* from = &scene[(static_cast<size_t>(y) * 2 * kWidth + pan) * 3];
    for (int x = 0; x < kWidth * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = Clamp(from[x] + static_cast<int>((seed >> 24) % 9) - 4);
    }
  }
  return f;
}

const std::vector<Frame>& Captured() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> v;
    for (int t = 0; t < FrameCount(); ++t) v.push_back(VideoFrame(t));
    return v;
  }();
  return frames;
}

std::string TempFolder() {
  char dir[] = "/tmp/vimora-bench-XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

// Frames per second of wall time: the benchmarks run on real time.
void SetCounters(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * FrameCount());
}

// What make GIF did with the recording in memory: a scaled copy of every frame, then the
// writer over all of them.
void BM_InMemory(benchmark::State& state) {
  const float ratio = static_cast<float>(state.range(0)) / 100.0f;
  const int w = ScaledSide(kWidth, ratio), h = ScaledSide(kHeight, ratio);
  const std::vector<Frame>& captured = Captured();
  const std::string dir = TempFolder();
  for (auto _ : state) {
    std::vector<std::unique_ptr<Frame>> scaled;
    for (const Frame& frame : captured) {
      scaled.push_back(std::make_unique<Frame>(frame));
      scaled.back()->Resample(w, h);
    }
    std::vector<Frame*> pointers;
    for (auto& frame : scaled) pointers.push_back(frame.get());
    const MakeGifResult result = MakeGif(dir + "/memory.gif", pointers.data(),
                                         static_cast<int>(pointers.size()), 20, 0, nullptr);
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  SetCounters(state);
  std::filesystem::remove_all(dir);
}

#ifdef VIMORA_BENCH_STORE
// The same from the recording's store: scaled once in the palette pass, kept compressed
// for the write pass.
void BM_FromStore(benchmark::State& state) {
  const float ratio = static_cast<float>(state.range(0)) / 100.0f;
  const int w = ScaledSide(kWidth, ratio), h = ScaledSide(kHeight, ratio);
  const std::string dir = TempFolder();
  std::string error;
  auto recording = FrameStore::Create(dir, &error);
  if (!recording) {
    state.SkipWithError(error.c_str());
    return;
  }
  for (const Frame& frame : Captured()) recording->Append(std::make_unique<Frame>(frame));
  recording->Flush();
  // Until the last progress below 60: the palette pass, which also scales and keeps.
  std::chrono::steady_clock::time_point paletteEnd;
  double paletteSeconds = 0;
  for (auto _ : state) {
    RecordingGifSource source(*recording, dir, w, h);
    const auto start = std::chrono::steady_clock::now();
    const MakeGifResult result = MakeGif(dir + "/store.gif", source, 20, 0, [&](int percent) {
      if (percent < 60) paletteEnd = std::chrono::steady_clock::now();
      return true;
    });
    paletteSeconds += std::chrono::duration<double>(paletteEnd - start).count();
    if (!result.ok) state.SkipWithError(result.error.c_str());
  }
  SetCounters(state);
  state.counters["palette pass s"] =
      paletteSeconds /
      static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  recording.reset();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FromStore)->Arg(50)->Arg(100)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
#endif

BENCHMARK(BM_InMemory)->Arg(50)->Arg(100)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace vimora

BENCHMARK_MAIN();
