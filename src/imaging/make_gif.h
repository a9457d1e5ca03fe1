#pragma once

#include <functional>
#include <memory>
#include <string>

#include "imaging/frame.h"

namespace vimora {

// Receives progress in percent (60 ... 95, then 100).
using ProgressFn = std::function<void(int percent)>;

struct MakeGifResult {
  bool ok = true;     // false when the file could not be written completely
  std::string error;  // why, for the user; empty when ok
  int framesWritten = 0;
};

// Builds one shared 256-colour palette over all frames, maps every frame onto it
// (the frames become 8 bits), joins runs of identical consecutive frames and writes
// an animated GIF to path. playCount 0 loops for ever, 1 plays once, n > 1 writes a
// loop count of n - 1. rate is the GIF frame rate (below 1 counts as 1). A file that
// could not be written completely is removed. Progress 100 is reported in every case.
MakeGifResult MakeGif(const std::string& path, Frame* const* frames, int count, int rate,
                      int playCount, const ProgressFn& progress);

// MakeGif in two steps, so that the palette grows while later frames are still being
// read: AddFrame each frame in display order (null is allowed and left out), then Make
// once. A frame must stay alive and unchanged from AddFrame until Make returns; Make
// maps it to 8 bits as MakeGif does. Adding a frame again right after itself shows it
// for longer without a copy.
class GifMaker {
 public:
  GifMaker();
  ~GifMaker();
  GifMaker(const GifMaker&) = delete;
  GifMaker& operator=(const GifMaker&) = delete;

  void AddFrame(Frame* frame);
  MakeGifResult Make(const std::string& path, int rate, int playCount, const ProgressFn& progress);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vimora
