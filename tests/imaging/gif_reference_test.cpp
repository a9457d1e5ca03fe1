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
#include "imaging/gif_reference_clips.h"
#include "imaging/make_gif.h"
#include "support/temp_dir.h"

namespace vimora {
namespace {

using test::Clip;
using test::ClipFrame;
using test::kClips;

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
  const MakeGifResult result = MakeGif(path, source, clip.rate, clip.playCount, [&](int p) {
    progress.push_back(p);
    return true;
  });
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
