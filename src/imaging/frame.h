#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace vimora {

class ColorMapper;

// Working memory of Frame::Resample that serves one frame after another, so that a stream
// of frames is scaled without taking new memory for each. One call at a time.
struct ResampleScratch {
  std::vector<int32_t> rows;  // the horizontal pass's sums, row by row
  std::vector<int32_t> sums32;
  std::vector<int64_t> sums64;
};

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
  // Copies move the pixels in one block (the storage's allocator would otherwise copy them
  // byte by byte); a copy into a frame keeps that frame's storage when it is large enough.
  Frame(const Frame& other);
  Frame& operator=(const Frame& other);
  Frame(Frame&&) noexcept = default;
  Frame& operator=(Frame&&) noexcept = default;
  ~Frame() = default;

  // Gives the frame that shape for a writer about to set every pixel: the pixels are left
  // as they happen to be, the row padding is zero and a palette black. Keeps the storage it
  // has when that is large enough, so that a frame refilled again and again takes memory
  // once. Sizes the constructor refuses make the frame empty (false). Lack of memory throws
  // and leaves the frame as it was.
  bool Reshape(int width, int height, int bpp);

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
  // The same with working memory kept from an earlier call; the scaled frame reuses this
  // frame's own storage where it fits.
  bool Resample(int newWidth, int newHeight, ResampleScratch& scratch);

  // Maps a 24-bit frame onto the table: each pixel takes the entry nearest by squared
  // RGB distance, the lowest index on ties; the frame becomes 8 bits with that table.
  // A frame at 8 bits or below is left unchanged (returns false).
  bool DecreaseBpp(const ColorTable& table);
  // The same with a mapper built for that table, so that its per-colour answers serve
  // many frames. The mapper must have been built from table.
  bool DecreaseBpp(const ColorTable& table, ColorMapper& mapper);

 private:
  // Growing the storage leaves the new bytes as they are: each writer sets what it needs
  // (the constructor zeroes all), and a frame about to be overwritten whole is not
  // zeroed first.
  template <typename T>
  struct UninitializedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
      using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <typename U>
    UninitializedAllocator(const UninitializedAllocator<U>&) {}
    template <typename U>
    void construct(U* p) {
      ::new (static_cast<void*>(p)) U;
    }
  };

  // The header's fields for that shape, into a storage of the right size.
  void WriteHeader(int width, int height, int bpp, uint32_t pixelBytes, uint32_t colors);

  std::vector<uint8_t, UninitializedAllocator<uint8_t>> dib_;
};

}  // namespace vimora
