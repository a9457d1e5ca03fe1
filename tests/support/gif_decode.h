#pragma once

// GIFs read back with giflib, a decoder independent of the libgd writer and of Qt's
// reader, so that no test checks our GIFs against the code that made them. Link
// GIF::GIF to use it.

#include <gif_lib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/rgb.h"

namespace vimora::test {

struct DecodedFrame {
  int left = 0, top = 0, width = 0, height = 0;
  bool interlaced = false;
  bool localColorMap = false;
  bool hasControl = false;  // a graphic control extension precedes the image
  int delay = 0;
  int disposal = -1;
  int transparent = -1;
  std::vector<uint8_t> indices;  // width * height, row by row
};

struct DecodedGif {
  bool ok = false;
  std::string error;
  std::string signature;  // "GIF89a"
  int width = 0, height = 0;
  int background = -1;
  std::vector<Rgb> globalMap;
  int loopCount = -1;  // -1: no NETSCAPE2.0 extension
  std::vector<DecodedFrame> frames;

  int FrameCount() const { return static_cast<int>(frames.size()); }
  // Each frame's delay, in hundredths of a second.
  std::vector<int> Delays() const {
    std::vector<int> out;
    for (const auto& f : frames) out.push_back(f.delay);
    return out;
  }

  // The indices on the logical screen after each frame, as a viewer composes them with
  // disposal 1 (leave in place) and no transparency. The screen starts at the background.
  std::vector<std::vector<uint8_t>> Canvases() const {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * height,
                                static_cast<uint8_t>(background < 0 ? 0 : background));
    for (const auto& f : frames) {
      for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
          const int cx = f.left + x, cy = f.top + y;
          if (cx < width && cy < height) {
            canvas[static_cast<size_t>(cy) * width + cx] =
                f.indices[static_cast<size_t>(y) * f.width + x];
          }
        }
      }
      out.push_back(canvas);
    }
    return out;
  }

  int TotalDelay() const {
    int total = 0;
    for (const auto& f : frames) total += f.delay;
    return total;
  }
};

namespace detail {

// Fills out from an opened giflib handle, which it closes.
inline void DecodeOpened(GifFileType* gif, int openError, DecodedGif& out) {
  int error = openError;
  if (!gif) {
    out.error = GifErrorString(error) ? GifErrorString(error) : "cannot open";
    return;
  }
  if (DGifSlurp(gif) != GIF_OK) {
    out.error = GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "cannot decode";
    DGifCloseFile(gif, &error);
    return;
  }
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  out.background = gif->SBackGroundColor;
  if (gif->SColorMap) {
    for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
      const GifColorType& c = gif->SColorMap->Colors[i];
      out.globalMap.push_back({c.Red, c.Green, c.Blue});
    }
  }
  auto scanLoop = [&](const ExtensionBlock* blocks, int count) {
    for (int i = 0; i + 1 < count; ++i) {
      if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
          std::string(reinterpret_cast<const char*>(blocks[i].Bytes), 11) == "NETSCAPE2.0" &&
          blocks[i + 1].ByteCount >= 3 && blocks[i + 1].Bytes[0] == 1) {
        out.loopCount = blocks[i + 1].Bytes[1] | (blocks[i + 1].Bytes[2] << 8);
      }
    }
  };
  scanLoop(gif->ExtensionBlocks, gif->ExtensionBlockCount);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& image = gif->SavedImages[i];
    scanLoop(image.ExtensionBlocks, image.ExtensionBlockCount);
    DecodedFrame f;
    f.left = image.ImageDesc.Left;
    f.top = image.ImageDesc.Top;
    f.width = image.ImageDesc.Width;
    f.height = image.ImageDesc.Height;
    f.interlaced = image.ImageDesc.Interlace;
    f.localColorMap = image.ImageDesc.ColorMap != nullptr;
    GraphicsControlBlock gcb{};
    if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) {
      f.hasControl = true;
      f.delay = gcb.DelayTime;
      f.disposal = gcb.DisposalMode;
      f.transparent = gcb.TransparentColor;
    }
    f.indices.assign(image.RasterBits, image.RasterBits + static_cast<size_t>(f.width) * f.height);
    out.frames.push_back(std::move(f));
  }
  DGifCloseFile(gif, &error);
  out.ok = true;
}

}  // namespace detail

// The GIF file at path.
inline DecodedGif DecodeGif(const std::string& path) {
  DecodedGif out;
  {
    std::ifstream in(path, std::ios::binary);
    char sig[6] = {};
    in.read(sig, 6);
    out.signature.assign(sig, static_cast<size_t>(in.gcount()));
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  detail::DecodeOpened(gif, error, out);
  return out;
}

// A GIF held in memory (a clipboard's data, bytes read from a pipe).
inline DecodedGif DecodeGifBytes(const void* data, size_t size) {
  DecodedGif out;
  const char* bytes = static_cast<const char*>(data);
  out.signature.assign(bytes, size < 6 ? size : 6);
  struct Source {
    const char* data;
    size_t size;
    size_t pos;
  } source{bytes, size, 0};
  auto read = [](GifFileType* gif, GifByteType* to, int n) -> int {
    auto* s = static_cast<Source*>(gif->UserData);
    const size_t left = s->size - s->pos;
    const size_t take = static_cast<size_t>(n) < left ? static_cast<size_t>(n) : left;
    std::memcpy(to, s->data + s->pos, take);
    s->pos += take;
    return static_cast<int>(take);
  };
  int error = 0;
  GifFileType* gif = DGifOpen(&source, read, &error);
  detail::DecodeOpened(gif, error, out);
  return out;
}

}  // namespace vimora::test
