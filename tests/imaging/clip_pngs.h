#pragma once

// The frames of a reference clip as PNG files, as a recording or a folder of frames
// hands them to vimora-gif.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imaging/gif_reference_clips.h"
#include "imaging/png_write.h"

namespace vimora::test {

// Writes "<clip>-NNNN.png" into folder, each frame at the size it was captured, and
// returns their paths in order; empty when one could not be written.
inline std::vector<std::string> WriteClipPngs(const Clip& clip, const std::string& folder) {
  std::vector<std::string> paths;
  for (int i = 0; i < clip.count; ++i) {
    const Frame frame = ClipFrame(clip, i);
    std::vector<uint8_t> pixels;
    pixels.reserve(static_cast<size_t>(clip.width) * clip.height * 3);
    for (int y = 0; y < clip.height; ++y) {
      const uint8_t* row = frame.Row(y);
      for (int x = 0; x < clip.width; ++x) {
        pixels.insert(pixels.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
    char name[96];
    std::snprintf(name, sizeof name, "%s-%04d.png", clip.name, i);
    paths.push_back(folder + "/" + name);
    if (!WritePng(paths.back(), clip.width, clip.height, 3, pixels)) return {};
  }
  return paths;
}

}  // namespace vimora::test
