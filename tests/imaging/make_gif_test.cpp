/*
 * Builds small synthetic frames, turns them into GIFs in a temporary folder, decodes the files
 * again and compares what a viewer would show with the input. Most cases go through the fixture's
 * Make, which leaves the file's path in path_ and the mapped frames in copies_, so both must be
 * looked at before the next Make replaces them. Expected palettes come from COctreeQuantizer fed
 * with the same frames in the same order. A second group feeds MakeGif from a frame source whose
 * progress callback answers stop, and checks files, reads and threads afterwards. The last group
 * reads PNG files into frames, with one buffer or frame serving several files in turn.
 */
#include "imaging/make_gif.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "imaging/frame.h"
#include "imaging/octree_quantizer.h"
#include "imaging/parallel_for.h"
#include "imaging/png_reader.h"
#include "imaging/png_write.h"
#include "support/gif_decode.h"
#include "support/temp_dir.h"

namespace vimora {
namespace {

using test::DecodedGif;
using test::DecodeGif;
using test::Rgb;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

using ColorAt = std::function<Rgb(int x, int y)>;

// Calls colorAt once for each pixel, row by row. The row stores blue first, so the channels are
// swapped here and swapped back in PixelOf.
Frame MakeFrame(int width, int height, const ColorAt& colorAt) {
  Frame frame(width, height, 24);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = frame.Row(y);
    for (int x = 0; x < width; ++x) {
      const Rgb c = colorAt(x, y);
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
  }
  return frame;
}

// Works on 24-bit frames only. After MakeGif a frame holds one index byte per pixel, so tests pass
// the original frames here and not copies_.
Rgb PixelOf(const Frame& frame, int x, int y) {
  const uint8_t* p = frame.Row(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

// Far more than 256 colours, so that the octree folds.
Rgb Busy(int x, int y, int seed) {
  // The casts wrap modulo 256: at x = 40, y = 0, seed 0 red is 280, stored as 24. One step of the
  // seed moves red by 13, green by 1 and blue by 29, so neighbouring seeds give different
  // pictures.
  return {static_cast<uint8_t>(x * 7 + seed * 13), static_cast<uint8_t>(y * 11 + seed),
          static_cast<uint8_t>((x * y + seed * 29) & 0xff)};
}

Rgb Solid(uint8_t r, uint8_t g, uint8_t b) {
  return {r, g, b};
}

// The table the writer must use: the octree over the frames in order, with the entries
// after the leaves left for the writer to fill.
struct Palette {
  ColorTable table{};
  // How many entries at the front of the table belong to the octree. Readers of the table must
  // stop here or, as the writer does, take entry 0 beyond it.
  unsigned leaves = 0;
};

// Each frame is added as often as it occurs, so a repeated picture weighs by its count. The frames
// must still be 24-bit, and the leaf count is read last because each further image can change it.
Palette OctreeOf(const std::vector<Frame>& frames) {
  Palette p;
  COctreeQuantizer quantizer(256, 8);
  for (const auto& f : frames) quantizer.AddImage(f.Dib());
  quantizer.FillColorTable(p.table.data());
  p.leaves = quantizer.LeafCount();
  return p;
}

// Tries every entry by squared distance. The strict comparison keeps the lowest index on a tie,
// which matters because the end of the GIF's table repeats entry 0. The starting value lies above
// the largest possible distance, 3 * 255 * 255 = 195075, so any entry beats it; an empty map gives
// 0.
int NearestIndex(const std::vector<Rgb>& map, Rgb c) {
  int best = 0;
  int bestDistance = 1 << 30;
  for (int i = 0; i < static_cast<int>(map.size()); ++i) {
    const int dr = c.r - map[i].r, dg = c.g - map[i].g, db = c.b - map[i].b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

class MakeGifTest : public ::testing::Test {
 protected:
  // What one call of Make produced. The gif part stays empty unless result.ok is true, so tests
  // assert the result before they look at the decoded file.
  struct Run {
    MakeGifResult result;
    std::vector<int> progress;
    DecodedGif gif;
  };

  // Runs MakeGif on copies of the frames (it maps them in place) and reads the file back.
  Run Make(const std::vector<Frame>& frames, int rate, int playCount = 0,
           const std::string& name = "out.gif") {
    // The pointers below point into copies_, so it is filled completely first and not resized
    // while MakeGif runs. The caller's frames stay 24-bit and can be compared with the output
    // later.
    copies_ = frames;
    std::vector<Frame*> pointers;
    for (auto& f : copies_) pointers.push_back(&f);
    Run run;
    // Kept even when the run fails, so that a test can look for the path in the error text or
    // check that no file is there.
    path_ = dir_.File(name);
    run.result = MakeGif(path_, pointers.data(), static_cast<int>(pointers.size()), rate, playCount,
                         [&](int percent) {
                           // Every percentage is kept in the order of the calls, and the answer is
                           // always to go on. Tests of stopping pass callbacks of their own.
                           run.progress.push_back(percent);
                           return true;
                         });
    if (run.result.ok) run.gif = DecodeGif(path_);
    return run;
  }

  test::TempDir dir_;
  std::string path_;
  std::vector<Frame> copies_;  // the frames as MakeGif left them
};

// Compares the decoded global table entry by entry with the one OctreeOf builds. If the first case
// gives three leaves, entries 3 to 255 must all show the colour of entry 0.
TEST_F(MakeGifTest, GlobalTableIsTheOctreeTableWithTheRestRepeatingEntryZero) {
  struct Case {
    const char* name;
    std::vector<Frame> frames;
  };
  std::vector<Case> cases;
  cases.push_back(
      {"three colours", {MakeFrame(9, 5, [](int x, int) {
         // Columns 0 to 2, 3 to 5 and 6 to 8 take one colour each, 15 pixels apiece.
         return x < 3 ? Solid(200, 10, 10) : x < 6 ? Solid(10, 200, 10) : Solid(10, 10, 200);
       })}});
  cases.push_back({"folded",
                   {MakeFrame(64, 48, [](int x, int y) { return Busy(x, y, 0); }),
                    MakeFrame(64, 48, [](int x, int y) { return Busy(x, y, 5); })}});
  {
    // Runs of one picture go into the palette once each, weighted by their length; the
    // table must be that of every frame added on its own. The pictures share colours
    // and fold, so the weights move the averages.
    const Frame a = MakeFrame(64, 48, [](int x, int y) { return Busy(x, y, 0); });
    // Shifted by one column: columns 0 to 62 of b are columns 1 to 63 of a, so the two share
    // nearly all their colours.
    const Frame b = MakeFrame(64, 48, [](int x, int y) { return Busy(x + 1, y, 0); });
    const Frame c = MakeFrame(64, 48, [](int x, int y) { return Busy(x, y, 2); });
    std::vector<Frame> frames;
    // Sixteen frames in all. Picture a weighs 7 over two separate runs, b weighs 3 over two, and c
    // weighs 6 in one. A palette that counted a picture once per run would come out with other
    // averages.
    for (const auto& [frame, times] :
         std::vector<std::pair<const Frame*, int>>{{&a, 4}, {&b, 1}, {&a, 3}, {&c, 6}, {&b, 2}}) {
      frames.insert(frames.end(), static_cast<size_t>(times), *frame);
    }
    cases.push_back({"folded, with runs of repeated frames", frames});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Palette expected = OctreeOf(c.frames);
    // Without leaves every expected entry would fall back to a zeroed entry 0, and the comparison
    // below would say nothing about the octree.
    ASSERT_GT(expected.leaves, 0u);
    Run run = Make(c.frames, 20);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_TRUE(run.gif.ok) << run.gif.error;
    EXPECT_EQ(run.gif.signature, "GIF89a");
    ASSERT_EQ(run.gif.globalMap.size(), 256u);
    for (unsigned k = 0; k < 256; ++k) {
      // With 200 leaves, for instance, entry 199 is the octree's last and entries 200 to 255 are
      // expected to equal entry 0.
      const RgbQuad& q = expected.table[k < expected.leaves ? k : 0];
      EXPECT_EQ(run.gif.globalMap[k], Solid(q.red, q.green, q.blue)) << "entry " << k;
    }
    EXPECT_EQ(run.gif.background, 0);
    // Other tests look up canvas indices in globalMap. That only works while no frame brings a
    // table of its own.
    for (const auto& f : run.gif.frames) EXPECT_FALSE(f.localColorMap);
    // The frames are left mapped to 8 bits with that table.
    for (const auto& f : copies_) {
      ASSERT_EQ(f.Bpp(), 8);
      for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(f.Palette()[k].red, run.gif.globalMap[k].r);
        EXPECT_EQ(f.Palette()[k].blue, run.gif.globalMap[k].b);
      }
    }
  }
}

// Canvas j can be set beside frame j only because no two neighbouring frames here map to the same
// picture. The assertion on the number of canvases checks this before the loops rely on it.
TEST_F(MakeGifTest, EveryPixelShowsItsNearestTableColour) {
  std::vector<Frame> frames;
  for (int j = 0; j < 6; ++j) {
    frames.push_back(MakeFrame(80, 50, [j](int x, int y) { return Busy(x, y, j * 3); }));
  }
  Run run = Make(frames, 20);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_TRUE(run.gif.ok) << run.gif.error;
  ASSERT_EQ(run.gif.width, 80);
  ASSERT_EQ(run.gif.height, 50);
  const auto canvases = run.gif.Canvases();
  ASSERT_EQ(canvases.size(), frames.size());
  for (size_t j = 0; j < frames.size(); ++j) {
    for (int y = 0; y < 50; ++y) {
      for (int x = 0; x < 80; ++x) {
        // Indices are compared, not colours, so where two entries are equally near the writer has
        // to pick the lower one as NearestIndex does. Canvases are stored row by row: pixel (3, 2)
        // is at 2 * 80 + 3 = 163.
        const int expected = NearestIndex(run.gif.globalMap, PixelOf(frames[j], x, y));
        ASSERT_EQ(canvases[j][static_cast<size_t>(y) * 80 + x], expected)
            << "frame " << j << " at " << x << "," << y;
        // The 8-bit frame MakeGif leaves behind holds the same indices.
        ASSERT_EQ(copies_[j].Row(y)[x], expected);
      }
    }
  }
}

TEST_F(MakeGifTest, LoopExtensionFollowsThePlayCount) {
  // Two different pictures, so they are not joined and both frames are expected in the file
  // whatever the play count.
  const std::vector<Frame> frames = {MakeFrame(4, 4, [](int, int) { return Solid(1, 2, 3); }),
                                     MakeFrame(4, 4, [](int, int) { return Solid(9, 8, 7); })};
  // A GIF loop count says how often to repeat after the first showing, and 0 means for ever. Five
  // plays therefore become 4, endless play stays 0, and a single play must decode as -1, since a 0
  // there would loop endlessly.
  const struct {
    int playCount;
    int loopCount;
  } cases[] = {{0, 0}, {1, -1}, {2, 1}, {5, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.playCount);
    Run run = Make(frames, 20, c.playCount);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_TRUE(run.gif.ok) << run.gif.error;
    EXPECT_EQ(run.gif.loopCount, c.loopCount);
    EXPECT_EQ(run.gif.frames.size(), 2u);
  }
}

TEST_F(MakeGifTest, FrameDelayIsHundredDividedByTheRate) {
  const std::vector<Frame> frames = {MakeFrame(4, 4, [](int, int) { return Solid(1, 2, 3); }),
                                     MakeFrame(4, 4, [](int, int) { return Solid(9, 8, 7); })};
  // GIF delays are whole hundredths of a second, so the division drops the remainder: 100 / 15
  // gives 6 and 100 / 30 gives 3. Rates of zero and below are treated like 1, which also keeps the
  // division defined.
  const struct {
    int rate;
    int delay;
  } cases[] = {{20, 5}, {15, 6}, {10, 10}, {5, 20}, {1, 100}, {30, 3}, {0, 100}, {-4, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    Run run = Make(frames, c.rate);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_EQ(run.gif.frames.size(), 2u);
    for (const auto& f : run.gif.frames) {
      EXPECT_TRUE(f.hasControl);
      EXPECT_EQ(f.delay, c.delay);
      // Disposal 1 leaves the picture standing. Later frames carry only the rectangle that
      // changed, so anything else would lose the pixels around it.
      EXPECT_EQ(f.disposal, 1);
      EXPECT_EQ(f.transparent, -1);
      EXPECT_FALSE(f.interlaced);
    }
  }
}

// At rate 20 a frame lasts 5 hundredths. The first two join into one of 10; the last equals them
// too, but b stands between, so it is written again. framesWritten counts frames after joining, 3
// out of 4.
TEST_F(MakeGifTest, OnlyConsecutiveIdenticalFramesAreJoined) {
  const Frame a = MakeFrame(16, 12, [](int x, int y) { return Busy(x, y, 1); });
  const Frame b = MakeFrame(16, 12, [](int x, int y) { return Busy(x, y, 2); });
  Run run = Make({a, a, b, a}, 20);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_TRUE(run.gif.ok) << run.gif.error;
  EXPECT_EQ(run.result.framesWritten, 3);
  ASSERT_EQ(run.gif.frames.size(), 3u);
  EXPECT_EQ(run.gif.frames[0].delay, 10);
  EXPECT_EQ(run.gif.frames[1].delay, 5);
  EXPECT_EQ(run.gif.frames[2].delay, 5);
  const auto canvases = run.gif.Canvases();
  EXPECT_NE(canvases[0], canvases[1]);
  // The third frame stores only the way back from b, yet the canvas it leaves must equal the first
  // one in every pixel.
  EXPECT_EQ(canvases[0], canvases[2]);
  for (const auto& f : run.gif.frames) EXPECT_EQ(f.disposal, 1);
}

// Joining looks at the mapped indices and not at the source pixels. Two frames that differ in 24
// bits but map alike become one, shown for 5 + 5 hundredths.
TEST_F(MakeGifTest, FramesThatDifferOnlyBeforeMappingAreJoined) {
  const Frame a = MakeFrame(64, 48, [](int x, int y) { return Busy(x, y, 0); });
  Frame b = a;
  b.Row(0)[2] ^= 1;  // red of pixel (0, 0) moves by one
  const Palette palette = OctreeOf({a, b});
  std::vector<Rgb> map;
  for (const auto& q : palette.table) map.push_back({q.red, q.green, q.blue});
  // Cuts off the entries after the leaves, which this table holds as zeros and the GIF does not.
  // Left in, such a black entry could win the nearest match for pixel (0, 0), whose two colours
  // are (0, 0, 0) and (1, 0, 0).
  map.resize(palette.leaves);
  // Only meaningful when both colours fall on one table entry, as they do in a folded tree.
  ASSERT_NE(PixelOf(a, 0, 0), PixelOf(b, 0, 0));
  // A condition on the test data, not on MakeGif: if the two colours fell on different entries,
  // two frames in the file would be right.
  ASSERT_EQ(NearestIndex(map, PixelOf(a, 0, 0)), NearestIndex(map, PixelOf(b, 0, 0)));
  Run run = Make({a, b}, 20);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_EQ(run.gif.frames.size(), 1u);
  EXPECT_EQ(run.gif.frames[0].delay, 10);
}

TEST_F(MakeGifTest, StillClipBecomesOneFrameShownForTheWholeTime) {
  const Frame still = MakeFrame(20, 10, [](int x, int y) { return Busy(x, y, 3); });
  Run run = Make(std::vector<Frame>(12, still), 15);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_EQ(run.gif.frames.size(), 1u);
  // The delay per frame is cut to whole hundredths first and then multiplied: 100 / 15 gives 6,
  // and twelve frames give 72.
  EXPECT_EQ(run.gif.frames[0].delay, 12 * 6);
  EXPECT_EQ(run.gif.frames[0].left, 0);
  EXPECT_EQ(run.gif.frames[0].top, 0);
  EXPECT_EQ(run.gif.frames[0].width, 20);
  EXPECT_EQ(run.gif.frames[0].height, 10);
  EXPECT_EQ(run.gif.loopCount, 0);
  // Every frame is left mapped, the repeated ones as the first.
  const auto canvas = run.gif.Canvases().at(0);
  for (const auto& f : copies_) {
    ASSERT_EQ(f.Bpp(), 8);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) ASSERT_EQ(f.Row(y)[x], canvas[static_cast<size_t>(y) * 20 + x]);
    }
  }
}

// Each later frame must be the smallest rectangle round the changed pixels. For (12, 9) and (5, 3)
// that is left 5, top 3, width 12 - 5 + 1 = 8 and height 9 - 3 + 1 = 7. Two opposite corners need
// the whole picture although only two pixels differ.
TEST_F(MakeGifTest, LaterFramesCoverExactlyTheChangedPixels) {
  const int w = 24, h = 16;
  const Frame base = MakeFrame(w, h, [](int, int) { return Solid(30, 60, 90); });
  const struct {
    const char* name;
    std::vector<std::pair<int, int>> changed;
    int left, top, width, height;
  } cases[] = {
      {"one pixel in the middle", {{7, 5}}, 7, 5, 1, 1},
      {"two scattered pixels", {{12, 9}, {5, 3}}, 5, 3, 8, 7},
      {"bottom right corner", {{w - 1, h - 1}}, w - 1, h - 1, 1, 1},
      {"top left corner", {{0, 0}}, 0, 0, 1, 1},
      {"opposite corners", {{w - 1, 0}, {0, h - 1}}, 0, 0, w, h},
      {"a column", {{3, 2}, {3, 14}}, 3, 2, 1, 13},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame changed = base;
    for (auto [x, y] : c.changed) {
      // Blue 250, green 5, red 5. With the base colour that makes two colours in the whole clip,
      // so each has an exact table entry and the shown colours can be compared for equality
      // further down.
      uint8_t* p = changed.Row(y) + 3 * x;
      p[0] = 250;
      p[1] = 5;
      p[2] = 5;
    }
    // base, changed, base: the third frame's rectangle is the same, changed back.
    Run run = Make({base, changed, base}, 20);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    ASSERT_TRUE(run.gif.ok) << run.gif.error;
    ASSERT_EQ(run.gif.frames.size(), 3u);
    EXPECT_EQ(run.gif.frames[0].width, w);
    EXPECT_EQ(run.gif.frames[0].height, h);
    // Frame 2 undoes the change of frame 1, so both cover the same rectangle; frame 0 is always
    // the full picture.
    for (int i : {1, 2}) {
      const auto& f = run.gif.frames[i];
      EXPECT_EQ(f.left, c.left);
      EXPECT_EQ(f.top, c.top);
      EXPECT_EQ(f.width, c.width);
      EXPECT_EQ(f.height, c.height);
      EXPECT_EQ(f.transparent, -1);
    }
    // What a viewer shows is each frame's own picture.
    const auto canvases = run.gif.Canvases();
    const std::vector<Frame> sources = {base, changed, base};
    for (size_t j = 0; j < 3; ++j) {
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const Rgb shown = run.gif.globalMap[canvases[j][static_cast<size_t>(y) * w + x]];
          ASSERT_EQ(shown, PixelOf(sources[j], x, y)) << j << " at " << x << "," << y;
        }
      }
    }
  }
}

// Before frame j of n the report is 60 + j * 35 / n, cut to a whole number, then 95 after the last
// frame and 100 at the end. For three frames j = 1 gives 71.67, shown as 71, and j = 2 gives
// 83.33, shown as 83.
TEST_F(MakeGifTest, ProgressRunsFromSixtyToHundred) {
  const struct {
    int frames;
    std::vector<int> progress;
  } cases[] = {
      {7, {60, 65, 70, 75, 80, 85, 90, 95, 100}},
      {1, {60, 95, 100}},
      {3, {60, 71, 83, 95, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frames);
    std::vector<Frame> frames;
    for (int j = 0; j < c.frames; ++j) {
      frames.push_back(MakeFrame(8, 8, [j](int x, int y) { return Busy(x, y, j); }));
    }
    Run run = Make(frames, 20);
    ASSERT_TRUE(run.result.ok) << run.result.error;
    EXPECT_EQ(run.progress, c.progress);
  }
}

// The forty frames are all alike and share one picture in the file, yet each input frame still
// makes its own report. With 95 and 100 that makes 42.
TEST_F(MakeGifTest, ProgressNeverReachesNinetyFiveBeforeTheMappingEnds) {
  std::vector<Frame> frames(40, MakeFrame(4, 4, [](int x, int y) { return Busy(x, y, 0); }));
  Run run = Make(frames, 20);
  ASSERT_TRUE(run.result.ok);
  ASSERT_EQ(run.progress.size(), 42u);
  EXPECT_EQ(run.progress[39], 94);  // 60 + 39 * 0.875 = 94.125
  // Stepping back two places from the end relies on the size asserted above.
  EXPECT_THAT(std::vector<int>(run.progress.end() - 2, run.progress.end()), ElementsAre(95, 100));
}

TEST_F(MakeGifTest, JoinedDelayBeyondSixteenBitsKeepsTheTotalTime) {
  const Frame a = MakeFrame(6, 5, [](int x, int y) { return Busy(x, y, 4); });
  Frame b = a;
  // The blue byte of pixel (4, 2), which goes from 124 to 131. At most 31 colours occur in the
  // clip, so nothing folds, the two values keep separate entries and b is not joined to a.
  b.Row(2)[3 * 4] ^= 0xff;  // one pixel differs
  // 700 identical frames at 1 frame per second: 70000 hundredths, more than 65535.
  std::vector<Frame> frames(700, a);
  frames.push_back(b);
  Run run = Make(frames, 1);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_TRUE(run.gif.ok) << run.gif.error;
  EXPECT_EQ(run.gif.TotalDelay(), 70100);
  ASSERT_EQ(run.gif.frames.size(), 3u);
  // A GIF delay is an unsigned 16-bit field. 70000 needs two pieces and is halved, instead of one
  // full piece of 65535 and a short rest; the changed frame adds its own 100 for the total of
  // 70100.
  EXPECT_EQ(run.gif.frames[0].delay, 35000);
  EXPECT_EQ(run.gif.frames[1].delay, 35000);
  EXPECT_EQ(run.gif.frames[2].delay, 100);
  for (const auto& f : run.gif.frames) {
    EXPECT_LE(f.delay, 65535);
    EXPECT_EQ(f.disposal, 1);
  }
  // The picture stays A while its time runs out, then B changes only its one pixel.
  const auto canvases = run.gif.Canvases();
  EXPECT_EQ(canvases[1], canvases[0]);
  EXPECT_NE(canvases[2], canvases[1]);
  EXPECT_EQ(run.gif.frames[2].left, 4);
  EXPECT_EQ(run.gif.frames[2].top, 2);
  EXPECT_EQ(run.gif.frames[2].width, 1);
  EXPECT_EQ(run.gif.frames[2].height, 1);
  EXPECT_EQ(run.result.framesWritten, 3);
}

// 200000 is a little more than three times 65535, so three pieces are too few and four equal ones
// are used. All of them show the same picture, so a viewer sees no change between them.
TEST_F(MakeGifTest, VeryLongStillSplitsIntoEvenPieces) {
  // 2000 s: 200000 hundredths in four pieces of 50000.
  const Frame a = MakeFrame(3, 3, [](int x, int y) { return Busy(x, y, 9); });
  Run run = Make(std::vector<Frame>(2000, a), 1);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_EQ(run.gif.frames.size(), 4u);
  for (const auto& f : run.gif.frames) EXPECT_EQ(f.delay, 50000);
  const auto canvases = run.gif.Canvases();
  for (const auto& c : canvases) EXPECT_EQ(c, canvases[0]);
}

TEST_F(MakeGifTest, UnwritableOutputLeavesNoFileAndStillReportsHundred) {
  const std::vector<Frame> frames = {MakeFrame(4, 4, [](int, int) { return Solid(1, 2, 3); })};
  // One path lies in a folder that does not exist, the other names a directory. Neither can be
  // opened for writing.
  const std::string cases[] = {"missing-folder/out.gif", "."};
  for (const auto& name : cases) {
    SCOPED_TRACE(name);
    Run run = Make(frames, 20, 0, name);
    EXPECT_FALSE(run.result.ok);
    EXPECT_THAT(run.result.error, ::testing::HasSubstr(path_));
    ASSERT_FALSE(run.progress.empty());
    // A failure still ends with 100, unlike a stop, after which nothing more is reported.
    EXPECT_EQ(run.progress.back(), 100);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing-folder")));
  // The missing folder was not created on the way, and the temporary folder holds nothing new.
  EXPECT_TRUE(dir_.Entries().empty());
}

// On Linux /dev/full opens normally and then refuses each write for lack of space, so the error
// can only show up when data is written out. Removing a partial file after a failure must not
// extend to a device node, which the last assertion checks.
TEST_F(MakeGifTest, FailedWriteToADeviceIsReportedAndTheDeviceKept) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<Frame> frames = {MakeFrame(4, 4, [](int, int) { return Solid(1, 2, 3); })};
  std::vector<Frame> copies = frames;
  Frame* pointer = &copies[0];
  std::vector<int> progress;
  const MakeGifResult result = MakeGif("/dev/full", &pointer, 1, 20, 0, [&](int p) {
    progress.push_back(p);
    return true;
  });
  EXPECT_FALSE(result.ok);
  EXPECT_THAT(result.error, ::testing::HasSubstr("/dev/full"));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// Limits the size of files this process may write, for the life of the object.
class FileSizeLimit {
 public:
  // The old limit is saved and the signal ignored before the limit drops, because the default
  // action of SIGXFSZ ends the process. Only the soft limit is lowered; the hard one stays, so the
  // destructor may raise the soft limit again without privileges.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  // Reverse order: the limit goes back up first, so no write can meet the low limit once the old
  // signal handler is in force again.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, oldHandler_);
  }
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  sighandler_t oldHandler_ = SIG_DFL;
  bool ok_ = false;
};

// The first run without a limit shows that this clip needs more than 20000 bytes. Under a limit of
// 4096 the file can be opened and started but not finished, which is the case where a partial file
// would be left behind.
TEST_F(MakeGifTest, WriteThatFailsHalfwayRemovesThePartialFile) {
  std::vector<Frame> frames;
  for (int j = 0; j < 8; ++j) {
    frames.push_back(MakeFrame(120, 90, [j](int x, int y) { return Busy(x, y, j * 7); }));
  }
  // The whole GIF is far larger than the limit; the header alone fits.
  Run full = Make(frames, 20, 0, "full.gif");
  ASSERT_TRUE(full.result.ok);
  const auto fullSize = std::filesystem::file_size(path_);
  ASSERT_GT(fullSize, 20000u);
  Run run;
  {
    // Ends with this block, also when the assertion below leaves the test early. The result is
    // kept in run outside, so it is examined with the normal limit back in place.
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    run = Make(frames, 20, 0, "cut.gif");
  }
  EXPECT_FALSE(run.result.ok);
  EXPECT_THAT(run.result.error, ::testing::HasSubstr("cut.gif"));
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("cut.gif")));
}

TEST_F(MakeGifTest, ExistingFileIsReplaced) {
  {
    std::FILE* f = std::fopen(dir_.File("out.gif").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Longer than the new GIF by far. If the old file were overwritten without being cut, the GIF
    // might still decode, so the size is checked too: the table takes 768 bytes and 25 pixels need
    // little more, well below 2000.
    std::vector<char> junk(100000, 'x');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  Run run = Make({MakeFrame(5, 5, [](int, int) { return Solid(4, 5, 6); })}, 20);
  ASSERT_TRUE(run.result.ok);
  ASSERT_TRUE(run.gif.ok) << run.gif.error;
  EXPECT_LT(std::filesystem::file_size(path_), 2000u);
}

// Covers frames without pixels and no frames at all. The call with a null array and a count of 0
// reports just 100, never 60, since no frame is ever mapped.
TEST_F(MakeGifTest, NoUsableFrameIsAnErrorWithoutAFile) {
  std::vector<Frame> frames(2);  // empty frames
  Run run = Make(frames, 20);
  EXPECT_FALSE(run.result.ok);
  EXPECT_FALSE(run.result.error.empty());
  EXPECT_EQ(run.progress.back(), 100);
  EXPECT_FALSE(std::filesystem::exists(path_));

  std::vector<int> progress;
  const MakeGifResult none = MakeGif(dir_.File("none.gif"), nullptr, 0, 20, 0, [&](int p) {
    progress.push_back(p);
    return true;
  });
  EXPECT_FALSE(none.ok);
  EXPECT_THAT(progress, ElementsAre(100));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.gif")));
}

// Frames left out add no time: two usable frames at 5 hundredths give a total of 10, not 20. The
// size expected is that of a, the first usable frame.
TEST_F(MakeGifTest, FrameThatCannotBeConvertedIsLeftOut) {
  const Frame a = MakeFrame(10, 6, [](int x, int y) { return Busy(x, y, 1); });
  const Frame b = MakeFrame(10, 6, [](int x, int y) { return Busy(x, y, 2); });
  // An empty frame and one of another size between a and b.
  Run run = Make({a, Frame(), MakeFrame(3, 3, [](int, int) { return Solid(0, 0, 0); }), b}, 20);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  ASSERT_TRUE(run.gif.ok);
  EXPECT_EQ(run.gif.width, 10);
  ASSERT_EQ(run.gif.frames.size(), 2u);
  EXPECT_EQ(run.gif.TotalDelay(), 10);
}

// The palette of the second frame holds the same two colours as the first, so the nearest entry is
// an exact one. The first frame splits them by column and the second by row, which keeps the two
// pictures different and unjoined.
TEST_F(MakeGifTest, FrameWithItsOwnPaletteTakesTheNearestTableColours) {
  Frame paletted(4, 2, 8);
  paletted.Palette()[0] = {10, 20, 30, 0};  // blue, green, red
  paletted.Palette()[1] = {200, 100, 50, 0};
  for (int x = 0; x < 4; ++x) {
    paletted.Row(0)[x] = 0;
    paletted.Row(1)[x] = 1;
  }
  const Frame rgb =
      MakeFrame(4, 2, [](int x, int) { return x < 2 ? Solid(30, 20, 10) : Solid(50, 100, 200); });
  Run run = Make({rgb, paletted}, 20);
  ASSERT_TRUE(run.result.ok) << run.result.error;
  const auto canvases = run.gif.Canvases();
  ASSERT_EQ(canvases.size(), 2u);
  EXPECT_EQ(run.gif.globalMap[canvases[1][0]], Solid(30, 20, 10));
  // The canvas is 4 pixels wide, so index 4 is the first pixel of the second row, which used
  // palette entry 1.
  EXPECT_EQ(run.gif.globalMap[canvases[1][4]], Solid(50, 100, 200));
}

TEST_F(MakeGifTest, SameInputGivesTheSameBytes) {
  std::vector<Frame> frames;
  for (int j = 0; j < 9; ++j) {
    frames.push_back(MakeFrame(70, 40, [j](int x, int y) { return Busy(x + j, y, j % 3); }));
  }
  // A file that cannot be opened gives an empty vector, and two of those would compare equal. That
  // is why each result is asserted before its bytes are read.
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(Make(frames, 20, 0, "one.gif").result.ok);
  // Read now, because the next Make points path_ at another file.
  const auto first = bytes(path_);
  // Repeated runs would reveal output that depends on something besides the frames, such as the
  // timing of threads.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Make(frames, 20, 0, "two.gif").result.ok);
    ASSERT_EQ(bytes(path_), first);
  }
}

TEST_F(MakeGifTest, MakerInTwoStepsWritesWhatMakeGifWrites) {
  std::vector<Frame> frames;
  for (int j = 0; j < 5; ++j) {
    // The seeds are 0, 0, 1, 1, 2, so two pairs of neighbours are alike and the comparison covers
    // joined frames as well.
    frames.push_back(MakeFrame(30, 20, [j](int x, int y) { return Busy(x, y, j / 2); }));
  }
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(Make(frames, 15, 3, "whole.gif").result.ok);
  const auto whole = bytes(path_);

  std::vector<Frame> copies = frames;
  GifMaker maker;
  // The maker is given addresses and the frames are mapped in place, so copies must keep its size
  // and outlive the call to Make.
  for (auto& f : copies) maker.AddFrame(&f);
  std::vector<int> progress;
  const MakeGifResult result = maker.Make(dir_.File("steps.gif"), 15, 3, [&](int p) {
    progress.push_back(p);
    return true;
  });
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(bytes(dir_.File("steps.gif")), whole);
  // Five frames step by 35 / 5 = 7 from 60 to 88, followed by the closing 95 and 100.
  EXPECT_THAT(progress, ElementsAre(60, 67, 74, 81, 88, 95, 100));
  for (const auto& f : copies) EXPECT_EQ(f.Bpp(), 8);

  // A maker is used once.
  const MakeGifResult again = maker.Make(dir_.File("again.gif"), 15, 3, nullptr);
  EXPECT_FALSE(again.ok);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("again.gif")));
}

TEST_F(MakeGifTest, MakerTakesTheSameFrameAgain) {
  const Frame a = MakeFrame(12, 8, [](int x, int y) { return Busy(x, y, 1); });
  const Frame b = MakeFrame(12, 8, [](int x, int y) { return Busy(x, y, 2); });
  auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  };
  // The same pictures as separate frames: A A B A.
  ASSERT_TRUE(Make({a, a, b, a}, 20, 0, "separate.gif").result.ok);
  const auto separate = bytes(path_);

  // One object for every A: right after itself, and again after B.
  Frame sharedA = a;
  Frame sharedB = b;
  GifMaker maker;
  // Three of the four entries point at one object whose pixels are replaced when it is mapped. The
  // file must still have the same bytes as the one made from four separate frames, including the
  // joined first pair.
  for (Frame* f : {&sharedA, &sharedA, &sharedB, &sharedA}) maker.AddFrame(f);
  const MakeGifResult result = maker.Make(dir_.File("shared.gif"), 20, 0, nullptr);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(bytes(dir_.File("shared.gif")), separate);
  const auto decoded = DecodeGif(dir_.File("shared.gif"));
  ASSERT_EQ(decoded.frames.size(), 3u);
  EXPECT_EQ(decoded.frames[0].delay, 10);
  // Each object is mapped once, in place.
  EXPECT_EQ(sharedA.Bpp(), 8);
  EXPECT_EQ(sharedB.Bpp(), 8);
}

// ---- Stopping ----

// Distinct frames read from memory, counting what MakeGif asks of it, and a progress that
// answers stop from a given percent on and takes a picture of the counts at that moment.
class StoppingSource : public GifFrameSource {
 public:
  StoppingSource(int count, int stopAt) : stopAt_(stopAt) {
    for (int j = 0; j < count; ++j) {
      // The seed is the frame's number, so no frame equals its neighbour and an unstopped run
      // writes as many frames as it was given.
      frames_.push_back(MakeFrame(32, 24, [j](int x, int y) { return Busy(x, y, j); }));
    }
  }
  int Count() const override { return static_cast<int>(frames_.size()); }
  bool Read(int /*pass*/, int i, Frame& frame, bool* same, std::string* /*error*/) override {
    ++reads_;
    // Hands out a copy. The stored frames stay 24-bit however the caller changes what it got, and
    // each frame can be read again in another pass.
    frame = frames_[static_cast<size_t>(i)];
    *same = false;
    return true;
  }
  // Leaves the pixels as they are. preparing_ goes up on entry and down on exit, so a value above
  // 0 after MakeGif has returned would mean a thread is still in here.
  bool Prepare(int /*pass*/, int /*i*/, Frame& /*frame*/, std::string* /*error*/) override {
    ++prepares_;
    ++preparing_;
    // Long enough that the threads are still at work when the stop comes.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    --preparing_;
    return true;
  }

