#include "engine/scale_frames.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/frame_list.h"
#include "imaging/scaled_size.h"

namespace vimora {
namespace {

// A 24-bit frame filled with one colour, so that a resampled copy keeps the colour
// and its index can be read back from it.
std::unique_ptr<Frame> SolidFrame(int width, int height, uint8_t blue, uint8_t green, uint8_t red) {
  auto frame = std::make_unique<Frame>(width, height, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = blue;
      row[3 * x + 1] = green;
      row[3 * x + 2] = red;
    }
  }
  return frame;
}

// A frame whose pixels all differ, so that an exact copy is told apart from a
// resampled one.
std::unique_ptr<Frame> PatternFrame(int width, int height) {
  auto frame = std::make_unique<Frame>(width, height, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame->Row(y);
    for (int x = 0; x < 3 * width; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13);
  }
  return frame;
}

std::vector<uint8_t> Bytes(const Frame& frame) {
  return std::vector<uint8_t>(frame.Dib(), frame.Dib() + frame.DibSize());
}

std::vector<int> Progress(int frames) {
  FrameList captured;
  for (int i = 0; i < frames; ++i) captured.push_back(SolidFrame(4, 3, 1, 2, 3));
  FrameList scaled;
  std::vector<int> percents;
  const int n = ScaleFrames(captured, scaled, CaptureRegion{0, 0, 4, 3}, 0.5f,
                            [&](int percent) { percents.push_back(percent); });
  EXPECT_EQ(n, frames);
  EXPECT_EQ(scaled.size(), static_cast<size_t>(frames));
  return percents;
}

TEST(ScaleFramesTest, ProgressIsTruncatedMultiplesOfSixtyOverN) {
  EXPECT_EQ(Progress(7), (std::vector<int>{0, 8, 17, 25, 34, 42, 51}));
  EXPECT_EQ(Progress(1), (std::vector<int>{0}));
  EXPECT_EQ(Progress(3), (std::vector<int>{0, 20, 40}));
  EXPECT_TRUE(Progress(0).empty());
}

TEST(ScaleFramesTest, ProgressStaysBelowSixtyForManyFrames) {
  const std::vector<int> percents = Progress(250);
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.front(), 0);
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_LE(percents[i - 1], percents[i]);
  EXPECT_LT(percents.back(), 60);
}

struct RatioCase {
  int percent;  // the Ratio setting
  int width;
  int height;
};

class ScaleFramesRatioTest : public ::testing::TestWithParam<RatioCase> {};

// The ratio arrives as the setting divided by 100 in single precision; the sizes are
// the ones the options menu promises for the engine's initial 400 x 250 region, and
// 70 % shows that 0.7f lies below 0.7.
TEST_P(ScaleFramesRatioTest, TargetSizeFollowsRegionAndRatio) {
  const RatioCase c = GetParam();
  FrameList captured;
  captured.push_back(SolidFrame(400, 250, 10, 20, 30));
  FrameList scaled;
  ScaleFrames(captured, scaled, CaptureRegion{150, 200, 550, 450},
              static_cast<float>(c.percent) / 100, nullptr);
  ASSERT_EQ(scaled.size(), 1u);
  ASSERT_TRUE(scaled[0]->IsValid());
  EXPECT_EQ(scaled[0]->Width(), c.width);
  EXPECT_EQ(scaled[0]->Height(), c.height);
  EXPECT_EQ(scaled[0]->Bpp(), 24);
}

INSTANTIATE_TEST_SUITE_P(Ratios, ScaleFramesRatioTest,
                         ::testing::Values(RatioCase{100, 400, 250}, RatioCase{75, 300, 187},
                                           RatioCase{50, 200, 125}, RatioCase{40, 160, 100},
                                           RatioCase{30, 120, 75}, RatioCase{20, 80, 50},
                                           RatioCase{10, 40, 25}, RatioCase{70, 279, 174},
                                           RatioCase{150, 600, 375}));

TEST(ScaleFramesTest, FullSizeCopiesAreExactAndSeparate) {
  FrameList captured;
  captured.push_back(PatternFrame(33, 17));
  captured.push_back(PatternFrame(33, 17));
  FrameList scaled;
  ScaleFrames(captured, scaled, CaptureRegion{5, 5, 38, 22}, 1.0f, nullptr);
  ASSERT_EQ(scaled.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NE(scaled[i].get(), captured[i].get());
    EXPECT_NE(scaled[i]->Dib(), captured[i]->Dib());
    EXPECT_EQ(Bytes(*scaled[i]), Bytes(*captured[i]));
  }
}

TEST(ScaleFramesTest, CapturedFramesAreUntouchedAndOrderIsKept) {
  FrameList captured;
  for (uint8_t i = 0; i < 5; ++i) {
    captured.push_back(SolidFrame(40, 30, static_cast<uint8_t>(40 * i), 7, 200));
  }
  std::vector<std::vector<uint8_t>> before;
  std::vector<const Frame*> pointers;
  for (const auto& frame : captured) {
    before.push_back(Bytes(*frame));
    pointers.push_back(frame.get());
  }
  FrameList scaled;
  ScaleFrames(captured, scaled, CaptureRegion{0, 0, 40, 30}, 0.5f, nullptr);
  ASSERT_EQ(scaled.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(captured[i].get(), pointers[i]);
    EXPECT_EQ(Bytes(*captured[i]), before[i]) << "frame " << i;
    ASSERT_EQ(scaled[i]->Width(), 20);
    ASSERT_EQ(scaled[i]->Height(), 15);
    // A solid colour stays that colour through the averaging.
    const uint8_t* pixel = scaled[i]->Row(7) + 3 * 9;
    EXPECT_EQ(pixel[0], 40 * i);
    EXPECT_EQ(pixel[1], 7);
    EXPECT_EQ(pixel[2], 200);
  }
}

TEST(ScaleFramesTest, ScaledFramesAreAppendedAfterExistingOnes) {
  FrameList captured;
  captured.push_back(SolidFrame(8, 8, 1, 1, 1));
  FrameList scaled;
  scaled.push_back(SolidFrame(2, 2, 9, 9, 9));
  const Frame* first = scaled[0].get();
  ScaleFrames(captured, scaled, CaptureRegion{0, 0, 8, 8}, 0.5f, nullptr);
  ASSERT_EQ(scaled.size(), 2u);
  EXPECT_EQ(scaled[0].get(), first);
  EXPECT_EQ(scaled[1]->Width(), 4);
}

TEST(ScaleFramesTest, RefusedTargetSizeKeepsTheCapturedSize) {
  FrameList captured;
  captured.push_back(PatternFrame(50, 40));
  FrameList scaled;
  // 1 % of 50 x 40 is 0 x 0, which the resampler refuses.
  ScaleFrames(captured, scaled, CaptureRegion{0, 0, 50, 40}, 0.01f, nullptr);
  ASSERT_EQ(scaled.size(), 1u);
  EXPECT_EQ(scaled[0]->Width(), 50);
  EXPECT_EQ(scaled[0]->Height(), 40);
  EXPECT_EQ(Bytes(*scaled[0]), Bytes(*captured[0]));
}

TEST(ScaleFramesTest, NullCapturedEntryKeepsItsPlace) {
  FrameList captured;
  captured.push_back(SolidFrame(8, 8, 1, 1, 1));
  captured.push_back(nullptr);
  captured.push_back(SolidFrame(8, 8, 2, 2, 2));
  FrameList scaled;
  EXPECT_EQ(ScaleFrames(captured, scaled, CaptureRegion{0, 0, 8, 8}, 0.5f, nullptr), 3);
  ASSERT_EQ(scaled.size(), 3u);
  EXPECT_TRUE(scaled[0]->IsValid());
  EXPECT_FALSE(scaled[1]->IsValid());
  ASSERT_TRUE(scaled[2]->IsValid());
  EXPECT_EQ(scaled[2]->Row(0)[0], 2);
}

TEST(ScaledSideTest, ProductsBeyondIntSaturateAndNotANumberIsZero) {
  struct Case {
    int side;
    float ratio;
    int expected;
  };
  const float huge = static_cast<float>(INT_MAX / 100.0);  // Ratio=2147483647 in the file
  const Case cases[] = {
      {400, 0.7f, 279},
      {400, -0.5f, -200},
      {16, huge, 343597376},
      {400, huge, INT_MAX},
      {-400, huge, INT_MIN},
      {INT_MAX, 1.0f, INT_MAX},
      {400, std::numeric_limits<float>::infinity(), INT_MAX},
      {400, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ScaledSide(c.side, c.ratio), c.expected) << c.side << " x " << c.ratio;
}

TEST(FrameListTest, ClearDeletesFramesSkipsNullsAndFreesStorage) {
  FrameList list;
  list.push_back(SolidFrame(4, 4, 1, 2, 3));
  list.push_back(nullptr);
  list.push_back(SolidFrame(4, 4, 1, 2, 3));
  ClearFrames(list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.capacity(), 0u);
  ClearFrames(list);  // clearing an empty list is harmless
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vimora
