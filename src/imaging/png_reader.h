#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/frame.h"

namespace vimora {

// The largest side of a PNG frame, in pixels. A larger size in a file's header is
// refused before any of it is decoded: a file of a few bytes can claim gigabytes.
constexpr uint32_t kMaxPngSide = 16384;

// Reads a PNG file (every colour type and depth, interlaced or not) into a 24-bit
// frame; an alpha channel is dropped, the colour under it kept, and 16-bit samples keep
// their high byte. On failure returns false, leaves *frame untouched and says why in
// *error (without the file name, which the caller puts first): not a regular file, not
// a PNG, too large, cut short, damaged, or not enough memory. Nothing is printed.
bool ReadPngFrame(const std::string& path, Frame* frame, std::string* error);

// The bytes of a whole file.
struct PngBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  size_t capacity = 0;  // bytes data holds room for
  bool operator==(const PngBytes& other) const {
    return size == other.size &&
           (size == 0 || std::equal(data.get(), data.get() + size, other.data.get()));
  }
};

// ReadPngFrame in two steps: the file's bytes, then the picture. ReadFileBytes refuses
// anything but a regular file before opening it, so a FIFO or a device cannot make it
// wait or act. It reads into the room *bytes has when that is enough, so that one PngBytes
// serves file after file; a failure leaves it with no bytes (size 0).
bool ReadFileBytes(const std::string& path, PngBytes* bytes, std::string* error);
bool DecodePngFrame(const PngBytes& bytes, Frame* frame, std::string* error);

// The decoder's working memory, kept from one file to the next by a caller that decodes
// many: one for each file being decoded at once.
class PngScratch {
 public:
  PngScratch();
  ~PngScratch();
  PngScratch(const PngScratch&) = delete;
  PngScratch& operator=(const PngScratch&) = delete;

  // Decode as libpng alone does, its own zlib inflating the pixel data, for comparing the
  // two ways. Same frames, same refusals; only slower.
  bool zlibOnly = false;
  // Files whose pixel data libdeflate inflated (the rest went to libpng as they were).
  int reinflated = 0;

  struct Room;  // the decoder's own
  Room& room() { return *room_; }

 private:
  std::unique_ptr<Room> room_;
};

// DecodePngFrame into the storage *frame has (see Frame::Reshape), for a frame refilled
// file after file. On failure *frame may have changed: its pixels are then of no use.
bool DecodePngFrameReusing(const PngBytes& bytes, Frame* frame, std::string* error);
bool DecodePngFrameReusing(const PngBytes& bytes, Frame* frame, PngScratch* scratch,
                           std::string* error);

}  // namespace vimora