  // The function returned holds a pointer to this source, so the source must outlive every call of
  // it. With a descriptor it also notes the size of the file at the moment of the stop.
  ProgressFn Progress(int fd = -1) {
    return [this, fd](int percent) {
      // Checked before the flag can be set below, so the call that answers stop is not counted
      // itself. Later calls are counted and told to go on.
      if (stopped_) ++callsAfterStop_;
      progress.push_back(percent);
      if (percent < stopAt_ || stopped_) return true;
      stopped_ = true;
      readsAtStop_ = reads_;
      preparesAtStop_ = prepares_;
      struct stat info {};
      if (fd >= 0 && ::fstat(fd, &info) == 0) bytesAtStop_ = info.st_size;
      return false;
    };
  }

  std::vector<int> progress;
  bool stopped() const { return stopped_; }
  int callsAfterStop() const { return callsAfterStop_; }
  // Only meaningful once a stop was answered; before that the stored count is 0 and this gives
  // every read so far.
  int readsAfterStop() const { return reads_ - readsAtStop_; }
  int preparesAfterStop() const { return prepares_ - preparesAtStop_; }
  off_t bytesAtStop() const { return bytesAtStop_; }
  int preparing() const { return preparing_; }

 private:
  std::vector<Frame> frames_;
  const int stopAt_;
  bool stopped_ = false;
  int callsAfterStop_ = 0;
  // The three counters are atomic because worker threads change them while the progress callback
  // reads them.
  std::atomic<int> reads_{0};
  std::atomic<int> prepares_{0};
  std::atomic<int> preparing_{0};
  int readsAtStop_ = 0;
  int preparesAtStop_ = 0;
  // Stays -1, which is no file size, unless a stop came while a descriptor was given.
  off_t bytesAtStop_ = -1;
};

