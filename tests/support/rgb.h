#pragma once

#include <cstdint>

namespace vimora::test {

// A colour as the tests compare them: a frame's pixel, a GIF palette entry.
struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

}  // namespace vimora::test
