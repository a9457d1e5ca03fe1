// The stages of making a GIF from a recording of 200 frames of 400 x 250, the size the
// engine starts with: scaling the copies, building the palette over all frames, mapping
// them, and the whole MakeGif. Arguments: the ratio in percent.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/color_mapper.h"
#include "imaging/frame.h"
#include "imaging/make_gif.h"
#include "imaging/octree_quantizer.h"
#include "imaging/scaled_size.h"

namespace vimora {
namespace {

constexpr int kFrames = 200;
constexpr int kWidth = 400;
constexpr int kHeight = 250;

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Video-like content, the same on every run: gradients and a soft bright disc that move
// a little from frame to frame, plus sensor-like noise, so every frame has tens of
// thousands of distinct colours and no two frames are the same.
Frame VideoFrame(int t) {
  Frame f(kWidth, kHeight, 24);
  uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
  const double cx = 200 + 120 * std::sin(t * 0.05), cy = 125 + 60 * std::cos(t * 0.07);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = f.Row(y);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) % 13) - 6;
      const double dx = x - cx, dy = y - cy;
      const int disc = static_cast<int>(90 * std::exp(-(dx * dx + dy * dy) / 2500.0));
      const int r = (x + 2 * t) * 255 / (kWidth + 2 * kFrames) + disc + noise;
      const int g = (y * 200) / kHeight + 30 * ((x / 40 + t / 25) % 2) + disc / 2 + noise;
      const int b = 128 + static_cast<int>(100 * std::sin((x + y) / 40.0 + t / 10.0)) - noise;
      row[3 * x] = Clamp(b);
      row[3 * x + 1] = Clamp(g);
      row[3 * x + 2] = Clamp(r);
    }
  }
  return f;
}

const std::vector<Frame>& Captured() {
  static const std::vector<Frame> frames = [] {
    std::vector<Frame> v;
    v.reserve(kFrames);
    for (int t = 0; t < kFrames; ++t) v.push_back(VideoFrame(t));
    return v;
  }();
  return frames;
}

std::vector<Frame> ScaleAll(int percent) {
  const float ratio = static_cast<float>(percent) / 100.0f;
  std::vector<Frame> out;
  out.reserve(kFrames);
  for (const Frame& f : Captured()) {
    out.push_back(f);
    out.back().Resample(ScaledSide(kWidth, ratio), ScaledSide(kHeight, ratio));
  }
  return out;
}

const std::vector<Frame>& Scaled(int percent) {
  static std::vector<Frame> at50 = ScaleAll(50), at100 = ScaleAll(100);
  return percent == 50 ? at50 : at100;
}

ColorTable PaletteOf(const std::vector<Frame>& frames) {
  ColorTable table{};
  COctreeQuantizer q(256, 8);
  for (const Frame& f : frames) q.AddImage(f.Dib());
  q.FillColorTable(table.data());
  return table;
}

void SetCounters(benchmark::State& state, const std::vector<Frame>& frames) {
  const double pixels = static_cast<double>(frames[0].Width()) * frames[0].Height() * kFrames;
  state.counters["Mpix/s"] =
      benchmark::Counter(pixels * state.iterations() / 1e6, benchmark::Counter::kIsRate);
}

// Copy of every captured frame plus the resample, as the make-GIF command does.
void BM_Scale(benchmark::State& state) {
  const int percent = static_cast<int>(state.range(0));
  const float ratio = static_cast<float>(percent) / 100.0f;
  const int w = ScaledSide(kWidth, ratio), h = ScaledSide(kHeight, ratio);
  Captured();
  for (auto _ : state) {
    for (const Frame& src : Captured()) {
      Frame copy(src);
      copy.Resample(w, h);
      benchmark::DoNotOptimize(copy.Dib());
    }
  }
  SetCounters(state, Captured());
}

void BM_Palette(benchmark::State& state) {
  const std::vector<Frame>& frames = Scaled(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    COctreeQuantizer q(256, 8);
    for (const Frame& f : frames) q.AddImage(f.Dib());
    ColorTable table{};
    q.FillColorTable(table.data());
    benchmark::DoNotOptimize(table.data());
  }
  SetCounters(state, frames);
}

// One mapper, built inside the timed part, for all frames.
void BM_Mapping(benchmark::State& state) {
  const std::vector<Frame>& frames = Scaled(static_cast<int>(state.range(0)));
  const ColorTable table = PaletteOf(frames);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Frame> work(frames);
    state.ResumeTiming();
    ColorMapper mapper(table);
    for (Frame& f : work) f.DecreaseBpp(table, mapper);
    benchmark::DoNotOptimize(work.back().Dib());
    state.PauseTiming();
    work.clear();
    state.ResumeTiming();
  }
  SetCounters(state, frames);
}

void BM_MakeGif(benchmark::State& state) {
  const std::vector<Frame>& frames = Scaled(static_cast<int>(state.range(0)));
  char dir[] = "/tmp/vimora-bench-XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string path = std::string(dir) + "/bench.gif";
  uintmax_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Frame> work(frames);
    std::vector<Frame*> pointers;
    for (Frame& f : work) pointers.push_back(&f);
    state.ResumeTiming();
    const MakeGifResult result =
        MakeGif(path, pointers.data(), kFrames, 20, 0, [](int) { return true; });
    if (!result.ok) state.SkipWithError(result.error.c_str());
    state.PauseTiming();
    bytes = std::filesystem::file_size(path);
    work.clear();
    state.ResumeTiming();
  }
  state.counters["KB"] = static_cast<double>(bytes) / 1024.0;
  SetCounters(state, frames);
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_Scale)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mapping)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeGif)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vimora

BENCHMARK_MAIN();