// Linux lists one directory per thread here, the calling one included, so the count is at least 1.
size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// A joined thread may still be listed for a moment while the kernel takes it down.
bool ThreadsBackTo(size_t count) {
  // Waits 1 ms between tries, so it gives up after about five seconds at the earliest. A count
  // below the given one passes as well, since only additional threads matter.
  for (int tries = 0; tries < 5000; ++tries) {
    if (ThreadsOfThisProcess() <= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(MakeGifTest, StopEndsTheGifAtOnceAndLeavesNoFile) {
  // 40 frames: the palette pass reports 0, 1, 3, ... 58, the write pass 60, 60, 61, ... 94.
  const struct {
    const char* name;
    int stopAt;
  } cases[] = {
      {"first frame of the palette pass", 0},
      {"inside the palette pass", 30},
      {"before the head is written", 60},
      {"while frames are being written", 80},
      {"after the last frame, before the tail", 95},
  };
  {
    // Unstopped, the same source makes the whole GIF. This also starts whatever threads
    // the runtime keeps for itself (a sanitizer's), which are not the GIF's to end.
    StoppingSource source(40, 101);
    const MakeGifResult whole = MakeGif(dir_.File("whole.gif"), source, 20, 0, source.Progress());
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(DecodeGif(dir_.File("whole.gif")).frames.size(), 40u);
    // Must go before the loop, where each case expects an empty folder.
    std::filesystem::remove(dir_.File("whole.gif"));
  }
  const size_t threadsBefore = ThreadsOfThisProcess();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoppingSource source(40, c.stopAt);
    const std::string path = dir_.File("stopped.gif");
    const MakeGifResult result = MakeGif(path, source, 20, 0, source.Progress());
    // If the stop was never reached, the counts since the stop would mean nothing, so the case
    // ends here.
    ASSERT_TRUE(source.stopped());
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.stopped);
    EXPECT_THAT(result.error, ::testing::HasSubstr(path));
    // The answer is heard: no progress after it, no 100, no frame read after it, and of
    // the frames read ahead only those a thread had already taken are prepared.
    EXPECT_EQ(source.callsAfterStop(), 0);
    // The last report has to be the one that was answered with stop. For 80 that is frame 23: 60 +
    // 23 * 0.875 = 80.125, while frame 22 still gives 79.
    EXPECT_GE(source.progress.back(), c.stopAt);
    EXPECT_EQ(source.readsAfterStop(), 0);
    EXPECT_LE(source.preparesAfterStop(), WorkerThreads());
    EXPECT_TRUE(dir_.Entries().empty());
    // Nothing is left running once it returns.
    EXPECT_EQ(source.preparing(), 0);
    EXPECT_TRUE(ThreadsBackTo(threadsBefore));
  }
}

// Here the caller opened the file, so unlike with a path a stop does not remove it; the test
// closes and deletes it itself.
TEST_F(MakeGifTest, StopWritingToADescriptorWritesNothingMore) {
  for (int stopAt : {30, 80, 95}) {
    SCOPED_TRACE(stopAt);
    const std::string path = dir_.File("given.gif");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    StoppingSource source(40, stopAt);
    const MakeGifResult result = MakeGif(fd, "given.gif", source, 20, 0, source.Progress(fd));
    EXPECT_TRUE(result.stopped);
    EXPECT_FALSE(result.ok);
    // The descriptor and what is in it stay the caller's, as after any failure.
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    // Same size as when the callback answered, so nothing was flushed or finished after the stop.
    EXPECT_EQ(info.st_size, source.bytesAtStop());
    // Below 60 the palette is still being collected, and no byte of the GIF can be written before
    // the table is known.
    if (stopAt < 60) {
      EXPECT_EQ(info.st_size, 0);
    }
    ::close(fd);
    std::filesystem::remove(path);
  }
}

TEST_F(MakeGifTest, StopOfFramesInMemoryLeavesNoFile) {
  std::vector<Frame> frames;
  for (int j = 0; j < 12; ++j) {
    frames.push_back(MakeFrame(16, 16, [j](int x, int y) { return Busy(x, y, j); }));
  }
  const struct {
    int stopAt;
    // A stop at 100 is expected to count as success, since the file is already complete when that
    // report comes.
    bool ok;
  } cases[] = {{60, false}, {81, false}, {95, false}, {100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt);
    // Fresh copies for each case, because even a stopped run may have mapped some of the frames to
    // 8 bits.
    std::vector<Frame> copies = frames;
    std::vector<Frame*> pointers;
    for (auto& f : copies) pointers.push_back(&f);
    std::vector<int> progress;
    const std::string path = dir_.File("memory.gif");
    const MakeGifResult result =
        MakeGif(path, pointers.data(), static_cast<int>(pointers.size()), 20, 0, [&](int p) {
          progress.push_back(p);
          // Every report from stopAt on would be answered with stop, so exactly one such value in
          // progress shows that the first was obeyed. With twelve frames 81 falls between two
          // reports, 80 and 83, and the stop comes at 83.
          return p < c.stopAt;
        });
    EXPECT_EQ(result.ok, c.ok) << result.error;
    EXPECT_EQ(result.stopped, !c.ok);
    ASSERT_FALSE(progress.empty());
    if (c.ok) {
      // A stop at 100 comes after the work: the GIF is whole.
      EXPECT_EQ(progress.back(), 100);
      EXPECT_EQ(DecodeGif(path).frames.size(), frames.size());
      // Clears the finished GIF so that the check for an empty folder holds in both branches.
      std::filesystem::remove(path);
    } else {
      // Nothing is reported after the answer.
      EXPECT_EQ(
          std::count_if(progress.begin(), progress.end(), [&](int p) { return p >= c.stopAt; }), 1);
    }
    EXPECT_TRUE(dir_.Entries().empty());
  }
}

// ---- PNG frames ----

class ReadPngFrameTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(ReadPngFrameTest, ReadsRgbAndDropsAlpha) {
  const int w = 5, h = 3;
  for (int channels : {3, 4}) {
    SCOPED_TRACE(channels);
    std::vector<uint8_t> pixels;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        pixels.insert(pixels.end(), {static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 80),
                                     static_cast<uint8_t>(x + y)});
        // Alpha runs from 0 to 240, so no pixel is fully opaque. The colours must still come out
        // exactly as written, neither blended with a background nor scaled by alpha.
        if (channels == 4) pixels.push_back(static_cast<uint8_t>(x * 60));  // some transparent
      }
    }
    const std::string path = dir_.File("f" + std::to_string(channels) + ".png");
    ASSERT_TRUE(test::WritePng(path, w, h, channels, pixels));
    Frame frame;
    std::string error;
    ASSERT_TRUE(ReadPngFrame(path, &frame, &error)) << error;
    ASSERT_EQ(frame.Width(), w);
    ASSERT_EQ(frame.Height(), h);
    ASSERT_EQ(frame.Bpp(), 24);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(PixelOf(frame, x, y),
                  Solid(static_cast<uint8_t>(x * 50), static_cast<uint8_t>(y * 80),
                        static_cast<uint8_t>(x + y)))
            << x << "," << y;
      }
    }
  }
}

