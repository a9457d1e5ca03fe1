#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "imaging/scaled_size.h"

namespace vimora {

// The highest GIF frame rate: each frame shows for 100 / rate hundredths of a second,
// and viewers slow frames of less than 2 hundredths down to 10.
inline constexpr int kMaxGifRate = 50;

// A GIF stores its sides in 16 bits.
inline constexpr int kMaxGifSide = 65535;

// A frame's pixel bytes are a 32-bit field of its header (about 2 GB).
inline constexpr uint64_t kMaxFrameBytes = std::numeric_limits<int32_t>::max();

// Pixel bytes of a 24-bit frame of the given size (rows padded to 4 bytes), or 0 for an
// empty size. Any two int sides fit: about 6.4e9 bytes a row times 2^31 rows.
inline uint64_t FrameBytes(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const uint64_t stride = (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
  return stride * static_cast<uint64_t>(height);
}

enum class GifSizeVerdict {
  kFits,
  kNoPixels,       // a side comes out below one pixel
  kTooLarge,       // a side above kMaxGifSide
  kFrameTooLarge,  // sides that fit, but a frame of more than kMaxFrameBytes
};

struct GifSizeCheck {
  int width = 0;
  int height = 0;
  GifSizeVerdict verdict = GifSizeVerdict::kFits;
};

// The size of the GIF of frames of width x height scaled by ratio (ScaledSide, so 70 %
// of 400 is 279), and whether a GIF can have it.
inline GifSizeCheck CheckGifSize(int width, int height, float ratio) {
  GifSizeCheck size;
  size.width = ScaledSide(width, ratio);
  size.height = ScaledSide(height, ratio);
  if (size.width <= 0 || size.height <= 0) {
    size.verdict = GifSizeVerdict::kNoPixels;
  } else if (size.width > kMaxGifSide || size.height > kMaxGifSide) {
    size.verdict = GifSizeVerdict::kTooLarge;
  } else if (FrameBytes(size.width, size.height) > kMaxFrameBytes) {
    size.verdict = GifSizeVerdict::kFrameTooLarge;
  }
  return size;
}

// What is wrong with a size, in words that end a sentence naming the frames and the
// scale ("--scale 400000 of 10x10 frames " + this); empty when the size fits.
inline std::string GifSizeProblem(const GifSizeCheck& size) {
  switch (size.verdict) {
    case GifSizeVerdict::kNoPixels:
      return "leaves the GIF without pixels";
    case GifSizeVerdict::kTooLarge:
      return "is larger than a GIF can be (" + std::to_string(kMaxGifSide) + " pixels a side)";
    case GifSizeVerdict::kFrameTooLarge:
      return "makes frames of " + std::to_string(size.width) + "x" + std::to_string(size.height) +
             " pixels, more than one frame can hold (2 GB)";
    case GifSizeVerdict::kFits:
      break;
  }
  return {};
}

}  // namespace vimora
