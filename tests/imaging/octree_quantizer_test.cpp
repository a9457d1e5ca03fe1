#include "imaging/octree_quantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "imaging/imaging_test_util.h"

namespace vimora {
namespace {

using test::Rgb;

constexpr RgbQuad kUntouched{0xAB, 0xCD, 0xEF, 0x5A};

struct Table {
  std::vector<RgbQuad> entries;
  int written = 0;  // entries before the first untouched one
};

Table Fill(const COctreeQuantizer& q) {
  Table t;
  t.entries.assign(256, kUntouched);
  q.FillColorTable(t.entries.data());
  auto same = [](const RgbQuad& a, const RgbQuad& b) { return std::memcmp(&a, &b, 4) == 0; };
  while (t.written < 256 && !same(t.entries[t.written], kUntouched)) ++t.written;
  for (int i = t.written; i < 256; ++i) EXPECT_TRUE(same(t.entries[i], kUntouched)) << i;
  return t;
}

Rgb ColorOf(const RgbQuad& e) {
  return {e.red, e.green, e.blue};
}

// A one-row frame with these pixels, left to right.
Frame Strip(const std::vector<Rgb>& pixels) {
  return test::MakeFrame24(static_cast<int>(pixels.size()), 1,
                           [&](int x, int) { return pixels[x]; });
}

// Red 7, green 7, blue 7, red 6 ... : the order of a depth-first walk over children 0..7.
uint32_t InterleavedKey(Rgb c) {
  uint32_t key = 0;
  for (int bit = 7; bit >= 0; --bit) {
    key =
        (key << 3) | (((c.r >> bit) & 1u) << 2) | (((c.g >> bit) & 1u) << 1) | ((c.b >> bit) & 1u);
  }
  return key;
}

TEST(OctreeQuantizerTest, TheTwoHundredFiftySeventhColourFoldsTheLastBlues) {
  std::vector<Rgb> pixels;
  for (int b = 0; b < 256; ++b) pixels.push_back({0, 0, static_cast<uint8_t>(b)});
  pixels.push_back({0, 1, 0});
  COctreeQuantizer q(256, 8);
  ASSERT_TRUE(q.AddImage(Strip(pixels).Dib()));
  EXPECT_EQ(q.LeafCount(), 256u);

  const Table t = Fill(q);
  ASSERT_EQ(t.written, 256);
  std::vector<Rgb> want = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}};
  for (int b = 2; b <= 253; ++b) want.push_back({0, 0, static_cast<uint8_t>(b)});
  want.push_back({0, 0, 254});  // (254 + 255) / 2, truncated
  ASSERT_EQ(want.size(), 256u);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(ColorOf(t.entries[i]), want[i]) << i;
    EXPECT_EQ(t.entries[i].reserved, 0) << i;
  }
}

TEST(OctreeQuantizerTest, UpTo256ColoursAreKeptExactlyInInterleavedBitOrder) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n : {1, 2, 17, 255, 256}) {
    std::set<uint32_t> seen;
    std::vector<Rgb> colours;
    while (static_cast<int>(colours.size()) < n) {
      const Rgb c{uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
      if (seen.insert(InterleavedKey(c)).second) colours.push_back(c);
    }
    // Each colour several times, spread over three frames in a shuffled order.
    std::vector<Rgb> pixels;
    for (int k = 0; k < 3; ++k) pixels.insert(pixels.end(), colours.begin(), colours.end());
    std::shuffle(pixels.begin(), pixels.end(), rng);
    COctreeQuantizer q(256, 8);
    const size_t third = pixels.size() / 3;
    for (int part = 0; part < 3; ++part) {
      std::vector<Rgb> chunk(pixels.begin() + part * third, pixels.begin() + (part + 1) * third);
      ASSERT_TRUE(q.AddImage(Strip(chunk).Dib()));
    }
    EXPECT_EQ(q.LeafCount(), static_cast<unsigned>(n));
    const Table t = Fill(q);
    ASSERT_EQ(t.written, n);
    std::sort(colours.begin(), colours.end(),
              [](Rgb a, Rgb b) { return InterleavedKey(a) < InterleavedKey(b); });
    for (int i = 0; i < n; ++i) EXPECT_EQ(ColorOf(t.entries[i]), colours[i]) << n << ": " << i;
  }
}