// A frame decoded file after file into the same storage, larger and smaller pictures in
// turn: each comes out as a frame decoded on its own, padding and all.
TEST_F(ReadPngFrameTest, DecodingIntoAReusedFrameGivesTheSameFrame) {
  std::mt19937 rng(3);
  Frame reused(64, 64, 24);
  // Rows lie bottom up in memory, so row 63 is the start of the pixel block and this fills all of
  // it. Any byte the decoder fails to write later shows as 0xEE.
  std::memset(reused.Row(63), 0xEE, reused.PixelBytes());
  int n = 0;
  // Rows are padded to four bytes: width 13 has 39 bytes of colour and one of padding, width 5 has
  // 15 and one. Small pictures come after larger ones so that old contents could show through
  // there.
  for (auto [w, h] : {std::pair{13, 7}, {40, 30}, {5, 5}, {64, 2}, {13, 7}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 3);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(rng());
    const std::string path = dir_.File("r" + std::to_string(n++) + ".png");
    ASSERT_TRUE(test::WritePng(path, w, h, 3, pixels));
    PngBytes bytes;
    std::string error;
    ASSERT_TRUE(ReadFileBytes(path, &bytes, &error)) << error;
    Frame alone;
    ASSERT_TRUE(DecodePngFrame(bytes, &alone, &error)) << error;
    ASSERT_TRUE(DecodePngFrameReusing(bytes, &reused, &error)) << error;
    ASSERT_EQ(reused.DibSize(), alone.DibSize());
    // Compares the header, the pixels and the padding in one go; the sizes were asserted equal
    // first, so neither buffer is read past its end.
    EXPECT_EQ(std::memcmp(reused.Dib(), alone.Dib(), alone.DibSize()), 0);
  }
}

