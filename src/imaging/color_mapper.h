#pragma once

#include <cstdint>
#include <memory>

#include "imaging/frame.h"

namespace vimora {

// Exact nearest-colour lookup into one 256-entry table: squared RGB distance, the
// lowest index on ties. Each box of the colour cube keeps, once first searched, the few
// entries that can be nearest inside it, so one mapper serves many frames cheaply. A
// table of answers per colour was measured slower on video, whose colours rarely repeat
// exactly. One mapper serves any number of threads at once: a box is worked out by the
// first thread that needs it and then read by all, so the boxes of a palette are worked
// out once, however many threads map its frames.
class ColorMapper {
 public:
  explicit ColorMapper(const ColorTable& table);
  ~ColorMapper();
  ColorMapper(const ColorMapper&) = delete;
  ColorMapper& operator=(const ColorMapper&) = delete;

  uint8_t Nearest(uint8_t red, uint8_t green, uint8_t blue) const;
  // width pixels of blue, green, red bytes to width indices.
  void MapRow(const uint8_t* bgr, int width, uint8_t* indices) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimora
