// A GIF made from a recording kept on disk has the bytes of the GIF made from the same
// frames held in memory, and leaves nothing behind.

#include "engine/store_gif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/frame_store.h"
#include "engine/live_palette.h"
#include "imaging/frame.h"
#include "imaging/gif_pipeline.h"
#include "imaging/gif_to_path.h"
#include "imaging/make_gif.h"
#include "support/temp_dir.h"

namespace vimora {
namespace {

// A picture that moves on some frames and stands still on others, with more colours
// than a palette holds.
Frame Picture(int width, int height, int phase) {
  Frame frame(width, height, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame.Row(y);
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / width + phase * 9);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>((x * y + phase * 31) & 0xff);
    }
  }
  return frame;
}

std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

struct Case {
  const char* name;
  int width, height, count;
  int gifWidth, gifHeight;  // what the recording is scaled to
  int stillEvery;           // the picture changes on every n-th frame only
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class StoreGifTest : public ::testing::TestWithParam<Case> {
 protected:
  test::TempDir dir_;
};

TEST_P(StoreGifTest, RecordingOnDiskGivesTheBytesOfTheFramesInMemory) {
  const Case& c = GetParam();
  const std::string work = dir_.File("work");
  std::filesystem::create_directory(work);
  std::string error;
  auto recording = FrameStore::Create(work, &error);
  ASSERT_TRUE(recording) << error;

  // The same frames twice: scaled in memory as make GIF did, and into the store as
  // captured.
  std::vector<Frame> scaled;
  for (int i = 0; i < c.count; ++i) {
    Frame captured = Picture(c.width, c.height, i / c.stillEvery);
    Frame copy = captured;
    copy.Resample(c.gifWidth, c.gifHeight);
    scaled.push_back(std::move(copy));
    ASSERT_TRUE(recording->Append(std::make_unique<Frame>(std::move(captured))));
  }
  ASSERT_TRUE(recording->Flush().ok());
  std::vector<Frame*> pointers;
  for (Frame& frame : scaled) pointers.push_back(&frame);
  const std::string inMemory = dir_.File("memory.gif");
  ASSERT_TRUE(
      MakeGif(inMemory, pointers.data(), static_cast<int>(pointers.size()), 20, 0, nullptr).ok);

  const size_t before = FilesIn(work);
  const std::string onDisk = dir_.File("disk.gif");
  std::vector<int> progress;
  {
    RecordingGifSource source(*recording, work, c.gifWidth, c.gifHeight);
    const MakeGifResult result = MakeGif(onDisk, source, 20, 0, [&](int p) {
      progress.push_back(p);
      return true;
    });
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_GT(source.KeptBytes(), 0u);
  }
  EXPECT_EQ(Bytes(onDisk), Bytes(inMemory));
  // The scaled frames' file went with the source; the recording stays for another GIF.
  EXPECT_EQ(FilesIn(work), before);
  EXPECT_EQ(recording->Count(), static_cast<size_t>(c.count));

  // Scaling the recording to 60 % as the engine counts it: first frame 0, below 60 while
  // the palette grows, then the writer's 60 ... 100.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

INSTANTIATE_TEST_SUITE_P(Recordings, StoreGifTest,
                         ::testing::Values(Case{"moving_half", 120, 80, 30, 60, 40, 1},
                                           Case{"mostly_still", 90, 60, 40, 45, 30, 12},
                                           Case{"full_size", 64, 48, 12, 64, 48, 2},
                                           Case{"enlarged", 31, 17, 8, 62, 34, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// With no room for the scaled frames (here: no folder for them) the frames are read and
// scaled again for the write pass: the same GIF, made all the same.
TEST(StoreGif, ScaledFramesThatCannotBeKeptAreMadeAgain) {
  test::TempDir dir;
  std::string error;
  auto recording = FrameStore::Create(dir.path(), &error);
  ASSERT_TRUE(recording) << error;
  std::vector<Frame> scaled;
  for (int i = 0; i < 9; ++i) {
    Frame captured = Picture(40, 30, i / 2);
    scaled.push_back(captured);
    scaled.back().Resample(20, 15);
    ASSERT_TRUE(recording->Append(std::make_unique<Frame>(std::move(captured))));
  }
  ASSERT_TRUE(recording->Flush().ok());
  std::vector<Frame*> pointers;
  for (Frame& frame : scaled) pointers.push_back(&frame);
  ASSERT_TRUE(MakeGif(dir.File("memory.gif"), pointers.data(), 9, 10, 0, nullptr).ok);

  RecordingGifSource source(*recording, dir.File("gone"), 20, 15);
  const MakeGifResult result = MakeGif(dir.File("disk.gif"), source, 10, 0, nullptr);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(source.NotKept().empty());
  EXPECT_EQ(source.KeptBytes(), 0u);
  EXPECT_EQ(Bytes(dir.File("disk.gif")), Bytes(dir.File("memory.gif")));
}

// The palette built beside a recording gives the GIF that both passes give after it,
// whichever thread took the frames: the pass's own as they were stored, or Finish's caller
// (with a store that never wakes the pass, its thread sleeps from the start, as a rule,
// until Finish takes over). A GIF given up while Finish waits leaves the pass whole.
TEST(LivePalette, GivesTheGifOfBothPassesWhicheverThreadTakesTheFrames) {
  constexpr int kFrames = 30;
  for (const bool wakes : {true, false}) {
    SCOPED_TRACE(wakes ? "taken as stored" : "taken at Finish");
    test::TempDir dir;
    auto wakeup = std::make_shared<LivePalette::Wakeup>();
    FrameStore::Options options;
    if (wakes) options.afterEach = [wakeup] { (*wakeup)(); };
    std::string error;
    auto recording = FrameStore::Create(dir.path(), options, &error);
    ASSERT_TRUE(recording) << error;
    LivePalette live(*recording, wakeup, dir.path(), 45, 30);
    for (int i = 0; i < kFrames; ++i)
      ASSERT_TRUE(recording->Append(std::make_unique<Frame>(Picture(90, 60, i / 4))));
    ASSERT_TRUE(recording->Flush().ok());

    EXPECT_EQ(live.Finish(kFrames, [](size_t) { return false; }), LivePalette::Outcome::kStopped);
    std::vector<size_t> reported;
    const auto report = [&](size_t taken) {
      reported.push_back(taken);
      return true;
    };
    ASSERT_EQ(live.Finish(kFrames, report), LivePalette::Outcome::kReady);
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported.back(), static_cast<size_t>(kFrames));
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_GT(live.Kept().Bytes(), 0u);
    EXPECT_EQ(live.Palette().width, 45);
    EXPECT_EQ(live.Palette().height, 30);

    const std::string withLive = dir.File("live.gif");
    {
      RecordingGifSource source(*recording, dir.path(), 45, 30);
      source.UseKept(&live.Kept());
      const MakeGifResult result = ToPath(withLive, nullptr, [&](int fd) {
        return RunGifPipeline(fd, withLive, source, 20, 0, nullptr, false, &live.Palette());
      });
      ASSERT_TRUE(result.ok) << result.error;
    }
    const std::string both = dir.File("both.gif");
    {
      RecordingGifSource source(*recording, dir.path(), 45, 30);
      const MakeGifResult result = MakeGif(both, source, 20, 0, nullptr);
      ASSERT_TRUE(result.ok) << result.error;
    }
    EXPECT_EQ(Bytes(withLive), Bytes(both));
    // Settled once: the same count is ready at once, any other is not this palette's.
    EXPECT_EQ(live.Finish(kFrames, report), LivePalette::Outcome::kReady);
    EXPECT_EQ(live.Finish(kFrames - 1, report), LivePalette::Outcome::kUnusable);
  }
}

}  // namespace
}  // namespace vimora
