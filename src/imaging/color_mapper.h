#pragma once

#include <cstdint>
#include <memory>

#include "imaging/frame.h"

namespace vimora {

// Exact nearest-colour lookup into one 256-entry table: squared RGB distance, the
// lowest index on ties. Each box of the colour cube keeps, once first searched, the few
// entries that can be nearest inside it, so one mapper serves many frames cheaply. A
// table of answers per colour was measured slower on video, whose colours rarely repeat
// exactly. Not for use by two threads at once: give each thread its own mapper.
class ColorMapper {
 public:
  explicit ColorMapper(const ColorTable& table);
  ~ColorMapper();
  ColorMapper(const ColorMapper&) = delete;
  ColorMapper& operator=(const ColorMapper&) = delete;

  uint8_t Nearest(uint8_t red, uint8_t green, uint8_t blue);
  // width pixels of blue, green, red bytes to width indices.
  void MapRow(const uint8_t* bgr, int width, uint8_t* indices);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimora
