/*
 * Packs screen pixels into 24-bit blue, green, red rows by three routes. ConvertBgrxToBgr drops
 * the fourth byte of 4-byte pixels, picking a vector or a plain loop at run time.
 * PixelConverter::For checks a format once and turns it into shifts, masks, lookup tables and a
 * row function, so that the row loops test nothing per pixel. LogicalAreaCopier resamples a
 * picture to a logical size, and hands rows that need neither scaling nor reordering to
 * ConvertBgrxToBgr.
 */
#include "capture/pixel_convert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace vimora {

void ConvertBgrxToBgrPortable(const uint8_t* src, uint8_t* dst, size_t pixels) {
  size_t i = 0;
  // The shifts below assume that a word's lowest byte comes first in memory; on a big-endian
  // machine the byte loop does all the work.
  if constexpr (std::endian::native == std::endian::little) {
    // Four pixels in, three words out: whole-word loads and stores instead of byte
    // moves.
    for (; i + 4 <= pixels; i += 4, src += 16, dst += 12) {
      // Copied through memcpy because src and dst need not be aligned for 32-bit access.
      uint32_t p[4];
      std::memcpy(p, src, 16);
      // In memory the three words read B0 G0 R0 B1, G1 R1 B2 G2, R2 B3 G3 R3. The masks and shifts
      // push out the unused fourth byte of each pixel, which may hold anything.
      const uint32_t out[3] = {
          (p[0] & 0x00ffffffu) | (p[1] << 24),
          ((p[1] >> 8) & 0x0000ffffu) | (p[2] << 16),
          ((p[2] >> 16) & 0x000000ffu) | (p[3] << 8),
      };
      std::memcpy(dst, out, 12);
    }
  }
  // On a little-endian machine at most three pixels are left here.
  for (; i < pixels; ++i, src += 4, dst += 3) {
    dst[0] = src[0];
    dst[1] = src[1];
    dst[2] = src[2];
  }
}

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels per pass: one byte shuffle packs each group of four into 12 bytes,
// shifts splice the four groups into three full 16-byte stores. About four times the
// scalar loop; SSSE3 is on every x86-64 made since 2006, the scalar loop serves the rest.
__attribute__((target("ssse3"))) void ConvertSsse3(const uint8_t* src, uint8_t* dst,
                                                   size_t pixels) {
  // Skips source bytes 3, 7, 11 and 15, the unused ones. An index of -1 yields a zero byte, so the
  // last four bytes of each group are clear and a neighbour can be ORed in.
  const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  size_t i = 0;
  for (; i + 16 <= pixels; i += 16, src += 64, dst += 48) {
    const __m128i a =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pack);
    const __m128i b =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), pack);
    const __m128i c =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32)), pack);
    const __m128i d =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48)), pack);
    // The 48 output bytes are spliced as 12 of a and 4 of b, then 8 of b and 8 of c, then 4 of c
    // and 12 of d. No store reaches past the 48 bytes.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16),
                     _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 32),
                     _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(d, 4)));
  }
  // src and dst have moved on with i, so this takes just the last 0 to 15 pixels.
  ConvertBgrxToBgrPortable(src, dst, pixels - i);
}

// Asked once at start-up. A conversion that runs before this is initialised sees false and takes
// the portable loop, with the same result.
const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

void ConvertBgrxToBgr(const uint8_t* src, uint8_t* dst, size_t pixels) {
#if defined(__x86_64__) || defined(__i386__)
  // ConvertSsse3 contains instructions that a CPU without SSSE3 cannot run, so it must not be
  // called without this test.
  if (kHaveSsse3) return ConvertSsse3(src, dst, pixels);
#endif
  ConvertBgrxToBgrPortable(src, dst, pixels);
}

