#pragma once

// The fixed clips whose GIFs are held against reference files (tests/data/gif_reference):
// their frames, the GIF's rate, play count and size.

#include <cstdint>
#include <ostream>
#include <string>

#include "imaging/frame.h"

namespace vimora::test {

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

inline void Put(Frame& frame, int x, int y, uint8_t r, uint8_t g, uint8_t b) {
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
inline Frame ClipFrame(const Clip& clip, int i) {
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

inline void PrintTo(const Clip& clip, std::ostream* out) {
  *out << clip.name;
}

inline const Clip kClips[] = {
    {"moving", 24, 20, 0, 96, 64, 96, 64},
    {"still_runs", 40, 10, 1, 80, 60, 80, 60},
    {"scaled_half", 16, 25, 3, 150, 100, 75, 50},
    {"scaled_up", 6, 5, 0, 33, 21, 50, 31},
    {"near_equal", 12, 20, 0, 64, 48, 64, 48},
    // Joined into one frame shown longer than a block's 16-bit delay holds.
    {"long_still", 700, 1, 0, 8, 8, 8, 8},
};

}  // namespace vimora::test
