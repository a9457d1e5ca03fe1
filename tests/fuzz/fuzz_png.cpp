// Any bytes through the PNG frame reader: it either gives a 24-bit frame of the
// picture's size or an error, and never touches memory it does not own. Both of its ways
// of inflating the pixel data (libdeflate under libpng, libpng's zlib alone) give the same
// frame or the same error.
// Chunk checksums are set right before decoding: a mutated chunk would otherwise stop
// at libpng's checksum test and never reach the decoder.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/frame.h"
#include "imaging/png_reader.h"

namespace {

uint32_t BigEndian(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

void FixChecksums(uint8_t* png, size_t size) {
  size_t at = 8;  // after the signature
  while (at + 12 <= size) {
    const uint32_t length = BigEndian(png + at);
    if (length > size - at - 12) break;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, png + at + 4, length + 4));
    uint8_t* out = png + at + 8 + length;
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    at += 12 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vimora::PngBytes bytes;
  bytes.data = std::make_unique<uint8_t[]>(size);
  if (size > 0) std::memcpy(bytes.data.get(), data, size);
  bytes.size = size;
  FixChecksums(bytes.data.get(), size);

  vimora::Frame frame;
  std::string error;
  const bool read = vimora::DecodePngFrame(bytes, &frame, &error);
  if (read) {
    if (!frame.IsValid() || frame.Bpp() != 24 || frame.Width() < 1 || frame.Height() < 1) abort();
    // Every row is there and readable.
    unsigned sum = 0;
    for (int y = 0; y < frame.Height(); ++y) sum += frame.Row(y)[3 * (frame.Width() - 1)];
    (void)sum;
  } else {
    if (error.empty() || frame.IsValid()) abort();
  }

  static vimora::PngScratch zlibOnly;
  zlibOnly.zlibOnly = true;
  vimora::Frame plain;
  std::string plainError;
  if (vimora::DecodePngFrameReusing(bytes, &plain, &zlibOnly, &plainError) != read) abort();
  if (!read) {
    if (plainError != error) abort();
  } else {
    if (plain.Width() != frame.Width() || plain.Height() != frame.Height()) abort();
    for (int y = 0; y < frame.Height(); ++y) {
      if (std::memcmp(plain.Row(y), frame.Row(y), 3 * static_cast<size_t>(frame.Width())) != 0) {
        abort();
      }
    }
  }
  return 0;
}