namespace {

// The 8-bit value of a `bits`-bit channel value (bits <= 8): its bits repeated from
// the top down, so that 0 stays 0 and the largest value becomes 255.
uint8_t Widen(uint32_t value, int bits) {
  // Example: the 5-bit value 22 (10110) becomes 1011010110 after two rounds, filled is 10, and
  // dropping the lowest 2 bits leaves 10110101, or 181.
  uint32_t repeated = 0;
  int filled = 0;
  for (; filled < 8; filled += bits) repeated = (repeated << bits) | value;
  return static_cast<uint8_t>(repeated >> (filled - 8));
}

// Written out byte by byte, which compilers turn into one load (and a byte swap for
// the other order); a loop over the bytes stays a loop.
template <int Bytes, bool MsbFirst>
inline uint32_t LoadPixel(const uint8_t* s) {
  if constexpr (Bytes == 1) {
    return s[0];
  } else if constexpr (Bytes == 2) {
    return MsbFirst ? uint32_t{s[0]} << 8 | s[1] : uint32_t{s[1]} << 8 | s[0];
  } else if constexpr (Bytes == 3) {
    return MsbFirst ? uint32_t{s[0]} << 16 | uint32_t{s[1]} << 8 | s[2]
                    : uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
  } else {
    // The casts to uint32_t matter: a byte is otherwise promoted to int, and shifting 128 or more
    // left by 24 would reach the sign bit.
    return MsbFirst ? uint32_t{s[0]} << 24 | uint32_t{s[1]} << 16 | uint32_t{s[2]} << 8 | s[3]
                    : uint32_t{s[3]} << 24 | uint32_t{s[2]} << 16 | uint32_t{s[1]} << 8 | s[0];
  }
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

std::optional<PixelConverter> PixelConverter::For(const PackedPixelFormat& format,
                                                  std::string* why) {
  const int bpp = format.bitsPerPixel;
  if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) {
    *why = "its pixels take " + std::to_string(bpp) +
           " bits; only pixels of 8, 16, 24 or 32 bits can be read";
    return std::nullopt;
  }
  // 32 bits is a case of its own because shifting a 32-bit value by 32 is undefined.
  const uint32_t pixelBits = bpp == 32 ? ~0u : (1u << bpp) - 1;
  const uint32_t masks[3] = {format.blueMask, format.greenMask, format.redMask};
  PixelConverter converter;
  uint32_t seen = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t mask = masks[i];
    // countr_zero(0) is 32, an undefined shift on the next line, so an empty mask gets 0 here and
    // is refused below.
    const int low = mask ? std::countr_zero(mask) : 0;
    const uint32_t run = mask >> low;
    // A single run of ones shares no bit with itself plus one: 0xf800 gives run 0x1f, and 0x1f &
    // 0x20 is 0. A mask with a gap, such as 5, leaves 5 & 6 = 4 and is refused.
    if (!mask || (run & (run + 1)) != 0 || (mask & ~pixelBits) || (mask & seen)) {
      *why = "its colour masks (red " + Hex(format.redMask) + ", green " + Hex(format.greenMask) +
             ", blue " + Hex(format.blueMask) + ") are not three separate runs of bits in " +
             std::to_string(bpp) + "-bit pixels";
      return std::nullopt;
    }
    seen |= mask;
    const int bits = std::popcount(mask);
    const int kept = std::min(bits, 8);
    Channel& channel = converter.channels_[i];
    // Drops the low bits of a wide channel: 10 bits starting at bit 20 keep 8, so the shift is 22.
    // A 5-bit mask of 0xf800 keeps all its bits, with shift 11 and mask 0x1f.
    channel.shift = low + bits - kept;
    channel.mask = (1u << kept) - 1;
    for (uint32_t v = 0; v <= channel.mask; ++v) channel.expand[v] = Widen(v, kept);
  }
  // The byte order counts as much as the masks: with msbFirst the same masks would put the unused
  // byte first in memory.
  converter.bgrx_ = bpp == 32 && !format.msbFirst && format.redMask == 0xff0000u &&
                    format.greenMask == 0x00ff00u && format.blueMask == 0x0000ffu;
  if (converter.bgrx_)
    converter.row_ = &ConvertBgrxRow;
  else if (bpp == 8)
    converter.row_ = &ConvertPackedRow<1, false>;
  else if (bpp == 16)
    converter.row_ = format.msbFirst ? &ConvertPackedRow<2, true> : &ConvertPackedRow<2, false>;
  else if (bpp == 24)
    converter.row_ = format.msbFirst ? &ConvertPackedRow<3, true> : &ConvertPackedRow<3, false>;
  else
    converter.row_ = format.msbFirst ? &ConvertPackedRow<4, true> : &ConvertPackedRow<4, false>;
  return converter;
}

