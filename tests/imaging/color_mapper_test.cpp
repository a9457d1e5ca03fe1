#include "imaging/color_mapper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <random>
#include <thread>
#include <vector>

#include "imaging/imaging_test_util.h"

namespace vimora {
namespace {

// The rule written out: the lowest index among those at the least squared distance.
uint8_t BruteNearest(const ColorTable& t, int r, int g, int b) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < 256; ++i) {
    const int dr = r - t[i].red, dg = g - t[i].green, db = b - t[i].blue;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return static_cast<uint8_t>(best);
}

// Kinds of table: plain random, few levels per channel (many ties), many duplicates,
// crowded into a corner, and all entries equal.
ColorTable MakeTable(int kind, std::mt19937& rng) {
  ColorTable t{};
  std::uniform_int_distribution<int> byte(0, 255);
  static const uint8_t kLevels[] = {0, 51, 102, 153, 204, 255};
  std::uniform_int_distribution<int> level(0, 5);
  for (int i = 0; i < 256; ++i) {
    switch (kind) {
      case 0:
        t[i] = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 0};
        break;
      case 1:
        t[i] = {kLevels[level(rng)], kLevels[level(rng)], kLevels[level(rng)], 0};
        break;
      case 2:  // 20 distinct colours, repeated in a shuffled order
        t[i] = i < 20 ? RgbQuad{uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 0}
                      : t[std::uniform_int_distribution<int>(0, 19)(rng)];
        break;
      case 3:  // crowded into a small part of the cube
        t[i] = {uint8_t(96 + byte(rng) % 64), uint8_t(96 + byte(rng) % 64),
                uint8_t(96 + byte(rng) % 64), 0};
        break;
      default:
        t[i] = {10, 20, 30, 0};
        break;
    }
  }
  if (kind == 2) std::shuffle(t.begin(), t.end(), rng);
  return t;
}

TEST(ColorMapperTest, MatchesTheBruteForceRuleOnRandomImages) {
  std::mt19937 rng(21);
  for (int kind = 0; kind < 5; ++kind) {
    for (int round = 0; round < 3; ++round) {
      const ColorTable table = MakeTable(kind, rng);
      ColorMapper mapper(table);
      // Random colours, colours from a small set, and runs of one colour as in flat areas.
      std::uniform_int_distribution<int> byte(0, 255);
      std::vector<uint8_t> bgr(3 * 4000);
      for (size_t k = 0; k < bgr.size(); ++k) {
        bgr[k] = static_cast<uint8_t>(k < bgr.size() / 3 ? byte(rng) : 25 * (byte(rng) % 11));
      }
      for (size_t x = 2667; x < 4000; ++x) {
        if (byte(rng) < 180) std::copy_n(&bgr[3 * (x - 1)], 3, &bgr[3 * x]);
      }
      std::vector<uint8_t> out(4000);
      for (int pass = 0; pass < 2; ++pass) {
        mapper.MapRow(bgr.data(), 4000, out.data());
        for (int x = 0; x < 4000; ++x) {
          const uint8_t want = BruteNearest(table, bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
          ASSERT_EQ(out[x], want) << "kind " << kind << " pass " << pass << " x " << x;
        }
      }
    }
  }
}

TEST(ColorMapperTest, MatchesTheBruteForceRuleOverTheColourCube) {
  std::mt19937 rng(22);
  for (int kind : {0, 1, 3}) {
    const ColorTable table = MakeTable(kind, rng);
    ColorMapper mapper(table);
    for (int r = 0; r < 256; r += 5)
      for (int g = 2; g < 256; g += 7)
        for (int b = 0; b < 256; b += 3)
          ASSERT_EQ(mapper.Nearest(uint8_t(r), uint8_t(g), uint8_t(b)),
                    BruteNearest(table, r, g, b))
              << kind << ": " << r << "," << g << "," << b;
  }
}

TEST(ColorMapperTest, TiesGoToTheLowestIndex) {
  ColorTable table{};
  for (auto& e : table) e = {0, 0, 0, 0};  // every entry black ...
  table[3] = {10, 10, 12, 0};              // ... but these (red 12 / red 10)
  table[9] = {10, 10, 10, 0};
  table[40] = {10, 10, 10, 0};  // duplicate of 9
  table[41] = {30, 30, 30, 0};
  ColorMapper mapper(table);
  EXPECT_EQ(mapper.Nearest(11, 10, 10), 3);  // 3 and 9 both at distance 1
  EXPECT_EQ(mapper.Nearest(10, 10, 10), 9);  // 9 and 40 both exact
  EXPECT_EQ(mapper.Nearest(0, 0, 0), 0);     // 255 black entries: the first
  EXPECT_EQ(mapper.Nearest(20, 20, 20), 3);  // 264, against 300 for 9, 40 and 41
  EXPECT_EQ(mapper.Nearest(21, 20, 20), 3);  // 3 and 41 both at 281
  EXPECT_EQ(mapper.Nearest(255, 255, 255), 41);
}

TEST(ColorMapperTest, AnswersStayTheSameWhenAskedAgain) {
  std::mt19937 rng(23);
  const ColorTable table = MakeTable(0, rng);
  ColorMapper mapper(table);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int k = 0; k < 2000; ++k) {
    const int r = byte(rng), g = byte(rng), b = byte(rng);
    const uint8_t first = mapper.Nearest(uint8_t(r), uint8_t(g), uint8_t(b));
    EXPECT_EQ(first, BruteNearest(table, r, g, b));
    EXPECT_EQ(mapper.Nearest(uint8_t(r), uint8_t(g), uint8_t(b)), first);
  }
}

TEST(ColorMapperTest, OneMapperServesManyThreadsAtOnce) {
  // Threads start together on a fresh mapper, so that they meet its boxes for the first
  // time at once, often the same box; each maps the same colours from another place on.
  std::mt19937 rng(24);
  for (int kind : {0, 1, 2}) {
    const ColorTable table = MakeTable(kind, rng);
    const ColorMapper mapper(table);
    constexpr int kThreads = 8;
    constexpr int kPixels = 6000;
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bgr(3 * kPixels);
    for (auto& v : bgr) v = static_cast<uint8_t>(byte(rng));
    std::vector<std::vector<uint8_t>> out(kThreads, std::vector<uint8_t>(kPixels));
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        const int from = t * kPixels / kThreads;
        mapper.MapRow(&bgr[3 * from], kPixels - from, &out[t][from]);
        mapper.MapRow(bgr.data(), from, out[t].data());
      });
    }
    for (auto& thread : threads) thread.join();
    for (int x = 0; x < kPixels; ++x) {
      const uint8_t want = BruteNearest(table, bgr[3 * x + 2], bgr[3 * x + 1], bgr[3 * x]);
      for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(out[t][x], want) << "kind " << kind << " thread " << t << " x " << x;
      }
    }
  }
}

}  // namespace
}  // namespace vimora