TEST(OctreeQuantizerTest, OneColourIsOneEntry) {
  COctreeQuantizer q(256, 8);
  const Frame f = test::SolidFrame(37, 21, {200, 100, 50});
  ASSERT_TRUE(q.AddImage(f.Dib()));
  ASSERT_TRUE(q.AddImage(f.Dib()));
  EXPECT_EQ(q.LeafCount(), 1u);
  const Table t = Fill(q);
  ASSERT_EQ(t.written, 1);
  EXPECT_EQ(ColorOf(t.entries[0]), (Rgb{200, 100, 50}));
  EXPECT_EQ(t.entries[0].reserved, 0);
}

TEST(OctreeQuantizerTest, EmptyQuantizerWritesNothing) {
  COctreeQuantizer q(256, 8);
  EXPECT_EQ(Fill(q).written, 0);
}

TEST(OctreeQuantizerTest, AFoldOfALoneChildIsFollowedByTheNextFold) {
  // Blues 0..255 fill 256 leaves under 128 level-7 nodes of two. White then creates
  // inner nodes down to level 7 with one child each; folding that node leaves 257, so
  // the next fold takes the blues 254/255.
  std::vector<Rgb> pixels;
  for (int b = 0; b < 256; ++b) pixels.push_back({0, 0, static_cast<uint8_t>(b)});
  pixels.push_back({255, 255, 255});
  COctreeQuantizer q(256, 8);
  ASSERT_TRUE(q.AddImage(Strip(pixels).Dib()));
  EXPECT_EQ(q.LeafCount(), 256u);
  Table t = Fill(q);
  ASSERT_EQ(t.written, 256);
  for (int b = 0; b <= 253; ++b) EXPECT_EQ(ColorOf(t.entries[b]), (Rgb{0, 0, uint8_t(b)}));
  EXPECT_EQ(ColorOf(t.entries[254]), (Rgb{0, 0, 254}));
  EXPECT_EQ(ColorOf(t.entries[255]), (Rgb{255, 255, 255}));

  // The folded white node is a leaf now and takes every later colour that reaches it.
  ASSERT_TRUE(q.AddImage(Strip({{255, 255, 254}, {255, 255, 254}}).Dib()));
  EXPECT_EQ(q.LeafCount(), 256u);
  t = Fill(q);
  EXPECT_EQ(ColorOf(t.entries[255]), (Rgb{255, 255, 254}));  // (255 + 2 * 254) / 3
}

TEST(OctreeQuantizerTest, FoldsStepDownALevelWhenTheDeepestHasNoInnerNodeLeft) {
  // With a limit of 16, the even blues 0..32 make 17 leaves, each alone under its level-7
  // node. Folding all 17 of those lowers nothing; then level 6 folds the newest node
  // (blue 32, alone) and the one before it (blues 28 and 30).
  std::vector<Rgb> pixels;
  for (int b = 0; b <= 32; b += 2) pixels.push_back({0, 0, static_cast<uint8_t>(b)});
  COctreeQuantizer q(16, 8);
  ASSERT_TRUE(q.AddImage(Strip(pixels).Dib()));
  EXPECT_EQ(q.LeafCount(), 16u);
  const Table t = Fill(q);
  ASSERT_EQ(t.written, 16);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(ColorOf(t.entries[i]), (Rgb{0, 0, uint8_t(2 * i)})) << i;
  EXPECT_EQ(ColorOf(t.entries[14]), (Rgb{0, 0, 29}));
  EXPECT_EQ(ColorOf(t.entries[15]), (Rgb{0, 0, 32}));
}

TEST(OctreeQuantizerTest, FewerThanSixteenColoursStillAllowsSixteenLeaves) {
  std::vector<Rgb> pixels;
  for (int b = 0; b < 16; ++b) pixels.push_back({uint8_t(16 * b), 0, 0});
  COctreeQuantizer q(4, 8);
  ASSERT_TRUE(q.AddImage(Strip(pixels).Dib()));
  EXPECT_EQ(q.LeafCount(), 16u);
}

