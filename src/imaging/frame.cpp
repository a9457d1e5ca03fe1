/*
 * Keeps an image in one byte buffer whose header is the only record of its shape: width, height,
 * depth and palette length are read back from it, and an empty buffer means no image. The
 * constructor and Reshape take their sizes from Layout, size the buffer, then call WriteHeader,
 * which has to run before the accessors give meaningful answers. DecreaseBpp fills a second frame
 * through those accessors and takes over its buffer at the end.
 */
#include "imaging/frame.h"

#include <cstring>
#include <limits>
#include <utility>

#include "imaging/color_mapper.h"

namespace vimora {

namespace {

constexpr size_t kHeaderSize = 40;

// Header field offsets of BITMAPINFOHEADER.
constexpr size_t kOffSize = 0;
constexpr size_t kOffWidth = 4;
constexpr size_t kOffHeight = 8;
constexpr size_t kOffPlanes = 12;
constexpr size_t kOffBitCount = 14;
constexpr size_t kOffCompression = 16;
constexpr size_t kOffSizeImage = 20;
constexpr size_t kOffClrUsed = 32;

// The header is little-endian whatever the host is, so the fields are written byte by byte.
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened before its shift: as a plain int, p[3] << 24 would overflow from 128 up.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Get16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Rounds the row's bits up to whole 32-bit units: 5 pixels of 24 bits are 120 bits, (120 + 31) /
// 32 = 4 units, so 16 bytes. The 64-bit width keeps the product from overflowing.
int64_t StrideFor(int64_t width, int bpp) {
  return ((width * bpp + 31) / 32) * 4;
}

// The bytes of the pixel rows and the palette entries for a shape; false for a shape no
// header can describe.
bool Layout(int width, int height, int bpp, int64_t* pixelBytes, uint32_t* colors) {
  if (width <= 0 || height <= 0) return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
  *pixelBytes = StrideFor(width, bpp) * height;
  // biSizeImage is a 32-bit field; larger images cannot be described by the header.
  if (*pixelBytes > std::numeric_limits<int32_t>::max()) return false;
  *colors = bpp <= 8 ? (1u << bpp) : 0u;
  return true;
}

}  // namespace

Frame::Frame(int width, int height, int bpp) {
  int64_t pixelBytes = 0;
  uint32_t colors = 0;
  if (!Layout(width, height, bpp, &pixelBytes, &colors)) return;
  dib_.assign(kHeaderSize + 4 * colors + static_cast<size_t>(pixelBytes), 0);
  WriteHeader(width, height, bpp, static_cast<uint32_t>(pixelBytes), colors);
}

Frame::Frame(const Frame& other) {
  *this = other;
}

Frame& Frame::operator=(const Frame& other) {
  if (this == &other) return *this;
  // Swapping in a new buffer spares the copy of old bytes that a growing resize would make, and if
  // the allocation throws, this frame is still intact.
  if (other.dib_.size() > dib_.capacity()) {
    decltype(dib_) larger;
    larger.resize(other.dib_.size());
    dib_.swap(larger);
  } else {
    dib_.resize(other.dib_.size());
  }
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!other.dib_.empty()) std::memcpy(dib_.data(), other.dib_.data(), other.dib_.size());
  return *this;
}

// Sets all 40 bytes, since storage reused by Reshape still holds an earlier image's data. The
// buffer must already have its final size.
void Frame::WriteHeader(int width, int height, int bpp, uint32_t pixelBytes, uint32_t colors) {
  uint8_t* h = dib_.data();
  Put32(h + kOffSize, kHeaderSize);
  Put32(h + kOffWidth, static_cast<uint32_t>(width));
  Put32(h + kOffHeight, static_cast<uint32_t>(height));  // positive: bottom-up rows
  Put16(h + kOffPlanes, 1);
  Put16(h + kOffBitCount, static_cast<uint16_t>(bpp));
  Put32(h + kOffCompression, 0);
  Put32(h + kOffSizeImage, pixelBytes);
  // The fields between are zero, as a fresh header's are.
  std::memset(h + kOffSizeImage + 4, 0, kOffClrUsed - kOffSizeImage - 4);
  Put32(h + kOffClrUsed, colors);
  std::memset(h + kOffClrUsed + 4, 0, kHeaderSize - kOffClrUsed - 4);
}

