#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/frame.h"

namespace vimora {

// Reads a PNG file (any depth or colour type libgd reads) into a 24-bit frame; an
// alpha channel is dropped, the colour under it kept. On failure returns false, leaves
// *frame untouched and says why in *error (without the file name).
bool ReadPngFrame(const std::string& path, Frame* frame, std::string* error);

// The bytes of a whole file.
struct PngBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  bool operator==(const PngBytes& other) const {
    return size == other.size &&
           (size == 0 || std::equal(data.get(), data.get() + size, other.data.get()));
  }
};

// ReadPngFrame in two steps: the file's bytes (a regular file only), then the picture.
bool ReadFileBytes(const std::string& path, PngBytes* bytes, std::string* error);
bool DecodePngFrame(const PngBytes& bytes, Frame* frame, std::string* error);

}  // namespace vimora
