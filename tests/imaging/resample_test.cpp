#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/frame.h"
#include "imaging/imaging_test_util.h"
#include "imaging/scaled_size.h"

namespace vimora {
namespace {

using test::PixelAt;
using test::Rgb;

std::vector<uint8_t> Bytes(const Frame& f) {
  return {f.Dib(), f.Dib() + f.DibSize()};
}

// The area-weighted average computed directly in two dimensions, in exact integers: in
// units of 1/w (1/h) of a source pixel, target i covers [i*W, (i+1)*W) and source j covers
// [j*w, (j+1)*w); the result is the average rounded half up.
Frame ReferenceShrink(const Frame& src, int w, int h) {
  const int64_t W = src.Width(), H = src.Height();
  Frame out(w, h, 24);
  auto overlap = [](int64_t lo1, int64_t hi1, int64_t lo2, int64_t hi2) {
    return std::max<int64_t>(0, std::min(hi1, hi2) - std::max(lo1, lo2));
  };
  for (int ty = 0; ty < h; ++ty) {
    for (int tx = 0; tx < w; ++tx) {
      int64_t sum[3] = {0, 0, 0};
      for (int sy = 0; sy < H; ++sy) {
        const int64_t oy = overlap(ty * H, (ty + 1) * H, sy * h, (sy + 1) * h);
        if (!oy) continue;
        for (int sx = 0; sx < W; ++sx) {
          const int64_t ox = overlap(tx * W, (tx + 1) * W, sx * w, (sx + 1) * w);
          const Rgb p = PixelAt(src, sx, sy);
          sum[0] += ox * oy * p.r;
          sum[1] += ox * oy * p.g;
          sum[2] += ox * oy * p.b;
        }
      }
      const int64_t den = W * H;
      auto round = [den](int64_t s) { return static_cast<uint8_t>((2 * s + den) / (2 * den)); };
      test::SetPixel(out, tx, ty, {round(sum[0]), round(sum[1]), round(sum[2])});
    }
  }
  return out;
}

TEST(ResampleTest, SameSizeIsRefusedAndLeavesTheFrameAlone) {
  std::mt19937 rng(1);
  Frame f = test::RandomFrame(17, 9, rng);
  const auto before = Bytes(f);
  EXPECT_FALSE(f.Resample(17, 9));
  EXPECT_EQ(Bytes(f), before);
}

TEST(ResampleTest, NonPositiveTargetsAreRefused) {
  std::mt19937 rng(2);
  Frame f = test::RandomFrame(3, 1, rng);
  const auto before = Bytes(f);
  // 3 x 1 at 50 % asks for 1 x 0.
  EXPECT_EQ(ScaledSide(3, 0.5f), 1);
  EXPECT_EQ(ScaledSide(1, 0.5f), 0);
  for (auto [w, h] : {std::pair{1, 0}, {0, 1}, {0, 0}, {-2, 5}, {5, -2}}) {
    EXPECT_FALSE(f.Resample(w, h)) << w << "x" << h;
    EXPECT_EQ(Bytes(f), before);
  }
}

TEST(ResampleTest, OnlyTwentyFourBitFramesAreResampled) {
  Frame f(8, 8, 8);
  const auto before = Bytes(f);
  EXPECT_FALSE(f.Resample(4, 4));
  EXPECT_EQ(Bytes(f), before);
  Frame empty;
  EXPECT_FALSE(empty.Resample(4, 4));
}

TEST(ResampleTest, HalvingAveragesEachTwoByTwoBlock) {
  // 4 x 2 -> 2 x 1: each target is the average of one 2 x 2 block, rounded half up.
  Frame f = test::MakeFrame24(4, 2, [](int x, int y) {
    static const uint8_t v[2][4] = {{0, 10, 100, 101}, {20, 31, 255, 255}};
    return Rgb{v[y][x], static_cast<uint8_t>(255 - v[y][x]), 7};
  });
  ASSERT_TRUE(f.Resample(2, 1));
  ASSERT_EQ(f.Width(), 2);
  ASSERT_EQ(f.Height(), 1);
  // (0 + 10 + 20 + 31) / 4 = 15.25; (100 + 101 + 255 + 255) / 4 = 177.75
  EXPECT_EQ(PixelAt(f, 0, 0), (Rgb{15, 240, 7}));
  EXPECT_EQ(PixelAt(f, 1, 0), (Rgb{178, 77, 7}));
}

TEST(ResampleTest, ThreeToTwoWeighsThePartlyCoveredMiddlePixel) {
  // Target 0 covers source 0 and half of source 1; target 1 the other half and source 2.
  Frame f = test::MakeFrame24(3, 1, [](int x, int) {
    const uint8_t v[3] = {0, 90, 240};
    return Rgb{v[x], v[x], v[x]};
  });
  ASSERT_TRUE(f.Resample(2, 1));
  EXPECT_EQ(PixelAt(f, 0, 0).r, 30);   // (0 * 1 + 90 * 0.5) / 1.5
  EXPECT_EQ(PixelAt(f, 1, 0).r, 190);  // (90 * 0.5 + 240) / 1.5
}

TEST(ResampleTest, ShrinkMatchesTheDirectAreaAverage) {
  std::mt19937 rng(3);
  const std::pair<int, int> sources[] = {{13, 11}, {40, 25}, {7, 30}};
  for (auto [sw, sh] : sources) {
    const Frame src = test::RandomFrame(sw, sh, rng);
    for (int w = 1; w <= sw; w += (sw > 20 ? 3 : 1)) {
      for (int h = 1; h <= sh; h += (sh > 20 ? 4 : 2)) {
        if (w == sw && h == sh) continue;
        Frame f(src);
        ASSERT_TRUE(f.Resample(w, h));
        const Frame want = ReferenceShrink(src, w, h);
        ASSERT_EQ(std::memcmp(f.Dib(), want.Dib(), want.DibSize()), 0)
            << sw << "x" << sh << " -> " << w << "x" << h;
      }
    }
  }
}

TEST(ResampleTest, LargeDenominatorsRoundExactly) {
  // 1021 -> 1000 across (no common factor: weights in 1021ths) with 3 -> 7 down (bicubic,
  // 2^14ths) gives a denominator above 2^23 and sums beyond 32 bits. Colour depends on x
  // only, so every row must equal the direct one-dimensional area average.
  std::mt19937 rng(7);
  const Frame line = test::RandomFrame(1021, 1, rng);
  Frame f = test::MakeFrame24(1021, 3, [&](int x, int) { return PixelAt(line, x, 0); });
  ASSERT_TRUE(f.Resample(1000, 7));
  const Frame want = ReferenceShrink(line, 1000, 1);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 1000; ++x)
      ASSERT_EQ(PixelAt(f, x, y), PixelAt(want, x, 0)) << x << "," << y;
}

TEST(ResampleTest, OneColourStaysExactlyThatColour) {
  const Rgb colours[] = {{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {77, 3, 199}};
  const std::pair<int, int> targets[] = {{1, 1},     {2, 3},     {299, 187}, {200, 125}, {160, 100},
                                         {120, 75},  {80, 50},   {40, 25},   {279, 175}, {397, 13},
                                         {800, 500}, {401, 251}, {1000, 30}, {3, 700}};
  for (const Rgb c : colours) {
    const Frame src = test::SolidFrame(400, 250, c);
    for (auto [w, h] : targets) {
      Frame f(src);
      ASSERT_TRUE(f.Resample(w, h));
      ASSERT_EQ(f.Width(), w);
      ASSERT_EQ(f.Height(), h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(PixelAt(f, x, y), c) << w << "x" << h << " at " << x << "," << y;
    }
  }
}

TEST(ResampleTest, EnlargingATinyFrameRepeatsItsEdges) {
  // One pixel grows into a flat field; one column into flat rows.
  Frame dot = test::SolidFrame(1, 1, {12, 34, 56});
  ASSERT_TRUE(dot.Resample(5, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(dot, x, y), (Rgb{12, 34, 56}));

  Frame column = test::MakeFrame24(1, 3, [](int, int y) {
    const uint8_t v[3] = {0, 100, 255};
    return Rgb{v[y], v[y], v[y]};
  });
  ASSERT_TRUE(column.Resample(6, 3));
  for (int y = 0; y < 3; ++y)
    for (int x = 1; x < 6; ++x) EXPECT_EQ(PixelAt(column, x, y), PixelAt(column, 0, y));
  EXPECT_EQ(PixelAt(column, 0, 0).r, 0);
  EXPECT_EQ(PixelAt(column, 0, 1).r, 100);
  EXPECT_EQ(PixelAt(column, 0, 2).r, 255);
}

TEST(ResampleTest, EnlargingInterpolatesARampAndStaysInRange) {
  // A cubic convolution kernel reproduces a linear ramp away from the borders.
  Frame ramp = test::MakeFrame24(16, 2, [](int x, int) {
    const auto v = static_cast<uint8_t>(10 + 15 * x);
    return Rgb{v, static_cast<uint8_t>(255 - v), 0};
  });
  ASSERT_TRUE(ramp.Resample(64, 2));
  for (int x = 8; x < 56; ++x) {
    const double pos = (x + 0.5) / 4.0 - 0.5;
    EXPECT_NEAR(PixelAt(ramp, x, 0).r, 10 + 15 * pos, 1.0) << x;
    EXPECT_NEAR(PixelAt(ramp, x, 1).g, 245 - 15 * pos, 1.0) << x;
  }
  // A hard black/white edge overshoots in the kernel; the result is clamped, not wrapped.
  Frame edge = test::MakeFrame24(4, 1, [](int x, int) {
    const uint8_t v = x < 2 ? 0 : 255;
    return Rgb{v, v, v};
  });
  ASSERT_TRUE(edge.Resample(16, 1));
  for (int x = 0; x < 16; ++x) {
    const int v = PixelAt(edge, x, 0).r;
    if (x < 6) {
      EXPECT_LE(v, 30) << x;
    }
    if (x >= 10) {
      EXPECT_GE(v, 225) << x;
    }
  }
  for (int x = 1; x < 16; ++x) EXPECT_GE(PixelAt(edge, x, 0).r, PixelAt(edge, x - 1, 0).r) << x;
}

TEST(ResampleTest, EachAxisShrinksOrGrowsOnItsOwn) {
  // Colour depends on y only: shrinking x keeps every row, growing y is the 1-D result.
  std::mt19937 rng(4);
  const Frame rows = test::MakeFrame24(12, 5, [](int, int y) {
    const auto v = static_cast<uint8_t>(40 * y + 3);
    return Rgb{v, static_cast<uint8_t>(v / 2), 9};
  });
  Frame column = test::MakeFrame24(1, 5, [&](int, int y) { return PixelAt(rows, 0, y); });
  ASSERT_TRUE(column.Resample(1, 11));
  Frame f(rows);
  ASSERT_TRUE(f.Resample(5, 11));
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelAt(f, x, y), PixelAt(column, 0, y)) << x << "," << y;

  // Colour depends on x only: growing x, shrinking y.
  const Frame cols = test::MakeFrame24(6, 9, [](int x, int) {
    const auto v = static_cast<uint8_t>(50 * x);
    return Rgb{v, 1, static_cast<uint8_t>(250 - v)};
  });
  Frame line = test::MakeFrame24(6, 1, [&](int x, int) { return PixelAt(cols, x, 0); });
  ASSERT_TRUE(line.Resample(14, 1));
  Frame g(cols);
  ASSERT_TRUE(g.Resample(14, 4));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 14; ++x) EXPECT_EQ(PixelAt(g, x, y), PixelAt(line, x, 0)) << x << "," << y;
}

// One scratch and one frame's storage serving a run of frames of changing sizes (as the
// workers of a GIF scale frame after frame) give every frame the bytes a frame scaled on its
// own gets: nothing of an earlier frame is left in the sums or in the rows.
TEST(ResampleTest, ReusedScratchAndStorageGiveTheSameBytes) {
  std::mt19937 rng(7);
  const struct {
    int w, h, toW, toH;
  } cases[] = {
      {64, 48, 32, 24},  // halving
      {64, 48, 17, 13},  // odd ratios
      {20, 10, 45, 31},  // growing, into more than the storage held
      {64, 48, 63, 47},  // back to shrinking, wider rows than before
      {9, 7, 30, 2},     // one side grows, the other shrinks
      {63, 5, 21, 5},    // only the width changes, odd padding
      {64, 48, 32, 24},  // the first case again on dirty scratch
  };
  ResampleScratch scratch;
  Frame reused;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.toW) +
                 "x" + std::to_string(c.toH));
    const Frame source = test::RandomFrame(c.w, c.h, rng);
    Frame alone = source;
    ASSERT_TRUE(alone.Resample(c.toW, c.toH));
    // The reused frame is refilled in place, as a decoder or a store reader does.
    ASSERT_TRUE(reused.Reshape(c.w, c.h, 24));
    for (int y = 0; y < c.h; ++y)
      std::memcpy(reused.Row(y), source.Row(y), static_cast<size_t>(c.w) * 3);
    ASSERT_TRUE(reused.Resample(c.toW, c.toH, scratch));
    EXPECT_EQ(Bytes(reused), Bytes(alone));
  }
}

TEST(ResampleTest, RecordingSizesAtTheOfferedRatios) {
  struct Case {
    int ratio, width, height;
  };
  const Case cases[] = {{100, 400, 250}, {75, 300, 187}, {50, 200, 125}, {40, 160, 100},
                        {30, 120, 75},   {20, 80, 50},   {10, 40, 25}};
  std::mt19937 rng(6);
  const Frame captured = test::RandomFrame(400, 250, rng);
  for (const Case& c : cases) {
    const float ratio = static_cast<float>(c.ratio) / 100.0f;
    const int w = ScaledSide(400, ratio), h = ScaledSide(250, ratio);
    EXPECT_EQ(w, c.width) << c.ratio;
    EXPECT_EQ(h, c.height) << c.ratio;
    Frame f(captured);
    EXPECT_EQ(f.Resample(w, h), c.ratio != 100) << c.ratio;
    EXPECT_EQ(f.Width(), c.width);
    EXPECT_EQ(f.Height(), c.height);
    if (c.ratio == 100) {
      EXPECT_EQ(Bytes(f), Bytes(captured));
    }
  }
  // Single-precision 0.7 lies just below 0.7.
  EXPECT_EQ(ScaledSide(400, 70 / 100.0f), 279);
  EXPECT_EQ(ScaledSide(250, 70 / 100.0f), 174);
}

}  // namespace
}  // namespace vimora