template <int Bytes, bool MsbFirst>
void PixelConverter::ConvertPackedRow(const Channel* channels, const uint8_t* src, uint8_t* dst,
                                      size_t pixels) {
  // Held in locals: stores through dst may alias anything, which would otherwise make
  // the compiler reload every field for every pixel.
  const Channel& b = channels[0];
  const Channel& g = channels[1];
  const Channel& r = channels[2];
  const int bShift = b.shift, gShift = g.shift, rShift = r.shift;
  const uint32_t bMask = b.mask, gMask = g.mask, rMask = r.mask;
  const uint8_t* bExpand = b.expand.data();
  const uint8_t* gExpand = g.expand.data();
  const uint8_t* rExpand = r.expand.data();
  for (size_t i = 0; i < pixels; ++i, src += Bytes, dst += 3) {
    // Example with masks 0xf800, 0x07e0 and 0x001f: the value 0xf81f gives red 31, green 0 and
    // blue 31, written as 255, 0, 255. The masks also keep the index inside the 256-entry tables.
    const uint32_t p = LoadPixel<Bytes, MsbFirst>(src);
    dst[0] = bExpand[(p >> bShift) & bMask];
    dst[1] = gExpand[(p >> gShift) & gMask];
    dst[2] = rExpand[(p >> rShift) & rMask];
  }
}

void PixelConverter::ConvertBgrxRow(const Channel*, const uint8_t* src, uint8_t* dst,
                                    size_t pixels) {
  ConvertBgrxToBgr(src, dst, pixels);
}

void LogicalAreaCopier::Copy(const QuadPixelImage& src, int logicalWidth, int logicalHeight, int x,
                             int y, size_t columns, int rows, uint8_t* dstTop, ptrdiff_t dstStep) {
  const bool scaled = src.width != logicalWidth || src.height != logicalHeight;
  if (!scaled && src.layout == PixelLayout{0, 1, 2}) {
    for (int r = 0; r < rows; ++r) {
      const uint8_t* from = src.data + static_cast<size_t>(y + r) * src.stride + size_t{4} * x;
      ConvertBgrxToBgr(from, dstTop + r * dstStep, columns);
    }
    return;
  }
  // Grows but does not shrink, so entries past `columns` may be left from an earlier, wider copy.
  if (columns_.size() < columns) columns_.resize(columns);
  for (size_t i = 0; i < columns; ++i) {
    const int64_t lx = x + static_cast<int64_t>(i);
    // Takes the source pixel under the middle of the logical one. From 3840 to 1920 pixels, column
    // 0 gives 3840 / 3840 = 1 and column 1 gives 3; from 2 to 4, columns 0 to 3 give 0, 0, 1, 1.
    // The products are 64-bit so that large sizes do not overflow.
    const int64_t sx =
        std::min<int64_t>(((2 * lx + 1) * src.width) / (2 * int64_t{logicalWidth}), src.width - 1);
    columns_[i] = static_cast<uint32_t>(sx * 4);
  }
  const PixelLayout layout = src.layout;
  for (int r = 0; r < rows; ++r) {
    const int64_t ly = y + r;
    const int64_t sy = std::min<int64_t>(((2 * ly + 1) * src.height) / (2 * int64_t{logicalHeight}),
                                         src.height - 1);
    const uint8_t* from = src.data + static_cast<size_t>(sy) * src.stride;
    uint8_t* dst = dstTop + r * dstStep;
    for (size_t i = 0; i < columns; ++i, dst += 3) {
      const uint8_t* p = from + columns_[i];
      dst[0] = p[layout.blue];
      dst[1] = p[layout.green];
      dst[2] = p[layout.red];
    }
  }
}

}  // namespace vimora
