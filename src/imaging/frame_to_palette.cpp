#include "imaging/frame_to_palette.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace vimora {
namespace {

int PixelIndex(const uint8_t* row, int x, int bpp) {
  switch (bpp) {
    case 8:
      return row[x];
    case 4:
      return (x & 1) ? (row[x / 2] & 0x0f) : (row[x / 2] >> 4);
    default:
      return (row[x / 8] >> (7 - (x % 8))) & 1;
  }
}

}  // namespace

PaletteImage FrameToPaletteImage(Frame& frame, int width, int height, const ColorTable& table,
                                 ColorMapper& mapper) {
  if (!frame.IsValid() || frame.Width() != width || frame.Height() != height) return nullptr;
  PaletteImage image = NewPaletteImage(width, height, table);
  if (!image) throw std::bad_alloc();
  if (frame.Bpp() == 24) {
    if (!frame.DecreaseBpp(table, mapper)) throw std::bad_alloc();
    for (int y = 0; y < height; ++y) std::memcpy(PaletteRow(*image, y), frame.Row(y), width);
    return image;
  }
  // A frame that already has a palette keeps it; each of its colours goes to its nearest
  // table entry, as a palette copy in libgd would do.
  uint8_t translate[256] = {};
  const RgbQuad* palette = frame.Palette();
  for (int i = 0; i < frame.PaletteSize() && i < 256; ++i) {
    translate[i] = mapper.Nearest(palette[i].red, palette[i].green, palette[i].blue);
  }
  const int bpp = frame.Bpp();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = frame.Row(y);
    uint8_t* out = PaletteRow(*image, y);
    for (int x = 0; x < width; ++x) out[x] = translate[PixelIndex(row, x, bpp)];
  }
  return image;
}

}  // namespace vimora
