#pragma once

// libgd's side of the GIF: its palette images, its encoder of the file's blocks, and the
// checked writes of what it encodes. The rest of the imaging code knows libgd's image
// only by name, so that gd.h stays in gif_writer.cpp.

#include <cstdint>
#include <memory>
#include <string>

#include "imaging/frame.h"

struct gdImageStruct;

namespace vimora {

// A libgd palette image whose 256 colours are a table's, entry for entry, so that index k
// means table entry k. Shared: the frame a block is encoded from is also the one the next
// block is compared with.
using PaletteImage = std::shared_ptr<gdImageStruct>;

// Null when libgd has no memory for it.
PaletteImage NewPaletteImage(int width, int height, const ColorTable& table);

// The width indices of row y.
uint8_t* PaletteRow(const gdImageStruct& image, int y);

// Both images are palette images with the same 256 colours, no transparency and no
// interlace, and every pixel refers to the first table entry of its colour, so equal
// indices are what gdImageCompare would call equal images.
bool SamePixels(const gdImageStruct& a, const gdImageStruct& b);

// Bytes of the file that libgd encoded and allocated; they go back to it when dropped.
struct GifBytes {
  struct Free {
    void operator()(void* block) const;
  };
  std::unique_ptr<void, Free> data;
  int size = 0;
};

// Routes libgd's messages, which it prints to stderr by default, away from the terminal,
// so that a command-line run prints one clean line. Once per process; any thread.
void InstallGdMessageHandler();

// The file's head: signature, logical screen of the first frame's size, its palette as the
// global table, and the loop extension (loops -1 writes none). Empty when out of memory.
GifBytes EncodeHead(const gdImageStruct& first, int loops);

// One image block shown for delay hundredths, as the changes from previous (none for the
// first frame), disposal 1, no local table. Empty when out of memory.
GifBytes EncodeFrame(const gdImageStruct& image, int delay, const gdImageStruct* previous);

// A block that only extends the time the image stays on screen: its top-left pixel alone,
// with no previous image for libgd to compare against (it refuses an unchanged frame).
// The picture stays as it is and the block costs a few bytes.
GifBytes EncodeRepeat(const gdImageStruct& image, int delay, const ColorTable& table);

// The trailer.
GifBytes EncodeTail();

// Where the GIF goes: a descriptor the caller opened and keeps. libgd's own file writers
// cannot report a failed write, so every block goes through here and every write is
// checked. shown is how messages name the file.
class GifOutput {
 public:
  GifOutput(int fd, const std::string& shown) : fd_(fd), shown_(shown) {}

  // A block that came back empty is libgd out of memory, and fails too.
  [[nodiscard]] bool Write(const GifBytes& bytes, std::string* error);

 private:
  const int fd_;
  const std::string& shown_;
};

}  // namespace vimora