// One PngBytes read file after file: each time it holds exactly that file, in the room it
// has when the file fits, and a file that cannot be read leaves it with no bytes rather
// than with the bytes of the file before.
TEST_F(ReadPngFrameTest, FileBytesReuseTheirRoom) {
  // The stream is a temporary and closes at the end of its statement, so the file is complete
  // before anything reads it. The bytes to expect are returned.
  const auto write = [&](const std::string& name, size_t n, char fill) {
    std::ofstream(dir_.File(name), std::ios::binary) << std::string(n, fill);
    return std::vector<uint8_t>(n, static_cast<uint8_t>(fill));
  };
  const std::vector<uint8_t> large = write("large", 5000, 'a');
  const std::vector<uint8_t> small = write("small", 300, 'b');
  const std::vector<uint8_t> empty = write("empty", 0, 'c');
  const std::vector<uint8_t> larger = write("larger", 9000, 'd');
  PngBytes bytes;
  std::string error;
  const uint8_t* room = nullptr;
  for (const auto& [name, want] : {std::pair{"large", &large},
                                   {"small", &small},
                                   {"empty", &empty},
                                   {"larger", &larger},
                                   {"small", &small}}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(ReadFileBytes(dir_.File(name), &bytes, &error)) << error;
    ASSERT_EQ(bytes.size, want->size());
    EXPECT_TRUE(std::equal(want->begin(), want->end(), bytes.data.get()));
    // Nothing to compare in the first round. The first file makes room for 5000 bytes, which the
    // small and the empty one must reuse; after the file of 9000 the address is noted again, and
    // the last small file has to stay there.
    if (room && want->size() <= 5000) {
      EXPECT_EQ(bytes.data.get(), room) << "new room for a file that fits";
    }
    room = bytes.data.get();
    if (std::string(name) == "larger") {
      EXPECT_GE(bytes.capacity, larger.size());
    }
  }
  EXPECT_FALSE(ReadFileBytes(dir_.File("missing"), &bytes, &error));
  EXPECT_EQ(bytes.size, 0u);
}

TEST_F(ReadPngFrameTest, RefusesWhatIsNotAReadablePng) {
  std::ofstream(dir_.File("text.png")) << "hello, this is not a picture";
  {
    // A PNG signature followed by garbage.
    std::ofstream out(dir_.File("broken.png"), std::ios::binary);
    // A reader takes the first four of these letters as a chunk length, far more than the 64 bytes
    // that follow.
    out << "\x89PNG\r\n\x1a\n" << std::string(64, 'z');
  }
  {
    // 33 bytes of a good picture and a chunk that claims 1.9 GB: libpng would set the
    // whole length aside before finding the end of the file.
    static const char kBytes[] =
        "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x03\0\0\0\x02\x08\x02\0\0\0"
        "\x12\x16\xf1\x4dtIMEiTXt\x01\x02";
    std::ofstream out(dir_.File("huge-chunk.png"), std::ios::binary);
    // Written with an explicit length, because the data contains zero bytes; the 1 taken off is
    // the terminator the compiler adds to the literal.
    out.write(kBytes, sizeof kBytes - 1);
  }
  {
    // A good picture cut in its pixel data.
    std::vector<uint8_t> pixels(40 * 40 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7919 % 251);
    ASSERT_TRUE(test::WritePng(dir_.File("cut.png"), 40, 40, 3, pixels));
    // The signature and the header chunk take 33 bytes, so 60 leaves them whole and cuts what
    // comes after.
    std::filesystem::resize_file(dir_.File("cut.png"), 60);
  }
  // A directory exists and can even be opened for reading on Linux, so it needs a message of its
  // own.
  std::filesystem::create_directory(dir_.File("folder.png"));
  const struct {
    const char* name;
    const char* message;
  } cases[] = {{"missing.png", "No such file"}, {"text.png", "not a PNG"},
               {"broken.png", "damaged"},       {"huge-chunk.png", "damaged"},
               {"cut.png", "damaged"},          {"folder.png", "folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a valid 2 by 2 frame, so that a failed read which replaced or cleared the caller's
    // frame would be noticed by its width.
    Frame frame(2, 2, 24);
    std::string error;
    EXPECT_FALSE(ReadPngFrame(dir_.File(c.name), &frame, &error));
    EXPECT_THAT(error, ::testing::HasSubstr(c.message));
    // What went wrong in our words, not libgd's or libpng's.
    EXPECT_THAT(error, ::testing::Not(::testing::HasSubstr("gd-png")));
    EXPECT_EQ(frame.Width(), 2);  // untouched
  }
}

}  // namespace
}  // namespace vimora
