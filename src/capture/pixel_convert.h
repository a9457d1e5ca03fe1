#pragma once

// Conversions of screen pixels into the 24-bit blue, green, red rows of a frame, for every
// screen source.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vimora {

// Packs `pixels` 32-bit blue, green, red, unused pixels into 24-bit blue, green, red.
// dst must hold 3 * pixels bytes; src and dst must not overlap.
void ConvertBgrxToBgr(const uint8_t* src, uint8_t* dst, size_t pixels);
// The same in plain C++, which ConvertBgrxToBgr falls back on where no vector loop fits.
void ConvertBgrxToBgrPortable(const uint8_t* src, uint8_t* dst, size_t pixels);

// One packed true-colour pixel as a screen image lays it out (an X server's Z-format
// image, a stream's frame): its size, the order of its bytes and where the colour
// channels sit in its value.
struct PackedPixelFormat {
  int bitsPerPixel = 32;
  bool msbFirst = false;
  uint32_t redMask = 0xff0000u;
  uint32_t greenMask = 0x00ff00u;
  uint32_t blueMask = 0x0000ffu;
};

// Turns rows of true-colour pixels of one format into 24-bit blue, green, red. A
// channel of fewer than 8 bits is widened by repeating its bits (so that its largest
// value becomes 255), a wider one keeps its top 8 bits. 32-bit little-endian pixels
// with 8-bit channels in the low three bytes take ConvertBgrxToBgr.
class PixelConverter {
 public:
  // Null, with the reason in *why, when the format cannot be converted: pixels not of
  // 8, 16, 24 or 32 bits, or a mask that is empty, not one run of bits, overlaps
  // another or lies outside the pixel.
  static std::optional<PixelConverter> For(const PackedPixelFormat& format, std::string* why);

  // dst must hold 3 * pixels bytes; src and dst must not overlap.
  void ConvertRow(const uint8_t* src, uint8_t* dst, size_t pixels) const {
    row_(channels_.data(), src, dst, pixels);
  }
  bool IsBgrx() const { return bgrx_; }

 private:
  // A channel's top (at most 8) bits: where they sit in the pixel value, and the 8-bit
  // value each of their values stands for.
  struct Channel {
    int shift = 0;
    uint32_t mask = 0;  // applied after the shift
    std::array<uint8_t, 256> expand{};
  };
  using RowFunction = void (*)(const Channel* channels, const uint8_t* src, uint8_t* dst,
                               size_t pixels);
  template <int Bytes, bool MsbFirst>
  static void ConvertPackedRow(const Channel* channels, const uint8_t* src, uint8_t* dst,
                               size_t pixels);
  static void ConvertBgrxRow(const Channel* channels, const uint8_t* src, uint8_t* dst,
                             size_t pixels);
  PixelConverter() = default;

  std::array<Channel, 3> channels_;  // blue, green, red
  RowFunction row_ = nullptr;
  bool bgrx_ = false;
};

// Where blue, green and red sit in one 4-byte pixel.
struct PixelLayout {
  uint8_t blue = 0;
  uint8_t green = 1;
  uint8_t red = 2;
  friend bool operator==(const PixelLayout&, const PixelLayout&) = default;
};

// A picture of 4-byte pixels: rows of `stride` bytes, top row first.
struct QuadPixelImage {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  PixelLayout layout;
};

// Copies part of a picture that stands for a logical area of another size (a monitor the
// desktop scales, whose stream has more or fewer pixels than its place on the screen) into
// 24-bit blue, green, red rows. Each logical pixel takes the picture's pixel under its
// middle, so a picture scaled by a whole factor shows the same pixel of each block every
// time. The table of source columns is kept between copies, so that a copy of the same
// width or less allocates nothing.
class LogicalAreaCopier {
 public:
  // Logical pixels [x, x + columns) x [y, y + rows) of a logicalWidth x logicalHeight area,
  // which they must lie inside, into `rows` rows of 3 * columns bytes: row r starts at
  // dstTop + r * dstStep (a negative step for a bottom-up bitmap).
  void Copy(const QuadPixelImage& src, int logicalWidth, int logicalHeight, int x, int y,
            size_t columns, int rows, uint8_t* dstTop, ptrdiff_t dstStep);

 private:
  std::vector<uint32_t> columns_;  // byte offset in a source row of each logical column
};

}  // namespace vimora
