// The bytes of GIFs made from fixed clips, held against files the writer produced when
// every frame was kept in memory. Any change of the writer's output, from any path that
// feeds it, shows here as a difference of bytes. VIMORA_WRITE_REFERENCE_GIFS=1 writes the
// files anew (into the source tree's data folder) instead of comparing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "imaging/frame.h"
#include "imaging/gif_test_files.h"
#include "imaging/make_gif.h"

namespace vimora {
namespace {

// A fixed-seed generator whose sequence does not depend on the standard library.
class Lcg {
 public:
  explicit Lcg(uint32_t seed) : state_(seed) {}
  uint8_t Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state_ >> 24);
  }

 private:
  uint32_t state_;
};

void Put(Frame& frame, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = frame.Row(y) + 3 * x;
  p[0] = b;
  p[1] = g;
  p[2] = r;
}

struct Clip {
  const char* name;
  int count;
  int rate;
  int playCount;
  int width;
  int height;
  // The GIF's size; the frames are resampled to it first when it differs.
  int gifWidth;
  int gifHeight;
};

// Frame i of a clip: a gradient with a square sliding over it, noise in a corner that
// changes every third frame, long still stretches, and frames that differ only in the
// lowest bits (equal once mapped).
Frame ClipFrame(const Clip& clip, int i) {
  Frame frame(clip.width, clip.height, 24);
  const std::string name = clip.name;
  const int w = clip.width, h = clip.height;
  int phase = i;
  if (name == "still_runs") phase = i / 10;  // ten equal frames in a row
  if (name == "long_still") phase = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      Put(frame, x, y, static_cast<uint8_t>(x * 255 / w), static_cast<uint8_t>(y * 255 / h),
          static_cast<uint8_t>((x + y + 4 * phase) & 0xff));
    }
  }
  if (name == "long_still") return frame;
  const int side = h / 3;
  const int left = (phase * 5) % (w - side);
  for (int y = side; y < 2 * side; ++y) {
    for (int x = left; x < left + side; ++x) Put(frame, x, y, 250, 30, 40);
  }
  Lcg noise(static_cast<uint32_t>(phase / 3 + 1));
  for (int y = 0; y < h / 4; ++y) {
    for (int x = 0; x < w / 4; ++x) Put(frame, x, y, noise.Next(), noise.Next(), noise.Next());
  }
  if (name == "near_equal" && i % 2 == 1) {
    // The frame before with the lowest bit of one pixel flipped: another input, but the
    // same after mapping.
    frame = ClipFrame(clip, i - 1);
    frame.Row(h - 1)[0] ^= 1;
  }
  return frame;
}

void PrintTo(const Clip& clip, std::ostream* out) {
  *out << clip.name;
}

const Clip kClips[] = {
    {"moving", 24, 20, 0, 96, 64, 96, 64},
    {"still_runs", 40, 10, 1, 80, 60, 80, 60},
    {"scaled_half", 16, 25, 3, 150, 100, 75, 50},
    {"scaled_up", 6, 5, 0, 33, 21, 50, 31},
    {"near_equal", 12, 20, 0, 64, 48, 64, 48},
    // Joined into one frame shown longer than a block's 16-bit delay holds.
    {"long_still", 700, 1, 0, 8, 8, 8, 8},
};

std::vector<Frame> ClipFrames(const Clip& clip) {
  std::vector<Frame> frames;
  for (int i = 0; i < clip.count; ++i) {
    Frame frame = ClipFrame(clip, i);
    frame.Resample(clip.gifWidth, clip.gifHeight);
    frames.push_back(std::move(frame));
  }
  return frames;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ReferencePath(const Clip& clip) {
  const char* data = std::getenv("VIMORA_TEST_DATA");
  return std::string(data ? data : "tests/data") + "/gif_reference/" + clip.name + ".gif";
}

bool Writing() {
  const char* write = std::getenv("VIMORA_WRITE_REFERENCE_GIFS");
  return write != nullptr && std::string(write) == "1";
}

class GifReferenceTest : public ::testing::TestWithParam<Clip> {
 protected:
  // Compares the GIF at path with the clip's reference file, or makes it the reference.
  void Check(const std::string& path) {
    const Clip& clip = GetParam();
    const std::string made = ReadBytes(path);
    ASSERT_FALSE(made.empty());
    if (Writing()) {
      std::ofstream(ReferencePath(clip), std::ios::binary) << made;
      return;
    }
    const std::string reference = ReadBytes(ReferencePath(clip));
    ASSERT_FALSE(reference.empty()) << "no reference file " << ReferencePath(clip);
    EXPECT_TRUE(made == reference) << clip.name << ": " << made.size() << " bytes written, "
                                   << reference.size() << " in the reference";
  }

  test::TempDir dir_;
};

TEST_P(GifReferenceTest, FramesHeldInMemory) {
  const Clip& clip = GetParam();
  std::vector<Frame> frames = ClipFrames(clip);
  std::vector<Frame*> pointers;
  for (Frame& frame : frames) pointers.push_back(&frame);
  const std::string path = dir_.File("memory.gif");
  const MakeGifResult result = MakeGif(path, pointers.data(), static_cast<int>(pointers.size()),
                                       clip.rate, clip.playCount, nullptr);
  ASSERT_TRUE(result.ok) << result.error;
  Check(path);
}

// The clip as a recording hands it over: frame by frame at the captured size, scaled while
// being prepared, an unchanged frame said to be the same as the one before it.
class ClipSource : public GifFrameSource {
 public:
  explicit ClipSource(const Clip& clip) : clip_(clip) {}
  int Count() const override { return clip_.count; }
  bool Read(int pass, int i, Frame& frame, bool* same, std::string* error) override {
    if (i != next_[pass]) {
      *error = "frame " + std::to_string(i) + " read out of order";
      return false;
    }
    ++next_[pass];
    Frame captured = ClipFrame(clip_, i);
    *same = i > 0 && captured.DibSize() == previous_[pass].DibSize() &&
            std::equal(captured.Dib(), captured.Dib() + captured.DibSize(), previous_[pass].Dib());
    previous_[pass] = captured;
    if (!*same) frame = std::move(captured);
    return true;
  }
  bool Prepare(int /*pass*/, int /*i*/, Frame& frame, std::string* /*error*/) override {
    frame.Resample(clip_.gifWidth, clip_.gifHeight);
    return true;
  }
  bool Keep(int i, const Frame& frame, bool /*same*/, std::string* error) override {
    // What the palette pass hands on is the frame as the GIF shows it.
    Frame expected = ClipFrame(clip_, i);
    expected.Resample(clip_.gifWidth, clip_.gifHeight);
    if (frame.DibSize() != expected.DibSize() ||
        !std::equal(frame.Dib(), frame.Dib() + frame.DibSize(), expected.Dib())) {
      *error = "frame " + std::to_string(i) + " was kept with other pixels";
      return false;
    }
    return true;
  }

 private:
  const Clip& clip_;
  int next_[2] = {0, 0};
  Frame previous_[2];
};

TEST_P(GifReferenceTest, FramesHandedOverOneAtATime) {
  const Clip& clip = GetParam();
  ClipSource source(clip);
  const std::string path = dir_.File("stream.gif");
  std::vector<int> progress;
  const MakeGifResult result =
      MakeGif(path, source, clip.rate, clip.playCount, [&](int p) { progress.push_back(p); });
  ASSERT_TRUE(result.ok) << result.error;
  Check(path);
  // The palette pass counts as the first 60 percent, as scaling the frames used to.
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100);
}

INSTANTIATE_TEST_SUITE_P(Clips, GifReferenceTest, ::testing::ValuesIn(kClips),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vimora