bool Frame::Reshape(int width, int height, int bpp) {
  int64_t pixelBytes = 0;
  uint32_t colors = 0;
  if (!Layout(width, height, bpp, &pixelBytes, &colors)) {
    // clear() keeps the capacity, so a later valid Reshape can still reuse the memory.
    dib_.clear();
    return false;
  }
  const size_t bytes = kHeaderSize + 4 * colors + static_cast<size_t>(pixelBytes);
  if (bytes > dib_.capacity()) {
    // New storage without a copy of the old contents, which are of no use.
    decltype(dib_) larger;
    larger.resize(bytes);
    dib_.swap(larger);
  } else {
    dib_.resize(bytes);
  }
  WriteHeader(width, height, bpp, static_cast<uint32_t>(pixelBytes), colors);
  std::memset(dib_.data() + kHeaderSize, 0, 4 * colors);
  const size_t stride = static_cast<size_t>(StrideFor(width, bpp));
  // Bytes of a row that hold pixels: 5 pixels of 24 bits use 15 of the stride's 16, leaving one to
  // clear.
  const size_t used = (static_cast<size_t>(width) * bpp + 7) / 8;
  if (used < stride) {
    uint8_t* rows = dib_.data() + kHeaderSize + 4 * colors;
    for (int y = 0; y < height; ++y) std::memset(rows + y * stride + used, 0, stride - used);
  }
  return true;
}

int Frame::Width() const {
  return IsValid() ? static_cast<int>(Get32(dib_.data() + kOffWidth)) : 0;
}

int Frame::Height() const {
  return IsValid() ? static_cast<int>(Get32(dib_.data() + kOffHeight)) : 0;
}

int Frame::Bpp() const {
  return IsValid() ? Get16(dib_.data() + kOffBitCount) : 0;
}

int Frame::Stride() const {
  return IsValid() ? static_cast<int>(StrideFor(Width(), Bpp())) : 0;
}

int Frame::PaletteSize() const {
  return IsValid() ? static_cast<int>(Get32(dib_.data() + kOffClrUsed)) : 0;
}

size_t Frame::PixelBytes() const {
  return IsValid() ? static_cast<size_t>(Stride()) * static_cast<size_t>(Height()) : 0;
}

bool Frame::IsBlack() const {
  if (!IsValid() || Bpp() != 24) return false;
  // Row padding is left out: only the pixels count.
  const size_t rowBytes = static_cast<size_t>(Width()) * 3;
  const int height = Height();
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = Row(y);
    uint8_t any = 0;
    // Gathering the row's bits with OR leaves a single test per row instead of one per byte.
    for (size_t i = 0; i < rowBytes; ++i) any |= row[i];
    if (any != 0) return false;
  }
  return true;
}

// At 24 bits the pointer is not null but lands on the first stored pixel row, so PaletteSize() has
// to bound its use.
RgbQuad* Frame::Palette() {
  return IsValid() ? reinterpret_cast<RgbQuad*>(dib_.data() + kHeaderSize) : nullptr;
}

const RgbQuad* Frame::Palette() const {
  return IsValid() ? reinterpret_cast<const RgbQuad*>(dib_.data() + kHeaderSize) : nullptr;
}

uint8_t* Frame::Row(int y) {
  return const_cast<uint8_t*>(std::as_const(*this).Row(y));
}

const uint8_t* Frame::Row(int y) const {
  if (!IsValid()) return nullptr;
  const size_t bits = kHeaderSize + 4 * static_cast<size_t>(PaletteSize());
  // With a height of 3, y = 0 gives stored row 2, the last in memory. y is not checked and must
  // lie in 0 to Height() - 1.
  const size_t stored = static_cast<size_t>(Height() - 1 - y);
  return dib_.data() + bits + stored * static_cast<size_t>(Stride());
}

bool Frame::DecreaseBpp(const ColorTable& table) {
  // Tested here too, so that no mapper is built for a frame that would be refused.
  if (!IsValid() || Bpp() <= 8) return false;
  ColorMapper mapper(table);
  return DecreaseBpp(table, mapper);
}

bool Frame::DecreaseBpp(const ColorTable& table, ColorMapper& mapper) {
  if (!IsValid() || Bpp() <= 8) return false;
  const int width = Width();
  const int height = Height();
  // Every pixel is written, so the new frame is not zeroed first.
  Frame mapped;
  if (!mapped.Reshape(width, height, 8)) return false;
  // An 8-bit shape has exactly 256 palette entries, the table's size, so the copy fills the
  // palette and stops short of the pixels.
  std::memcpy(mapped.Palette(), table.data(), sizeof(RgbQuad) * table.size());
  for (int y = 0; y < height; ++y) mapper.MapRow(Row(y), width, mapped.Row(y));
  // Until this move the frame is untouched, so an exception above leaves it whole. Pointers taken
  // earlier from Row(), Palette() or Dib() are invalid afterwards.
  dib_ = std::move(mapped.dib_);
  return true;
}

}  // namespace vimora
