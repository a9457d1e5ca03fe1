/*
 * Reading, writing and making 24-bit frames through Rgb values, with SetPixel and PixelAt agreeing
 * that a row stores blue, green, red.
 */
#pragma once

#include <cstdint>
#include <random>

#include "imaging/frame.h"
#include "support/rgb.h"

namespace vimora::test {

inline Rgb PixelAt(const Frame& f, int x, int y) {
  const uint8_t* p = f.Row(y) + 3 * x;
  return {p[2], p[1], p[0]};
}

inline void SetPixel(Frame& f, int x, int y, Rgb c) {
  uint8_t* p = f.Row(y) + 3 * x;
  p[0] = c.b;
  p[1] = c.g;
  p[2] = c.r;
}

// A 24-bit frame whose pixel (x, y) is fn(x, y).
template <typename Fn>
Frame MakeFrame24(int width, int height, Fn fn) {
  Frame f(width, height, 24);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) SetPixel(f, x, y, fn(x, y));
  return f;
}

inline Frame SolidFrame(int width, int height, Rgb c) {
  return MakeFrame24(width, height, [c](int, int) { return c; });
}

// Takes three draws per pixel from rng, row by row, so the same seed and earlier draws give the
// same frame. Braces fix the order: red, green, blue.
inline Frame RandomFrame(int width, int height, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  return MakeFrame24(width, height, [&](int, int) {
    return Rgb{static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
               static_cast<uint8_t>(byte(rng))};
  });
}

}  // namespace vimora::test
