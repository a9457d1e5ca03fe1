// The one place that talks to libgd.

#include "imaging/gif_writer.h"

#include <gd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace vimora {
namespace {

// libgd reports trouble through one process-wide callback. Keep the last message of each
// thread instead of printing it.
thread_local std::string tlsGdMessage;

// Each message replaces the thread's last one. vsnprintf cuts text beyond 511 characters, and the
// loop strips trailing newlines and spaces, so "bad size \n" is kept as "bad size".
void KeepGdMessage(int /*priority*/, const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof text, format, args);
  tlsGdMessage = text;
  while (!tlsGdMessage.empty() && (tlsGdMessage.back() == '\n' || tlsGdMessage.back() == ' ')) {
    tlsGdMessage.pop_back();
  }
}

struct ImageDestroy {
  void operator()(gdImagePtr image) const { gdImageDestroy(image); }
};
using OwnImage = std::unique_ptr<gdImage, ImageDestroy>;

OwnImage NewOwnPaletteImage(int width, int height, const ColorTable& table) {
  OwnImage image(gdImageCreate(width, height));
  if (!image) return image;
  for (int k = 0; k < 256; ++k) {
    // gdImageColorAllocate takes the next free slot without looking for an equal colour,
    // so duplicate entries keep their places and index k means table entry k.
    if (gdImageColorAllocate(image.get(), table[k].red, table[k].green, table[k].blue) != k) {
      // Returning null here also destroys the half-filled image, which OwnImage still holds.
      return nullptr;
    }
  }
  return image;
}

// Takes ownership of data. A null from libgd passes through as an empty GifBytes, which
// GifOutput::Write later turns into an error.
GifBytes Encoded(void* data, int size) {
  GifBytes bytes;
  bytes.data.reset(data);
  bytes.size = size;
  return bytes;
}

}  // namespace

// The block came from libgd's allocator, so it must go back through gdFree, not delete.
void GifBytes::Free::operator()(void* block) const {
  gdFree(block);
}

PaletteImage NewPaletteImage(int width, int height, const ColorTable& table) {
  OwnImage image = NewOwnPaletteImage(width, height, table);
  if (!image) return nullptr;
  // If allocating the shared count throws, shared_ptr itself runs the deleter, so the released
  // image does not leak.
  return PaletteImage(image.release(), ImageDestroy());
}

uint8_t* PaletteRow(const gdImageStruct& image, int y) {
  // The const covers the struct, not the rows it points to, so callers can fill the indices
  // through this pointer.
  return image.pixels[y];
}

bool SamePixels(const gdImageStruct& a, const gdImageStruct& b) {
  // Sizes must match first, because the memcmp below reads a.sx bytes, one per pixel, from b's
  // rows too.
  if (a.sx != b.sx || a.sy != b.sy) return false;
  for (int y = 0; y < a.sy; ++y) {
    if (std::memcmp(a.pixels[y], b.pixels[y], static_cast<size_t>(a.sx)) != 0) return false;
  }
  return true;
}

void InstallGdMessageHandler() {
  // A function-local static is initialised once even when several threads arrive together.
  static const bool installed = [] {
    gdSetErrorMethod(KeepGdMessage);
    return true;
  }();
  (void)installed;
}

GifBytes EncodeHead(const gdImageStruct& first, int loops) {
  int size = 0;
  void* data = gdImageGifAnimBeginPtr(const_cast<gdImagePtr>(&first), &size, 1, loops);
  return Encoded(data, size);
}

GifBytes EncodeFrame(const gdImageStruct& image, int delay, const gdImageStruct* previous) {
  int size = 0;
  void* data = gdImageGifAnimAddPtr(const_cast<gdImagePtr>(&image), &size, 0, 0, 0, delay, 1,
                                    const_cast<gdImagePtr>(previous));
  return Encoded(data, size);
}

GifBytes EncodeRepeat(const gdImageStruct& image, int delay, const ColorTable& table) {
  OwnImage pixel = NewOwnPaletteImage(1, 1, table);
  if (!pixel) return {};
  // Both images use the same table, so the copied index gives the same colour, and drawing it at
  // 0,0 changes nothing visible.
  pixel->pixels[0][0] = image.pixels[0][0];
  return EncodeFrame(*pixel, delay, nullptr);
}

GifBytes EncodeTail() {
  int size = 0;
  void* data = gdImageGifAnimEndPtr(&size);
  return Encoded(data, size);
}

bool GifOutput::Write(const GifBytes& block, std::string* error) {
  if (!block.data) {
    *error = "out of memory while writing " + shown_;
    return false;
  }
  // Starts at 0 so that a failure that sets no error code gets its own message instead of
  // strerror(0).
  int err = 0;
  if (WriteAll(fd_, block.data.get(), static_cast<size_t>(block.size), &err)) return true;
  *error = "cannot write " + shown_ + ": " +
           (err != 0 ? std::string(std::strerror(err)) : std::string("nothing was written"));
  return false;
}

}  // namespace vimora
