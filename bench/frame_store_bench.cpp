// The frame store on three kinds of 1920 x 1080 recording: a still desktop (a caret that
// blinks and a clock that turns), a video playing in a window on that desktop, and a
// video over the whole frame. For each: what the codecs make of the frame differences
// (ratio, time per frame to compress and to decompress), and the store itself end to
// end (Append until stored, sequential Read). Argument: the content, 0 to 2.
//
//   vimora_bench_frame_store --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <zstd.h>
#ifdef VIMORA_BENCH_LZ4
#include <lz4.h>
#endif

#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_store.h"
#include "imaging/frame.h"

namespace vimora {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 12;
const char* const kContentNames[] = {"still desktop", "video in a window", "full-frame video"};

uint8_t Clamp(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Fill(Frame& f, int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  for (int y = y0; y < y0 + h; ++y) {
    uint8_t* row = f.Row(y);
    for (int x = x0; x < x0 + w; ++x) {
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
}

// Lines of "text": short dark runs of varying length on a light window, fixed by seed.
void Text(Frame& f, int x0, int y0, int w, int h, uint32_t seed) {
  for (int line = y0; line + 14 < y0 + h; line += 18) {
    int x = x0;
    while (x < x0 + w - 20) {
      seed = seed * 1664525u + 1013904223u;
      const int word = 6 + static_cast<int>((seed >> 24) % 60);
      for (int y = line; y < line + 11; ++y) {
        uint8_t* row = f.Row(y);
        for (int xx = x; xx < std::min(x + word, x0 + w); ++xx) {
          const bool ink = ((xx * 7 + y * 3 + static_cast<int>(seed >> 16)) % 5) < 2;
          const uint8_t v = ink ? 40 : 235;
          row[3 * xx] = v;
          row[3 * xx + 1] = v;
          row[3 * xx + 2] = v;
        }
      }
      x += word + 7;
    }
  }
}

void Desktop(Frame& f, int t) {
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = f.Row(y);
    for (int x = 0; x < kWidth; ++x) {
      row[3 * x] = Clamp(120 + y * 80 / kHeight);
      row[3 * x + 1] = Clamp(60 + x * 60 / kWidth);
      row[3 * x + 2] = Clamp(30 + (x + y) * 40 / (kWidth + kHeight));
    }
  }
  Fill(f, 0, kHeight - 40, kWidth, 40, 40, 44, 52);  // panel
  Fill(f, 80, 60, 1100, 760, 245, 245, 245);         // an editor
  Fill(f, 80, 60, 1100, 30, 60, 90, 160);
  Text(f, 100, 100, 1060, 700, 12345);
  Fill(f, 1250, 200, 600, 500, 250, 250, 250);  // a second window
  Fill(f, 1250, 200, 600, 30, 90, 90, 90);
  Text(f, 1265, 240, 570, 440, 999);
  // The clock turns every 6 frames, the caret blinks every 3.
  Fill(f, kWidth - 90, kHeight - 30, 70, 20, 40, 44, 52);
  Text(f, kWidth - 90, kHeight - 30, 70, 20, 7u + static_cast<uint32_t>(t / 6));
  if ((t / 3) % 2 == 0) Fill(f, 420, 316, 2, 14, 0, 0, 0);
}

// Decoded video: smooth moving shapes with a little noise in every pixel.
void Video(Frame& f, int x0, int y0, int w, int h, int t) {
  uint32_t seed = 0x9E3779B9u * static_cast<uint32_t>(t + 1);
  const double cx = w / 2 + w / 4 * std::sin(t * 0.2), cy = h / 2 + h / 4 * std::cos(t * 0.3);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = f.Row(y0 + y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>((seed >> 24) % 7) - 3;
      const double dx = x - cx, dy = y - cy;
      const int disc = static_cast<int>(90 * std::exp(-(dx * dx + dy * dy) / (w * 8.0)));
      const int r = (x + 4 * t) * 255 / (w + 60) + disc + noise;
      const int g = y * 200 / h + 30 * ((x / 60 + t / 4) % 2) + disc / 2 + noise;
      const int b = 128 + static_cast<int>(100 * std::sin((x + y) / 60.0 + t / 5.0)) - noise;
      uint8_t* p = row + 3 * (x0 + x);
      p[0] = Clamp(b);
      p[1] = Clamp(g);
      p[2] = Clamp(r);
    }
  }
}

Frame MakeFrame(int content, int t) {
  Frame f(kWidth, kHeight, 24);
  if (content == 2) {
    Video(f, 0, 0, kWidth, kHeight, t);
  } else {
    Desktop(f, t);
    if (content == 1) Video(f, 300, 150, 854, 480, t);
  }
  return f;
}

// One content at a time: 12 frames of 6 MB each are enough to hold.
const std::vector<Frame>& Frames(int content) {
  static int held = -1;
  static std::vector<Frame> frames;
  if (held != content) {
    frames.clear();
    for (int t = 0; t < kFrames; ++t) frames.push_back(MakeFrame(content, t));
    held = content;
  }
  return frames;
}

// What the codec gets from the store: the first frame whole, then each frame XORed with
// the one before. Frames equal to the one before are stored as nothing, so left out.
std::vector<std::vector<uint8_t>> Deltas(int content) {
  const std::vector<Frame>& frames = Frames(content);
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const size_t n = frames[i].PixelBytes();
    std::vector<uint8_t> d(frames[i].Row(kHeight - 1), frames[i].Row(kHeight - 1) + n);
    bool zero = true;
    if (i > 0) {
      const uint8_t* prev = frames[i - 1].Row(kHeight - 1);
      for (size_t k = 0; k < n; ++k) {
        d[k] ^= prev[k];
        zero = zero && d[k] == 0;
      }
    }
    if (i == 0 || !zero) out.push_back(std::move(d));
  }
  return out;
}

struct Codec {
  const char* name;
  size_t (*bound)(size_t);
  size_t (*compress)(const uint8_t*, size_t, uint8_t*, size_t, int level);
  bool (*decompress)(const uint8_t*, size_t, uint8_t*, size_t);
  int level;
};

size_t ZstdBound(size_t n) {
  return ZSTD_compressBound(n);
}
size_t ZstdCompress(const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int level) {
  static ZSTD_CCtx* cctx = ZSTD_createCCtx();
  const size_t r = ZSTD_compressCCtx(cctx, dst, cap, src, n, level);
  return ZSTD_isError(r) ? 0 : r;
}
bool ZstdDecompress(const uint8_t* src, size_t n, uint8_t* dst, size_t cap) {
  static ZSTD_DCtx* dctx = ZSTD_createDCtx();
  const size_t r = ZSTD_decompressDCtx(dctx, dst, cap, src, n);
  return !ZSTD_isError(r) && r == cap;
}
#ifdef VIMORA_BENCH_LZ4
size_t Lz4Bound(size_t n) {
  return static_cast<size_t>(LZ4_compressBound(static_cast<int>(n)));
}
size_t Lz4Compress(const uint8_t* src, size_t n, uint8_t* dst, size_t cap, int accel) {
  const int r = LZ4_compress_fast(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                                  static_cast<int>(n), static_cast<int>(cap), accel);
  return r > 0 ? static_cast<size_t>(r) : 0;
}
bool Lz4Decompress(const uint8_t* src, size_t n, uint8_t* dst, size_t cap) {
  const int r =
      LZ4_decompress_safe(reinterpret_cast<const char*>(src), reinterpret_cast<char*>(dst),
                          static_cast<int>(n), static_cast<int>(cap));
  return r == static_cast<int>(cap);
}
#endif

const Codec kCodecs[] = {
    {"zstd -5", ZstdBound, ZstdCompress, ZstdDecompress, -5},
    {"zstd -1", ZstdBound, ZstdCompress, ZstdDecompress, -1},
    {"zstd 1", ZstdBound, ZstdCompress, ZstdDecompress, 1},
    {"zstd 3", ZstdBound, ZstdCompress, ZstdDecompress, 3},
#ifdef VIMORA_BENCH_LZ4
    {"lz4", Lz4Bound, Lz4Compress, Lz4Decompress, 1},
    {"lz4 fast 8", Lz4Bound, Lz4Compress, Lz4Decompress, 8},
#endif
};
constexpr int kCodecCount = sizeof kCodecs / sizeof kCodecs[0];

// Ratio: raw bytes of all frames of the content over the bytes the codec makes of them
// (a frame equal to the one before counts its raw bytes and costs nothing).
void SetRatio(benchmark::State& state, int content, size_t packed) {
  const double raw = static_cast<double>(Frames(content)[0].PixelBytes()) * kFrames;
  state.counters["ratio"] = raw / static_cast<double>(packed);
  state.counters["KB/frame"] = static_cast<double>(packed) / kFrames / 1024.0;
}

void BM_Compress(benchmark::State& state) {
  const int content = static_cast<int>(state.range(0));
  const Codec& codec = kCodecs[state.range(1)];
  const std::vector<std::vector<uint8_t>> deltas = Deltas(content);
  std::vector<uint8_t> out(codec.bound(deltas[0].size()));
  size_t packed = 0;
  for (const auto& d : deltas)
    packed += codec.compress(d.data(), d.size(), out.data(), out.size(), codec.level);
  // Each iteration is one captured frame; frames equal to their predecessor cost nothing.
  size_t i = 0;
  const size_t skipped = kFrames - deltas.size();
  for (auto _ : state) {
    const size_t k = i++ % kFrames;
    if (k < skipped) continue;
    const auto& d = deltas[k - skipped];
    benchmark::DoNotOptimize(
        codec.compress(d.data(), d.size(), out.data(), out.size(), codec.level));
  }
  SetRatio(state, content, packed);
  state.SetLabel(std::string(kContentNames[content]) + ", " + codec.name);
}

void BM_Decompress(benchmark::State& state) {
  const int content = static_cast<int>(state.range(0));
  const Codec& codec = kCodecs[state.range(1)];
  const std::vector<std::vector<uint8_t>> deltas = Deltas(content);
  std::vector<std::vector<uint8_t>> packed;
  std::vector<uint8_t> out(codec.bound(deltas[0].size()));
  for (const auto& d : deltas) {
    const size_t n = codec.compress(d.data(), d.size(), out.data(), out.size(), codec.level);
    packed.emplace_back(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::vector<uint8_t> raw(deltas[0].size());
  size_t i = 0;
  const size_t skipped = kFrames - deltas.size();
  for (auto _ : state) {
    const size_t k = i++ % kFrames;
    if (k < skipped) continue;
    const auto& p = packed[k - skipped];
    if (!codec.decompress(p.data(), p.size(), raw.data(), raw.size())) {
      state.SkipWithError("decompression failed");
      break;
    }
  }
  state.SetLabel(std::string(kContentNames[content]) + ", " + codec.name);
}

void CodecArgs(benchmark::internal::Benchmark* b) {
  for (int content = 0; content < 3; ++content)
    for (int codec = 0; codec < kCodecCount; ++codec) b->Args({content, codec});
}
BENCHMARK(BM_Compress)->Apply(CodecArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decompress)->Apply(CodecArgs)->Unit(benchmark::kMillisecond);

std::string Folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// A store in the temporary folder that takes frames whatever the disk's room; null (the
// benchmark skipped) when it cannot be made.
std::unique_ptr<FrameStore> OpenStore(benchmark::State& state) {
  FrameStore::Options options;
  options.keepRoom = false;
  std::string error;
  std::unique_ptr<FrameStore> store = FrameStore::Create(Folder(), options, &error);
  if (!store) state.SkipWithError(error.c_str());
  return store;
}

// The store as the engine will use it: one Append per frame, measured until the worker
// has stored it, so the figure is the worker's cost per frame (XOR, compression, write).
void BM_StoreAppend(benchmark::State& state) {
  const int content = static_cast<int>(state.range(0));
  const std::vector<Frame>& frames = Frames(content);
  std::unique_ptr<FrameStore> store = OpenStore(state);
  if (!store) return;
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = std::make_unique<Frame>(frames[i++ % kFrames]);
    state.ResumeTiming();
    store->Append(std::move(copy));
    if (!store->Flush().ok()) {
      state.SkipWithError(store->Status().message.c_str());
      break;
    }
  }
  state.counters["ratio"] = static_cast<double>(frames[0].PixelBytes()) *
                            static_cast<double>(store->Count()) /
                            static_cast<double>(std::max<uint64_t>(store->FileBytes(), 1));
  state.SetLabel(kContentNames[content]);
}
BENCHMARK(BM_StoreAppend)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_StoreRead(benchmark::State& state) {
  const int content = static_cast<int>(state.range(0));
  const std::vector<Frame>& frames = Frames(content);
  std::string error;
  std::unique_ptr<FrameStore> store = OpenStore(state);
  if (!store) return;
  for (const Frame& f : frames) store->Append(std::make_unique<Frame>(f));
  store->Flush();
  FrameStore::Reader reader(*store);
  Frame out;
  size_t i = 0;
  for (auto _ : state) {
    if (!reader.Read(i++ % kFrames, out, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
  }
  state.SetLabel(kContentNames[content]);
}
BENCHMARK(BM_StoreRead)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vimora

BENCHMARK_MAIN();
