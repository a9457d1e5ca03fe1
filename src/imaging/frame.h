#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vimora {

class ColorMapper;

// One palette entry in the order a bitmap stores it.
struct RgbQuad {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
};
static_assert(sizeof(RgbQuad) == 4);

// The shared 256-colour table of one GIF.
using ColorTable = std::array<RgbQuad, 256>;

// A frame image, kept in the packed device-independent bitmap layout so that the
// palette builder can read it without a conversion: a 40-byte BITMAPINFOHEADER
// (little-endian), biClrUsed palette entries of 4 bytes, then the pixel rows
// bottom-up, each padded to a multiple of 4 bytes. Depths 1, 4, 8 (with a palette)
// and 24 (blue, green, red). Copies are deep.
class Frame {
 public:
  Frame() = default;  // empty: no pixels, IsValid() is false
  // A black frame; a depth of 8 or below gets a palette of 2^bpp black entries.
  // width or height <= 0, or a depth other than 1, 4, 8, 24, gives an empty frame.
  Frame(int width, int height, int bpp);

  bool IsValid() const { return !dib_.empty(); }
  int Width() const;
  int Height() const;
  int Bpp() const;
  // Bytes per stored row, padded to 4.
  int Stride() const;
  // Row y of the picture, y = 0 at the top (the storage is bottom-up).
  uint8_t* Row(int y);
  const uint8_t* Row(int y) const;
  // Palette entries (empty span for 24 bits).
  RgbQuad* Palette();
  const RgbQuad* Palette() const;
  int PaletteSize() const;
  // Bytes of pixel storage (rows only).
  size_t PixelBytes() const;
  // True when every pixel of a 24-bit frame is pure black (an empty frame, or one with a
  // palette, is not looked at: false). Stops at the first row that is not black, so a
  // frame with a picture costs next to nothing.
  bool IsBlack() const;

  // The packed DIB: header, palette, rows. Valid until the frame changes.
  const uint8_t* Dib() const { return dib_.data(); }
  size_t DibSize() const { return dib_.size(); }

  // Resizes in place: area-weighted average of the covered source pixels when a
  // side shrinks, bicubic interpolation when it grows, edge pixels repeated beyond
  // the border. Returns false and leaves the frame unchanged when the size is already
  // right, a target side is not positive, or the frame is not 24 bits.
  bool Resample(int newWidth, int newHeight);

  // Maps a 24-bit frame onto the table: each pixel takes the entry nearest by squared
  // RGB distance, the lowest index on ties; the frame becomes 8 bits with that table.
  // A frame at 8 bits or below is left unchanged (returns false).
  bool DecreaseBpp(const ColorTable& table);
  // The same with a mapper built for that table, so that its per-colour answers serve
  // many frames. The mapper must have been built from table.
  bool DecreaseBpp(const ColorTable& table, ColorMapper& mapper);

 private:
  std::vector<uint8_t> dib_;
};

}  // namespace vimora