TEST(OctreeQuantizerTest, ManyColoursNeverExceedTheLimitAndAveragesStayInTheirBox) {
  std::mt19937 rng(12);
  COctreeQuantizer q(256, 8);
  for (int i = 0; i < 6; ++i) {
    const Frame f = test::RandomFrame(61, 47, rng);
    ASSERT_TRUE(q.AddImage(f.Dib()));
    EXPECT_LE(q.LeafCount(), 256u);
  }
  EXPECT_GE(q.LeafCount(), 200u);  // folds free at most 8 leaves at a time
  const Table t = Fill(q);
  EXPECT_EQ(t.written, static_cast<int>(q.LeafCount()));
  // Each leaf is a distinct octree cell, so the walk order is strictly increasing in
  // the interleaved key of a colour in that cell, which the average is.
  for (int i = 1; i < t.written; ++i) {
    EXPECT_LT(InterleavedKey(ColorOf(t.entries[i - 1])), InterleavedKey(ColorOf(t.entries[i])));
  }
}

// A packed DIB header for any depth, with no pixels worth reading beyond its rows.
std::vector<uint8_t> RawDib(int width, int height, int bpp) {
  const int stride = ((width * bpp + 31) / 32) * 4;
  std::vector<uint8_t> dib(40 + stride * height, 0x7F);
  auto put32 = [&](int off, uint32_t v) {
    for (int k = 0; k < 4; ++k) dib[off + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  put32(0, 40);
  put32(4, width);
  put32(8, height);
  dib[12] = 1;
  dib[13] = 0;
  dib[14] = static_cast<uint8_t>(bpp);
  dib[15] = 0;
  put32(16, 0);
  put32(20, stride * height);
  put32(24, 0);
  put32(28, 0);
  put32(32, 0);
  put32(36, 0);
  return dib;
}

TEST(OctreeQuantizerTest, SixteenAndThirtyTwoBitFramesAddNothing) {
  COctreeQuantizer q(256, 8);
  ASSERT_TRUE(q.AddImage(test::SolidFrame(3, 3, {1, 2, 3}).Dib()));
  for (int bpp : {16, 32, 2, 0}) {
    const auto dib = RawDib(5, 4, bpp);
    EXPECT_FALSE(q.AddImage(dib.data())) << bpp;
  }
  EXPECT_EQ(q.LeafCount(), 1u);
  const Table t = Fill(q);
  ASSERT_EQ(t.written, 1);
  EXPECT_EQ(ColorOf(t.entries[0]), (Rgb{1, 2, 3}));
}

// With a depth of 0 the root is the only leaf, so the table's one entry is the truncated
// average of every pixel read, reserved byte included: it shows exactly which palette
// entries the reader picked, and how often.
RgbQuad AverageOf(const Frame& f) {
  COctreeQuantizer q(256, 0);
  EXPECT_TRUE(q.AddImage(f.Dib()));
  RgbQuad out[256];
  q.FillColorTable(out);
  return out[0];
}

TEST(OctreeQuantizerTest, OneBitPixelsAreReadHighBitFirstThroughThePalette) {
  Frame f(10, 2, 1);  // 2 bytes of pixels per row, 2 of padding
  f.Palette()[0] = {0, 0, 0, 0};
  f.Palette()[1] = {240, 120, 60, 180};
  // Top row: only x = 0 is 1; the bits after x = 9 (padding) are set and must be skipped.
  f.Row(0)[0] = 0x80;
  f.Row(0)[1] = 0x3F;
  f.Row(0)[2] = 0xFF;
  f.Row(0)[3] = 0xFF;
  // Bottom row: x = 8 and 9.
  f.Row(1)[0] = 0x00;
  f.Row(1)[1] = 0xC0;
  const RgbQuad avg = AverageOf(f);  // 3 of 20 pixels are entry 1
  EXPECT_EQ(avg.blue, 240 * 3 / 20);
  EXPECT_EQ(avg.green, 120 * 3 / 20);
  EXPECT_EQ(avg.red, 60 * 3 / 20);
  EXPECT_EQ(avg.reserved, 180 * 3 / 20);
}

TEST(OctreeQuantizerTest, FourBitPixelsAreReadHighNibbleFirstThroughThePalette) {
  Frame f(3, 1, 4);
  for (int i = 0; i < 16; ++i) f.Palette()[i] = {0, 0, 0, 0};
  f.Palette()[1] = {0, 0, 210, 30};
  f.Palette()[2] = {0, 90, 0, 0};
  f.Palette()[15] = {255, 255, 255, 255};  // only in the padding nibble
  f.Row(0)[0] = 0x12;                      // x = 0 -> 1, x = 1 -> 2
  f.Row(0)[1] = 0x1F;                      // x = 2 -> 1, padding 15
  f.Row(0)[2] = 0xFF;
  f.Row(0)[3] = 0xFF;
  const RgbQuad avg = AverageOf(f);
  EXPECT_EQ(avg.red, 2 * 210 / 3);
  EXPECT_EQ(avg.green, 90 / 3);
  EXPECT_EQ(avg.blue, 0);
  EXPECT_EQ(avg.reserved, 2 * 30 / 3);
}

TEST(OctreeQuantizerTest, PalettedFramesGiveTheTableOfTheirColours) {
  // 8 and 4 bits: the same table as the 24-bit frame of the same colours, also when folds
  // (which depend on the order of the pixels) happen under a limit of 16.
  std::mt19937 rng(13);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int bpp : {8, 4}) {
    const int colours = 1 << bpp;
    Frame paletted(13, 7, bpp);
    for (int i = 0; i < colours; ++i) {
      paletted.Palette()[i] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 0};
    }
    std::uniform_int_distribution<int> index(0, colours - 1);
    Frame direct(13, 7, 24);
    for (int y = 0; y < 7; ++y) {
      for (int x = 0; x < 13; ++x) {
        const int k = index(rng);
        if (bpp == 8) {
          paletted.Row(y)[x] = static_cast<uint8_t>(k);
        } else {
          uint8_t& b = paletted.Row(y)[x / 2];
          b = x % 2 == 0 ? static_cast<uint8_t>((b & 0x0F) | (k << 4))
                         : static_cast<uint8_t>((b & 0xF0) | k);
        }
        const RgbQuad& e = paletted.Palette()[k];
        test::SetPixel(direct, x, y, {e.red, e.green, e.blue});
      }
    }
    for (unsigned limit : {16u, 256u}) {
      COctreeQuantizer a(limit, 8), b(limit, 8);
      ASSERT_TRUE(a.AddImage(paletted.Dib()));
      ASSERT_TRUE(b.AddImage(direct.Dib()));
      EXPECT_EQ(a.LeafCount(), b.LeafCount());
      const Table ta = Fill(a), tb = Fill(b);
      ASSERT_EQ(ta.written, tb.written);
      EXPECT_EQ(std::memcmp(ta.entries.data(), tb.entries.data(), 4 * ta.written), 0)
          << bpp << " bits, limit " << limit;
    }
  }
}

TEST(OctreeQuantizerTest, SumsDoNotWrapOnALongRecording) {
  // 5 x 4,000,000 white pixels in one leaf: past 16,843,009 a 32-bit sum would wrap.
  const Frame white = test::SolidFrame(2000, 2000, {255, 255, 255});
  COctreeQuantizer q(256, 8);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(q.AddImage(white.Dib()));
  const Table t = Fill(q);
  ASSERT_EQ(t.written, 1);
  EXPECT_EQ(ColorOf(t.entries[0]), (Rgb{255, 255, 255}));
}

TEST(OctreeQuantizerTest, AWeightGivesTheTableOfAddingTheFrameThatManyTimes) {
  // Clips as (frame, frames in a row showing it). Each goes in both ways: the frame once
  // with its count as the weight, and the frame as many times over. Folds happen inside
  // the weighted frames, so a fold chosen by a sum or a count would show.
  std::mt19937 rng(14);
  std::uniform_int_distribution<int> byte(0, 255);
  auto noise = [&](int w, int h) { return test::RandomFrame(w, h, rng); };
  auto gradient = [](int w, int h, int shift) {
    return test::MakeFrame24(w, h, [=](int x, int y) {
      return Rgb{uint8_t(x / 2 * 3 + shift), uint8_t(y * 5), uint8_t((x / 2 + y) * 2 + shift)};
    });
  };
  // A still screen: flat panels, a strip of text-like specks, and a small box that moves.
  auto still = [&](int w, int h, int boxAt) {
    std::vector<Rgb> specks(400);
    for (Rgb& c : specks) c = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
    return test::MakeFrame24(w, h, [=](int x, int y) {
      if (x >= boxAt && x < boxAt + 6 && y >= 4 && y < 10) return Rgb{250, 30, 30};
      if (y >= h / 2 && y < h / 2 + 6) return specks[(x * 7 + y * 80) % 400];
      return x < w / 3 ? Rgb{236, 236, 236} : Rgb{40, 44, 52};
    });
  };
  struct Case {
    const char* name;
    std::vector<std::pair<Frame, uint64_t>> clip;
  };
  std::vector<Case> cases;
  cases.push_back({"noise", {{noise(40, 30), 3}, {noise(40, 30), 1}, {noise(40, 30), 5}}});
  cases.push_back({"gradients", {{gradient(90, 40, 0), 2}, {gradient(90, 40, 1), 7}}});
  cases.push_back(
      {"gradient after noise", {{noise(30, 20), 1}, {gradient(64, 48, 9), 4}, {noise(30, 20), 2}}});
  cases.push_back({"still screen with rare changes",
                   {{still(80, 48, 10), 12}, {still(80, 48, 11), 1}, {still(80, 48, 30), 40}}});
  for (const Case& c : cases) {
    std::set<uint32_t> colours;  // more than either limit: the tree folds
    for (const auto& entry : c.clip) {
      const Frame& f = entry.first;
      for (int y = 0; y < f.Height(); ++y)
        for (int x = 0; x < f.Width(); ++x) colours.insert(InterleavedKey(test::PixelAt(f, x, y)));
    }
    ASSERT_GT(colours.size(), 256u) << c.name;
    for (unsigned limit : {256u, 16u}) {
      COctreeQuantizer weighted(limit, 8), single(limit, 8);
      for (const auto& [frame, times] : c.clip) {
        ASSERT_TRUE(weighted.AddImage(frame.Dib(), times));
        for (uint64_t k = 0; k < times; ++k) ASSERT_TRUE(single.AddImage(frame.Dib()));
      }
      EXPECT_EQ(weighted.LeafCount(), single.LeafCount()) << c.name << ", limit " << limit;
      const Table a = Fill(weighted), b = Fill(single);
      ASSERT_EQ(a.written, b.written) << c.name << ", limit " << limit;
      for (int i = 0; i < a.written; ++i) {
        EXPECT_EQ(std::memcmp(&a.entries[i], &b.entries[i], 4), 0)
            << c.name << ", limit " << limit << ", entry " << i;
      }
    }
  }
}

TEST(OctreeQuantizerTest, AFrameAddedNoTimesAddsNothing) {
  COctreeQuantizer q(256, 8);
  ASSERT_TRUE(q.AddImage(test::SolidFrame(4, 3, {9, 8, 7}).Dib()));
  EXPECT_TRUE(q.AddImage(test::SolidFrame(4, 3, {200, 100, 0}).Dib(), 0));
  EXPECT_FALSE(q.AddImage(RawDib(5, 4, 16).data(), 0));  // a depth it cannot read, as ever
  EXPECT_EQ(q.LeafCount(), 1u);
  const Table t = Fill(q);
  ASSERT_EQ(t.written, 1);
  EXPECT_EQ(ColorOf(t.entries[0]), (Rgb{9, 8, 7}));
}

}  // namespace
}  // namespace vimora
